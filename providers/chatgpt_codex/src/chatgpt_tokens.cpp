/*
 * Converts the sign-in tokens between TokenData, JSON text and a file on disk, and turns the body
 * of a token answer into a TokenResponse. Saving encodes first and hands the finished text to
 * os::write_private_file; loading reads the whole file and passes it through decode_tokens to
 * read_tokens. Reading stored tokens reports failure as nullopt, while saving and
 * parse_token_response give the caller a message.
 */
#include "tovan/chatgpt_codex/chatgpt_tokens.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tovan/base/json.hpp"
#include "tovan/base/try.hpp"
#include "tovan/json/codec.hpp"
#include "tovan/json/object_reader.hpp"
#include "tovan/os/atomic_file.hpp"
#include "tovan/provider_registry/sign_in_state.hpp"

namespace tovan::chatgpt_codex {
namespace {

// Members not listed are passed over; a listed one given twice or of another type, or
// anything after the value but white space, makes the whole text unreadable.
constexpr json::RecordForm kTokensForm{.optional_may_end = true};
constexpr json::RecordForm kAnswerForm{.positional = false};

json::Result<TokenData> read_tokens(const json::Node& node) {
  json::ObjectReader r(node, "struct TokenData", kTokensForm);
  TokenData t;
  t.access_token = r.required<std::string>("access_token");
  t.refresh_token = r.required<std::string>("refresh_token");
  t.id_token = r.optional<std::string>("id_token");
  auto expires = r.required<std::string>("expires_at");
  t.account_id = r.optional<std::string>("account_id");
  // A missing required member yields a plain value above and surfaces only here, so the time text
  // is parsed after this check and not before.
  TOVAN_TRY_VOID(r.finish());
  auto when = parse_rfc3339(expires);
  if (!when) return std::unexpected(json::Error("invalid RFC 3339 time in expires_at"));
  t.expires_at = *when;
  return t;
}

json::Result<TokenResponse> read_token_response(const json::Node& node) {
  json::ObjectReader r(node, "struct TokenResponse", kAnswerForm);
  TokenResponse out;
  // Both tokens are required, so an answer with only an access token is refused; the lifetime may
  // be absent and is then left to the caller.
  out.access_token = r.required<std::string>("access_token");
  out.refresh_token = r.required<std::string>("refresh_token");
  out.id_token = r.optional<std::string>("id_token");
  out.expires_in = r.optional<std::int64_t>("expires_in");
  return r.finish(std::move(out));
}

}  // namespace

std::string encode_tokens(const TokenData& t) {
  tovan::Json j;
  j["access_token"] = t.access_token;
  j["refresh_token"] = t.refresh_token;
  // An absent ID token or account id is stored as an explicit null, not left out, so the stored
  // object has the same five members either way.
  j["id_token"] = t.id_token ? tovan::Json(*t.id_token) : tovan::Json();
  j["expires_at"] = format_rfc3339(t.expires_at, FractionDigits::shortest, UtcOffset::z);
  j["account_id"] = t.account_id ? tovan::Json(*t.account_id) : tovan::Json();
  return j.dump();
}

std::optional<TokenData> decode_tokens(std::string_view text) {
  auto tokens = json::from_text_with(text, &read_tokens);
  if (!tokens) return std::nullopt;
  return std::move(*tokens);
}

std::optional<TokenData> load_tokens(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file gets this far too and is then refused by the decoder, so no file, an empty one
  // and a damaged one look alike to the caller.
  if (in.bad()) return std::nullopt;
  return decode_tokens(text.str());
}

Result<> save_tokens(const std::filesystem::path& path, const TokenData& tokens) {
  auto written = os::write_private_file(path, encode_tokens(tokens));
  if (!written) return fail(written.error().display());
  return {};
}

Result<TokenResponse> parse_token_response(std::string_view body) {
  auto answer = json::from_text_with(body, &read_token_response);
  if (!answer) return fail("error decoding response body: " + answer.error().text());
  return std::move(*answer);
}

// The registry removes the sign-in by the same location.
Result<std::filesystem::path> token_file_path() { return provider_registry::chatgpt_codex::token_file_path(); }

}  // namespace tovan::chatgpt_codex

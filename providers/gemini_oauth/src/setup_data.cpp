/*
 * Keeps the sign-in record on disk, decodes Google's token answers, and supplies the OAuth client
 * settings and the shared HTTP client. save_setup_data writes what encode_setup_data produces, and
 * load_setup_data reads that form back. Loading turns any defect into an empty result, which
 * get_valid_token answers with a new sign-in, whereas a bad token answer fails with a message
 * saying what was wrong.
 */
#include "tovan/gemini_oauth/setup_data.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>


#include "tovan/base/json.hpp"
#include "tovan/base/time.hpp"
#include "tovan/base/try.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/json/document.hpp"
#include "tovan/json/object_reader.hpp"
#include "tovan/os/atomic_file.hpp"

namespace tovan::gemini_oauth {
namespace {


// Absent and wrong-typed members give the same empty result, so an access_token of 7 is reported
// as missing.
std::optional<std::string> text_of(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

constexpr json::RecordForm kStoredForm{.positional = false};

// Keys the record does not name are passed over; a repeated, missing or wrong-typed one
// makes the record unreadable.
json::Result<TokenData> read_token_data(const json::Node& node) {
  json::ObjectReader r(node, "struct TokenData", kStoredForm);
  TokenData out;
  out.access_token = r.required<std::string>("access_token");
  out.refresh_token = r.required<std::string>("refresh_token");
  auto expires = r.required<std::string>("expires_at");
  // Must precede the time parsing: it reports missing and wrong-typed members, and only after it
  // is `expires` known to hold the record's text.
  TOVAN_TRY_VOID(r.finish());
  auto at = parse_rfc3339(expires);
  if (!at) return std::unexpected(json::Error("invalid RFC 3339 time in expires_at"));
  out.expires_at = *at;
  return out;
}

json::Result<SetupData> read_setup_data(const json::Node& node) {
  json::ObjectReader r(node, "struct SetupData", kStoredForm);
  SetupData out;
  out.project_id = r.required<std::string>("project_id");
  out.token = r.required("token", &read_token_data);
  return r.finish(std::move(out));
}

}  // namespace

std::optional<SetupData> load_setup_data(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Parsed as a Document rather than a Json value, so that repeated keys are still there for the
  // reader to refuse.
  auto doc = json::Document::parse(buffer.str());
  if (!doc) return std::nullopt;
  auto read = read_setup_data(doc->root());
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::string encode_setup_data(const SetupData& data) {
  // The expiry is written in UTC with no more fraction than it needs: 12:00:00+02:00 is stored as
  // 10:00:00Z, and half a second as .500.
  Json token{{"access_token", data.token.access_token},
             {"refresh_token", data.token.refresh_token},
             {"expires_at", format_rfc3339(data.token.expires_at, FractionDigits::shortest, UtcOffset::z)}};
  Json record{{"project_id", data.project_id}, {"token", std::move(token)}};
  return record.dump();
}

Result<> save_setup_data(const std::filesystem::path& path, const SetupData& data) {
  auto written = os::write_private_file(path, encode_setup_data(data));
  if (!written) return fail(written.error().display());
  return {};
}

// The project has no Google OAuth client of its own registered yet: without these
// settings the sign-in names an empty client and Google refuses it.
std::string client_id() {
  // Looked up at each call; an unset variable gives an empty string, not an error.
  const char* v = std::getenv("GEMINI_OAUTH_CLIENT_ID");
  return v ? v : "";
}

std::string client_secret() {
  const char* v = std::getenv("GEMINI_OAUTH_CLIENT_SECRET");
  return v ? v : "";
}

// Only access_token is required. A null expires_in or refresh_token counts as absent, and other
// members such as scope are ignored.
Result<TokenResponse> read_token_response(std::string_view body) {
  auto json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail("error decoding response body: not a JSON object");
  auto access = text_of(json, "access_token");
  if (!access) return fail("error decoding response body: missing field `access_token`");
  TokenResponse out{*access, std::nullopt, std::nullopt};
  if (auto e = json.find("expires_in"); e != json.end() && !e->is_null()) {
    // A fraction such as 3599.5 is refused, not rounded.
    if (!e->is_number_integer()) return fail("error decoding response body: invalid type for `expires_in`");
    // Without this check 9223372036854775808, one above the signed maximum, would turn negative
    // below and the new token would look long expired.
    if (e->is_number_unsigned() && e->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return fail("error decoding response body: `expires_in` out of range");
    }
    out.expires_in = e->get<std::int64_t>();
  }
  if (auto r = json.find("refresh_token"); r != json.end() && !r->is_null()) {
    if (!r->is_string()) return fail("error decoding response body: invalid type for `refresh_token`");
    out.refresh_token = r->get<std::string>();
  }
  return out;
}

// Built on first use and then shared, so all requests of the module go through one client. A
// client that cannot be built ends the process, which leaves callers no error case to handle.
std::shared_ptr<http::HttpClient> shared_client() {
  static const std::shared_ptr<http::HttpClient> client = [] {
    http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(30);
    auto made = http::HttpClient::create(options);
    if (!made) {
      std::fputs("failed to build HTTP client\n", stderr);
      std::abort();
    }
    return *made;
  }();
  return client;
}

}  // namespace tovan::gemini_oauth

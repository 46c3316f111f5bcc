#include "tovan/gemini_oauth/setup_data.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>


#include "tovan/base/json.hpp"
#include "tovan/base/time.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/os/atomic_file.hpp"

namespace tovan::gemini_oauth {
namespace {


std::optional<std::string> text_of(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<SetupData> load_setup_data(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  auto json = Json::parse(buffer.str(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto project = text_of(json, "project_id");
  auto token = json.find("token");
  if (!project || token == json.end() || !token->is_object()) return std::nullopt;
  auto access = text_of(*token, "access_token");
  auto refresh = text_of(*token, "refresh_token");
  auto expires = text_of(*token, "expires_at");
  if (!access || !refresh || !expires) return std::nullopt;
  auto at = parse_rfc3339(*expires);
  if (!at) return std::nullopt;
  return SetupData{*project, TokenData{*access, *refresh, *at}};
}

std::string encode_setup_data(const SetupData& data) {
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
  const char* v = std::getenv("GEMINI_OAUTH_CLIENT_ID");
  return v ? v : "";
}

std::string client_secret() {
  const char* v = std::getenv("GEMINI_OAUTH_CLIENT_SECRET");
  return v ? v : "";
}

Result<TokenResponse> read_token_response(std::string_view body) {
  auto json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail("error decoding response body: not a JSON object");
  auto access = text_of(json, "access_token");
  if (!access) return fail("error decoding response body: missing field `access_token`");
  TokenResponse out{*access, std::nullopt, std::nullopt};
  if (auto e = json.find("expires_in"); e != json.end() && !e->is_null()) {
    if (!e->is_number_integer()) return fail("error decoding response body: invalid type for `expires_in`");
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

/*
 * Answers the MCP app proxy's requests: the outer sandbox page, the storing of an app's HTML, and
 * the serving of that HTML to the guest frame. The first two demand the secret key and a loopback
 * peer. Storing returns a fresh nonce and a URL containing it, and serving looks the page up by
 * that nonce. The policy travels along: it is built into the outer page, can be posted back with
 * the HTML, and is sent as a header with the guest page.
 */
#include <boost/asio/ip/address.hpp>

#include <tovan/json/json.hpp>
#include <tovan/os/random.hpp>

#include "form_decode.hpp"
#include "tovan/acp_http/app_proxy.hpp"
#include "tovan/acp_http/secret_key.hpp"

namespace tovan::acp_http::mcp_app_proxy {

namespace {

constexpr std::string_view kText = "text/plain; charset=utf-8";

ProxyAnswer text(int status, std::string body) { return ProxyAnswer{status, {{"content-type", std::string(kText)}}, std::move(body)}; }

// The query's pairs whose names are among `fields`; a repeated one is an error text.
struct Query {
  // Decoded names and values; a field given without a value is present with an empty string.
  std::unordered_map<std::string, std::string> values;
  // Holds the first duplicate found. Callers must check it before using values, which still has
  // the first occurrence.
  std::optional<std::string> error;
};

// Names are decoded before they are compared, so an escaped spelling of a field counts as that
// field and as its duplicate. Fields not listed are skipped even when repeated, such as the
// color_scheme that only the page's own script reads.
Query read_query(std::string_view target, std::initializer_list<std::string_view> fields) {
  Query q;
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return q;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    // Tolerates stray separators, as in "a=1&&b=2".
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    std::string name = acp_http::detail::form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : acp_http::detail::form_decode(pair.substr(eq + 1));
    bool known = false;
    for (auto f : fields) known = known || f == name;
    if (!known) continue;
    if (q.values.contains(name)) {
      if (!q.error) q.error = "duplicate field `" + name + "`";
      continue;
    }
    q.values.emplace(std::move(name), std::move(value));
  }
  return q;
}

// Returns a copy and leaves the entry in the map. nullopt means the field was absent, which
// callers treat differently from an empty value.
std::optional<std::string> take(Query& q, const std::string& name) {
  const auto it = q.values.find(name);
  if (it == q.values.end()) return std::nullopt;
  return it->second;
}

// Meant for double-quoted attributes only: single quotes stay as they are, and the policy is full
// of them, as in 'self'. The template must therefore keep double quotes around the placeholder.
std::string attribute_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '"': out += "&quot;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    default: out.push_back(c);
    }
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// application/json, or application/<anything>+json, parameters allowed.
bool json_media_type(std::optional<std::string_view> header) {
  if (!header) return false;
  for (unsigned char c : *header) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  // Cuts off the parameters, so "application/json; charset=utf-8" is judged as "application/json".
  std::string_view essence = header->substr(0, header->find(';'));
  while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) essence.remove_prefix(1);
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string type = lower(essence.substr(0, slash));
  const std::string subtype = lower(essence.substr(slash + 1));
  if (type != "application" || subtype.empty()) return false;
  // "+json" alone is five characters, so the size test demands something before the suffix:
  // "problem+json" passes and "+json" does not.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

// The body posted by the sandbox page. secret and html are required, and a missing csp is later
// stored as an empty string. The field count is also relied on by the array length check in
// store_guest_content.
struct StoreGuestBody {
  std::string secret;
  std::string html;
  std::optional<std::string> csp;
  static json::Result<StoreGuestBody> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct StoreGuestBody");
    StoreGuestBody out;
    out.secret = r.required<std::string>("secret");
    out.html = r.required<std::string>("html");
    out.csp = r.optional<std::string>("csp");
    return r.finish(std::move(out));
  }
};

}  // namespace

bool is_loopback_peer(std::string_view peer) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(peer), ec);
  if (ec) return false;
  if (address.is_v4()) return (address.to_v4().to_uint() >> 24) == 127;
  return address.to_v6() == boost::asio::ip::address_v6::loopback();
}

// Checks run in a fixed order that decides the status: query errors give 400, a wrong secret 401,
// and a peer that is not loopback 400. Invalid domains cause no error, since build_outer_csp
// leaves them out.
ProxyAnswer serve_proxy_page(const McpAppProxyState& state, std::string_view peer, std::string_view target) {
  auto q = read_query(target, {"secret", "connect_domains", "resource_domains", "frame_domains", "base_uri_domains",
                               "script_domains"});
  if (q.error) return text(400, "Failed to deserialize query string: " + *q.error);
  const auto secret = take(q, "secret");
  if (!secret) return text(400, "Failed to deserialize query string: missing field `secret`");
  if (!acp_http::auth::constant_time_equal(*secret, state.secret_key)) return text(401, "Unauthorized");
  if (!is_loopback_peer(peer)) return text(400, "MCP app proxy is only available to loopback clients");
  const std::string policy =
      build_outer_csp(take(q, "connect_domains"), take(q, "resource_domains"), take(q, "frame_domains"),
                      take(q, "base_uri_domains"), take(q, "script_domains"), state.guest_base_url);
  std::string page(proxy_page_template());
  constexpr std::string_view placeholder = "{{OUTER_CSP}}";
  // The template must contain the placeholder: if find returned npos, replace would throw
  // std::out_of_range. Only the first occurrence is filled in.
  page.replace(page.find(placeholder), placeholder.size(), attribute_escape(policy));
  return ProxyAnswer{200, {{"content-type", "text/html; charset=utf-8"}, {"referrer-policy", "no-referrer"}},
                     std::move(page)};
}

// The status tells the failures apart: 415 for the media type, 400 for broken JSON, 422 for valid
// JSON of the wrong shape, then 401 for the secret and 400 for the peer. Nothing is stored until
// all of these have passed.
ProxyAnswer store_guest_content(const McpAppProxyState& state, std::string_view peer,
                                std::optional<std::string_view> content_type, std::string_view body) {
  if (!json_media_type(content_type)) return text(415, "Expected request with `Content-Type: application/json`");
  // Parsed without exceptions and used only to tell broken syntax from a wrong shape; the values
  // themselves come from decoded.
  const auto syntax = Json::parse(body, nullptr, false);
  auto decoded = json::from_text<StoreGuestBody>(body);
  // An array with more items than the struct's three fields is reported as a syntax error with
  // 400, not as a shape error with 422.
  const bool too_long = !syntax.is_discarded() && syntax.is_array() && syntax.size() > 3;
  if (syntax.is_discarded() || too_long) {
    return text(400, "Failed to parse the request body as JSON: " + (decoded ? std::string("trailing characters")
                                                                            : decoded.error().text()));
  }
  if (!decoded) return text(422, "Failed to deserialize the JSON body into the target type: " + decoded.error().text());
  if (!acp_http::auth::constant_time_equal(decoded->secret, state.secret_key)) return text(401, "Unauthorized");
  if (!is_loopback_peer(peer)) return text(400, "MCP app guest storage is only available to loopback clients");
  std::string nonce = os::uuid_v4();
  std::string url = state.guest_base_url + "/mcp-app-guest?nonce=" + nonce;
  // The nonce must be stored exactly as it appears in the URL, because serve_guest_content uses it
  // as the lookup key.
  state.guest_store->insert(nonce, std::move(decoded->html), decoded->csp.value_or(""));
  Json answer = Json::object();
  answer["nonce"] = nonce;
  answer["guestUrl"] = std::move(url);
  return ProxyAnswer{200, {{"content-type", "application/json"}}, answer.dump()};
}

// Asks for no secret, since the frame loads a plain URL; the nonce handed out by
// store_guest_content selects the page. An unknown nonce gives 404.
ProxyAnswer serve_guest_content(GuestContentStore& store, std::string_view target) {
  auto q = read_query(target, {"nonce"});
  if (q.error) return text(400, "Failed to deserialize query string: " + *q.error);
  const auto nonce = take(q, "nonce");
  if (!nonce) return text(400, "Failed to deserialize query string: missing field `nonce`");
  auto page = store.find(*nonce);
  if (!page) return text(404, "Guest content not found");
  ProxyAnswer answer{200, {{"content-type", "text/html; charset=utf-8"}, {"referrer-policy", "strict-origin"}},
                     std::move(page->html)};
  // An empty policy means none was posted, so the header is left out and not sent blank.
  if (page->csp.empty()) return answer;
  // The policy came from a request body and is about to become a header value, where a line break
  // would end the header. Control characters other than tab therefore turn the answer into a 400.
  for (unsigned char c : page->csp) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return text(400, "Invalid CSP");
  }
  answer.headers.emplace_back("content-security-policy", std::move(page->csp));
  return answer;
}

}  // namespace tovan::acp_http::mcp_app_proxy

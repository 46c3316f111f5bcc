#pragma once
// The MCP app proxy: a sandbox page (GET /mcp-app-proxy) that stores an app's HTML with
// the transport (POST /mcp-app-guest) and shows it in a frame loaded from the guest
// server, a second server on 127.0.0.1 with a port of its own. Pages live 300 s, at most
// 64 at once. Both transport routes want the server's key and a loopback peer.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>

namespace tovan::acp_http::mcp_app_proxy {

inline constexpr std::chrono::seconds kGuestContentTtl{300};
inline constexpr std::size_t kMaxGuestContents = 64;
inline constexpr std::size_t kGuestStoreBodyLimit = 16 * 1024 * 1024;

struct GuestContent {
  std::string html;
  std::string csp;  // empty: no policy header
  std::chrono::steady_clock::time_point created_at;
};

class GuestContentStore {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit GuestContentStore(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Purges expired pages, evicts the oldest when 64 remain, stores under `nonce`.
  void insert(std::string nonce, std::string html, std::string csp);
  // Purges expired pages, then copies the page (it stays stored).
  [[nodiscard]] std::optional<GuestContent> find(const std::string& nonce);
  [[nodiscard]] std::size_t size();

private:
  void purge(std::chrono::steady_clock::time_point now);

  Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, GuestContent> entries_;
};

struct McpAppProxyState {
  std::string secret_key;
  std::string guest_base_url;  // "http://127.0.0.1:<port>", no trailing slash
  std::shared_ptr<GuestContentStore> guest_store;
};

// A finished HTTP answer of one of the proxy's handlers.
struct ProxyAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// `peer` is the client's address in text form ("127.0.0.1", "::1", "::ffff:127.0.0.1").
[[nodiscard]] bool is_loopback_peer(std::string_view peer);

// GET /mcp-app-proxy?secret=...&connect_domains=...: the sandbox page under the outer policy.
[[nodiscard]] ProxyAnswer serve_proxy_page(const McpAppProxyState& state, std::string_view peer,
                                           std::string_view target);
// POST /mcp-app-guest: stores {secret, html, csp} and answers {nonce, guestUrl}.
[[nodiscard]] ProxyAnswer store_guest_content(const McpAppProxyState& state, std::string_view peer,
                                              std::optional<std::string_view> content_type, std::string_view body);
// GET /mcp-app-guest?nonce=... on the guest server.
[[nodiscard]] ProxyAnswer serve_guest_content(GuestContentStore& store, std::string_view target);

// The outer content security policy and its pieces.
[[nodiscard]] std::string build_outer_csp(const std::optional<std::string>& connect,
                                          const std::optional<std::string>& resource,
                                          const std::optional<std::string>& frame,
                                          const std::optional<std::string>& base_uri,
                                          const std::optional<std::string>& script, std::string_view guest_base_url);
[[nodiscard]] std::vector<std::string> parse_csp_sources(const std::optional<std::string>& list);
[[nodiscard]] std::optional<std::string> normalize_csp_source(std::string_view piece);
[[nodiscard]] bool is_valid_csp_host(std::string_view authority);

// The sandbox page with "{{OUTER_CSP}}" in its policy meta element.
[[nodiscard]] std::string_view proxy_page_template();

// Binds 127.0.0.1 on a free port and serves the guest route until the process ends;
// gives the base URL.
[[nodiscard]] Result<std::string> start_guest_server(const async::Executor& executor,
                                                     std::shared_ptr<GuestContentStore> store);

}  // namespace tovan::acp_http::mcp_app_proxy

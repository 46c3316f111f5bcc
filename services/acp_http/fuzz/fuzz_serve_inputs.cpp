// What a network client controls on `tovan serve`: Origin values, request targets with
// the key, guest-store bodies and guest queries. For any bytes nothing crashes, a refused
// body stores nothing, and an accepted origin under an exact list is one of its values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tovan/acp_http/app_proxy.hpp"
#include "tovan/acp_http/origin_policy.hpp"
#include "tovan/acp_http/secret_key.hpp"

namespace proxy = tovan::acp_http::mcp_app_proxy;
namespace acp_http = tovan::acp_http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto loopback = acp_http::make_allowed_origins({}, true);
  (void)acp_http::is_origin_allowed(loopback, text);
  const auto exact = acp_http::make_allowed_origins({"http://127.0.0.1:5173"}, true);
  if (acp_http::is_origin_allowed(exact, text) && text != "http://127.0.0.1:5173") std::abort();

  (void)acp_http::auth::presents_key("key", text, text);
  (void)proxy::normalize_csp_source(text);

  auto store = std::make_shared<proxy::GuestContentStore>();
  const proxy::McpAppProxyState state{"key", "http://127.0.0.1:1", store};
  const auto stored = proxy::store_guest_content(state, "127.0.0.1", "application/json", text);
  if (stored.status != 200 && store->size() != 0) std::abort();
  (void)proxy::serve_guest_content(*store, text);
  (void)proxy::serve_proxy_page(state, "127.0.0.1", text);
  return 0;
}

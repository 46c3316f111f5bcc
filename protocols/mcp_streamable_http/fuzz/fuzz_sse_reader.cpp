// Feeds arbitrary bytes to the SSE reader in two pieces split at every offset the first
// byte names, and checks that the split never changes the events.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <tovan/mcp_streamable_http/sse_reader.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
  tovan::mcp_streamable_http::SseReader whole;
  auto all = whole.feed(text);
  tovan::mcp_streamable_http::SseReader split;
  auto first = split.feed(text.substr(0, cut));
  auto second = split.feed(text.substr(cut));
  first.insert(first.end(), second.begin(), second.end());
  if (first.size() != all.size()) {
    std::abort();
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (first[i].data != all[i].data || first[i].event != all[i].event || first[i].id != all[i].id) {
      std::abort();
    }
  }
  return 0;
}

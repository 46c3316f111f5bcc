// Reads arbitrary bytes as a memory category file and as a category name, and checks
// that the rendering for the model stays one quoted map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <tovan/mcp_builtin/quoted_text.hpp>
#include <tovan/mcp_memory/memory_server.hpp>
#include <tovan/mcp_memory/memory_store.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto memories = tovan::mcp_memory::parse_memories(text);
  const std::string rendered = tovan::mcp_memory::render_memories(memories);
  if (rendered.front() != '{' || rendered.back() != '}' || rendered.find('\n') != std::string::npos) std::abort();
  if (tovan::mcp_memory::valid_category(text) &&
      (text.empty() || text == "*" || text.find('/') != std::string_view::npos)) {
    std::abort();
  }
  const std::string quoted = tovan::mcp_builtin::quoted_text(text);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
  return 0;
}

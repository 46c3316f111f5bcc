// The arguments of the extension's tools are whatever the model wrote: any JSON either
// fails with a description or decodes, never a throw; a decoded graph keeps every node.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <tovan/code_execution/tool_arguments.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tovan::Json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  auto decoded = tovan::code_execution::read_execute_arguments(value);
  if (decoded) {
    const auto graph = value.is_object() ? value.find("tool_graph") : value.end();
    if (value.is_object() && graph != value.end() && (!graph->is_array() || graph->size() != decoded->tool_graph.size())) {
      std::abort();
    }
  } else if (decoded.error().empty()) {
    std::abort();
  }
  auto command = tovan::code_execution::read_bash_command(value);
  if (!command && command.error().empty()) std::abort();
  return 0;
}

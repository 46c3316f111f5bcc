// A probe script is whatever file or standard input the person names: its reader must
// take any bytes, and a script it accepts must answer elicitation requests.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tovan/cli/commands/mcp_probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto script = tovan::cli::McpProbeScript::parse(bytes);
  if (script && script->elicitation) {
    (void)script->elicitation->respond(tovan::Json::object());
  }
  return 0;
}

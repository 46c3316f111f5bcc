// Agent files are whatever lies in the project's agent folders: for any text the reader
// gives an agent or nothing, and an agent's instructions come back trimmed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/acp/source_discovery.hpp"
#include "tovan/base/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto source = tovan::acp::server::parse_agent_file(text);
  if (!source) return 0;
  if (source->type != tovan::skills::SourceType::agent) std::abort();
  if (tovan::base::trim_whitespace(source->content) != source->content) std::abort();
  return 0;
}

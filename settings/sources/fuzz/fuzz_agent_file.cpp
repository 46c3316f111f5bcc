// Agent files are whatever lies in the project's and the user's agent folders: for any
// text the reader gives an agent, nothing or a reason, never two, and an agent's
// instructions come back trimmed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/base/text.hpp"
#include "tovan/sources/source_discovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto outcome = tovan::sources::parse_agent_file(text);
  if (outcome.agent && outcome.error) std::abort();
  if (!outcome.agent) return 0;
  if (outcome.agent->type != tovan::skills::SourceType::agent) std::abort();
  if (tovan::base::trim_whitespace(outcome.agent->content) != outcome.agent->content) std::abort();
  return 0;
}

// Feeds arbitrary JSON to the handler of an agent's session updates while a prompt runs:
// it must never fail or throw, and it offers at most the items the channel holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "session_update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovan::acp_agent;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto params = Json::parse(text, nullptr, false);
  if (params.is_discarded()) return 0;
  SharedCells cells;
  auto channel = tovan::async::make_channel<PromptUpdate>(kUpdateCapacity);
  cells.prompt_route = channel.first;
  const AgentModes modes{{"plan", {TovanMode::Chat}}, {"default", {TovanMode::Approve, TovanMode::SmartApprove}}};
  on_session_update(cells, modes, params);
  on_session_update(cells, modes, params);  // a repeat finds the table as the first left it
  (void)effort_from_options(params);
  std::size_t items = 0;
  while (channel.second.try_receive()) ++items;
  if (items > kUpdateCapacity) std::abort();
  return 0;
}

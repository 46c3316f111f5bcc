#include "tovan/provider_registry/configured_check.hpp"

#include "tovan/async/lane.hpp"

namespace tovan::provider_registry {

Task<bool> run_configured_check(SharedConfiguredCheck check) {
  static auto* const lane = new async::Lane(4);
  auto run = [check = std::move(check)] { return (*check)(); };
  auto checking = lane->run(std::move(run));
  co_return co_await std::move(checking);
}

}  // namespace tovan::provider_registry

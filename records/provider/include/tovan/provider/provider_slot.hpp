#pragma once
// An agent's current provider, possibly none, behind an async lock. Whoever makes a side
// request of the session's model (the permission judge, in-process extensions) takes it
// from here, so a provider switch reaches them all.

#include <memory>

#include "tovan/async/async_mutex.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::provider {

struct ProviderSlot {
  async::AsyncMutex mutex;
  std::shared_ptr<Provider> provider;
};

}  // namespace tovan::provider

#pragma once
// The provider interface names the one coroutine type bare.

#include "tovan/async/task.hpp"

namespace tovan::provider {

using async::Task;

}  // namespace tovan::provider

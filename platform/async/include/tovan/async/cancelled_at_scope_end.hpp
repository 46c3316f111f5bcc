#pragma once

#include <utility>

#include "tovan/async/spawn.hpp"

namespace tovan::async {

// Cancels its task when it goes out of scope: a watcher that lives no longer than a block.
class CancelledAtScopeEnd {
public:
  explicit CancelledAtScopeEnd(TaskHandle handle) : handle_(std::move(handle)) {}
  CancelledAtScopeEnd(const CancelledAtScopeEnd&) = delete;
  CancelledAtScopeEnd& operator=(const CancelledAtScopeEnd&) = delete;
  ~CancelledAtScopeEnd() { handle_.cancel(); }

private:
  TaskHandle handle_;
};

}  // namespace tovan::async

#pragma once
// The shaped tools of a turn, built once for every turn whose inputs are the same shared
// listing and the same code-mode shaping. Each turn's own copy of every tool and of its
// wire form was a fifth of a busy server's heap at its peak. A result is forgotten with
// its last holder; a listing that is not the same list (another extension, a dropped tool)
// gets one of its own.

#include <functional>

#include <tovan/agent/turn_tools.hpp>
#include <tovan/extension_manager/extension_manager.hpp>

namespace tovan::agent {

// What else shapes a turn's tools besides the listing.
struct TurnShaping {
  bool code_execution = false;
  bool sidecar = false;  // the code-mode disclosure; only read with code execution on
  friend bool operator==(const TurnShaping&, const TurnShaping&) = default;
};

// The live result for this listing and shaping, or `build()` made the shared one. Any
// thread; a failed build is not kept.
[[nodiscard]] Result<TurnToolsPtr> shared_turn_tools(const extension_manager::ToolList& listed, TurnShaping shaping,
                                                     const std::function<Result<TurnToolsPtr>()>& build);

}  // namespace tovan::agent

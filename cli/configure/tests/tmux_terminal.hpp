#pragma once
// The configure tests' name for the shared terminal driver.

#include "tovan/tmux/terminal.hpp"

namespace tovan::configure::testing {

using TmuxTerminal = tmux::Terminal;

}  // namespace tovan::configure::testing

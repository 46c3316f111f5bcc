#pragma once
// Paths that live only as long as the process: each is removed, with all it holds, when the
// process returns from main or calls exit(). A process that ends otherwise (std::_Exit, a
// signal raised again after its own clean-up) calls remove_exit_paths() first.

#include <filesystem>

namespace tovan::os {

void remove_at_exit(std::filesystem::path path);

// Takes one registration of `path` off the list, leaving the path itself alone: its owner
// removes it. A long-lived process that makes such paths and lets them go keeps its list
// short, and never removes, on its way out, what another holder has since made there.
void forget_at_exit(const std::filesystem::path& path);

// Removes every path registered so far, without following links; failures are dropped.
void remove_exit_paths();

}  // namespace tovan::os

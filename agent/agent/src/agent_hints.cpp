// The sub-directory hints of the folders the agent's tool calls touched.

#include "tovan/agent/agent.hpp"

namespace tovan::agent {

bool Agent::add_subdirectory_hints(const std::filesystem::path& working_dir) {
  // Held while the hint files are read, so recording and loading never interleave.
  std::lock_guard lock(mutex_);
  std::vector<std::filesystem::path> touched = std::exchange(touched_paths_, {});
  return prompts_.add_subdirectory_hints(touched, working_dir);
}

}  // namespace tovan::agent

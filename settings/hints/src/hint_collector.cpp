/*
 * Turns tool calls into prompt sections by way of state_: record_tool_call passes each path of a
 * call to record_path, which queues the folder it points into, and collect loads the queue. A path
 * that gives no folder is dropped.
 */
#include "tovan/hints/hint_collector.hpp"

#include <tovan/hints/tool_call_paths.hpp>

namespace tovan::hints {

void HintCollector::record_tool_call(const std::optional<Json>& arguments,
                                     const std::filesystem::path& working_dir) {
  for (const auto& path : tool_call_paths(arguments, working_dir)) {
    record_path(path, working_dir);
  }
}

void HintCollector::record_path(const std::filesystem::path& path, const std::filesystem::path& working_dir) {
  if (auto folder = argument_directory(path, working_dir)) {
    state_.add_pending(std::move(*folder));
  }
}

std::vector<SubdirectoryHint> HintCollector::collect(const std::filesystem::path& working_dir) {
  return state_.load(working_dir);
}

}  // namespace tovan::hints

#pragma once
// The sub-directory hints of one set of tool calls: the calls' arguments are recorded,
// then the hint sections of the folders they point into are collected.
//
//   HintCollector collector;
//   for (const auto& call : calls) collector.record_tool_call(call.arguments, wd);
//   for (auto& hint : collector.collect(wd)) sections[hint.key] = hint.text;

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tovan/base/json.hpp"

#include <tovan/hints/subdirectory_hints.hpp>

namespace tovan::hints {

class HintCollector {
public:
  HintCollector() = default;  // the configured context file names
  explicit HintCollector(std::vector<std::string> file_names) : state_(std::move(file_names)) {}

  // Records the folders of the call's "path" argument and of the paths in its "command".
  void record_tool_call(const std::optional<Json>& arguments,
                        const std::filesystem::path& working_dir);
  // Records the folder of a file path some call named.
  void record_path(const std::filesystem::path& path, const std::filesystem::path& working_dir);
  // The sections of the folders recorded since the last collect that lie below the
  // working folder and were not collected before.
  [[nodiscard]] std::vector<SubdirectoryHint> collect(const std::filesystem::path& working_dir);

  [[nodiscard]] bool has_pending() const { return state_.has_pending(); }

private:
  SubdirectoryHints state_;
};

}  // namespace tovan::hints

#pragma once
// The arguments of one delegate call, decoded and checked before anything else runs.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <tovan/base/error.hpp>
#include <tovan/json/document.hpp>
#include <tovan/summon/task_config.hpp>

namespace tovan::summon {

struct DelegateCall {
  std::optional<std::string> instructions;
  std::optional<std::string> source;
  std::optional<std::map<std::string, Json>> parameters;
  std::optional<std::vector<std::string>> extensions;  // absent: inherit all; empty: none
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<float> temperature;
  std::optional<std::uint64_t> max_turns;
  std::optional<std::string> context;
  std::optional<std::string> working_dir;
  bool async = false;

  // Null counts as absent except for `async`; a value of the wrong type fails with a
  // text naming the key. No argument object decodes to an empty call.
  static Result<DelegateCall> decode(const std::optional<Json>& arguments);
  // The first failing check's text, or none.
  [[nodiscard]] std::optional<std::string> validate() const;
  // "{source}: {instructions}", either alone, or "Unknown task".
  [[nodiscard]] std::string task_description() const;
  // What the task configuration reads of the call.
  [[nodiscard]] DelegateParams task_params() const;
};

}  // namespace tovan::summon

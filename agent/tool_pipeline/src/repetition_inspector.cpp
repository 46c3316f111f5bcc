/*
 * Denies a tool call that is repeated back to back more often than a limit allows. One remembered
 * call and its counter carry over from batch to batch, so a run may span several inspections until
 * a different call or reset() ends it. The mutex guards both, but it is taken per call, so batches
 * inspected at the same time can interleave in one run.
 */
#include "tovan/tool_pipeline/repetition_inspector.hpp"

#include "tovan/async/task.hpp"

namespace tovan::tool_pipeline {
namespace {

// nlohmann compares 1 and 1.0 as equal and ordered objects by key order; calls are
// identical only when the kinds agree and objects match key by key in any order.
bool same_json(const conversation::Json& a, const conversation::Json& b) {
  if (a.type() != b.type()) {
    return false;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) {
      return false;
    }
    // With equal sizes and unique keys, finding each key of a in b is enough to show that b has no
    // extra keys.
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json(it.value(), *other)) {
        return false;
      }
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) {
      return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) {
        return false;
      }
    }
    return true;
  }
  return a == b;
}

}  // namespace

// With a limit of 2, the calls A, A, A give true, true, false. A following B is allowed and sets
// the count to 1, and so does another A after it. Without a limit, each call starts a new run and
// is allowed.
bool RepetitionInspector::check_tool_call(std::string_view tool_name, const conversation::Json& arguments) {
  std::lock_guard lock(mutex_);
  if (limit_ && last_call_ && last_call_->first == tool_name && same_json(last_call_->second, arguments)) {
    ++repeat_count_;
    return repeat_count_ <= *limit_;
  }
  last_call_.emplace(std::string(tool_name), arguments);
  repeat_count_ = 1;
  return true;
}

void RepetitionInspector::reset() {
  std::lock_guard lock(mutex_);
  last_call_.reset();
  repeat_count_ = 0;
}

async::Task<Result<std::vector<permission::InspectionResult>>> RepetitionInspector::inspect(
    std::string, std::span<const conversation::ToolRequest> requests, std::span<const conversation::Message>,
    provider::TovanMode) {
  std::vector<permission::InspectionResult> verdicts;
  for (const auto& request : requests) {
    if (!request.tool_call) {
      continue;
    }
    const auto& call = *request.tool_call;
    // Missing arguments are compared as JSON null, so a call without arguments and one with an
    // explicit null count as the same call.
    const conversation::Json arguments = call.arguments.value_or(conversation::Json());
    if (!check_tool_call(call.name, arguments)) {
      verdicts.push_back({.tool_request_id = request.id,
                          .action = permission::InspectionAction::deny(),
                          .reason = "Tool '" + call.name + "' has exceeded maximum repetitions",
                          .confidence = 1.0f,
                          .inspector_name = "repetition",
                          .finding_id = "REP-001"});
    }
  }
  co_return verdicts;
}

}  // namespace tovan::tool_pipeline

/*
 * Decodes the JSON of a task event into one of three structs, and offers the ordering and icons
 * used to draw tasks. task_event_from_json reads the "subtype" tag, then lets the matching branch
 * read its fields, with a reader function for each nested struct. Fields are filled one after
 * another and finish() yields either the completed struct or an error, so callers do not see a
 * half-read event.
 */
#include "tovan/cli_session/task_notification.hpp"

#include <algorithm>

#include "tovan/json/json.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli_session {

using json::Node;
using json::ObjectReader;

namespace {

template <class T>
using R = json::Result<T>;

// The index of the matching name is cast straight to TaskExecutionStatus, so this order must
// follow the enum's declaration.
constexpr std::string_view kStatuses[] = {"Pending", "Running", "Completed", "Failed"};
// Positions here are the case numbers in task_event_from_json: 0 for line output, 1 for an update,
// 2 for completion. Reordering one without the other would decode the wrong struct.
constexpr std::string_view kSubtypes[] = {"line_output", "tasks_update", "tasks_complete"};

R<TaskExecutionStatus> read_status(const Node& n) {
  TOVAN_TRY(auto r, json::read_unit_variant(n, kStatuses, json::UnitVariantOptions{true}));
  return static_cast<TaskExecutionStatus>(r);
}

// Duration, error and result may be missing, but current_output and task_metadata must be present
// even when empty. The result is kept as raw JSON because a task may return a value of any type.
R<TaskInfo> read_task(const Node& n) {
  ObjectReader r(n, "struct TaskInfo");
  TaskInfo t;
  t.id = r.required<std::string>("id");
  t.status = r.required("status", read_status);
  t.duration_secs = r.optional<double>("duration_secs");
  t.current_output = r.required<std::string>("current_output");
  t.task_type = r.required<std::string>("task_type");
  t.task_name = r.required<std::string>("task_name");
  t.task_metadata = r.required<std::string>("task_metadata");
  t.error = r.optional<std::string>("error");
  t.result_data = r.optional("result_data", json::any_value);
  return r.finish(std::move(t));
}

R<FailedTaskInfo> read_failed(const Node& n) {
  ObjectReader r(n, "struct FailedTaskInfo");
  FailedTaskInfo t;
  t.id = r.required<std::string>("id");
  t.name = r.required<std::string>("name");
  t.error = r.optional<std::string>("error");
  return r.finish(std::move(t));
}

R<TaskExecutionStats> read_execution_stats(const Node& n) {
  ObjectReader r(n, "struct TaskExecutionStats");
  TaskExecutionStats s;
  s.total = r.required<std::uint64_t>("total");
  s.pending = r.required<std::uint64_t>("pending");
  s.running = r.required<std::uint64_t>("running");
  s.completed = r.required<std::uint64_t>("completed");
  s.failed = r.required<std::uint64_t>("failed");
  return r.finish(s);
}

// Unlike the running counts there is no pending or running figure here. The success rate is taken
// from the event, not worked out from the counts.
R<TaskCompletionStats> read_completion_stats(const Node& n) {
  ObjectReader r(n, "struct TaskCompletionStats");
  TaskCompletionStats s;
  s.total = r.required<std::uint64_t>("total");
  s.completed = r.required<std::uint64_t>("completed");
  s.failed = r.required<std::uint64_t>("failed");
  s.success_rate = r.required<double>("success_rate");
  return r.finish(s);
}

}  // namespace

json::Result<TaskExecutionNotificationEvent> task_event_from_json(const conversation::Json& value) {
  const Node node(value);
  // An unknown or missing subtype leaves here with an error, before any field is read.
  TOVAN_TRY(auto tagged, json::read_tagged(node, "subtype", "internally tagged enum TaskExecutionNotificationEvent", kSubtypes));
  switch (tagged.variant) {
    case 0: {
      ObjectReader r = tagged.fields("struct variant TaskExecutionNotificationEvent::LineOutput");
      LineOutput e;
      e.task_id = r.required<std::string>("task_id");
      e.output = r.required<std::string>("output");
      TOVAN_TRY(auto d, r.finish(std::move(e)));
      return TaskExecutionNotificationEvent(std::move(d));
    }
    case 1: {
      ObjectReader r = tagged.fields("struct variant TaskExecutionNotificationEvent::TasksUpdate");
      TasksUpdate e;
      e.stats = r.required("stats", read_execution_stats);
      // Each element of the list goes through read_task, so it has to meet the same field rules as
      // a single task.
      e.tasks = r.required("tasks", [](const Node& n) { return json::decode_list(n, read_task); });
      TOVAN_TRY(auto d, r.finish(std::move(e)));
      return TaskExecutionNotificationEvent(std::move(d));
    }
    // Stands for index 2, the last entry of kSubtypes. Being the default, it also ensures that
    // each path through the switch returns; a fourth subtype would need its own case or it would
    // be read as a completion.
    default: {
      ObjectReader r = tagged.fields("struct variant TaskExecutionNotificationEvent::TasksComplete");
      TasksComplete e;
      e.stats = r.required("stats", read_completion_stats);
      e.failed_tasks =
          r.required("failed_tasks", [](const Node& n) { return json::decode_list(n, read_failed); });
      TOVAN_TRY(auto d, r.finish(std::move(e)));
      return TaskExecutionNotificationEvent(std::move(d));
    }
  }
}

// Ids compare as text, so "task10" comes before "task2". The stable sort leaves tasks with equal
// ids in the order they arrived.
void sort_tasks_by_id(std::vector<TaskInfo>& tasks) {
  // std::string compares bytes as unsigned char through char_traits<char>::compare.
  std::stable_sort(tasks.begin(), tasks.end(), [](const TaskInfo& a, const TaskInfo& b) { return a.id < b.id; });
}

const char* status_icon(TaskExecutionStatus status) {
  switch (status) {
    case TaskExecutionStatus::Pending: return "\xE2\x8F\xB3";
    case TaskExecutionStatus::Running: return "\xF0\x9F\x8F\x83";
    case TaskExecutionStatus::Completed: return "\xE2\x9C\x85";
    case TaskExecutionStatus::Failed: return "\xE2\x9D\x8C";
  }
  // Reached only for a value outside the four enumerators. With no default in the switch,
  // compilers can warn when a new status has no icon.
  return "";
}

}  // namespace tovan::cli_session

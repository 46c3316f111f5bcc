#pragma once
// Task-execution events that extensions send inside MCP logging notifications; the
// command-line session decodes them for display. Nothing in this program writes them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tovan/conversation/json.hpp"
#include "tovan/json/error.hpp"

namespace tovan::cli_session {

enum class TaskExecutionStatus { Pending, Running, Completed, Failed };

struct TaskExecutionStats {
  std::uint64_t total = 0, pending = 0, running = 0, completed = 0, failed = 0;
  friend bool operator==(const TaskExecutionStats&, const TaskExecutionStats&) = default;
};

struct TaskCompletionStats {
  std::uint64_t total = 0, completed = 0, failed = 0;
  double success_rate = 0;
  friend bool operator==(const TaskCompletionStats&, const TaskCompletionStats&) = default;
};

struct TaskInfo {
  std::string id;
  TaskExecutionStatus status = TaskExecutionStatus::Pending;
  std::optional<double> duration_secs;
  std::string current_output;
  std::string task_type;
  std::string task_name;
  std::string task_metadata;
  std::optional<std::string> error;
  std::optional<conversation::Json> result_data;
  friend bool operator==(const TaskInfo&, const TaskInfo&) = default;
};

struct FailedTaskInfo {
  std::string id;
  std::string name;
  std::optional<std::string> error;
  friend bool operator==(const FailedTaskInfo&, const FailedTaskInfo&) = default;
};

struct LineOutput {
  std::string task_id;
  std::string output;
  friend bool operator==(const LineOutput&, const LineOutput&) = default;
};
struct TasksUpdate {
  TaskExecutionStats stats;
  std::vector<TaskInfo> tasks;
  friend bool operator==(const TasksUpdate&, const TasksUpdate&) = default;
};
struct TasksComplete {
  TaskCompletionStats stats;
  std::vector<FailedTaskInfo> failed_tasks;
  friend bool operator==(const TasksComplete&, const TasksComplete&) = default;
};

using TaskExecutionNotificationEvent = std::variant<LineOutput, TasksUpdate, TasksComplete>;

json::Result<TaskExecutionNotificationEvent> task_event_from_json(const conversation::Json& value);

// Ascending by id, byte by byte, a prefix first; equal ids keep their order.
void sort_tasks_by_id(std::vector<TaskInfo>& tasks);

// The dashboard icon of a status.
const char* status_icon(TaskExecutionStatus status);

}  // namespace tovan::cli_session

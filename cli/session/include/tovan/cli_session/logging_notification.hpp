#pragma once
// What the session shows for an extension's logging notification: plain text, a
// subagent's progress, an output line with its kind, or a task-execution display (the
// task dashboard, one task's output line, or the completion summary).

#include <optional>
#include <string>
#include <string_view>

#include "tovan/cli_session/headless_output.hpp"
#include "tovan/cli_session/task_notification.hpp"

namespace tovan::cli_session {

inline constexpr std::string_view kTaskExecutionKind = "task_execution";

struct NotificationDisplay {
  std::string text;
  std::optional<std::string> subagent_id;
  std::optional<std::string> kind;

  friend bool operator==(const NotificationDisplay&, const NotificationDisplay&) = default;
};

// The display of a logging notification's `data`. A string is itself; another non-object
// its compact JSON; an object with a string "message" a subagent's progress (its
// "subagent_id" when a string); with a string "output" that text, kind its string "type";
// any other object a task-execution event (kind "task_execution"), or its compact JSON
// when it does not decode.
NotificationDisplay format_logging_notification(const conversation::Json& data);

// The one line naming a subagent and the tool it calls.
std::string subagent_tool_call_summary(std::string_view subagent_id, std::string_view tool_name);

// The texts the headless writer uses for log notifications.
NotificationTexts session_notification_texts();

// Drawings of the three events: lines joined by "\n", none after the last. The
// dashboard lists the tasks by id, with the parameters, the last output lines of a
// running task and the error of a failed one.
std::string draw_task_dashboard(const TasksUpdate& update);
std::string draw_task_output_line(const LineOutput& line);
std::string draw_task_summary(const TasksComplete& complete);

}  // namespace tovan::cli_session

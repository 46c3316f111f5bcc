#pragma once
// What the terminal shows for the data of an extension's logging notification: plain
// text, a subagent's report with its icon, an output line with its kind, or a
// task-execution display (the dashboard, one output line, the closing summary).

#include <optional>
#include <string>
#include <string_view>

#include "tovan/conversation/json.hpp"

namespace tovan::cli_session {

inline constexpr std::string_view kTaskExecutionKind = "task_execution";

struct FormattedNotification {
  std::string text;
  std::optional<std::string> subagent_id;
  std::optional<std::string> kind;

  friend bool operator==(const FormattedNotification&, const FormattedNotification&) = default;
};

// The dashboard's header is written once per process, by the first dashboard formatted.
FormattedNotification format_notification_data(const conversation::Json& data, bool debug);

// "[subagent:{short id}] {tool} | {extension}" for an extension tool, else without the
// extension; the short id is what follows the id's last "_".
std::string subagent_tool_label(std::string_view subagent_id, std::string_view tool_name);

}  // namespace tovan::cli_session

/*
 * Turns the data of a log notification into display text, with an optional subagent id and a kind
 * that the caller uses to pick a style. format_notification_data tries plain strings, then objects
 * with a message, then objects with output, then task events, and falls back to compact JSON. Task
 * events are drawn as a dashboard or a closing summary. The one piece of state that changes
 * between calls is a process-wide flag that keeps the dashboard's header from repeating.
 */
#include "tovan/cli_session/notification_format.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "tovan/cli_session/task_notification.hpp"
#include "tovan/json/writer.hpp"
#include "tovan/output/tool_result.hpp"
#include "tovan/session/text_utils.hpp"

namespace tovan::cli_session {

namespace {

using conversation::Json;

// Never set back to false here, so later runs of tasks in the same process get no second header.
std::atomic<bool> dashboard_header_written{false};

// The replace handler puts a substitute character where a string holds invalid UTF-8; the default
// handler would throw.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

// A value of another type counts as missing, so callers need no separate type check.
std::optional<std::string> string_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string()) {
    return it->get<std::string>();
  }
  return std::nullopt;
}

// The kind picks the icon. A missing or unlisted kind returns the message unchanged, except
// "response_generated", which may also be shortened below.
std::string message_text(const std::string& message, const std::optional<std::string>& kind, bool debug) {
  static const std::vector<std::pair<std::vector<std::string_view>, std::string_view>> icons = {
      {{"subagent_created", "completed", "terminated"}, "\xF0\x9F\xA4\x96 "},
      {{"tool_usage", "tool_completed", "tool_error"}, "\xF0\x9F\x94\xA7 "},
      {{"message_processing", "turn_progress"}, "\xF0\x9F\x92\xAD "},
  };
  if (!kind) {
    return message;
  }
  for (const auto& [kinds, icon] : icons) {
    if (std::find(kinds.begin(), kinds.end(), *kind) != kinds.end()) {
      return std::string(icon) + message;
    }
  }
  if (*kind != "response_generated") {
    return message;
  }
  constexpr std::string_view prefix = "Responded: ";
  auto priority = output::tool_output_min_priority();
  // Shortening needs a configured priority above 0.1 and debug off; with no priority set the whole
  // response is shown. The prefix is taken off first and put back afterwards, so the limit of 100
  // applies to the response alone.
  if (!debug && priority && *priority > 0.1F && message.size() > 10 && message.starts_with(prefix)) {
    return "\xF0\x9F\xA4\x96 Responded: " + session::truncate_with_ellipsis(message.substr(prefix.size()), 100);
  }
  return "\xF0\x9F\xA4\x96 " + message;
}

// Strings come out without JSON quotes. An object with a string under "partial_output" shows just
// that string; other objects and arrays are printed indented, over several lines when they have
// content.
std::string result_text(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return compact(value);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "null";
  if (value.is_object()) {
    if (auto partial = string_at(value, "partial_output")) {
      return "Partial output: " + *partial;
    }
  }
  return pretty(value);
}

// Empty text counts as blank. Taking the character as unsigned matters because isspace is
// undefined for negative values other than EOF.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// The last two lines (one when there is one) joined by " ... ".
std::string output_tail(std::string_view text) {
  // For "a\nb\nc\n" this collects a, b and c, and the result is "b ... c".
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    // A newline at the very end closes the last line and does not start an empty one.
    if (start == text.size()) break;
  }
  // Even empty text has put one line in the list, so from here there are at least two and size() -
  // 2 cannot wrap.
  if (lines.size() == 1) return std::string(lines[0]);
  return fmt::format("{} ... {}", lines[lines.size() - 2], lines.back());
}

// Builds the whole picture anew for each update: the counts, then a block for each task ending in
// a blank line.
std::string draw_dashboard(const TasksUpdate& update) {
  std::string out;
  // exchange reads and sets the flag in one step, so exactly one caller writes the header even if
  // two threads arrive together.
  if (!dashboard_header_written.exchange(true)) {
    out += "\xF0\x9F\x8E\xAF Task Execution Dashboard\n";
    for (int i = 0; i < 27; ++i) out += "\xE2\x95\x90";
    out += "\n\n";
  }
  const auto& s = update.stats;
  out += fmt::format(
      "\xF0\x9F\x93\x8A Progress: {} total | \xE2\x8F\xB3 {} pending | \xF0\x9F\x8F\x83 {} running | "
      "\xE2\x9C\x85 {} completed | \xE2\x9D\x8C {} failed\n\n",
      s.total, s.pending, s.running, s.completed, s.failed);
  // Works on a copy because the update is const. Sorting gives tasks the same order in each
  // update, whatever order they arrive in.
  auto tasks = update.tasks;
  sort_tasks_by_id(tasks);
  for (const auto& task : tasks) {
    out += fmt::format("{} {} ({})\n", status_icon(task.status), task.task_name, task.task_type);
    if (!task.task_metadata.empty()) {
      out += fmt::format("   \xF0\x9F\x93\x8B Parameters: {}\n", task.task_metadata);
    }
    if (task.duration_secs) {
      out += fmt::format("   \xE2\x8F\xB1\xEF\xB8\x8F  {:.1f}s\n", *task.duration_secs);
    }
    // The status decides which detail is read: a result for completed tasks, an error for failed
    // ones, and the latest output for those pending or running. Details that turn out empty get no
    // row.
    switch (task.status) {
      case TaskExecutionStatus::Completed:
        if (task.result_data) {
          auto text = result_text(*task.result_data);
          if (!text.empty()) out += fmt::format("   \xF0\x9F\x93\x84 {}\n", text);
        }
        break;
      case TaskExecutionStatus::Failed:
        if (task.error) {
          // Cut first, then flattened: newlines become spaces so the error stays on one row.
          auto text = session::truncate_with_ellipsis(*task.error, 80);
          std::replace(text.begin(), text.end(), '\n', ' ');
          out += fmt::format("   \xE2\x9A\xA0\xEF\xB8\x8F  {}\n", text);
        }
        break;
      case TaskExecutionStatus::Pending:
      case TaskExecutionStatus::Running:
        // Checked before taking the tail, because output made only of newlines would otherwise
        // show as a bare " ... ".
        if (!blank(task.current_output)) {
          auto text = session::truncate_with_ellipsis(output_tail(task.current_output), 100);
          if (!text.empty()) out += fmt::format("   \xF0\x9F\x92\xAC {}\n", text);
        }
        break;
    }
    out += "\n";
  }
  return out;
}

std::string draw_summary(const TasksComplete& complete) {
  std::string out = "Execution Complete!\n";
  for (int i = 0; i < 23; ++i) out += "\xE2\x95\x90";
  out += "\n";
  const auto& s = complete.stats;
  // The success rate is printed as received, with no scaling: 66.67 shows as 66.7%.
  out += fmt::format("Total Tasks: {}\n\xE2\x9C\x85 Completed: {}\n\xE2\x9D\x8C Failed: {}\n"
                     "\xF0\x9F\x93\x88 Success Rate: {:.1f}%\n",
                     s.total, s.completed, s.failed, s.success_rate);
  if (!complete.failed_tasks.empty()) {
    out += "\n\xE2\x9D\x8C Failed Tasks:\n";
    for (const auto& failed : complete.failed_tasks) {
      out += fmt::format("   \xE2\x80\xA2 {}\n", failed.name);
      if (failed.error) out += fmt::format("     Error: {}\n", *failed.error);
    }
  }
  out += "\n\xF0\x9F\x93\x9D Generating summary...\n";
  return out;
}

}  // namespace

// The order of the tests is part of the result. An object with a string "message" is never tried
// as a task event, even if it also has a subtype, and "message" wins over "output". Only the
// message case passes on a subagent id.
FormattedNotification format_notification_data(const Json& data, bool debug) {
  if (data.is_string()) {
    return {data.get<std::string>(), std::nullopt, std::nullopt};
  }
  if (!data.is_object()) {
    return {compact(data), std::nullopt, std::nullopt};
  }
  if (auto message = string_at(data, "message")) {
    auto kind = string_at(data, "type");
    return {message_text(*message, kind, debug), string_at(data, "subagent_id"), kind};
  }
  if (auto output = string_at(data, "output")) {
    return {std::move(*output), std::nullopt, string_at(data, "type")};
  }
  // A failed decode is not reported as an error. The object is shown as compact JSON without a
  // kind, which makes the caller treat it like plain text.
  auto event = task_event_from_json(data);
  if (!event) {
    return {compact(data), std::nullopt, std::nullopt};
  }
  std::string text;
  if (const auto* line = std::get_if<LineOutput>(&*event)) {
    text = line->output + "\n";
  } else if (const auto* update = std::get_if<TasksUpdate>(&*event)) {
    text = draw_dashboard(*update);
  } else {
    text = draw_summary(std::get<TasksComplete>(*event));
  }
  // This fixed kind replaces any "type" in the data and leads show_log to print the text as dim,
  // indented lines.
  return {std::move(text), std::nullopt, std::string(kTaskExecutionKind)};
}

// Shortens the id to what follows its last underscore, or keeps it whole when it has none.
// "run_12_ab" with "developer__shell" gives "[subagent:ab] shell | developer".
std::string subagent_tool_label(std::string_view subagent_id, std::string_view tool_name) {
  auto cut = subagent_id.rfind('_');
  auto short_id = cut == std::string_view::npos ? subagent_id : subagent_id.substr(cut + 1);
  // Splits at the first double underscore, so "a__b__c" is tool "b__c" of extension "a".
  auto split = tool_name.find("__");
  if (split == std::string_view::npos) {
    return fmt::format("[subagent:{}] {}", short_id, tool_name);
  }
  auto extension = tool_name.substr(0, split);
  return fmt::format("[subagent:{}] {} | {}", short_id, tool_name.substr(split + 2),
                     extension == "code_execution" ? std::string_view("Code Mode") : extension);
}

}  // namespace tovan::cli_session

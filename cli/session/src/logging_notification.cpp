/*
 * Turns the data of a logging notification into display text, with a subagent id or a kind where
 * the data has one. The forms are tried in a fixed order: plain string, an object's message, its
 * output, then a task event, with compact JSON as the fallback. Task events are drawn as one
 * output line, a dashboard or a summary. session_notification_texts wraps the same formatters as
 * the callbacks that a HeadlessTurn uses.
 */
#include "tovan/cli_session/logging_notification.hpp"

#include <fmt/format.h>

#include <vector>

namespace tovan::cli_session {

namespace {

using conversation::Json;

// Lines of a running task's output shown under it.
constexpr std::size_t kOutputTail = 3;

// Indent -1 keeps the text on one line, and the replace handler swaps invalid UTF-8 for a
// replacement character where dump would otherwise throw.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The pointer leads into object and is valid only while that object lives unchanged. Null covers
// both a missing key and a value that is not a string.
const std::string* string_at(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Searches from the end, so long output is not scanned in full. For "a\nb\r\nc\n" and a count of
// 2, the last feed is stripped, "c" is taken, then "b" without its carriage return, giving "b",
// "c". The views point into text, which must outlive them.
std::vector<std::string_view> last_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  // Without this, trailing blank lines would use up the count.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && lines.size() < count) {
    const auto cut = text.rfind('\n');
    std::string_view line = cut == std::string_view::npos ? text : text.substr(cut + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // Lines are found last to first, so inserting at the front restores their order.
    lines.insert(lines.begin(), line);
    if (cut == std::string_view::npos) {
      break;
    }
    text = text.substr(0, cut);
  }
  return lines;
}

// Lines are built with their line feeds; the display has none after the last.
std::string without_last_feed(std::string text) {
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

// The leading space belongs to the text, so a task without a duration leaves no gap at the line's
// end; 2.5 gives " 2.5s".
std::string duration_text(const std::optional<double>& secs) {
  return secs ? fmt::format(" {:.1f}s", *secs) : std::string();
}

}  // namespace

std::string draw_task_dashboard(const TasksUpdate& update) {
  const auto& s = update.stats;
  std::string out = fmt::format("Tasks: {} total | {} {} pending | {} {} running | {} {} completed | {} {} failed\n",
                                s.total, status_icon(TaskExecutionStatus::Pending), s.pending,
                                status_icon(TaskExecutionStatus::Running), s.running,
                                status_icon(TaskExecutionStatus::Completed), s.completed,
                                status_icon(TaskExecutionStatus::Failed), s.failed);
  // The update is const, so a copy is sorted.
  auto tasks = update.tasks;
  sort_tasks_by_id(tasks);
  for (const auto& task : tasks) {
    out += fmt::format("{} {} ({}){}\n", status_icon(task.status), task.task_name, task.task_type,
                       duration_text(task.duration_secs));
    if (!task.task_metadata.empty()) {
      out += fmt::format("   params: {}\n", task.task_metadata);
    }
    // The output tail is shown only while a task runs; a failed task shows its error in its place.
    if (task.status == TaskExecutionStatus::Running) {
      for (const auto line : last_lines(task.current_output, kOutputTail)) {
        out += fmt::format("   | {}\n", line);
      }
    } else if (task.status == TaskExecutionStatus::Failed && task.error) {
      out += fmt::format("   error: {}\n", *task.error);
    }
  }
  return without_last_feed(std::move(out));
}

std::string draw_task_output_line(const LineOutput& line) { return fmt::format("[{}] {}", line.task_id, line.output); }

std::string draw_task_summary(const TasksComplete& complete) {
  const auto& s = complete.stats;
  // The rate is printed as it comes, without scaling, so 50 reads "50.0%".
  std::string out = fmt::format("Tasks complete: {} of {} succeeded, {} failed ({:.1f}%)\n", s.completed, s.total,
                                s.failed, s.success_rate);
  for (const auto& failed : complete.failed_tasks) {
    out += fmt::format("{} {} ({})", status_icon(TaskExecutionStatus::Failed), failed.name, failed.id);
    out += failed.error ? fmt::format(": {}\n", *failed.error) : std::string("\n");
  }
  return without_last_feed(std::move(out));
}

NotificationDisplay format_logging_notification(const Json& data) {
  if (data.is_string()) {
    return {data.get<std::string>(), std::nullopt, std::nullopt};
  }
  if (!data.is_object()) {
    return {compact(data), std::nullopt, std::nullopt};
  }
  // A string message wins over output and over a task event, so an object with both message and
  // output shows only the message. The subagent id is read only here.
  if (const auto* message = string_at(data, "message")) {
    const auto* id = string_at(data, "subagent_id");
    return {*message, id ? std::optional<std::string>(*id) : std::nullopt, std::nullopt};
  }
  if (const auto* output = string_at(data, "output")) {
    const auto* type = string_at(data, "type");
    return {*output, std::nullopt, type ? std::optional<std::string>(*type) : std::nullopt};
  }
  auto event = task_event_from_json(data);
  // An object that matches no known form is still shown, as compact JSON.
  if (!event) {
    return {compact(data), std::nullopt, std::nullopt};
  }
  std::string text;
  if (const auto* line = std::get_if<LineOutput>(&*event)) {
    text = draw_task_output_line(*line);
  } else if (const auto* update = std::get_if<TasksUpdate>(&*event)) {
    text = draw_task_dashboard(*update);
  } else {
    text = draw_task_summary(std::get<TasksComplete>(*event));
  }
  return {std::move(text), std::nullopt, std::string(kTaskExecutionKind)};
}

std::string subagent_tool_call_summary(std::string_view subagent_id, std::string_view tool_name) {
  return fmt::format("[subagent {}] calling {}", subagent_id, tool_name);
}

NotificationTexts session_notification_texts() {
  // Only the text is passed on; the subagent id and kind are dropped for headless output.
  return NotificationTexts{[](const Json& data) { return format_logging_notification(data).text; },
                           [](std::string_view id, std::string_view tool) { return subagent_tool_call_summary(id, tool); }};
}

}  // namespace tovan::cli_session

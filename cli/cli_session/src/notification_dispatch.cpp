// What a reply shows of each MCP notification, by output mode.

#include <ostream>
#include <sstream>

#include "tovan/cli_session/notification_format.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/style.hpp"
#include "tovan/output/terminal_text.hpp"
#include "tovan/output/thinking.hpp"
#include "tovan/output/tool_request.hpp"
#include "tovan/output/tool_result.hpp"
#include "turn.hpp"

namespace tovan::cli_session {

namespace {

using conversation::Json;

// Keeps a rolling view of the latest shell output under the spinner. It needs text mode, an
// interactive turn, a terminal on stdout and a notification that is not marked truncated;
// otherwise the event leaves no trace.
void show_shell_output(Turn& turn, const developer::ShellOutputNotificationParams& params) {
  const output::Console& console = output::console();
  if (turn.mode != OutputFormat::Text || !turn.interactive || !console.out_is_tty || params.truncated) {
    return;
  }
  auto width = console.terminal_width();
  // Two columns are held back for what precedes each line, the tick and a space on the first and
  // two spaces on the rest. A terminal of 80 gives 78; an unknown width, or one of 2 or less,
  // gives 120 and keeps the unsigned subtraction from wrapping.
  const std::size_t columns = width && *width > 2 ? *width - 2 : 120;
  auto newest_first = tail_lines(params.chunks, 3, columns);
  // This list lives in the display and carries lines over from earlier notifications. With two old
  // lines and three new ones it grows to five, and the trim below drops the two oldest. hide()
  // empties it.
  auto& lines = turn.display.lines();
  // tail_lines returns the newest line first, so walking it backwards appends in the order the
  // shell wrote.
  for (auto line = newest_first.rbegin(); line != newest_first.rend(); ++line) {
    const auto style = line->first == developer::OutputStream::stderr_stream ? output::Style::Yellow | output::Style::Dim
                                                                              : output::Style::Dim;
    lines.push_back(output::err_style(line->second, style));
  }
  while (lines.size() > 3) lines.pop_front();
  std::string joined;
  for (const auto& line : lines) {
    if (!joined.empty()) joined += "\n  ";
    joined += line;
  }
  turn.display.log(std::move(joined));
}

// Styles line by line, so each one gets its own indent and colour codes. getline yields no extra
// row for a newline that ends the text.
void print_dim_lines(std::string_view text) {
  std::ostream& out = *output::console().out;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    out << output::out_style("    " + line, output::Style::Dim) << '\n';
  }
  out.flush();
}

void write_log_event(Turn& turn, const std::string& extension_id, std::string text) {
  write_headless_event(NotificationEvent{extension_id, HeadlessLog{std::move(text)}}, turn.session.services.output);
}

// The tests run from most to least specific and each branch returns, so their order decides what a
// message looks like. Text that has a kind but no subagent id, and is neither shell output nor a
// task event, is not shown outside the event stream.
void show_log(Turn& turn, const std::string& extension_id, const Json& data) {
  // In JSON mode such a request skips this branch and goes through the general formatting below.
  if (data.is_object() && data.value("type", Json()) == "subagent_tool_request" && data.contains("subagent_id") &&
      data["subagent_id"].is_string() && data.contains("tool_call") && data["tool_call"].is_object() &&
      !turn.json()) {
    const Json& call = data["tool_call"];
    const std::string id = data["subagent_id"].get<std::string>();
    const std::string tool = call.contains("name") && call["name"].is_string() ? call["name"].get<std::string>()
                                                                                : "unknown";
    std::optional<Json> arguments;
    if (call.contains("arguments") && call["arguments"].is_object()) arguments = call["arguments"];
    // The drawn block has to be erased before anything goes to stdout, or the new text would land
    // beneath rows that a later clear() counts from the wrong place.
    if (turn.interactive) turn.display.hide();
    if (turn.stream_json()) {
      write_log_event(turn, extension_id, subagent_tool_label(id, tool));
    } else {
      output::render_subagent_tool_call(id, tool, arguments, turn.session.settings.debug);
    }
    return;
  }
  auto shown = format_notification_data(data, turn.session.settings.debug);
  // The event stream gets the text before any of the display rules below can drop or restyle it.
  if (turn.stream_json()) {
    write_log_event(turn, extension_id, std::move(shown.text));
    return;
  }
  // An interactive turn prints subagent text as a lasting line on stdout, while a non-interactive
  // one puts it in the spinner, where the next log replaces it. JSON mode prints neither.
  if (shown.subagent_id) {
    if (turn.interactive) {
      turn.display.hide();
      if (!turn.json()) {
        std::ostream& out = *output::console().out;
        out << output::out_style(shown.text, output::Style::Green | output::Style::Dim) << '\n';
        out.flush();
      }
    } else if (!turn.json()) {
      turn.display.log(std::move(shown.text));
    }
    return;
  }
  if (!shown.kind) {
    // While a thinking message is up, the text takes its place if stdout is a terminal and is
    // dropped if not. Without one it becomes the spinner's text.
    if (output::thinking_message()) {
      if (output::console().out_is_tty) output::set_thinking_message(std::move(shown.text));
    } else {
      turn.display.log(std::move(shown.text));
    }
    return;
  }
  if (*shown.kind == "shell_output") {
    // With no minimum priority set, shell output is shown; a minimum of 0.1 or more hides it.
    auto priority = output::tool_output_min_priority();
    if (priority && *priority >= 0.1F) return;
    if (turn.interactive) turn.display.hide();
    if (!turn.json()) {
      std::ostream& out = *output::console().out;
      out << output::out_style("    " + shown.text, output::Style::Dim) << '\n';
      out.flush();
    }
    return;
  }
  if (*shown.kind == kTaskExecutionKind) {
    if (turn.interactive) turn.display.hide();
    if (!turn.json()) print_dim_lines(shown.text);
  }
}

// A string token is used without quotes, and anything else as its JSON text. A missing token
// arrives as null and becomes "null", so updates without a token share one bar.
std::string token_text(const Json& token) {
  return token.is_string() ? token.get<std::string>() : token.dump();
}

// Drops the update when progress is missing or not a number. A total or message of the wrong type
// counts as absent.
void show_progress(Turn& turn, const std::string& extension_id, const Json& params) {
  if (!params.contains("progress") || !params["progress"].is_number()) return;
  const double progress = params["progress"].get<double>();
  std::optional<double> total;
  if (params.contains("total") && params["total"].is_number()) total = params["total"].get<double>();
  std::optional<std::string> message;
  if (params.contains("message") && params["message"].is_string()) message = params["message"].get<std::string>();
  if (turn.stream_json()) {
    write_headless_event(NotificationEvent{extension_id, HeadlessProgress{progress, total, message}},
                         turn.session.services.output);
    return;
  }
  turn.display.progress(token_text(params.value("progressToken", Json())), progress, total, message);
}

}  // namespace

void show_notification(Turn& turn, const reply_stream::McpNotification& event) {
  const mcp::Notification& n = event.notification;
  // Shell output comes first because it has its own parser and does not go through the object
  // check or the cleaning below. Parameters that fail to parse are ignored.
  if (n.method == developer::shell_output_method) {
    if (auto params = developer::ShellOutputNotificationParams::from_notification(n)) {
      show_shell_output(turn, *params);
    }
    return;
  }
  if (!n.params || !n.params->is_object()) return;
  // What a server sends is shown with its control characters visible; a stream of events
  // carries it as it came, escaped as JSON.
  const Json params = turn.stream_json() ? *n.params : output::cleaned_json_for_display(*n.params);
  // Both calls pass the request id as the extension id that headless events carry. Methods other
  // than these two are ignored.
  if (n.method == "notifications/message") {
    show_log(turn, event.request_id, params.value("data", Json()));
  } else if (n.method == "notifications/progress") {
    show_progress(turn, event.request_id, params);
  }
}

}  // namespace tovan::cli_session

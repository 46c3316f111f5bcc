#include "tovan/output/tool_result.hpp"

#include <cmath>
#include <ostream>
#include <vector>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/config/config.hpp"
#include "tovan/conversation/debug_text.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/full_tool_output.hpp"
#include "tovan/output/settings.hpp"
#include "tovan/output/style.hpp"
#include "tovan/output/terminal_text.hpp"

namespace tovan::output {

using namespace conversation;

namespace {

constexpr std::size_t kLineLimit = 20;

bool for_user(const std::optional<Annotations>& annotations) {
  if (!annotations || !annotations->audience) return true;
  for (Role r : *annotations->audience) {
    if (r == Role::User) return true;
  }
  return false;
}

void print_text(std::string_view text) {
  const Console& c = console();
  if (!c.out_is_tty) {
    *c.out << clean_display_text(text);
    return;
  }
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  const std::size_t n = lines.size();
  if (full_tool_output() || n <= kLineLimit) {
    for (auto line : lines) print_tool_output_line(line);
    return;
  }
  const std::size_t head = kLineLimit / 2;
  for (std::size_t i = 0; i < head; ++i) print_tool_output_line(lines[i]);
  *c.out << "    "
         << out_style(fmt::format("... ({} lines hidden, /toggle to show all)", n - kLineLimit),
                      Style::Dim | Style::Italic)
         << '\n';
  for (std::size_t i = n - (kLineLimit - head); i < n; ++i) print_tool_output_line(lines[i]);
}

}  // namespace

config::ConfigResult<float> tool_output_min_priority() {
  return settings_store().get_param<float>("TOVAN_CLI_MIN_PRIORITY");
}

void print_tool_output_line(std::string_view line) {
  *console().out << "    " << out_style(clean_terminal_line(line), Style::Dim) << '\n';
}

std::string pretty_debug(std::string_view s) {
  std::string out;
  // What each open bracket is: '{' and '(' are laid out over lines, '[' stays on one.
  std::vector<char> open;
  auto newline = [&] {
    out += '\n';
    for (char o : open) {
      if (o != '[') out += "    ";
    }
  };
  auto top = [&] { return open.empty() ? '\0' : open.back(); };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      const std::size_t start = i++;
      while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
      out.append(s.substr(start, i - start + 1));
      continue;
    }
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (c == '{' && next == ' ' && top() != '[') {
      out += '{';
      open.push_back('{');
      newline();
      ++i;
    } else if (c == ' ' && next == '}' && top() == '{') {
      out += ',';
      open.pop_back();
      newline();
      out += '}';
      ++i;
    } else if (c == '(' && next != ')' && top() != '[') {
      out += '(';
      open.push_back('(');
      newline();
    } else if (c == ')' && top() == '(') {
      out += ',';
      open.pop_back();
      newline();
      out += ')';
    } else if (c == ',' && next == ' ' && (top() == '{' || top() == '(')) {
      out += ',';
      newline();
      ++i;
    } else {
      if (c == '[') open.push_back('[');
      if (c == ']' && top() == '[') open.pop_back();
      out += c;
    }
  }
  return out;
}

void render_tool_response(const ToolResponse& response, bool debug) {
  const Console& c = console();
  if (!response.tool_result) {
    *c.out << "    " << out_style(error_data_text(response.tool_result.error()), Style::Red | Style::Dim) << '\n';
    return;
  }
  for (const McpContent& item : response.tool_result->content) {
    const auto& annotations = annotations_of(item);
    if (!for_user(annotations)) continue;
    const float min_priority = tool_output_min_priority().value_or(0.0f);
    if (!annotations || !annotations->priority) {
      if (!debug) continue;
    } else if (*annotations->priority < min_priority) {
      continue;
    }
    if (debug) {
      *c.out << pretty_debug(debug_text(item)) << '\n';
      continue;
    }
    const auto* text = std::get_if<TextContent>(&item);
    if (text == nullptr || text->text.empty()) continue;
    print_text(text->text);
  }
}

}  // namespace tovan::output

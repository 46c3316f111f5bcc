/*
 * Finds tool calls written into answer text and removes the text that carried them. One reader
 * follows the special call markers, the other looks for balanced JSON objects; both match names
 * against the offered tools. The marker reader also raises a flag when an entry wants a
 * code-execution tool that is not offered and cannot be turned into a shell call. The cleaning
 * functions work separately on the message, so callers must extract before they strip.
 */
#include <algorithm>

#include "tovan/base/text.hpp"
#include "tovan/json/string_scan.hpp"
#include "tovan/toolshim/extraction.hpp"

namespace tovan::toolshim {

using conversation::Message;
using conversation::TextContent;

namespace {

// The section markers play no part in finding calls; they matter when text is stripped, where a
// whole section goes at once.
constexpr std::string_view kSectionBegin = "<|tool_calls_section_begin|>";
constexpr std::string_view kSectionEnd = "<|tool_calls_section_end|>";
constexpr std::string_view kCallBegin = "<|tool_call_begin|>";
constexpr std::string_view kArgBegin = "<|tool_call_argument_begin|>";
constexpr std::string_view kArgEnd = "<|tool_call_argument_end|>";
constexpr std::string_view kCallEnd = "<|tool_call_end|>";

bool has_marker(std::string_view t) {
  for (auto m : {kSectionBegin, kSectionEnd, kCallBegin, kArgBegin, kArgEnd, kCallEnd}) {
    if (t.find(m) != std::string_view::npos) return true;
  }
  return false;
}

bool blank(std::string_view t) { return base::trim_whitespace(t).empty(); }

void drop_blank_texts(Message& m) {
  std::erase_if(m.content, [](const conversation::MessageContent& c) {
    const auto* t = std::get_if<TextContent>(&c);
    return t != nullptr && blank(t->text);
  });
}

// One entry between its begin and end markers.
void read_entry(std::string_view header, std::string_view args, const Tools& tools, TokenCalls& out) {
  // The checks on the raw text are made before parsing because they are still needed when the
  // arguments turn out not to be JSON. An entry ends as at most one call, as the flag, or as
  // nothing.
  const auto resolved = resolve_tool_name(header, tools);
  const bool header_missing = text_names_missing_code_tool(header, tools);
  const bool args_missing = json_text_names_missing_code_tool(args, tools);
  auto parsed = parse_json_lenient(args);
  if (!parsed) {
    if (args_missing || header_missing || embedded_json_names_missing_code_tool(args, tools)) {
      out.unresolved_code_call = true;
    }
    return;
  }
  if (header_missing) {
    if (auto call = code_call_to_shell_call(header, *parsed, tools)) {
      out.calls.push_back(std::move(*call));
    } else {
      out.unresolved_code_call = true;
    }
    return;
  }
  if (resolved) {
    // A known tool with arguments that are not an object, such as [1], is dropped without raising
    // the flag.
    if (parsed->is_object()) out.calls.push_back({*resolved, std::move(*parsed)});
    return;
  }
  // The header named no usable tool, but the arguments may hold the whole call themselves, as in
  // {"name":"execute_code","arguments":{"code":"..."}}.
  if (parsed->is_object()) {
    auto name = parsed->find("name");
    if (name != parsed->end() && name->is_string() &&
        text_names_missing_code_tool(name->get_ref<const std::string&>(), tools)) {
      auto a = parsed->find("arguments");
      std::optional<ShimToolCall> call;
      if (a != parsed->end()) call = code_call_to_shell_call(name->get_ref<const std::string&>(), *a, tools);
      if (call) {
        out.calls.push_back(std::move(*call));
      } else {
        out.unresolved_code_call = true;
      }
      return;
    }
  }
  // Last chance to notice a missing code tool; any other unknown tool is ignored silently.
  if (args_missing || json_names_missing_code_tool(*parsed, tools)) out.unresolved_code_call = true;
}

}  // namespace

TokenCalls parse_token_tool_calls(std::string_view t, const Tools& tools) {
  TokenCalls out;
  std::size_t pos = 0;
  for (;;) {
    const auto begin = t.find(kCallBegin, pos);
    if (begin == std::string_view::npos) break;
    const std::size_t start = begin + kCallBegin.size();
    const auto end = t.find(kCallEnd, start);
    // The answer broke off inside an entry. It yields no call, since its arguments may be
    // incomplete, but it can still raise the flag. With no end marker left, the loop stops.
    if (end == std::string_view::npos) {
      const std::string_view rest = t.substr(start);
      const auto marker = rest.find(kArgBegin);
      const auto brace = rest.find('{');
      if (marker != std::string_view::npos || brace != std::string_view::npos) {
        // The argument marker wins over a brace as the end of the header. A marker is skipped,
        // while a brace stays because it belongs to the arguments.
        const std::size_t header_end = marker != std::string_view::npos ? marker : brace;
        const std::size_t args_start = marker != std::string_view::npos ? marker + kArgBegin.size() : brace;
        if (embedded_json_names_missing_code_tool(rest.substr(args_start), tools) ||
            text_names_missing_code_tool(rest.substr(0, header_end), tools)) {
          out.unresolved_code_call = true;
        }
      } else if (text_names_missing_code_tool(rest, tools)) {
        out.unresolved_code_call = true;
      }
      break;
    }
    const std::string_view entry = t.substr(start, end - start);
    pos = end + kCallEnd.size();
    if (const auto marker = entry.find(kArgBegin); marker != std::string_view::npos) {
      read_entry(base::trim_whitespace(entry.substr(0, marker)), base::trim_whitespace(entry.substr(marker + kArgBegin.size())), tools, out);
    } else if (const auto brace = entry.find('{'); brace != std::string_view::npos) {
      // Without an argument marker the first brace splits the entry: read {"p":1} gives the header
      // "read" and the arguments {"p":1}.
      read_entry(base::trim_whitespace(entry.substr(0, brace)), base::trim_whitespace(entry.substr(brace)), tools, out);
    } else if (text_names_missing_code_tool(entry, tools)) {
      out.unresolved_code_call = true;
    }
  }
  return out;
}

std::vector<ShimToolCall> scan_json_tool_calls(std::string_view t, const Tools& tools) {
  std::vector<ShimToolCall> out;
  std::size_t pos = 0;
  for (;;) {
    const auto open = t.find('{', pos);
    if (open == std::string_view::npos) break;
    int depth = 0;
    // A fresh scan for each opening brace keeps a stray quote in the prose before it from hiding
    // the object.
    json::StringScan scan;
    std::size_t close = std::string_view::npos;
    for (std::size_t i = open; i < t.size(); ++i) {
      const char c = t[i];
      // Braces inside strings are not counted. In {"name":"a","arguments":{"p":"}"}} the depth
      // goes 1, 2, past the quoted brace, then 1 and 0.
      if (!scan.outside(c)) continue;
      if (c == '{') ++depth;
      else if (c == '}' && --depth == 0) {
        close = i;
        break;
      }
    }
    // An opening brace without a partner ends the scan; calls found before it are kept.
    if (close == std::string_view::npos) break;
    if (auto v = parse_json_lenient(t.substr(open, close - open + 1)); v && v->is_object()) {
      auto name = v->find("name");
      auto args = v->find("arguments");
      if (name != v->end() && name->is_string() && args != v->end() && args->is_object()) {
        if (auto resolved = resolve_tool_name(name->get_ref<const std::string&>(), tools)) {
          out.push_back({*resolved, *args});
        }
      }
    }
    // Continues behind the whole object, so objects nested in it are not tried on their own. A
    // call wrapped as {"tool_calls":[...]} therefore gives nothing here.
    pos = close + 1;
  }
  return out;
}

std::string strip_tool_call_markup(std::string_view in) {
  std::string s(in);
  for (;;) {
    const auto b = s.find(kSectionBegin);
    if (b == std::string::npos) break;
    const auto e = s.find(kSectionEnd, b + kSectionBegin.size());
    if (e == std::string::npos) {
      // A section that is not closed takes the rest of the text with it.
      s.erase(b);
    } else {
      s.erase(b, e + kSectionEnd.size() - b);
    }
  }
  for (auto m : {kCallBegin, kArgBegin, kArgEnd, kCallEnd, kSectionBegin, kSectionEnd}) {
    // Markers outside a section become a space so that the words around them stay apart:
    // a<|tool_call_end|>b turns into "a b". The text between such markers remains.
    for (auto p = s.find(m); p != std::string::npos; p = s.find(m, p + 1)) s.replace(p, m.size(), " ");
  }
  return std::string(base::trim_whitespace(s));
}

bool has_tool_call_wording(std::string_view t) {
  if (base::ascii_lower(t).find("using tool:") != std::string::npos) return true;
  return t.find("\"name\"") != std::string_view::npos && t.find("\"arguments\"") != std::string_view::npos;
}

// Parts left blank are removed, including text parts that were blank beforehand; other kinds of
// content are untouched.
Message strip_token_sections(Message m) {
  for (auto& c : m.content) {
    if (auto* t = std::get_if<TextContent>(&c)) t->text = strip_tool_call_markup(t->text);
  }
  drop_blank_texts(m);
  return m;
}

Message drop_json_call_text(Message m) {
  for (auto& c : m.content) {
    // Clears the entire text part, along with any prose around the JSON, instead of cutting out
    // the object.
    if (auto* t = std::get_if<TextContent>(&c); t != nullptr && has_tool_call_wording(t->text)) t->text.clear();
  }
  drop_blank_texts(m);
  return m;
}

// Unlike the two functions above, this leaves a message without markers or call wording exactly as
// it was, blank parts included.
Message scrub_tool_call_markup(Message m) {
  bool handled = false;
  for (auto& c : m.content) {
    auto* t = std::get_if<TextContent>(&c);
    if (t == nullptr || !(has_marker(t->text) || has_tool_call_wording(t->text))) continue;
    t->text = strip_tool_call_markup(t->text);
    // Stripping removes markers but not wording, so a part that still reads like a tool call is
    // emptied.
    if (has_tool_call_wording(t->text)) t->text.clear();
    handled = true;
  }
  if (handled) drop_blank_texts(m);
  return m;
}

}  // namespace tovan::toolshim

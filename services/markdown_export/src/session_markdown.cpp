/*
 * Builds the export in layers: session_to_markdown writes the head and the message headings,
 * message_content_to_markdown joins the items of one message, and item_to_markdown picks a
 * rendering by the item's type. Tool arguments pass from tool_call_section into
 * json_value_to_markdown, which hands each member to inline_value and is called back by it for
 * nested values that are not text. Each item's piece ends in line feeds; these separate the items,
 * and the ones left at the end of a message are stripped so that session_to_markdown alone sets
 * the space before the rule.
 */
#include "tovan/markdown_export/session_markdown.hpp"

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/markdown_export/tool_response_markdown.hpp"

namespace tovan::markdown_export {

namespace {

using namespace conversation;

constexpr std::string_view kNotRendered = "`WARNING: Message content type could not be rendered to Markdown`\n\n";

// Code points, not bytes: a cut must not split a character.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  // In UTF-8 a byte of the form 10xxxxxx continues a character, so é (C3 A9) counts once.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string first_code_points(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  std::size_t seen = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at the first byte of the character after the last wanted one, so that character's
      // continuation bytes are still included. A shorter text comes back whole.
      if (seen == count) break;
      ++seen;
    }
    ++i;
  }
  return std::string(s.substr(0, i));
}

std::string indent_of(std::size_t depth) { return std::string(depth * 2, ' '); }

// The search goes on behind the inserted text, because a replacement may contain what is searched
// for: "`" becomes "\`", which would otherwise be found again without end. `from` must not be
// empty, or the loop would not finish.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// A value after a member's or an element's lead.
std::string inline_value(const Json& value, std::size_t depth, bool element) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // A text of exactly 80 code points still stays on the line; 81, or a single line feed, moves
    // it into a fenced block.
    if (text.find('\n') != std::string::npos || code_points(text) > 80) {
      const std::string indent = indent_of(depth);
      const std::string fence = element ? "      ```" : "    ```";
      return fmt::format("\n{}{}\n{}{}\n{}{}\n", indent, fence, indent, base::trim_whitespace(text),
                         indent, fence);
    }
    return fmt::format("`{}`\n", replace_all(text, "`", "\\`"));
  }
  // Numbers, booleans and null also go on a line of their own, two levels (four spaces) deeper:
  // "timeout" with 5 at depth 0 gives "*   **timeout**: " and then "    5".
  return "\n" + json_value_to_markdown(value, depth + 2);
}

std::string permission_name(Permission p) {
  switch (p) {
    case Permission::AlwaysAllow: return "AlwaysAllow";
    case Permission::AllowOnce: return "AllowOnce";
    case Permission::Cancel: return "Cancel";
    case Permission::DenyOnce: return "DenyOnce";
    case Permission::AlwaysDeny: return "AlwaysDeny";
  }
  // Reached for a value that no case names; it is written as Cancel.
  return "Cancel";
}

std::string action_required(const ActionRequiredData& data) {
  if (const auto* c = std::get_if<ToolConfirmation>(&data)) {
    return fmt::format("**Action Required** (tool_confirmation): {}\n\n", c->tool_name);
  }
  if (const auto* e = std::get_if<Elicitation>(&data)) {
    return fmt::format("**Action Required** (elicitation): {}\n\n", e->message);
  }
  if (const auto* r = std::get_if<ElicitationResponse>(&data)) {
    return fmt::format("**Action Required** (elicitation_response): {}\n```json\n{}\n```\n\n", r->id,
                       r->user_data.dump(2));
  }
  // The three get_if tests above leave this alternative; std::get throws if the variant holds yet
  // another one.
  const auto& answer = std::get<ToolConfirmationResponse>(data);
  return fmt::format("**Action Required** (tool_confirmation_response): {} {}\n\n", answer.id,
                     permission_name(answer.permission));
}

// The arguments without one member, taken out the way a swap removal does.
Json without(const Json& object, std::string_view key) {
  std::vector<std::pair<std::string, Json>> members;
  for (const auto& [k, v] : object.items()) members.emplace_back(k, v);
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].first == key) {
      // The last member moves into the freed place, so the order changes: path, old, new becomes
      // new, old. If the key is itself the last member, the pop removes it.
      members[i] = std::move(members.back());
      members.pop_back();
      break;
    }
  }
  Json out = Json::object();
  for (auto& [k, v] : members) out[k] = std::move(v);
  return out;
}

std::string tool_call_section(const ToolRequest& request) {
  if (!request.tool_call) {
    // A failed request holds no call to read a name from, so the section is just the error text,
    // without the "Tool Call" heading.
    return fmt::format("**Error in Tool Call:**\n```\n{}\n```\n", error_data_text(request.tool_call.error()));
  }
  const auto& call = *request.tool_call;
  const std::string& name = call.name;
  std::string tool = name;
  std::string space;
  // Split at the first "__": "ext__look" gives namespace "ext" and tool "look", and "a__b__c"
  // gives "a" and "b__c".
  if (auto split = name.find("__"); split != std::string::npos) {
    space = name.substr(0, split);
    tool = name.substr(split + 2);
  } else {
    space = name == "shell" || name == "edit" || name == "write" ? "developer" : "Tool";
  }
  std::string out = fmt::format("#### Tool Call: `{}` (namespace: `{}`)\n**Arguments:**\n", tool, space);
  // Arguments that are not a JSON object are treated like missing ones. For "shell" the section
  // then ends after "**Arguments:**"; other tools get "*No arguments*".
  const bool has_arguments = call.arguments && call.arguments->is_object();
  // The special layouts compare the full name, not the part after "__", so "ext__shell" takes the
  // general path at the end.
  if (name == "shell") {
    if (!has_arguments) return out;
    const Json& args = *call.arguments;
    if (auto command = args.find("command"); command != args.end() && command->is_string()) {
      out += fmt::format("*   **command**:\n    ```sh\n    {}\n    ```\n",
                         base::trim_whitespace(command->get_ref<const std::string&>()));
    }
    Json rest = Json::object();
    for (const auto& [k, v] : args.items()) {
      if (k != "command") rest[k] = v;
    }
    // Skipped when nothing is left, since json_value_to_markdown would write "*empty object*"
    // beneath the command. The other members keep their order here, unlike after without().
    if (!rest.empty()) out += json_value_to_markdown(rest, 0);
    return out;
  }
  if (!has_arguments) return out + "*No arguments*\n";
  const Json& args = *call.arguments;
  if (name == "edit" || name == "write") {
    Json rest = args;
    if (auto path = args.find("path"); path != args.end()) {
      if (path->is_string()) out += fmt::format("*   **path**: `{}`\n", path->get_ref<const std::string&>());
      // The path has its own line ahead of the others, so it must not be listed again.
      rest = without(args, "path");
    }
    if (!rest.empty()) out += json_value_to_markdown(rest, 0);
    return out;
  }
  return out + json_value_to_markdown(args, 0);
}

std::string item_to_markdown(const MessageContent& item) {
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, TextContent>) {
          return c.text + "\n\n";
        } else if constexpr (std::is_same_v<T, ImageContent>) {
          return fmt::format("**Image:** `(type: {}, data placeholder: {}...)`\n\n", c.mime_type,
                             first_code_points(c.data, 30));
        } else if constexpr (std::is_same_v<T, ToolRequest>) {
          return tool_call_section(c) + "\n";
        } else if constexpr (std::is_same_v<T, ToolResponse>) {
          return tool_response_to_markdown(c.tool_result) + "\n";
        } else if constexpr (std::is_same_v<T, ActionRequired>) {
          return action_required(c.data);
        } else if constexpr (std::is_same_v<T, ThinkingContent>) {
          // Every line needs its own "> ", because a blank line without it would end the quote:
          // "a\nb" becomes "> a" and "> b".
          return "**Thinking:**\n> " + replace_all(c.thinking, "\n", "\n> ") + "\n\n";
        } else if constexpr (std::is_same_v<T, RedactedThinkingContent>) {
          return "**Thinking:**\n> *Thinking was redacted*\n\n";
        } else if constexpr (std::is_same_v<T, SystemNotificationContent>) {
          return fmt::format("*{}*\n\n", c.msg);
        } else if constexpr (std::is_same_v<T, ErrorContent>) {
          return fmt::format("**Error**: {}\n\n", c.message);
        } else {
          // A content type without a branch above still compiles and ends up here, visible in the
          // document as a warning.
          return std::string(kNotRendered);
        }
      },
      item);
}

// True for a message without items as well, since no item speaks against it.
bool only_tool_responses(const Message& message) {
  for (const auto& item : message.content) {
    if (!std::holds_alternative<ToolResponse>(item)) return false;
  }
  return true;
}

}  // namespace

// Each line starts with this depth's indent and each result ends in a line feed, so the pieces can
// simply be joined. {"list": [1]} at depth 0 puts the element's lead at 4 spaces and the 1 at 8.
// Text inside a container is taken by inline_value; text passed in directly reaches the last line
// and keeps its JSON quotes.
std::string json_value_to_markdown(const Json& value, std::size_t depth) {
  const std::string indent = indent_of(depth);
  if (value.is_object()) {
    if (value.empty()) return indent + "*empty object*\n";
    std::string out;
    for (const auto& [k, v] : value.items()) out += fmt::format("{}*   **{}**: ", indent, k) + inline_value(v, depth, false);
    return out;
  }
  if (value.is_array()) {
    if (value.empty()) return indent + "*   *empty list*\n";
    std::string out;
    for (const auto& v : value) out += indent + "*   - " + inline_value(v, depth, true);
    return out;
  }
  if (value.is_null()) return indent + "_null_\n";
  if (value.is_boolean()) return indent + (value.get<bool>() ? "*true*" : "*false*") + "\n";
  return indent + value.dump() + "\n";
}

// Line feeds at the end of the last item's own text go too: "question\n\n" becomes "question". No
// items give an empty string.
std::string message_content_to_markdown(const std::vector<MessageContent>& content) {
  std::string out;
  for (const auto& item : content) out += item_to_markdown(item);
  while (out.ends_with('\n')) out.pop_back();
  return out;
}

std::string session_to_markdown(std::string_view name, const std::vector<Message>& messages) {
  std::string out = fmt::format("# Session Export: {}\n\n", name);
  if (messages.empty()) return out + "*(This session has no messages)*\n";
  out += fmt::format("*Total messages: {}*\n\n---\n\n", messages.size());
  for (const auto& message : messages) {
    if (message.role == Role::Assistant) {
      out += "### Assistant:\n";
    } else if (!message.content.empty() && !only_tool_responses(message)) {
      out += "### User:\n";
    }
    out += message_content_to_markdown(message.content);
    // The blank line matters: "---" directly beneath a line of text would turn that line into a
    // Markdown heading. A message without heading or content still gets its rule and is part of
    // the total.
    out += "\n\n---\n\n";
  }
  return out;
}

}  // namespace tovan::markdown_export

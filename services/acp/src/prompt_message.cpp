/*
 * Turns the blocks of a prompt into one user message, keeping their order. Each block becomes at
 * most one text or image item, and blocks that are malformed or of an unknown type are dropped
 * without an error. Links to readable local text files are replaced by the file's contents, and
 * embedded text resources are wrapped in a header and footer. The text items are sanitized on the
 * way in; image data is passed through as it is.
 */
#include "tovan/acp/prompt_message.hpp"

#include <fstream>
#include <sstream>

#include <tovan/conversation/sanitize.hpp>

#include "tovan/base/percent_encoding.hpp"
#include "tovan/base/text.hpp"

namespace tovan::acp::server {

namespace {

using conversation::MessageContent;
using conversation::Role;

// Only the audience crosses over; without one there is no annotation.
std::optional<conversation::Annotations> annotations_from(const Json& block) {
  auto it = block.find("annotations");
  if (it == block.end() || !it->is_object()) return std::nullopt;
  auto a = it->find("audience");
  if (a == it->end() || !a->is_array()) return std::nullopt;
  // Unknown roles are skipped, so ["user", "tool"] leaves only User. An array with no known role
  // still yields an annotation, with an empty audience, unlike a missing array.
  std::vector<Role> roles;
  for (const auto& r : *a) {
    if (r == "user") roles.push_back(Role::User);
    else if (r == "assistant") roles.push_back(Role::Assistant);
  }
  conversation::Annotations out;
  out.audience = std::move(roles);
  return out;
}

MessageContent clean_text(std::string text, const Json& block) {
  return conversation::TextContent{conversation::sanitize_unicode_text(text), std::nullopt, annotations_from(block)};
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The local path of a "file:" URL ("file:///p", "file://localhost/p"); nothing for
// another scheme or a bad escape.
std::optional<std::string> file_url_path(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (!uri.starts_with(scheme)) return std::nullopt;
  uri.remove_prefix(scheme.size());
  if (uri.starts_with("localhost/")) uri.remove_prefix(std::string_view("localhost").size());
  if (!uri.starts_with('/')) return std::nullopt;
  return base::percent_decode(uri);
}

std::optional<std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string out = std::move(text).str();
  // Content that is not valid UTF-8 counts as unreadable, so a link to a binary file stays a link.
  // An empty file is valid and gives an empty string.
  if (!base::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<MessageContent> prompt_item(const Json& block) {
  if (!block.is_object()) return std::nullopt;
  auto type = string_member(block, "type");
  if (!type) return std::nullopt;
  if (*type == "text") {
    auto text = string_member(block, "text");
    if (!text) return std::nullopt;
    return clean_text(std::move(*text), block);
  }
  if (*type == "image") {
    auto data = string_member(block, "data");
    auto mime = string_member(block, "mimeType");
    if (!data || !mime) return std::nullopt;
    return conversation::ImageContent{std::move(*data), std::move(*mime), std::nullopt, annotations_from(block)};
  }
  if (*type == "resource_link") {
    // A missing uri or name becomes empty text rather than dropping the block; an empty uri is no
    // file URL, so it ends up in the link form below.
    auto uri = string_member(block, "uri").value_or("");
    auto name = string_member(block, "name").value_or("");
    // Both steps must succeed for the file to be inlined under its decoded path. Otherwise the
    // block falls through and the model still sees the name and uri.
    if (auto path = file_url_path(uri)) {
      if (auto text = read_text_file(*path)) {
        return clean_text("\n\n# " + *path + "\n```\n" + *text + "\n```", block);
      }
    }
    Json link = Json::object();
    link["name"] = name;
    link["uri"] = uri;
    return clean_text("\n\n--- Resource link (not inlined) ---\n" + conversation::compact_json(link) + "\n---", block);
  }
  if (*type == "resource") {
    auto it = block.find("resource");
    if (it == block.end() || !it->is_object()) return std::nullopt;
    auto text = string_member(*it, "text");
    if (!text) return std::nullopt;  // a blob has no text form
    auto uri = string_member(*it, "uri").value_or("");
    return clean_text("--- Resource: " + uri + " ---\n" + *text + "\n---\n", block);
  }
  return std::nullopt;
}

}  // namespace

conversation::Message prompt_to_message(const Json& prompt) {
  conversation::Message message = conversation::Message::user();
  message.created = conversation::now_seconds();
  // A prompt that is not an array gives a user message without content, not an error.
  if (!prompt.is_array()) return message;
  for (const auto& block : prompt) {
    if (auto item = prompt_item(block)) message.content.push_back(std::move(*item));
  }
  return message;
}

}  // namespace tovan::acp::server

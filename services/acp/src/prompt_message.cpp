#include "tovan/acp/prompt_message.hpp"

#include <fstream>
#include <sstream>

#include "tovan/base/percent_encoding.hpp"

namespace tovan::acp::server {

namespace {

using conversation::MessageContent;
using conversation::Role;

std::optional<conversation::Annotations> annotations_from(const Json& block) {
  auto it = block.find("annotations");
  if (it == block.end() || !it->is_object()) return std::nullopt;
  conversation::Annotations out;
  if (auto a = it->find("audience"); a != it->end() && a->is_array()) {
    std::vector<Role> roles;
    for (const auto& r : *a) {
      if (r == "user") roles.push_back(Role::User);
      else if (r == "assistant") roles.push_back(Role::Assistant);
    }
    out.audience = std::move(roles);
  }
  if (auto p = it->find("priority"); p != it->end() && p->is_number()) out.priority = p->get<float>();
  if (auto l = it->find("lastModified"); l != it->end() && l->is_string()) out.last_modified = l->get<std::string>();
  return out;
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
  return std::move(text).str();
}

std::optional<MessageContent> prompt_item(const Json& block) {
  if (!block.is_object()) return std::nullopt;
  auto type = string_member(block, "type");
  if (!type) return std::nullopt;
  if (*type == "text") {
    auto text = string_member(block, "text");
    if (!text) return std::nullopt;
    return conversation::TextContent{std::move(*text), std::nullopt, annotations_from(block)};
  }
  if (*type == "image") {
    auto data = string_member(block, "data");
    auto mime = string_member(block, "mimeType");
    if (!data || !mime) return std::nullopt;
    return conversation::ImageContent{std::move(*data), std::move(*mime), std::nullopt, annotations_from(block)};
  }
  if (*type == "resource_link") {
    auto uri = string_member(block, "uri").value_or("");
    auto name = string_member(block, "name").value_or("");
    if (auto path = file_url_path(uri)) {
      if (auto text = read_text_file(*path)) {
        return conversation::text_content("\n\n# " + *path + "\n```\n" + *text + "\n```");
      }
    }
    Json link = Json::object();
    link["name"] = name;
    link["uri"] = uri;
    return conversation::text_content("\n\n--- Resource link (not inlined) ---\n" + conversation::compact_json(link) +
                                      "\n---");
  }
  if (*type == "resource") {
    auto it = block.find("resource");
    if (it == block.end() || !it->is_object()) return std::nullopt;
    auto text = string_member(*it, "text");
    if (!text) return std::nullopt;  // a blob has no text form
    auto uri = string_member(*it, "uri").value_or("");
    return conversation::text_content("--- Resource: " + uri + " ---\n" + *text + "\n---\n");
  }
  return std::nullopt;
}

}  // namespace

conversation::Message prompt_to_message(const Json& prompt) {
  conversation::Message message = conversation::Message::user();
  message.created = conversation::now_seconds();
  if (!prompt.is_array()) return message;
  for (const auto& block : prompt) {
    if (auto item = prompt_item(block)) message.content.push_back(std::move(*item));
  }
  return message;
}

}  // namespace tovan::acp::server

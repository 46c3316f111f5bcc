/*
 * Writes the agent's session id, working folder and tool call id into a request's metadata, and
 * finds such values in metadata that comes back. Keys are compared without regard to ASCII case in
 * both directions.
 */
#include "tovan/mcp_client/agent_meta.hpp"

#include <array>

namespace tovan::mcp_client {

namespace {

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') {
      x = static_cast<char>(x - 'A' + 'a');
    }
    if (y >= 'A' && y <= 'Z') {
      y = static_cast<char>(y - 'A' + 'a');
    }
    if (x != y) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_agent_meta_key(std::string_view key) {
  static constexpr std::array<std::string_view, 3> keys{agent_tool_call_request_id_key, agent_working_dir_key,
                                                        agent_session_id_key};
  for (auto k : keys) {
    if (equals_ascii_nocase(key, k)) {
      return true;
    }
  }
  return false;
}

// Copies `meta` without any spelling of the agent keys and then writes the given values, so an
// entry already there can neither override nor double them. An absent or empty value leaves its
// key out, even if `meta` had one. A `meta` that is not an object counts as empty.
Json inject_agent_meta(const Json& meta, std::string_view session_id,
                       std::optional<std::string_view> working_dir,
                       std::optional<std::string_view> tool_call_request_id) {
  Json out = Json::object();
  if (meta.is_object()) {
    for (const auto& [key, value] : meta.items()) {
      if (!is_agent_meta_key(key)) {
        out[key] = value;
      }
    }
  }
  if (!session_id.empty()) {
    out[std::string(agent_session_id_key)] = std::string(session_id);
  }
  if (working_dir && !working_dir->empty()) {
    out[std::string(agent_working_dir_key)] = std::string(*working_dir);
  }
  if (tool_call_request_id && !tool_call_request_id->empty()) {
    out[std::string(agent_tool_call_request_id_key)] = std::string(*tool_call_request_id);
  }
  return out;
}

std::optional<std::string> find_meta_text(const Json& meta, std::string_view key) {
  if (!meta.is_object()) {
    return std::nullopt;
  }
  for (const auto& [k, v] : meta.items()) {
    if (equals_ascii_nocase(k, key)) {
      // The first key that matches decides: when its value is not a string the search ends with
      // none.
      if (v.is_string()) {
        return v.get<std::string>();
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace tovan::mcp_client

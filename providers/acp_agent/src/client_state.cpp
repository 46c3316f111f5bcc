/*
 * Turns the agent's errors and config options into the plain types both sides use, and changes the
 * shared effort and route cells under their own mutexes. An effort state is built by
 * effort_from_options, which takes its values from select_option_values; replace_effort stores
 * such a state and tells the listeners.
 */
#include "client_state.hpp"

#include <tovan/json/json.hpp>

namespace tovan::acp_agent {

std::string agent_error_text(const acp_protocol::Error& error) {
  std::string text = error.message.empty() ? std::to_string(error.code) : error.message;
  // The replace handler swaps invalid UTF-8 for a substitute character, where the default would
  // throw. An empty message with code 5 and data {"a":1} gives 5: {"a":1}.
  if (error.data) text += ": " + error.data->dump(-1, ' ', false, Json::error_handler_t::replace);
  return text;
}

AgentError from_agent(acp_protocol::Error error) {
  // Braces evaluate left to right, so the text is read before `error` is moved from.
  AgentError out{agent_error_text(error), std::move(error)};
  return out;
}

std::optional<EffortOptionState> SharedCells::replace_effort(std::optional<EffortOptionState> next) {
  std::vector<std::function<void()>> listeners;
  std::optional<EffortOptionState> previous;
  {
    std::lock_guard lock(effort_mutex);
    // `next` is copied, not moved, because the comparison below still needs it.
    previous = std::exchange(effort, next);
    if (previous == next) return previous;
    ++effort_version;
    // Calling a copy after the lock is released lets a listener use read_effort without
    // deadlocking.
    listeners = effort_listeners;
  }
  for (auto& listen : listeners) listen();
  return previous;
}

bool SharedCells::offer(PromptUpdate item) {
  std::lock_guard lock(route_mutex);
  // The mutex stays held through the send, so the route can't be swapped halfway.
  if (!prompt_route) return false;
  return prompt_route->try_send(std::move(item)).has_value();
}

std::vector<std::pair<std::string, std::string>> select_option_values(const Json& option) {
  std::vector<std::pair<std::string, std::string>> out;
  auto add = [&out](const Json& value) {
    if (!value.is_object()) return;
    auto id = value.find("value");
    if (id == value.end() || !id->is_string()) return;
    auto name = value.find("name");
    out.emplace_back(id->get<std::string>(),
                     name != value.end() && name->is_string() ? name->get<std::string>() : id->get<std::string>());
  };
  auto options = option.find("options");
  if (options == option.end() || !options->is_array()) return out;
  for (const auto& entry : *options) {
    // A group carries its own list of values.
    if (entry.is_object() && entry.contains("group") && entry.contains("options") && entry.at("options").is_array()) {
      for (const auto& value : entry.at("options")) add(value);
    } else {
      add(entry);
    }
  }
  return out;
}

namespace {

std::string text_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(std::string(key));
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<EffortOptionState> effort_from_options(const Json& config_options) {
  if (!config_options.is_array()) return std::nullopt;
  const Json* chosen = nullptr;
  // The category gets a full pass of its own, so it wins even over an earlier option with id
  // "effort".
  for (const auto& option : config_options) {
    if (text_field(option, "category") == "thought_level") {
      chosen = &option;
      break;
    }
  }
  if (!chosen) {
    for (const auto& option : config_options) {
      if (text_field(option, "id") == "effort") {
        chosen = &option;
        break;
      }
    }
  }
  // A boolean found by category ends the search; the id is not tried after it.
  if (!chosen || text_field(*chosen, "type") == "boolean") return std::nullopt;
  EffortOptionState state{text_field(*chosen, "id"), select_option_values(*chosen), std::nullopt};
  if (state.values.empty()) return std::nullopt;
  auto current = chosen->find("currentValue");
  if (current != chosen->end() && current->is_string()) state.current = current->get<std::string>();
  return state;
}

}  // namespace tovan::acp_agent

/*
 * Applies one notification from the agent in two steps. First it updates the state in SharedCells
 * that outlives a prompt: approval mode, effort option and context size. Then, if a prompt is
 * running, it turns message chunks and tool calls into items for that prompt's channel, gathering
 * a tool call's output under its id until a final status arrives. Notifications for another
 * session are dropped before either step. The route lock is held while items are offered, and the
 * tool call lock is taken inside it.
 */
#include "session_update.hpp"

#include "json_members.hpp"

namespace tovan::acp_agent {

namespace {

using Modes = AgentModes;

// One agent mode can stand for several approval modes. The current one is kept if it is among
// them, so an echo from the agent does not change the user's choice; otherwise the first one
// listed wins.
std::optional<TovanMode> resolve_agent_mode(const Modes& modes, SharedCells& cells, const std::string& id) {
  auto it = modes.find(id);
  if (it == modes.end() || it->second.empty()) return std::nullopt;
  if (it->second.size() == 1) return it->second.front();
  const TovanMode current = cells.read_mode();
  for (auto m : it->second) {
    if (m == current) return current;
  }
  return it->second.front();
}

bool final_status(const Json& update) {
  const std::string status = text_of(update, "status");
  return status == "completed" || status == "failed";
}

// Gathers a tool call's output; answers the finished item once the call has ended.
std::optional<ToolCallFinished> gather_tool_call(SharedCells& cells, const std::string& id, const Json& update) {
  std::lock_guard lock(cells.tool_calls_mutex);
  auto& record = cells.tool_calls[id];
  if (const Json* raw = member(update, "rawOutput")) record.raw_output = *raw;
  if (const Json* content = member(update, "content"); content && content->is_array()) {
    // Content adds up over the updates of a call, while a newer raw output replaces the older one.
    for (const auto& item : *content) record.content.push_back(item);
  }
  if (!final_status(update)) return std::nullopt;
  // Built from copies, because the record is erased before the result is returned.
  ToolCallFinished finished{id, std::nullopt, record.raw_output, text_of(update, "status") == "failed"};
  if (!record.content.empty()) finished.content = record.content;
  cells.tool_calls.erase(id);
  return finished;
}

// An id that is not a string is used as its JSON text; a missing one becomes "".
std::string tool_call_id(const Json& update) {
  const Json* id = member(update, "toolCallId");
  if (!id) return {};
  return id->is_string() ? id->get<std::string>() : id->dump();
}

}  // namespace

void on_session_update(SharedCells& cells, const Modes& modes, const Json& params) {
  const Json* update = member(params, "update");
  if (!update || !update->is_object()) return;
  {
    std::lock_guard lock(cells.current_session_mutex);
    // Before a session is known, notifications of any session are accepted.
    if (cells.current_session_id && *cells.current_session_id != text_of(params, "sessionId")) return;
  }
  const std::string kind = text_of(*update, "sessionUpdate");
  if (kind == "current_mode_update") {
    if (auto m = resolve_agent_mode(modes, cells, text_of(*update, "currentModeId"))) cells.store_mode(*m);
  } else if (kind == "config_option_update") {
    const Json* options = member(*update, "configOptions");
    // A list without an effort option, or no list, clears the stored effort.
    cells.replace_effort(options ? effort_from_options(*options) : std::nullopt);
    if (options && options->is_array()) {
      for (const auto& option : *options) {
        // The mode may also come as a config option; a boolean one carries no mode id.
        if (text_of(option, "category") != "mode" || text_of(option, "type") == "boolean") continue;
        if (auto m = resolve_agent_mode(modes, cells, text_of(option, "currentValue"))) cells.store_mode(*m);
      }
    }
  } else if (kind == "usage_update") {
    if (const Json* size = member(*update, "size"); size && size->is_number_unsigned()) {
      cells.context_size.store(size->get<std::uint64_t>());
    }
  }

  std::lock_guard route(cells.route_mutex);
  // Without a running prompt, tool calls are not recorded either.
  if (!cells.prompt_route) return;
  // Offers without waiting; an item the channel does not take is dropped.
  auto offer = [&cells](PromptUpdate item) { (void)cells.prompt_route->try_send(std::move(item)); };
  if (kind == "agent_message_chunk" || kind == "agent_thought_chunk") {
    const Json* content = member(*update, "content");
    if (!content || text_of(*content, "type") != "text") return;
    if (kind == "agent_message_chunk") {
      offer(TextChunk{*content});
    } else {
      offer(ThoughtChunk{text_of(*content, "text")});
    }
  } else if (kind == "tool_call") {
    const std::string id = tool_call_id(*update);
    auto finished = gather_tool_call(cells, id, *update);
    std::optional<Json> raw_input;
    if (const Json* raw = member(*update, "rawInput")) raw_input = *raw;
    std::string tool_kind = text_of(*update, "kind");
    // The start is offered before the end, so a call that arrives already completed still yields
    // both in order.
    offer(ToolCallStarted{id, text_of(*update, "title"), std::move(raw_input), tool_kind.empty() ? "other" : tool_kind});
    if (finished) offer(std::move(*finished));
  } else if (kind == "tool_call_update") {
    if (auto finished = gather_tool_call(cells, tool_call_id(*update), *update)) offer(std::move(*finished));
  }
}

}  // namespace tovan::acp_agent

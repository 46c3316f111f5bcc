#pragma once
// What the provider side and the agent's client thread share: the commands, the items of a
// prompt's update channel and the cells both sides read and write. Locks are held only
// for a copy or a store, never across a wait; the client thread never waits for room.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tovan/acp_protocol/errors.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/async/oneshot.hpp>

#include "tovan/acp_agent/acp_provider.hpp"

namespace tovan::acp_agent {

inline constexpr std::size_t kCommandCapacity = 32;
inline constexpr std::size_t kUpdateCapacity = 64;

// A failure on the way to the agent; `agent` keeps the agent's own error object.
struct AgentError {
  std::string text;
  std::optional<acp_protocol::Error> agent;
};
template <class T = void>
using AgentResult = std::expected<T, AgentError>;

// The agent's error as a text: its message (or code), then ": " and the data.
std::string agent_error_text(const acp_protocol::Error& error);
AgentError from_agent(acp_protocol::Error error);

// The items of one prompt's update channel.
struct TextChunk {
  Json content;  // the ACP TextContent
};
struct ThoughtChunk {
  std::string text;
};
struct ToolCallStarted {
  std::string id;
  std::string title;
  std::optional<Json> raw_input;
  std::string kind;
};
struct ToolCallFinished {
  std::string id;
  std::optional<Json> content;  // list of ToolCallContent; absent when nothing arrived
  std::optional<Json> raw_output;
  bool failed = false;
};
struct PermissionAsk {
  Json request;  // the whole RequestPermissionRequest
  std::shared_ptr<async::OneshotSender<Json>> reply;
};
struct PromptFinished {
  Json response;
};
struct PromptFailed {
  acp_protocol::Error error;
};
using PromptUpdate =
    std::variant<TextChunk, ThoughtChunk, ToolCallStarted, ToolCallFinished, PermissionAsk, PromptFinished, PromptFailed>;
using UpdateSender = async::Sender<PromptUpdate>;
using UpdateReceiver = async::Receiver<PromptUpdate>;

// Commands to the connection task, served one at a time in arrival order.
struct NewSessionCommand {
  async::OneshotSender<AgentResult<Json>> reply;
};
struct LoadSessionCommand {
  std::string session_id;
  async::OneshotSender<AgentResult<Json>> reply;
};
struct CloseSessionCommand {
  std::string session_id;
};
struct SetModeCommand {
  std::string mode_id;
  std::string session_id;
  async::OneshotSender<AgentResult<>> reply;
};
struct SetConfigOptionCommand {
  std::string config_id;
  std::string value;
  std::string session_id;
  async::OneshotSender<AgentResult<>> reply;
};
struct PromptCommand {
  Json prompt;
  std::string session_id;
  UpdateSender updates;
};
using AcpCommand = std::variant<NewSessionCommand, LoadSessionCommand, CloseSessionCommand, SetModeCommand,
                                SetConfigOptionCommand, PromptCommand>;
using CommandSender = async::Sender<AcpCommand>;
using CommandReceiver = async::Receiver<AcpCommand>;

// Output gathered for one tool call until it ends.
struct ToolCallRecord {
  Json content = Json::array();
  std::optional<Json> raw_output;
};

// The cells of one provider and its connection.
struct SharedCells {
  std::mutex mode_mutex;
  TovanMode mode = TovanMode::Auto;

  std::mutex tool_calls_mutex;
  std::map<std::string, ToolCallRecord> tool_calls;

  std::atomic<std::uint64_t> context_size{0};

  std::mutex effort_mutex;
  std::optional<EffortOptionState> effort;
  std::uint64_t effort_version = 0;  // advanced on every published change
  std::vector<std::function<void()>> effort_listeners;

  std::mutex route_mutex;
  std::optional<UpdateSender> prompt_route;

  std::mutex current_session_mutex;
  std::optional<std::string> current_session_id;

  // Set once the connection to the agent has ended, before the prompt route is cleared.
  std::atomic<bool> connection_ended{false};

  TovanMode read_mode() {
    std::lock_guard lock(mode_mutex);
    return mode;
  }
  void store_mode(TovanMode m) {
    std::lock_guard lock(mode_mutex);
    mode = m;
  }
  std::optional<EffortOptionState> read_effort() {
    std::lock_guard lock(effort_mutex);
    return effort;
  }
  // Stores the state; listeners hear of it only when it changed. Answers the previous one.
  std::optional<EffortOptionState> replace_effort(std::optional<EffortOptionState> next);
  // Offers an item to the running prompt without waiting; false when none took it.
  bool offer(PromptUpdate item);
};

// The effort option among the agent's config options: the first of category
// "thought_level", else the one with id "effort"; none for a boolean or an empty select.
std::optional<EffortOptionState> effort_from_options(const Json& config_options);
// A select option's (value id, name) pairs, groups flattened in order.
std::vector<std::pair<std::string, std::string>> select_option_values(const Json& option);

}  // namespace tovan::acp_agent

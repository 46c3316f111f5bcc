#pragma once
// One named step kind of the agent state machine, and the records that pass through it.
//
// A reply runs as passes over an ordered list of operations: in each pass the first
// operation that takes a step hands back a `Step` (what to change in the session and
// whether the reply ends). Operations never write the session themselves; they read the
// session loaded for the pass and describe changes as `StepItem`s, which the step
// application stores. This library knows nothing of the agent: the agent's operations
// live in agent/agent_state_machine.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/mcp/records.hpp>
#include <tovan/provider/usage.hpp>
#include <tovan/session_record/session.hpp>
#include <tovan/reply_stream/slash_command_text.hpp>
#include <tovan/reply_stream/step_context.hpp>

#include "tovan/base/json.hpp"

namespace tovan::state_machine {

using tovan::conversation::Message;
using session_record::Session;
using ::tovan::Json;

// The report of one model call: model, token counts, cost and its source, finish
// reasons, response id and timing.
using ModelCallUsage = provider::ProviderUsage;

// ---- changes a step makes ----

namespace edit {
struct Append {
  Message message;
};
// The whole stored conversation becomes these messages. The session's current token
// counts become `tokens`, or without them the count of what the model sees of the messages.
struct Replace {
  std::vector<Message> messages;
  std::optional<tovan::conversation::Usage> tokens;
};
// The two visibility flags of a stored message.
struct SetVisibility {
  std::string id;
  bool user_visible = true;
  bool agent_visible = true;
};
// Members of `value` (an object) merged into the tool request's tool_meta.
struct SetToolRequestMetadata {
  std::string tool_request_id;
  Json value;
};
}  // namespace edit

using ConversationEdit = std::variant<edit::Append, edit::Replace, edit::SetVisibility, edit::SetToolRequestMetadata>;

namespace item {
struct Conversation {
  ConversationEdit edit;
};
// The usage of one model call; applying it prices it, attaches it to its message and
// records it in the usage ledger.
struct Usage {
  ModelCallUsage usage;
};
// Rewritten history: the compacted conversation and the summarising call's usage.
struct Compaction {
  std::optional<ModelCallUsage> usage;
  std::vector<Message> messages;
};
// The session's recipe from now on (none clears it).
struct SetRecipe {
  std::optional<session_record::Recipe> recipe;
};
struct SetExtensionData {
  session_record::ExtensionData data;
};
}  // namespace item

using StepItem = std::variant<item::Conversation, item::Usage, item::Compaction, item::SetRecipe, item::SetExtensionData>;

// What an operation hands back when it takes the step.
struct Step {
  std::vector<StepItem> items;
  // The producing entry's name; the machine fills it in.
  std::string operation;
  // The reply ends once this step is stored.
  bool ends_turn = false;

  // Gives every message the step carries (appends, replacements, compactions) an id
  // when it has none: a random version-4 UUID.
  void assign_message_ids();
  // The messages the step carries, in item order.
  [[nodiscard]] std::vector<const Message*> messages() const;
};

// An error, no step (the operation declines), or a step.
using StepResult = Result<std::optional<Step>>;

using reply_stream::SlashCommand;

using PromptSection = std::pair<std::string, std::string>;  // (name, text)

// What the machine gathers from every entry just before a model call, in registry order.
struct InferenceInputs {
  std::vector<mcp::Tool> tools;  // names unique across entries
  std::vector<PromptSection> prompt_sections;
  std::vector<std::string> texts;  // per-turn context texts
};

// The reply's event channel, lent to every operation of the turn.
using reply_stream::StepContext;
using reply_stream::StreamItem;
using reply_stream::kEventChannelCapacity;

// ---- operations ----

using Conversation = std::vector<Message>;

// One named step kind. Shared between tasks: implementations must be safe to use from
// several threads. Every default declines or contributes nothing.
class Operation {
public:
  virtual ~Operation() = default;

  [[nodiscard]] virtual std::string_view name() const = 0;

  // Per-message state kept under metadata.operations[name][key].
  virtual void save_state(Message& message, std::string_view key, Json value) const;
  [[nodiscard]] virtual const Json* load_state(const Message& message, std::string_view key) const;

  // Called only once the reply is cancelled, with the entry's result so far; the
  // default passes it on.
  virtual async::Task<StepResult> prepare(const Session& session, const Conversation& conversation,
                                          std::optional<Step> result, const StepContext& context);
  // A slash command addressed to the state machine; no step when it is not this
  // operation's.
  virtual async::Task<StepResult> handle_command(const SlashCommand& command, const Session& session,
                                                 const Conversation& conversation, const StepContext& context);
  // Tools this operation offers the next model call.
  virtual async::Task<Result<std::vector<mcp::Tool>>> pre_steps(const Session& session);
  // System-prompt sections for the next model call.
  virtual async::Task<Result<std::vector<PromptSection>>> tool_steps(const Session& session,
                                                                     const Conversation& conversation);
  // Per-turn context texts for the next model call.
  virtual async::Task<Result<std::vector<std::string>>> post_steps(const Session& session,
                                                                   const Conversation& conversation);
  // The next step, or none when this operation has nothing to do.
  virtual async::Task<StepResult> run(const Session& session, const Conversation& conversation,
                                      const StepContext& context);
};

// The model-call entry: an operation that also decides whether a model call is due and
// makes it.
class Inference : public Operation {
public:
  [[nodiscard]] virtual bool wants_inference(const Conversation& conversation) const = 0;
  virtual async::Task<StepResult> infer(const Session& session, const Conversation& conversation,
                                        InferenceInputs inputs, const StepContext& context) = 0;
};

using OperationPtr = std::shared_ptr<Operation>;
using InferencePtr = std::shared_ptr<Inference>;

// One registry entry: an operation or the model-call entry.
using MachineEntry = std::variant<OperationPtr, InferencePtr>;
// Ordered; the first entry that takes a step wins, so the model call comes last.
using OperationRegistry = std::vector<MachineEntry>;

// The entry's operation interface, whichever kind it is.
Operation& operation_of(const MachineEntry& entry);

}  // namespace tovan::state_machine

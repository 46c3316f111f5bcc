// The agent's updates for one prompt as the reply loop expects a provider's answer: text,
// reasoning, display-only tool calls and their outcomes, tool confirmations, one usage.
#include <set>

#include <tovan/acp_agent/log_target.hpp>
#include <tovan/conversation/sanitize.hpp>
#include <tovan/log/log.hpp>
#include <tovan/provider/uuid.hpp>

#include "acp_provider_impl.hpp"
#include "json_members.hpp"

#include "tovan/async/task.hpp"

namespace tovan::acp_agent {
namespace {

using conversation::Message;
using conversation::Permission;
using provider::ProviderError;
using provider::StreamItem;
using Item = std::optional<std::expected<StreamItem, ProviderError>>;

// Shown in place of the tool's output, both as plain text in Chat mode and as an error result in
// the other modes.
constexpr std::string_view kDenied = "Tool call was denied.";

// The id and creation time shared by the chunks of one unbroken run of text or thought.
struct Identity {
  std::string id;
  std::int64_t created = 0;
};

// Fills the slot on the first chunk of a run and returns the same identity for the following ones,
// until end_runs() empties it.
Identity& ensure(std::optional<Identity>& slot) {
  if (!slot) slot = Identity{provider::random_uuid_v4(), conversation::now_seconds()};
  return *slot;
}

// Keeps just the audience. Unknown roles are skipped, and an audience with no known role counts as
// no annotations: ["user", "system"] gives User alone, ["system"] gives nullopt.
std::optional<conversation::Annotations> annotations_of(const Json& item) {
  auto it = item.find("annotations");
  if (it == item.end() || !it->is_object() || !it->contains("audience") || !it->at("audience").is_array()) {
    return std::nullopt;
  }
  std::vector<conversation::Role> audience;
  for (const auto& role : it->at("audience")) {
    if (role == "user") audience.push_back(conversation::Role::User);
    if (role == "assistant") audience.push_back(conversation::Role::Assistant);
  }
  if (audience.empty()) return std::nullopt;
  conversation::Annotations a;
  a.audience = std::move(audience);
  return a;
}

// Cleans the text before it enters a message; a missing "text" is treated as "".
conversation::TextContent text_item(const Json& content) {
  conversation::TextContent t;
  t.text = conversation::sanitize_unicode_text(text_of(content, "text"));
  t.annotations = annotations_of(content);
  return t;
}

// Turns the agent's content entries into result items, in their order. Entries of a type other
// than "content" and "diff" add nothing, and raw_output is consulted only when no entry produced
// an item.
std::vector<conversation::McpContent> tool_content_to_result(const std::optional<Json>& content,
                                                             const std::optional<Json>& raw_output) {
  std::vector<conversation::McpContent> out;
  if (content && content->is_array()) {
    for (const auto& entry : *content) {
      const std::string type = text_of(entry, "type");
      if (type == "content") {
        // Calling value() here needs an object, which the type check above has proved: text_of
        // gives "" for anything else.
        const Json inner = entry.value("content", Json::object());
        const std::string kind = text_of(inner, "type");
        if (kind == "text") {
          out.emplace_back(text_item(inner));
        } else if (kind == "image") {
          conversation::ImageContent image;
          image.data = text_of(inner, "data");
          image.mime_type = text_of(inner, "mimeType");
          image.annotations = annotations_of(inner);
          out.emplace_back(std::move(image));
        } else {
          conversation::TextContent t;
          // A kind with no counterpart here is kept as its JSON text, so nothing the agent sent
          // under "content" is lost.
          t.text = inner.dump();
          t.annotations = annotations_of(inner);
          out.emplace_back(std::move(t));
        }
      } else if (type == "diff") {
        const std::string path = text_of(entry, "path");
        conversation::TextContent t;
        // Both texts are shown whole, with no line-by-line comparison: path f.txt, old "a" and new
        // "b" give the four lines "--- f.txt", "a", "+++ f.txt", "b". Without an old text, as for
        // a new file, only the "+++" half is written.
        if (entry.contains("oldText") && entry.at("oldText").is_string()) {
          t.text = "--- " + path + "\n" + text_of(entry, "oldText") + "\n+++ " + path + "\n" + text_of(entry, "newText");
        } else {
          t.text = "+++ " + path + "\n" + text_of(entry, "newText");
        }
        out.emplace_back(std::move(t));
      }
    }
  }
  // Covers a call that reported no usable content. A string is taken as it is, because dump()
  // would add quotes and escapes.
  if (out.empty() && raw_output) {
    conversation::TextContent t;
    t.text = raw_output->is_string() ? raw_output->get<std::string>() : raw_output->dump();
    out.emplace_back(std::move(t));
  }
  return out;
}

// What to tell the agent, separate from the user's Permission because Chat and Auto mode decide
// without asking.
enum class Decision { AllowAlways, AllowOnce, RejectAlways, RejectOnce, Cancel };

// Builds the reply to a permission request by looking for an option whose "kind" fits the
// decision. If none fits, or `options` is no array, the outcome is "cancelled", so the agent gets
// a well-formed reply in each case.
Json choose_permission_option(const Json& options, Decision decision) {
  auto find = [&options](std::string_view kind) -> std::optional<std::string> {
    if (!options.is_array()) return std::nullopt;
    for (const auto& o : options) {
      if (text_of(o, "kind") == kind) return text_of(o, "optionId");
    }
    return std::nullopt;
  };
  std::optional<std::string> chosen;
  switch (decision) {
    case Decision::AllowAlways:
      chosen = find("allow_always");
      // A standing yes may shrink to a single one when the agent offers nothing more.
      if (!chosen) chosen = find("allow_once");
      break;
    case Decision::AllowOnce:
      // No fallback to "allow_always": a yes for one call must not become a standing permission.
      // With only "allow_always" on offer the outcome is "cancelled".
      chosen = find("allow_once");
      break;
    case Decision::RejectAlways:
      chosen = find("reject_always");
      if (!chosen) chosen = find("reject_once");
      break;
    case Decision::RejectOnce:
      chosen = find("reject_once");
      // A refusal may widen, unlike a permission: with only "reject_always" on offer, that one is
      // chosen.
      if (!chosen) chosen = find("reject_always");
      break;
    case Decision::Cancel:
      break;
  }
  if (!chosen) return Json{{"outcome", Json{{"outcome", "cancelled"}}}};
  return Json{{"outcome", Json{{"outcome", "selected"}, {"optionId", *chosen}}}};
}

StreamItem message_item(Message m) { return StreamItem{std::move(m), std::nullopt}; }

// Turns the queued updates of one prompt into stream items. It must be pulled through
// ReplyStreamDriver, because next() itself does not wait for a pending confirmation.
class ReplyStream final : public provider::MessageStream {
public:
  explicit ReplyStream(ReplyStreamInputs in) : in_(std::move(in)) {}
  // A stream dropped before its prompt finished still gives the handoff claim back.
  ~ReplyStream() override { settle_flag(); }

  // handle() answers nullopt for an update that yields nothing, so the loop goes on to the next
  // one. Once done_ is set the same nullopt ends the stream, and further pulls return at once
  // without touching the channel.
  async::Task<Item> next() override {
    while (!done_) {
      auto got = co_await in_.updates.receive();
      // The channel closed before PromptFinished or PromptFailed came, so the turn must not look
      // like a success. connection_ended tells the two causes apart.
      if (!got) {
        done_ = true;
        settle_flag();
        // No final item: the agent went away, or the final item was lost.
        if (in_.cells->connection_ended.load()) {
          log::warn(kLogTarget, "ACP agent ended during the prompt", {{"agent", in_.agent_name}});
          co_return Item(std::unexpected(provider::stream_ended_early()));
        }
        co_return Item(std::unexpected(ProviderError::request_failed("the prompt's final update was lost")));
      }
      // Counted before handling, so the first update of a channel is seen by handle() with a count
      // of 1.
      ++items_received_;
      if (auto item = co_await handle(std::move(*got))) co_return item;
    }
    co_return std::nullopt;
  }

private:
  // Clears first_prompt_sent so that a later turn can claim the handoff again. The exchange drops
  // the claim, so a second call, such as the one from the destructor, cannot clear a flag that
  // another turn has set since.
  void settle_flag() {
    if (std::exchange(in_.handoff_claimed, false)) in_.first_prompt_sent->store(false);
  }
  // Makes the next chunk start a message with a new id, so text before and after a tool call is
  // not joined into one.
  void end_runs() {
    text_identity_.reset();
    thought_identity_.reset();
  }

  async::Task<Item> handle(PromptUpdate update) {
    if (auto* text = std::get_if<TextChunk>(&update)) {
      // After a tool call in Chat mode the agent's remaining text is dropped for the rest of this
      // prompt; thoughts still pass.
      if (suppress_text_) co_return std::nullopt;
      auto& id = ensure(text_identity_);
      co_return Item(message_item(Message::assistant()
                                      .with_id(id.id)
                                      .with_created(id.created)
                                      .with_content(text_item(text->content))));
    }
    if (auto* thought = std::get_if<ThoughtChunk>(&update)) {
      // Thoughts have their own identity, so thoughts and text that alternate continue their two
      // messages instead of starting new ones.
      auto& id = ensure(thought_identity_);
      co_return Item(message_item(Message::assistant().with_id(id.id).with_created(id.created).with_content(
          conversation::thinking_content(thought->text, ""))));
    }
    if (auto* started = std::get_if<ToolCallStarted>(&update)) {
      end_runs();
      if (in_.mode == TovanMode::Chat) {
        suppress_text_ = true;
        // Remembered so that the call's end yields the denial text in place of its output.
        denied_.insert(started->id);
        co_return std::nullopt;
      }
      conversation::CallToolRequestParams call;
      call.name = started->title;
      // Arguments that are not an object are left out, and the call is still shown.
      if (started->raw_input && started->raw_input->is_object()) call.arguments = *started->raw_input;
      conversation::ToolRequest request;
      request.id = started->id;
      request.tool_call = std::move(call);
      // Marks the call as one carried out by the agent, so it is for display and not for the reply
      // loop to run.
      request.tool_meta = Json{{"tovan.external_dispatch", true}, {"tovan.acp.kind", started->kind}};
      co_return Item(message_item(Message::assistant().with_content(std::move(request))));
    }
    if (auto* finished = std::get_if<ToolCallFinished>(&update)) {
      end_runs();
      conversation::CallToolResult result;
      // Erasing while testing uses the denial up: it covers one outcome, and a later call with the
      // same id is reported normally.
      if (denied_.erase(finished->id) > 0) {
        if (in_.mode == TovanMode::Chat) {
          co_return Item(message_item(Message::assistant().with_generated_id().with_text(std::string(kDenied))));
        }
        conversation::TextContent t;
        t.text = std::string(kDenied);
        result.content.emplace_back(std::move(t));
        // Whatever output came with a denied call is ignored; the user sees the denial as an error
        // result.
        result.is_error = true;
      } else {
        result.content = tool_content_to_result(finished->content, finished->raw_output);
        result.is_error = finished->failed;
      }
      conversation::ToolResponse response;
      response.id = finished->id;
      response.tool_result = conversation::sanitized_content_text(std::move(result));
      co_return Item(message_item(Message::user().with_content(std::move(response))));
    }
    if (auto* ask = std::get_if<PermissionAsk>(&update)) {
      end_runs();
      co_return co_await permission(std::move(*ask));
    }
    if (auto* finished = std::get_if<PromptFinished>(&update)) {
      // Set before the usage is looked at: with usage this pull yields it and the next one ends
      // the stream, without usage this pull ends it.
      done_ = true;
      const std::string reason = text_of(finished->response, "stopReason");
      if (reason == "end_turn" || reason == "max_tokens" || reason == "max_turn_requests") {
        // The agent has taken in the prompt, so the claim is dropped and first_prompt_sent stays
        // true: later turns send no transcript. A reason not named here leaves the claim standing,
        // and the destructor then gives it back.
        in_.handoff_claimed = false;
      } else if (reason == "refusal" || reason == "cancelled") {
        // The turn does not count as the session's first prompt, so the next one may carry the
        // transcript again.
        settle_flag();
      }
      auto usage = finished->response.find("usage");
      if (usage == finished->response.end() || !usage->is_object()) co_return std::nullopt;
      // A count that is missing or not an integer stays unset, which differs from a reported 0.
      auto count = [&](const char* key) -> std::optional<std::int32_t> {
        auto v = usage->find(key);
        if (v == usage->end() || !v->is_number_integer()) return std::nullopt;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v->get<std::int64_t>() & 0xFFFFFFFF));
      };
      provider::ProviderUsage out;
      out.model = in_.model_name;
      out.usage.input_tokens = count("inputTokens");
      out.usage.output_tokens = count("outputTokens");
      out.usage.total_tokens = count("totalTokens");
      co_return Item(StreamItem{std::nullopt, std::move(out)});
    }
    // PromptFailed is the one alternative left at this point.
    auto& failed = std::get<PromptFailed>(update);
    const std::string text = agent_error_text(failed.error);
    ProviderError error = failed.error.code == acp_protocol::error_code::auth_required ? ProviderError::authentication(text)
                                                                              : ProviderError::request_failed(text);
    // Running out of credits is recognised by the error's data, not by its code, and rules out the
    // resend below.
    const bool credits = failed.error.data && failed.error.data->is_object() &&
                         failed.error.data->value("reason", Json()) == "credits_exhausted";
    // The transcript may be what the agent rejected, so the prompt is sent once more without it.
    // This needs the failure to be the first update: after a single text chunk the count is 2, and
    // a resend would repeat output already shown. Login and credit errors would fail again just
    // the same.
    if (items_received_ == 1 && failed.error.code != acp_protocol::error_code::auth_required && !credits && in_.fallback) {
      HandoffFallback fallback = std::move(*in_.fallback);
      // Emptied before the resend, so a second rejection finds no fallback and ends the stream
      // with its error.
      in_.fallback.reset();
      auto resent = co_await AcpProvider::send_prompt(fallback.commands, std::move(fallback.prompt),
                                                      std::move(fallback.session_id));
      if (resent) {
        log::error(kLogTarget, "ACP prompt with handoff context rejected, retrying without it",
                   {{"error", error.display()}});
        // The loop in next() now reads from the new channel, with the count started afresh. The
        // caller notices nothing of the change.
        in_.updates = std::move(*resent);
        items_received_ = 0;
        co_return std::nullopt;
      }
    }
    // Also reached when the resend itself failed; the error reported is then the agent's first
    // one.
    done_ = true;
    settle_flag();
    co_return Item(std::unexpected(std::move(error)));
  }

  // Chat and Auto mode answer the agent at once and yield nothing. In the other modes the request
  // is parked in waiting_ and the question goes to the user.
  async::Task<Item> permission(PermissionAsk ask) {
    const Json tool_call = ask.request.value("toolCall", Json::object());
    const Json* id_json = tool_call.is_object() && tool_call.contains("toolCallId") ? &tool_call.at("toolCallId") : nullptr;
    // A non-string id is written as JSON, so 7 becomes "7". on_session_update forms its ids the
    // same way, which lets a denial noted here match the ToolCallFinished that follows.
    const std::string request_id = id_json ? (id_json->is_string() ? id_json->get<std::string>() : id_json->dump()) : "";
    const Json options = ask.request.value("options", Json::array());
    // Only for answers given right away: it refers to `ask`, which is moved into waiting_ further
    // down.
    auto answer = [&ask, &options](Decision d) {
      if (ask.reply) (void)std::move(*ask.reply).send(choose_permission_option(options, d));
    };
    if (in_.mode == TovanMode::Chat) {
      denied_.insert(request_id);
      answer(Decision::RejectOnce);
      co_return std::nullopt;
    }
    if (in_.mode == TovanMode::Auto) {
      answer(Decision::AllowOnce);
      co_return std::nullopt;
    }
    // Ask the user; the confirmation comes back through answer_permission_request.
    auto made = async::make_oneshot<conversation::PermissionConfirmation>();
    auto tx = std::move(made.first);
    auto rx = std::move(made.second);
    {
      // The sender is registered before the question is yielded, so even an immediate answer finds
      // it. The map is shared with the answering side, hence the lock.
      std::lock_guard lock(in_.pending->mutex);
      in_.pending->waiting.insert_or_assign(request_id, std::move(tx));
    }
    waiting_ = PendingAnswer{std::move(ask), request_id, std::move(rx)};
    conversation::ToolConfirmation confirmation;
    confirmation.id = request_id;
    confirmation.tool_name = text_of(tool_call, "title");
    // The confirmation needs a name to show even when the agent gave no title.
    if (confirmation.tool_name.empty()) confirmation.tool_name = "Tool";
    if (tool_call.contains("rawInput") && tool_call.at("rawInput").is_object()) confirmation.arguments = tool_call.at("rawInput");
    if (tool_call.contains("content") && tool_call.at("content").is_array()) {
      for (const auto& c : tool_call.at("content")) {
        const Json inner = c.value("content", Json::object());
        if (text_of(c, "type") == "content" && text_of(inner, "type") == "text") {
          // Only the first text entry becomes the prompt.
          confirmation.prompt = text_of(inner, "text");
          break;
        }
      }
    }
    // The question is yielded first; the wait for its answer happens on the next pull.
    pending_question_ = true;
    co_return Item(message_item(Message::assistant().with_content(
        conversation::ActionRequired{conversation::ActionRequiredData(std::move(confirmation))})));
  }

public:
  // After the question was yielded, the next pull waits for the user's answer.
  async::Task<Item> next_after_question() {
    // Cleared before the wait, so one question is waited for once.
    pending_question_ = false;
    // Set by permission() together with pending_question_, so it is present whenever the driver
    // calls this.
    auto& w = *waiting_;
    auto got = co_await w.answer.receive();
    // A sender that went away without answering counts as Cancel, so the agent is not left without
    // a reply.
    const Permission p = got ? got->permission : Permission::Cancel;
    {
      std::lock_guard lock(in_.pending->mutex);
      auto it = in_.pending->waiting.find(w.request_id);
      // The answering side may have taken the entry already, so its absence is no error.
      if (it != in_.pending->waiting.end()) in_.pending->waiting.erase(it);
    }
    Decision d = Decision::Cancel;
    switch (p) {
      case Permission::AlwaysAllow:
        d = Decision::AllowAlways;
        break;
      case Permission::AllowOnce:
        d = Decision::AllowOnce;
        break;
      case Permission::Cancel:
        d = Decision::Cancel;
        break;
      case Permission::DenyOnce:
        d = Decision::RejectOnce;
        break;
      case Permission::AlwaysDeny:
        d = Decision::RejectAlways;
        break;
    }
    // The agent may still report an outcome for the refused call; this makes it appear as a
    // denial.
    if (p == Permission::Cancel || p == Permission::DenyOnce || p == Permission::AlwaysDeny) denied_.insert(w.request_id);
    const Json options = w.ask.request.value("options", Json::array());
    if (w.ask.reply) (void)std::move(*w.ask.reply).send(choose_permission_option(options, d));
    // Ends the life of `w`, so this must stay after its last use.
    waiting_.reset();
    co_return std::nullopt;
  }

  bool question_pending() const { return pending_question_; }

private:
  // All that is needed to finish a permission request on a later pull: the request with its reply
  // channel, the id it is registered under, and the receiver of the user's answer.
  struct PendingAnswer {
    PermissionAsk ask;
    std::string request_id;
    async::OneshotReceiver<conversation::PermissionConfirmation> answer;
  };

  ReplyStreamInputs in_;
  std::optional<Identity> text_identity_;
  std::optional<Identity> thought_identity_;
  // Ids of refused tool calls whose end has not been seen yet.
  std::set<std::string> denied_;
  bool suppress_text_ = false;
  bool done_ = false;
  // Updates taken from the current channel; it goes back to 0 when a resend replaces that channel.
  std::size_t items_received_ = 0;
  std::optional<PendingAnswer> waiting_;
  bool pending_question_ = false;
};

// Puts the wait for a confirmation in front of the next item.
class ReplyStreamDriver final : public provider::MessageStream {
public:
  explicit ReplyStreamDriver(ReplyStreamInputs in) : inner_(std::move(in)) {}
  async::Task<Item> next() override {
    // The result is dropped because it is always nullopt: answering the agent yields nothing to
    // show. Waiting here, and not when the question is made, lets the caller display the question
    // first.
    if (inner_.question_pending()) co_await inner_.next_after_question();
    co_return co_await inner_.next();
  }

private:
  ReplyStream inner_;
};

}  // namespace

// The stream takes over the handoff claim in `inputs`: finishing, failing or destroying it settles
// first_prompt_sent.
provider::MessageStreamPtr prompt_reply_stream(ReplyStreamInputs inputs) {
  return std::make_unique<ReplyStreamDriver>(std::move(inputs));
}

}  // namespace tovan::acp_agent

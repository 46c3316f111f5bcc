/*
 * Stores one step of the state machine and then reports it. Message ids and prices are settled on
 * the items first, because the stored messages, the ledger rows and the events are all built from
 * those same items. Each item then takes one of two routes: a plain write that can share a commit
 * with its neighbours, or a store operation of its own for replacements, compactions and edits.
 * Errors of the store are converted to this library's error type on the way out. Events go out in
 * a second pass over the items, once the last write has succeeded.
 */
#include "tovan/state_machine_session/step_application.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <tovan/conversation/conversation.hpp>
#include <tovan/session/session_writes.hpp>
#include <tovan/state_machine_session/usage.hpp>

namespace tovan::state_machine_session {

namespace {

namespace conv = tovan::conversation;
using tovan::session::SessionManager;

Result<void> stored(const tovan::session::Result<void>& r) {
  if (!r) {
    return std::unexpected(tovan::session::to_error(r.error()));
  }
  return {};
}

// A metadata edit of a request the store does not hold changes nothing, as before.
Result<void> stored(const tovan::session::Result<bool>& r) {
  if (!r) {
    return std::unexpected(tovan::session::to_error(r.error()));
  }
  return {};
}

// Null for every other item, including conversation edits that replace or change messages, so
// callers can test for an append and read it in one go.
const state_machine::Message* appended(const state_machine::StepItem& it) {
  if (const auto* c = std::get_if<state_machine::item::Conversation>(&it)) {
    if (const auto* a = std::get_if<state_machine::edit::Append>(&c->edit)) {
      return &a->message;
    }
  }
  return nullptr;
}

bool has_error(const state_machine::Message& m) {
  return std::ranges::any_of(m.content, [](const auto& c) { return std::holds_alternative<conv::ErrorContent>(c); });
}

bool asks_tool_confirmation(const state_machine::Message& m) {
  return std::ranges::any_of(m.content, [](const auto& c) {
    const auto* action = std::get_if<conv::ActionRequired>(&c);
    return action != nullptr && std::holds_alternative<conv::ToolConfirmation>(action->data);
  });
}

// The message a model call's usage belongs to: the step's last appended assistant
// message that does not report an error. Scans the whole step, not just earlier items.
state_machine::Message* usage_owner(std::vector<state_machine::StepItem>& items) {
  // Walks backwards, so for the items assistant A, assistant B with an error, usage, it skips the
  // usage and B and returns A. A usage item listed before its message still finds it.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const state_machine::Message* m = appended(*it);
    if (m != nullptr && m->role == conv::Role::Assistant && !has_error(*m)) {
      // The cast is sound because the items come in through a non-const vector; only the shared
      // lookup helper adds the const.
      return const_cast<state_machine::Message*>(m);
    }
  }
  return nullptr;
}

// Must run before any write is built: an append copies its message into the write, so a usage
// attached later would not reach the store. With two usage items in a step, both get prices, but
// they share one owner and the later one's usage stays on the message.
void price_items(std::vector<state_machine::StepItem>& items, const tovan::session_record::Session& session) {
  const std::optional<std::string_view> provider =
      session.provider_name ? std::optional<std::string_view>(*session.provider_name) : std::nullopt;
  for (auto& it : items) {
    if (auto* u = std::get_if<state_machine::item::Usage>(&it)) {
      state_machine::ModelCallUsage priced = u->usage;
      state_machine_session::usage::price(priced, provider);
      if (state_machine::Message* owner = usage_owner(items)) {
        owner->metadata.usage = state_machine_session::usage::message_usage_of(priced, false);
      }
      // Writing the priced record back gives the ledger row and the usage event the same cost as
      // the message.
      u->usage = std::move(priced);
    } else if (auto* k = std::get_if<state_machine::item::Compaction>(&it); k != nullptr && k->usage) {
      // A compaction's call is priced for the ledger only; no message of the step takes its usage.
      state_machine::ModelCallUsage priced = *k->usage;
      state_machine_session::usage::price(priced, provider);
      k->usage = std::move(priced);
    }
  }
}

// Handles the edits other than an append, which plain_write has already taken. The final std::get
// relies on that: an append arriving here, or a new kind of edit without its own branch, would
// throw std::bad_variant_access.
async::Task<Result<void>> store_edit(const SessionManager& store, const tovan::session_record::Session& session,
                                     const state_machine::ConversationEdit& change) {
  if (const auto* r = std::get_if<state_machine::edit::Replace>(&change)) {
    auto replacing = store_replacement(store, session, *r);
    co_return co_await std::move(replacing);
  }
  if (const auto* v = std::get_if<state_machine::edit::SetVisibility>(&change)) {
    // The flags are copied out so that the callback given to the store holds no reference into the
    // step.
    const bool user_visible = v->user_visible;
    const bool agent_visible = v->agent_visible;
    std::function<void(conv::MessageMetadata&)> change_flags = [user_visible,
                                                                agent_visible](conv::MessageMetadata& metadata) {
      metadata.user_visible = user_visible;
      metadata.agent_visible = agent_visible;
    };
    auto updating = store.update_message_metadata(session.id, v->id, std::move(change_flags));
    auto updating_result = co_await std::move(updating);
    co_return stored(updating_result);
  }
  const auto& meta = std::get<state_machine::edit::SetToolRequestMetadata>(change);
  auto updating = store.update_message_content(session.id, meta.tool_request_id, meta.value);
  auto updating_result = co_await std::move(updating);
    co_return stored(updating_result);
}

// The store write of an item that needs nothing but its own store call: an append, a
// usage record, a recipe or extension data. Runs of these go to disk in one commit.
std::optional<tovan::session::SessionWrite> plain_write(const SessionManager& store,
                                                        const tovan::session_record::Session& session, const state_machine::StepItem& it) {
  using tovan::session::SessionWrite;
  // The copy taken here already carries the id and usage set at the start of apply_step.
  if (const state_machine::Message* m = appended(it)) {
    return SessionWrite{tovan::session::MessageAppend{session.id, *m}};
  }
  if (const auto* u = std::get_if<state_machine::item::Usage>(&it)) {
    return SessionWrite{state_machine_session::usage::usage_record_of(session, u->usage, false)};
  }
  if (const auto* r = std::get_if<state_machine::item::SetRecipe>(&it)) {
    // The builder is used only to collect the changed fields; nothing is written until
    // store_writes hands them over with the rest of the run.
    return SessionWrite{store.update_session(session.id).recipe(r->recipe).fields()};
  }
  if (const auto* d = std::get_if<state_machine::item::SetExtensionData>(&it)) {
    return SessionWrite{store.update_session(session.id).extension_data(d->data).fields()};
  }
  // No value sends the item to store_item, so a new kind of item needs a branch in one of the two
  // functions.
  return std::nullopt;
}

async::Task<Result<void>> store_writes(const SessionManager& store, std::vector<tovan::session::SessionWrite> writes) {
  auto writing = store.write_together(std::move(writes));
  auto written = co_await std::move(writing);
  co_return stored(written);
}

// The items without a plain write: replacements, compactions and edits of stored messages.
async::Task<Result<void>> store_item(const SessionManager& store, const tovan::session_record::Session& session,
                                     const state_machine::StepItem& it) {
  if (const auto* c = std::get_if<state_machine::item::Conversation>(&it)) {
    auto editing = store_edit(store, session, c->edit);
    co_return co_await std::move(editing);
  }
  // Only a compaction can be left at this point; std::get throws for anything else.
  const auto& k = std::get<state_machine::item::Compaction>(it);
  // The call is recorded before the conversation is replaced, and the token refresh comes last.
  // Recording sets the session's current counts to those of the compaction call, so refreshing
  // earlier would leave these in place instead of the size of the new conversation. If the
  // replacement fails, the ledger row remains.
  if (k.usage) {
    auto recording = state_machine_session::usage::record_usage(store, session, *k.usage, true);
    auto recorded = co_await std::move(recording);
    if (!recorded) {
      co_return recorded;
    }
  }
  auto replacing = store.replace_conversation(session.id, k.messages);
  auto replacing_result = co_await std::move(replacing);
  auto replaced = stored(replacing_result);
  if (!replaced) {
    co_return replaced;
  }
  auto refreshing = state_machine_session::usage::refresh_context_tokens(store, session, k.messages);
  co_return co_await std::move(refreshing);
}

async::Task<void> emit(const state_machine::StepContext& context, reply_stream::AgentEvent event) {
  auto sending = context.send(std::move(event));
  co_await std::move(sending);
}

// Reads the items after pricing, in step order. Visibility changes, tool request metadata, recipes
// and extension data produce no event, and a compaction announces its new messages but not its
// usage.
async::Task<void> send_events(const tovan::session_record::Session& session, const std::vector<state_machine::StepItem>& items,
                              const state_machine::StepContext& context) {
  for (const auto& it : items) {
    if (const auto* k = std::get_if<state_machine::item::Compaction>(&it)) {
      reply_stream::AgentEvent replaced = reply_stream::HistoryReplaced{k->messages};
      co_await emit(context, std::move(replaced));
    } else if (const auto* u = std::get_if<state_machine::item::Usage>(&it)) {
      reply_stream::AgentEvent reported = reply_stream::ModelCallUsageEvent{u->usage};
      co_await emit(context, std::move(reported));
    } else if (const auto* c = std::get_if<state_machine::item::Conversation>(&it)) {
      if (const auto* r = std::get_if<state_machine::edit::Replace>(&c->edit)) {
        reply_stream::AgentEvent replaced = reply_stream::HistoryReplaced{r->messages};
        co_await emit(context, std::move(replaced));
      } else if (const auto* a = std::get_if<state_machine::edit::Append>(&c->edit)) {
        const state_machine::Message& m = a->message;
        // Confirmation requests reach the front ends only here: the approval
        // operation does not show them itself.
        if (asks_tool_confirmation(m)) {
          reply_stream::AgentEvent shown = reply_stream::MessageEvent{m};
          co_await emit(context, std::move(shown));
        }
        // Metrics are tied to a message the user can see: a usage on a message whose user-visible
        // copy is empty sends none here, though its usage item still sends its own event.
        if (m.metadata.usage && !conv::user_visible_copy(m).content.empty()) {
          reply_stream::AgentEvent metrics = reply_stream::SessionMetrics{session.id, m.id, *m.metadata.usage};
          co_await emit(context, std::move(metrics));
        }
      }
    }
  }
}

}  // namespace

// The conversation goes first, so a failed replacement leaves the token counts as they were.
async::Task<Result<void>> store_replacement(const SessionManager& store, const tovan::session_record::Session& session,
                                            const state_machine::edit::Replace& replace) {
  auto replacing = store.replace_conversation(session.id, replace.messages);
  auto replacing_result = co_await std::move(replacing);
  auto replaced = stored(replacing_result);
  if (!replaced) {
    co_return replaced;
  }
  // Counts supplied with the replacement are stored as given; without them they are worked out
  // from the new messages.
  if (replace.tokens) {
    auto update = store.update_session(session.id).usage(*replace.tokens);
    auto applying = std::move(update).apply();
    auto applying_result = co_await std::move(applying);
    co_return stored(applying_result);
  }
  auto refreshing = state_machine_session::usage::refresh_context_tokens(store, session, replace.messages);
  co_return co_await std::move(refreshing);
}

async::Task<Result<void>> apply_step(const SessionManager& store, const tovan::session_record::Session& session, state_machine::Step step,
                                     const state_machine::StepContext& context) {
  step.assign_message_ids();
  price_items(step.items, session);
  // Items are stored in order; a run of plain writes shares one commit, which keeps the
  // writes before a failing one as separate commits would have.
  std::vector<tovan::session::SessionWrite> pending;
  // Runs one index past the end so that a trailing run of plain writes is flushed by the same
  // code. For append, usage, compaction, append: 0 and 1 are gathered, 2 flushes both and then
  // stores the compaction, 3 is gathered, and 4 has no item and flushes the last append.
  for (std::size_t i = 0; i <= step.items.size(); ++i) {
    std::optional<tovan::session::SessionWrite> write;
    if (i < step.items.size()) {
      write = plain_write(store, session, step.items[i]);
    }
    if (write) {
      pending.push_back(std::move(*write));
      continue;
    }
    // Gathered writes must land before the item that ended the run, or a replacement could wipe
    // out or miss messages appended ahead of it.
    if (!pending.empty()) {
      // The exchange leaves the list empty for the next run; a plain move would not promise that.
      auto writing = store_writes(store, std::exchange(pending, {}));
      auto written = co_await std::move(writing);
      if (!written) {
        co_return written;
      }
    }
    if (i < step.items.size()) {
      auto storing = store_item(store, session, step.items[i]);
      auto done = co_await std::move(storing);
      if (!done) {
        co_return done;
      }
    }
  }
  auto sending = send_events(session, step.items, context);
  co_await std::move(sending);
  co_return Result<void>();
}

namespace {

// Keeps the store alive for as long as the application runs.
async::Task<Result<void>> apply_on(std::shared_ptr<const SessionManager> store, const tovan::session_record::Session& session,
                                   state_machine::Step step, const state_machine::StepContext& context) {
  // Only the store is owned by this coroutine. The session and the context are references, so the
  // caller has to keep them alive until the task finishes.
  auto applying = apply_step(*store, session, std::move(step), context);
  co_return co_await std::move(applying);
}

}  // namespace

state_machine::StepApplier step_applier(std::shared_ptr<const SessionManager> store) {
  // A plain lambda that hands a copy of the pointer to a coroutine. Were the lambda a coroutine
  // itself, its capture would live in the closure and dangle if that were destroyed while the task
  // was suspended.
  return [store = std::move(store)](const tovan::session_record::Session& session, state_machine::Step step, const state_machine::StepContext& context) {
    return apply_on(store, session, std::move(step), context);
  };
}

}  // namespace tovan::state_machine_session

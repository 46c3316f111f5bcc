/*
 * Provides message builders and a fixture that calls an operation's entry points without the loop
 * that normally surrounds them. An operation has two outputs, and the fixture keeps them apart:
 * events go into the channel and are read with `shown`, while the returned step is reduced to its
 * conversation edits by `edits`. Nothing here applies those edits, so a test that wants a
 * following round has to extend the conversation itself.
 */
#pragma once
// Drives one operation directly: a hand-built session and conversation, the turn's event
// channel, and what the operation showed through it.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <tovan/async/channel.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine::testing {

namespace sm = ::tovan::state_machine;
using conversation::Json;
using conversation::Message;

inline conversation::Message user_text(std::string text, std::string id = {}) {
  conversation::Message m = conversation::Message::user().with_text(std::move(text));
  // An empty id leaves the field unset, which the slash command tests use to provoke the missing
  // id error.
  if (!id.empty()) {
    m.id = std::move(id);
  }
  return m;
}

inline conversation::Message assistant_text(std::string text) { return conversation::Message::assistant().with_text(std::move(text)); }

// By default the call carries an empty object as its arguments, which is different from having
// none; a test that wants none has to reset the field.
inline conversation::ToolRequest tool_request(std::string id, std::string tool, Json arguments = Json::object()) {
  conversation::CallToolRequestParams call;
  call.name = std::move(tool);
  call.arguments = std::move(arguments);
  return conversation::ToolRequest{std::move(id), std::move(call), std::nullopt, std::nullopt};
}

// Tool results travel in a user message, so a user role alone does not mark a prompt.
inline conversation::Message tool_result(const std::string& id, std::string text = "ok") {
  conversation::CallToolResult result;
  result.content.push_back(conversation::TextContent{std::move(text), std::nullopt, std::nullopt});
  return conversation::Message::user().with_content(conversation::tool_response_content(id, std::move(result)));
}

// The messages among the items `events` holds now (taken out of it).
inline std::vector<conversation::Message> shown_messages(async::Receiver<sm::StreamItem>& events) {
  std::vector<conversation::Message> out;
  // Stops as soon as nothing is waiting instead of blocking. Items without a value, and events
  // that are not messages, are taken out and dropped.
  while (auto item = events.try_receive()) {
    if (*item) {
      if (const conversation::Message* m = reply_stream::message_of(**item)) {
        out.push_back(*m);
      }
    }
  }
  return out;
}

class OpsFixture : public ::testing::Test {
protected:
  OpsFixture() : channel_(async::make_channel<sm::StreamItem>(sm::kEventChannelCapacity)) {}

  // Each context gets a fresh cancellation token but the same channel, so events from successive
  // runs pile up until `shown` is called.
  sm::StepContext context() const { return sm::StepContext(channel_.first, async::CancellationToken{}); }

  sm::StepResult run(sm::Operation& op, const sm::Conversation& conversation) {
    // The context is a named local so that it outlives the task, which `block_on` runs to its end.
    auto ctx = context();
    return runtime.block_on(op.run(session, conversation, ctx));
  }

  sm::StepResult command(sm::Operation& op, std::string name, const sm::Conversation& conversation) {
    auto ctx = context();
    sm::SlashCommand cmd{std::move(name), {}};
    return runtime.block_on(op.handle_command(cmd, session, conversation, ctx));
  }

  Result<std::vector<std::string>> post_steps(sm::Operation& op, const sm::Conversation& conversation) {
    return runtime.block_on(op.post_steps(session, conversation));
  }

  // The messages shown so far (taken out of the channel).
  std::vector<conversation::Message> shown() { return shown_messages(channel_.second); }

  // Keeps the step's order but leaves out other kinds of items, so a size check on the result
  // counts edits only.
  static std::vector<sm::ConversationEdit> edits(const sm::Step& step) {
    std::vector<sm::ConversationEdit> out;
    for (const auto& item : step.items) {
      if (const auto* c = std::get_if<sm::item::Conversation>(&item)) {
        out.push_back(c->edit);
      }
    }
    return out;
  }

  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 1}};
  sm::Session session = [] {
    sm::Session s;
    s.id = "session-1";
    return s;
  }();

private:
  std::pair<async::Sender<sm::StreamItem>, async::Receiver<sm::StreamItem>> channel_;
};

}  // namespace tovan::agent_state_machine::testing

/*
 * Drives whole replies through the agent with a scripted provider and checks three views of each:
 * the events shown to the user, the requests the model received and the messages stored on the
 * session. A test queues the provider's answers first, then calls the reply helper, which runs the
 * turn to its end and collects its events; a callback can act on an event while the turn is still
 * going, to approve a tool or cancel. Answers are used up in the order queued, so the request
 * count tells whether the loop went round again, retried or stopped.
 */
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using provider::ProviderError;
using provider_testing::usage_of;
using conversation::Permission;

class ReplyLoop : public AgentFixture {};

TEST_F(ReplyLoop, PlainAnswerIsShownStoredAndItsUsageRecorded) {
  auto agent = make_agent();
  auto id = new_session();
  // The two numbers are input and output tokens; the total of 15 checked below is their sum.
  provider->push_text("Hello there", usage_of("scripted-model", 10, 5));

  auto run = reply(agent, {.id = id}, "hi");
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.error) << run.error->message();

  // Usage first, then the answer, then the usage attached to the stored message.
  ASSERT_EQ(run.events.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<reply_stream::TurnStats>(run.events[0]));
  EXPECT_EQ(std::get<reply_stream::TurnStats>(run.events[0]).accumulated.total_tokens, 15);
  ASSERT_TRUE(reply_stream::message_of(run.events[1]));
  EXPECT_EQ(reply_stream::message_of(run.events[1])->as_concat_text(), "Hello there");
  EXPECT_TRUE(reply_stream::message_of(run.events[1])->id.has_value());
  ASSERT_TRUE(std::holds_alternative<reply_stream::SessionMetrics>(run.events[2]));
  // The metrics point at the answer by its id, so the id of the shown message has to be the one it
  // is stored under.
  EXPECT_EQ(std::get<reply_stream::SessionMetrics>(run.events[2]).message_id, reply_stream::message_of(run.events[1])->id);

  // The model got the system prompt and one user message: the user's text, then the
  // turn context.
  auto requests = provider->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].system, "You are a test agent.");
  // The store keeps the user's text and the turn context as two messages, but the model gets them
  // joined into one.
  ASSERT_EQ(requests[0].messages.size(), 1u);
  EXPECT_THAT(requests[0].messages[0].as_concat_text(), ::testing::StartsWith("hi\n<turn-context>"));
  EXPECT_THAT(requests[0].tools.size(), 2u);

  auto messages = stored(id);
  // The user's text, the turn context and the answer, in that order; the indexes below depend on
  // it.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[1].metadata.turn_context);
  // The context is kept for the model's later turns but must not appear when the conversation is
  // shown.
  EXPECT_FALSE(messages[1].metadata.user_visible);
  EXPECT_EQ(messages[2].as_concat_text(), "Hello there");
  ASSERT_TRUE(messages[2].metadata.usage);
  EXPECT_EQ(messages[2].metadata.usage->total_tokens, 15);

  auto session = runtime.block_on(sessions->get_session(id, false)).value();
  EXPECT_EQ(session.accumulated_usage.total_tokens, 15);
}

// Picks out the events that attach usage to a message, in the order they were sent, and skips the
// running totals.
std::vector<reply_stream::SessionMetrics> usage_events(const ReplyRun& run) {
  std::vector<reply_stream::SessionMetrics> out;
  for (const auto& event : run.events) {
    if (const auto* metrics = std::get_if<reply_stream::SessionMetrics>(&event)) out.push_back(*metrics);
  }
  return out;
}

TEST_F(ReplyLoop, TheUsageOfAnAnswerGoesToTheMessageTheUserWasShown) {
  auto agent = make_agent();
  auto id = new_session();
  // An answer of text and a tool call: the user reads the text; the request runs in the
  // tool round, stored as a message of its own.
  conversation::CallToolRequestParams call;
  call.name = "dev__echo";
  call.arguments = conversation::Json{{"text", "one"}};
  // Text and call arrive in one message with one usage, which therefore has to be assigned to just
  // one of the stored messages.
  provider->push_message(conversation::Message::assistant().with_text("Let me check.").with_content(
                             conversation::tool_request_content("call_1", call)),
                         usage_of("scripted-model", 10, 5));
  // An answer meant for the model alone: stored with its usage, nothing to tell the user.
  conversation::Annotations for_model;
  // An audience without the user makes the content invisible to the user, though it remains part
  // of the conversation.
  for_model.audience = std::vector<conversation::Role>{conversation::Role::Assistant};
  provider->push_message(conversation::Message::assistant().with_content(
                             conversation::TextContent{.text = "noted", .meta = std::nullopt, .annotations = for_model}),
                         usage_of("scripted-model", 20, 1));

  auto run = reply(agent, {.id = id}, "echo once");
  ASSERT_FALSE(run.error) << run.error->message();
  auto shown = std::find_if(run.events.begin(), run.events.end(), [](const reply_stream::AgentEvent& e) {
    const auto* m = reply_stream::message_of(e);
    // Events that carry no message give a null pointer here, so that has to be ruled out before
    // the text is read.
    return m && m->as_concat_text() == "Let me check.";
  });
  ASSERT_NE(shown, run.events.end());
  auto usages = usage_events(run);
  // Two answers had usage but only one event is sent: the second answer was never shown, so there
  // is no message the user could match it to.
  ASSERT_EQ(usages.size(), 1u);
  EXPECT_EQ(usages[0].message_id, reply_stream::message_of(*shown)->id);
  EXPECT_EQ(usages[0].usage.total_tokens, 15);

  auto messages = stored(id);
  auto text = std::find_if(messages.begin(), messages.end(),
                           [](const conversation::Message& m) { return m.as_concat_text() == "Let me check."; });
  ASSERT_NE(text, messages.end());
  ASSERT_TRUE(text->metadata.usage);
  EXPECT_EQ(text->metadata.usage->total_tokens, 15);
  ASSERT_TRUE(messages.back().metadata.usage);
  // The hidden answer still keeps its own usage in the store, 20 + 1 tokens.
  EXPECT_EQ(messages.back().metadata.usage->total_tokens, 21);
}

TEST_F(ReplyLoop, ToolRoundsFeedResultsBackToTheModel) {
  auto agent = make_agent();
  auto id = new_session();
  // Both calls belong to a single answer, so they make one tool round and need one further
  // request, not two.
  provider->push_tool_calls({{"call_1", "dev__echo", {{"text", "one"}}}, {"call_2", "dev__echo", {{"text", "two"}}}},
                            "Let me check.");
  provider->push_text("Both echoed.");

  auto run = reply(agent, {.id = id}, "echo twice");
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_EQ(source->calls.load(), 2);

  auto requests = provider->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The results follow the order of the calls in the answer, whichever call finishes first.
  EXPECT_THAT(tool_response_texts(requests[1].messages), ElementsAre("echo: one", "echo: two"));
  EXPECT_THAT(shown_texts(run), ElementsAre("Let me check.", "Both echoed."));

  // Stored: user, turn context, the text, two request/response pairs, the final answer.
  auto messages = stored(id);
  EXPECT_THAT(tool_response_texts(messages), ElementsAre("echo: one", "echo: two"));
  EXPECT_EQ(messages.back().as_concat_text(), "Both echoed.");
}

TEST_F(ReplyLoop, ApprovalModeAsksAndHonoursTheAnswers) {
  auto agent = make_agent();
  auto id = new_session(provider::TovanMode::Approve);
  provider->push_tool_calls({{"yes", "dev__echo", {{"text", "allowed"}}}, {"no", "dev__echo", {{"text", "denied"}}}});
  provider->push_text("done");

  std::vector<std::string> asked;
  // Runs while the reply is waiting for a decision, so it has to answer from within the event; the
  // turn cannot go on until it does.
  auto answer = [&](const reply_stream::AgentEvent& e) {
    const conversation::Message* m = reply_stream::message_of(e);
    if (!m) {
      return;
    }
    for (const auto& c : m->content) {
      if (const auto* a = std::get_if<conversation::ActionRequired>(&c)) {
        // Reading the variant this way throws if the request for action is of another kind, so an
        // unexpected kind does not pass unnoticed.
        const auto& confirmation = std::get<conversation::ToolConfirmation>(a->data);
        asked.push_back(confirmation.id + ":" + confirmation.tool_name);
        confirm(agent, id, confirmation.id, confirmation.id == "yes" ? Permission::AllowOnce : Permission::DenyOnce);
      }
    }
  };
  auto run = reply(agent, {.id = id}, "try both", answer);
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_THAT(asked, ElementsAre("yes:dev__echo", "no:dev__echo"));
  // Two calls were requested but only the allowed one reached the tool.
  EXPECT_EQ(source->calls.load(), 1);
  auto texts = tool_response_texts(provider->requests().at(1).messages);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "echo: allowed");
  // The declined call still gets a response, so the model finds an answer to each of its requests
  // and learns why this one did not run.
  EXPECT_THAT(texts[1], HasSubstr("The user has declined to run this tool."));
}

TEST_F(ReplyLoop, ClosedConfirmationEndsTheReplyWithAnError) {
  auto agent = make_agent();
  auto id = new_session(provider::TovanMode::Approve);
  provider->push_tool_calls({{"c1", "dev__echo", {}}});
  auto drop = [&](const reply_stream::AgentEvent& e) {
    if (reply_stream::message_of(e) && !reply_stream::message_of(e)->content.empty() &&
        std::holds_alternative<conversation::ActionRequired>(reply_stream::message_of(e)->content[0])) {
      // Drops the pending confirmation without an answer. The waiting call must then fail, since
      // nobody is left to decide and running the tool would bypass the approval.
      agent->coordinator()->router()->cancel_session(id);
    }
  };
  auto run = reply(agent, {.id = id}, "go", drop);
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->message(), "Confirmation channel closed for request c1");
  EXPECT_EQ(source->calls.load(), 0);
}

TEST_F(ReplyLoop, TurnLimitStopsBeforeTheNextProviderTurn) {
  auto agent = make_agent();
  auto id = new_session();
  // Queues more rounds than the limit allows, so it is the limit that ends the loop and not a lack
  // of answers.
  for (int i = 0; i < 5; ++i) {
    provider->push_tool_calls({{"c" + std::to_string(i), "dev__echo", {}}});
  }
  auto run = reply(agent, {.id = id, .max_turns = 2}, "loop");
  ASSERT_FALSE(run.error);
  EXPECT_EQ(provider->request_count(), 2u);
  // The limit is not an error: the reply ends normally with a message that invites the user to
  // continue.
  EXPECT_EQ(shown_texts(run).back(),
            "I've reached the maximum number of actions I can do without user input. Would you like me to continue?");

  // A limit of zero never calls the provider.
  auto id2 = new_session();
  auto zero = reply(agent, {.id = id2, .max_turns = 0}, "nothing");
  // The count stays at 2 from the first reply, although three queued answers are left that could
  // have been used.
  EXPECT_EQ(provider->request_count(), 2u);
  EXPECT_EQ(shown_texts(zero).size(), 1u);
}

TEST_F(ReplyLoop, EmptyAnswersAreRetriedThreeTimesWithoutCountingTurns) {
  auto agent = make_agent();
  auto id = new_session();
  // One first attempt and three retries make four empty answers. With a limit of one turn, they
  // could not all be requested if retries counted as turns.
  for (int i = 0; i < 4; ++i) {
    provider->push_empty();
  }
  auto run = reply(agent, {.id = id, .max_turns = 1}, "hello?");
  ASSERT_FALSE(run.error);
  EXPECT_EQ(provider->request_count(), 4u);
  EXPECT_THAT(shown_texts(run),
              ElementsAre("The model returned an empty response. Please resend your message to continue."));

  // One empty answer, then a real one: the reply ends normally.
  provider->push_empty();
  provider->push_text("here");
  auto second = reply(agent, {.id = new_session(), .max_turns = 1}, "again");
  EXPECT_THAT(shown_texts(second), ElementsAre("here"));
  // Four requests from before, then one empty answer and one real one.
  EXPECT_EQ(provider->request_count(), 6u);
}

TEST_F(ReplyLoop, ProviderFailuresAreAnsweredWithTheirTexts) {
  // Pairs an error with the text the user should read and with whether that text is stored as
  // error content or as an ordinary message.
  struct Case {
    ProviderError error;
    std::string text;
    bool error_item;  // the answer fails a run without a terminal
  };
  std::vector<Case> cases = {
      {ProviderError::network_error("offline"), "Network error: offline\n\nPlease resend your message to try again.",
       true},
      {ProviderError::server_error("boom"),
       "Ran into this error: Server error: boom.\n\nPlease retry if you think this is a transient or recoverable "
       "error.",
       true},
      {ProviderError::credits_exhausted("none left"),
       "Please check your account with your provider to add more credits, then resend your message to continue.",
       false},
      {ProviderError::credits_exhausted("none left", "https://pay"),
       "Please add credits to your account, then resend your message to continue.", false},
      {ProviderError::refusal("unsafe", "policy"),
       "The provider refused this request.\n\nunsafe\n\nCategory: policy\n\nPlease start a new session to continue "
       "\u2014 resending this conversation is likely to be refused again.",
       true},
  };
  auto agent = make_agent();
  for (const auto& c : cases) {
    // The provider refuses the request itself, or fails after a first (empty) chunk so
    // the failure is not retried: the same answer either way.
    for (const bool at_the_request : {true, false}) {
    SCOPED_TRACE(c.text + (at_the_request ? " (refused at the request)" : " (failed in the stream)"));
    if (at_the_request) {
      // The request fails before there is a stream, so no item has arrived at all.
      provider->push_refusal(c.error);
    } else {
      provider->push_items({provider::StreamItem{}, std::unexpected(c.error)});
    }
    auto run = reply(agent, {.id = new_session()}, "q");
    ASSERT_FALSE(run.error) << run.error->message();
    // The failure is turned into a message, so the run itself carries no error and the text is
    // found among those shown.
    auto texts = shown_texts(run);
    ASSERT_FALSE(texts.empty());
    // Server error display text comes from the provider framework; compare the frame.
    if (c.error.kind == provider::ProviderErrorKind::ServerError) {
      EXPECT_THAT(texts.back(), HasSubstr("Ran into this error: "));
      EXPECT_THAT(texts.back(), HasSubstr("boom"));
    } else {
      EXPECT_EQ(texts.back(), c.text);
    }
    // Keeps the last event that holds a message, since other events may follow it and the kind of
    // its content is what matters.
    const conversation::Message* last = nullptr;
    for (const auto& e : run.events) {
      if (const conversation::Message* m = reply_stream::message_of(e)) last = m;
    }
    ASSERT_TRUE(last);
    // Running out of credits is an ordinary message that asks the user to act; the other failures
    // here are marked as error content.
    EXPECT_EQ(std::holds_alternative<conversation::ErrorContent>(last->content.front()), c.error_item) << c.text;
    }
  }
  // Each failure used up exactly its own answer; a retry would have taken the answer queued for a
  // later case, or found none.
  EXPECT_EQ(provider->answers_left(), 0u);

  // An authentication failure is the one answer that is stored, however it came.
  provider->push_error(ProviderError::authentication("bad key"));
  provider->push_refusal(ProviderError::authentication("bad key"));
  for (int i = 0; i < 2; ++i) {
    auto id = new_session();
    auto run = reply(agent, {.id = id}, "q");
    ASSERT_FALSE(run.error);
    // The user's text, the turn context and the failure's message.
    EXPECT_EQ(stored(id).size(), 3u);
  }
}

// A provider that took the request and then stalls holds the turn only until the user
// cancels, and nothing of its answer is shown or stored; a slow answer is only late. (The
// state machine's own tests show the same of its road.)
TEST_F(ReplyLoop, AStalledProviderIsLeftWhenTheTurnIsCancelled) {
  auto agent = make_agent();
  provider->push_held({provider_testing::text_item("too late")}, 0);
  async::CancellationSource cancel;
  // The reply blocks the test's thread, so the cancel has to come from a second one. It waits for
  // the request to go out and a little longer, so that the cancel falls into the stall and not
  // before it.
  std::thread user([&] {
    while (provider->request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.cancel();
  });
  const auto id = new_session();
  auto run = reply(agent, {.id = id}, "wait", {}, cancel.token());
  // Joined before the first assertion that can leave the test, because destroying a thread that is
  // still joinable ends the process.
  user.join();
  ASSERT_TRUE(run.started) << run.started.error().message();
  EXPECT_FALSE(run.error) << run.error->message();
  EXPECT_THAT(shown_texts(run), ::testing::Not(Contains("too late")));
  // A cancelled request is not taken for a failure, so it is not sent again.
  EXPECT_EQ(provider->request_count(), 1u);
  for (const auto& m : stored(id)) {
    EXPECT_NE(m.as_concat_text(), "too late");
  }

  // The same hold, but released after 100 ms and without a cancel: slowness alone must not cost
  // the answer.
  provider->push_held({provider_testing::text_item("slow answer")}, 0, std::chrono::milliseconds(100));
  auto slow = reply(agent, {.id = new_session()}, "wait");
  EXPECT_FALSE(slow.error) << slow.error->message();
  EXPECT_THAT(shown_texts(slow), ElementsAre("slow answer"));
}

// A tool that sends its notifications and answers at once: every notification is shown,
// in the order sent, before its result. The notifications and the result travel through
// different tasks, so many rounds give the threads a chance to reorder them. (The state
// machine runs its calls through the same batch.)
TEST_F(ReplyLoop, AToolsNotificationsAllComeBeforeItsResult) {
  auto agent = make_agent();
  const std::vector<std::string> expected = {"note 1", "note 2", "note 3", "note 4", "result"};
  for (int round = 0; round < 40; ++round) {
    // The tool's "notes" argument sets how many notifications it sends before it returns.
    provider->push_tool_calls({{"n_1", "dev__echo", {{"text", "done"}, {"notes", 4}}}});
    provider->push_text("Noted.");
    auto run = reply(agent, {.id = new_session()}, "note");
    ASSERT_FALSE(run.error) << run.error->message();
    std::vector<std::string> seen;
    for (const auto& e : run.events) {
      if (const auto* n = std::get_if<reply_stream::McpNotification>(&e); n && n->request_id == "n_1") {
        // Missing parameters or data become "?", so a malformed notification shows up as a
        // difference in the comparison below.
        seen.push_back(n->notification.params.value_or(Json::object()).value("data", std::string("?")));
      }
      const conversation::Message* m = reply_stream::message_of(e);
      if (m == nullptr) continue;
      for (const auto& c : m->content) {
        const auto* r = std::get_if<conversation::ToolResponse>(&c);
        // The result goes into the same list as the notifications, so one comparison covers their
        // number, their order and their place before the result.
        if (r && r->id == "n_1") seen.emplace_back("result");
      }
    }
    ASSERT_EQ(seen, expected) << "round " << round;
  }
}

TEST_F(ReplyLoop, CancellingDuringAToolCallStopsTheCallAndClosesTheReply) {
  auto agent = make_agent();
  auto id = new_session();
  provider->push_tool_calls({{"slow_1", "dev__slow", {}}});
  async::CancellationSource cancel;
  bool notified = false;
  // The notification proves that the tool is already running, so cancelling from here stops a call
  // in progress and not one about to start.
  auto on_event = [&](const reply_stream::AgentEvent& e) {
    if (const auto* n = std::get_if<reply_stream::McpNotification>(&e)) {
      notified = n->request_id == "slow_1" && n->notification.method == "notifications/progress";
      cancel.cancel();
    }
  };
  auto run = reply(agent, {.id = id}, "wait", on_event, cancel.token());
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_TRUE(notified);
  // After the cancel the loop does not go back to the model with the unfinished round.
  EXPECT_EQ(provider->request_count(), 1u);
  // The tool notices the cancel in its own time, possibly after the reply has closed, so the test
  // looks again for about a second before it gives up.
  for (int i = 0; i < 100 && !source->slow_cancelled; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(source->slow_cancelled);
  // The request is kept; its response carries no result.
  auto messages = stored(id);
  // The helper collects result texts, so an empty list means that no output of the cancelled call
  // was stored.
  EXPECT_TRUE(tool_response_texts(messages).empty());
  bool has_request = false;
  for (const auto& m : messages) {
    for (const auto& c : m.content) {
      has_request = has_request || std::holds_alternative<conversation::ToolRequest>(c);
    }
  }
  EXPECT_TRUE(has_request);
}

TEST_F(ReplyLoop, StopHooksBlockUntilTheCapThenRecipeChecksRun) {
  ::setenv("TOVAN_STOP_HOOK_BLOCK_CAP", "1", 1);
  auto hooks = std::make_shared<RecordingHooks>();
  // The Stop hook refuses each time it is asked, so only the cap can end the reply.
  hooks->deny = true;
  auto agent = make_agent({.hooks = hooks});
  auto id = new_session();
  provider->push_text("first try");
  provider->push_text("second try");
  auto run = reply(agent, {.id = id}, "finish");
  ::unsetenv("TOVAN_STOP_HOOK_BLOCK_CAP");
  ASSERT_FALSE(run.error);
  // With a cap of 1 the first block sends the model back for a second answer; the second block
  // exceeds the cap and the turn ends anyway.
  EXPECT_EQ(provider->request_count(), 2u);
  auto texts = shown_texts(run);
  EXPECT_THAT(texts, Contains("Stop hook `ci-gate` blocked ending this turn."));
  EXPECT_THAT(texts.back(), HasSubstr("blocked the turn from ending more than 1 consecutive times"));
  // The model read the hook's reason; the user never saw it.
  auto second = provider->requests().at(1).messages;
  EXPECT_THAT(second.back().as_concat_text(), HasSubstr("tests are failing"));
  // The reason is sent to the model as the last message of the next request but hidden from the
  // user, who gets the short notice checked above.
  EXPECT_FALSE(second.back().metadata.user_visible);
}

TEST_F(ReplyLoop, RecipeRetryRunsAfterTheStopHooksAndStartsOver) {
  auto hooks = std::make_shared<RecordingHooks>();
  auto agent = make_agent({.hooks = hooks});
  auto id = new_session();
  auto marker = folder.path() / "fixed";
  RecipeRetryConfig retry;
  retry.max_retries = 2;
  // The marker file is missing at first, so the check fails after the first attempt. The failure
  // command then creates it, and the second attempt passes with one retry still unused.
  retry.checks.push_back({"test -f '" + marker.string() + "'"});
  retry.on_failure = "touch '" + marker.string() + "'";
  provider->push_text("attempt one");
  provider->push_text("attempt two");

  auto run = reply(agent, {.id = id, .retry_config = retry}, "make it pass");
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_EQ(provider->request_count(), 2u);
  // Starting over drops messages that were already shown, so the event stream has to say that the
  // history changed.
  bool replaced = std::any_of(run.events.begin(), run.events.end(),
                              [](const reply_stream::AgentEvent& e) { return std::holds_alternative<reply_stream::HistoryReplaced>(e); });
  EXPECT_TRUE(replaced);
  // The second attempt starts from the initial messages: the first answer is gone.
  auto requests = provider->requests();
  for (const auto& m : requests.at(1).messages) {
    EXPECT_NE(m.as_concat_text(), "attempt one");
  }
  std::vector<std::string> stops;
  for (const auto& r : hooks->runs) {
    if (r == "Stop?") stops.push_back(r);
  }
  // One Stop run for each attempt: the retry does not skip the hooks, and the hooks are asked
  // before the recipe's checks are.
  EXPECT_EQ(stops.size(), 2u);
}

TEST_F(ReplyLoop, HiddenInputIsStoredWithoutAReply) {
  auto hooks = std::make_shared<RecordingHooks>();
  auto agent = make_agent({.hooks = hooks});
  auto id = new_session();
  conversation::MessageMetadata hidden;
  // The message is kept from the model, so there is nothing to answer.
  hidden.agent_visible = false;
  // Uses drive because it takes a whole message, which lets the test set the metadata.
  auto run = runtime.block_on(drive(agent, conversation::Message::user().with_text("note to self").with_metadata(hidden),
                                    {.id = id}, {}, false, {}));
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(provider->request_count(), 0u);
  EXPECT_TRUE(hooks->runs.empty());
  // Just the note itself: no turn context is added, since no turn takes place.
  ASSERT_EQ(stored(id).size(), 1u);

  // The first visible message fires SessionStart once, then UserPromptSubmit every time.
  provider->push_text("a");
  provider->push_text("b");
  reply(agent, {.id = id}, "one");
  reply(agent, {.id = id}, "two");
  std::vector<std::string> entry;
  for (const auto& r : hooks->runs) {
    // Other hooks, such as Stop, also run during the two replies and are left out of this
    // comparison.
    if (r == "SessionStart" || r == "UserPromptSubmit") entry.push_back(r);
  }
  EXPECT_THAT(entry, ElementsAre("SessionStart", "UserPromptSubmit", "UserPromptSubmit"));
}

TEST_F(ReplyLoop, MissingProviderFailsTheCall) {
  auto agent = Agent::create({.sessions = sessions, .extensions = extensions});
  auto run = reply(agent, {.id = new_session()}, "hi");
  // Without a provider the call fails at once, unlike errors during a turn, which arrive through
  // the started reply.
  ASSERT_FALSE(run.started);
  EXPECT_EQ(run.started.error().message(), "Provider not set");
}

}  // namespace
}  // namespace tovan::agent::testing

namespace tovan::agent::testing {
namespace {

TEST_F(ReplyLoop, FailureBeforeTheFirstItemIsRetriedAfterItIsNot) {
  ::setenv("TOVAN_PROVIDER_SKIP_BACKOFF", "true", 1);
  auto agent = make_agent();
  // Two different transient failures in a row, both before the first item, so nothing has been
  // shown yet and asking again is invisible to the user.
  provider->push_error(provider::ProviderError::server_error("busy"));
  provider->push_error(provider::ProviderError::rate_limit_exceeded("slow down"));
  provider->push_text("third time lucky");
  auto run = reply(agent, {.id = new_session()}, "hi");
  EXPECT_EQ(provider->request_count(), 3u);
  EXPECT_THAT(shown_texts(run), ::testing::ElementsAre("third time lucky"));
  // Every attempt sends the whole request again, not what the first one left of it.
  const auto attempts = provider->requests();
  ASSERT_EQ(attempts.size(), 3u);
  ASSERT_FALSE(attempts[0].messages.empty());
  // Guards against a retry that reuses a request whose messages were moved away by the attempt
  // before it.
  EXPECT_EQ(attempts[1].messages, attempts[0].messages);
  EXPECT_EQ(attempts[2].messages, attempts[0].messages);

  // An error after the first item ends the answer; nothing is asked again.
  provider->push_items({provider_testing::text_item("partial"),
                        std::unexpected(provider::ProviderError::server_error("cut"))});
  auto cut = reply(agent, {.id = new_session()}, "hi");
  // Three requests from the first reply and one here. Asking again after "partial" was shown would
  // give the user the start of an answer twice.
  EXPECT_EQ(provider->request_count(), 4u);
  EXPECT_THAT(shown_texts(cut).back(), ::testing::HasSubstr("Ran into this error: "));
  // A non-transient failure is answered at once.
  provider->push_error(provider::ProviderError::request_failed("bad request"));
  reply(agent, {.id = new_session()}, "hi");
  // One more request and no retry, since sending a bad request again would fail in the same way.
  EXPECT_EQ(provider->request_count(), 5u);
  ::unsetenv("TOVAN_PROVIDER_SKIP_BACKOFF");
}

}  // namespace
}  // namespace tovan::agent::testing

namespace tovan::agent::testing {
namespace {

TEST_F(ReplyLoop, ToolShimTurnsReadToolCallsOutOfTheAnswerText) {
  auto agent = make_agent();
  auto id = new_session();
  // Installs the fixture's provider again with the shim switched on; the rest of the set-up stays
  // as in the other tests.
  install(agent, provider, [] {
    auto config = provider::ModelConfig::for_model("plain-model");
    config.toolshim = true;
    return config;
  }(), id);
  // The call is split in the middle of its JSON, so neither chunk can be parsed alone and the text
  // has to be joined first.
  provider->push_items({provider_testing::text_item("using tool: {\"name\": \"dev__echo\", "),
                        provider_testing::text_item("\"arguments\": {\"text\": \"shim\"}}")});
  provider->push_text("Done with the shim.");
  auto run = reply(agent, {.id = id}, "echo via text");
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_EQ(source->calls.load(), 1);
  // The model without native tool calls reads the round back as text.
  const auto requests = provider->requests();
  const auto& sent = requests.at(1).messages;
  // No structured tool response is left in the second request; the round has been rewritten as the
  // plain text checked below.
  EXPECT_THAT(tool_response_texts(sent), ::testing::IsEmpty());
  std::string texts;
  for (const auto& m : sent) texts += m.as_concat_text() + "\n";
  EXPECT_THAT(texts, HasSubstr("Using tool: dev__echo\n"));
  EXPECT_THAT(texts, HasSubstr("Tool result:\necho: shim"));
}

}  // namespace
}  // namespace tovan::agent::testing

#include <fstream>
#include <tovan/canonical_cost/canonical_cost.hpp>

namespace tovan::agent::testing {
namespace {

TEST_F(ReplyLoop, UsageIsCostedFromTheProviderOrFromPrices) {
  // Prices come from a custom provider file named after the provider, so the test writes one where
  // the registry looks for it.
  auto file = provider_registry::custom_provider_file_path("acme");
  ASSERT_TRUE(file);
  std::filesystem::create_directories(file->parent_path());
  {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the first reply reads its prices.
    std::ofstream(*file) << R"({"name":"acme","engine":"openai","display_name":"A","base_url":"u",)"
                         << R"("models":[{"name":"big","context_limit":100000,"input_token_cost":0.000002,"output_token_cost":0.00001}]})";
  }
  auto acme = std::make_shared<ScriptedProvider>("acme");
  auto agent = make_agent();
  auto id = new_session();
  install(agent, acme, provider::ModelConfig::for_model("big"), id);
  auto reported = usage_of("big", 1000, 100);
  // A cost from the provider takes precedence over the prices, which would have given 0.003 for
  // the same tokens.
  reported.cost = 0.5;
  acme->push_text("paid", reported);
  acme->push_text("estimated", usage_of("big", 1000, 100));
  reply(agent, {.id = id}, "one");
  reply(agent, {.id = id}, "two");
  // Removed before the assertions, since a failed one leaves the test early and the file would
  // stay behind for others.
  std::filesystem::remove(*file);

  auto messages = stored(id);
  std::vector<std::optional<conversation::CostSource>> sources;
  for (const auto& m : messages) {
    // User messages and turn context carry no usage, so the list holds one entry for each of the
    // two answers.
    if (m.metadata.usage) {
      sources.push_back(m.metadata.usage->cost_source);
    }
  }
  EXPECT_THAT(sources, ::testing::ElementsAre(conversation::CostSource::ProviderReported,
                                              conversation::CostSource::Estimated));
  auto session = runtime.block_on(sessions->get_session(id, false)).value();
  ASSERT_TRUE(session.accumulated_cost);
  // The reported 0.5 plus the estimate: 1000 tokens at 2 per million and 100 at 10 per million
  // make 0.003, so 0.503 in all.
  EXPECT_DOUBLE_EQ(*session.accumulated_cost, 0.5 + (1000 * 2.0 + 100 * 10.0) / 1e6);
}

// The prices are those the session's provider gives the model, whatever the installed
// provider calls itself.
TEST_F(ReplyLoop, UsageIsPricedByTheSessionsProvider) {
  auto file = provider_registry::custom_provider_file_path("acme");
  ASSERT_TRUE(file);
  std::filesystem::create_directories(file->parent_path());
  {
    std::ofstream(*file) << R"({"name":"acme","engine":"openai","display_name":"A","base_url":"u",)"
                         << R"("models":[{"name":"big","context_limit":100000,"input_token_cost":0.000002,"output_token_cost":0.00001}]})";
  }
  // There are no prices under this name, so a lookup by the installed provider's own name would
  // not find the ones in the file.
  auto other = std::make_shared<ScriptedProvider>("unpriced");
  auto agent = make_agent();
  auto id = new_session();
  install(agent, other, provider::ModelConfig::for_model("big"), id);
  // Comes after the install, so the session names "acme" while the agent still sends its requests
  // to the other provider.
  ASSERT_TRUE(runtime.block_on(sessions->update_session(id).provider_name("acme").apply()));
  other->push_text("estimated", usage_of("big", 1000, 100));
  reply(agent, {.id = id}, "one");
  std::filesystem::remove(*file);

  auto session = runtime.block_on(sessions->get_session(id, false)).value();
  ASSERT_TRUE(session.accumulated_cost);
  // The same estimate of 0.003 as for the same tokens above, here without a reported cost to add
  // to.
  EXPECT_DOUBLE_EQ(*session.accumulated_cost, (1000 * 2.0 + 100 * 10.0) / 1e6);
}

}  // namespace
}  // namespace tovan::agent::testing

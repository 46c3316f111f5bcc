// The agent's log events, as an operator reads them: level, target, exact message and
// fields, one table per place that writes them.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent/tool_pair_summaries.hpp>
#include <tovan/log_capture/log_capture.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::ElementsAreArray;
using provider::ProviderError;

// Compared as a whole word in `agent_lines`, and used by `line` to build the expected text.
constexpr std::string_view kAgentTarget = "tovan::agents::agent";

// A provider that keeps its own sessions: records what it was asked to resume and fails
// while `fail_resume` is set.
class SessionProvider : public ScriptedProvider {
public:
  std::vector<std::string> resumed;
  bool fail_resume = false;
  std::optional<std::string> own_session;

  // Offering itself as the session interface is what lets the agent ask for a resume.
  provider::AgentSession* agent_session() override { return this; }
  [[nodiscard]] std::optional<std::string> provider_session_id() const override { return own_session; }

  provider::Task<provider::ProviderResult<>> resume_session(std::string provider_session_id) override {
    // Noted before the failure check, so `resumed` also shows attempts that failed.
    resumed.push_back(std::move(provider_session_id));
    if (fail_resume) {
      co_return std::unexpected(ProviderError::execution_error("session expired"));
    }
    co_return provider::ProviderResult<>{};
  }
};

// Cannot be given the final_output tool, which a recipe with a structured response depends on.
class NoToolsProvider : public ScriptedProvider {
public:
  [[nodiscard]] bool supports_tool_calls() const override { return false; }
};

// "ask" drops its own session first, so the question it then puts cannot be stored.
class SessionDroppingAsk : public extension_manager::McpClientTrait {
public:
  // Must be the same store the agent writes to, or deleting the session would not make the agent's
  // own write fail.
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<action_required::ActionRequiredManager> questions;

  async::Task<extension_manager::ServiceResult<mcp::ListToolsResult>> list_tools(std::string, std::optional<std::string>,
                                                                                async::CancellationToken) override {
    mcp::ListToolsResult r;
    // Offers a single tool, "ask", whose schema requires no arguments, so the test can call it
    // with none.
    r.tools.push_back(
        json::from_value<mcp::Tool>(
            json::parse(R"({"name":"ask","description":"d","inputSchema":{"type":"object"}})").value())
            .value());
    co_return r;
  }
  // Both results are dropped on purpose: the test looks at the log line, not at the outcome of the
  // question. Nobody answers, so the 50 ms limit keeps the call from waiting on.
  async::Task<extension_manager::ServiceResult<mcp::CallToolResult>> call_tool(
      const extension_manager::ToolInvocationContext& ctx, std::string, std::optional<Json>,
      async::CancellationToken) override {
    (void)co_await sessions->delete_session(ctx.session_id);
    (void)co_await questions->ask_user(ctx.session_id, ctx.tool_call_request_id.value_or(""), "Which colour?",
                                       conversation::Json::parse(R"({"type":"object"})"),
                                       std::chrono::milliseconds(50));
    // The tool itself succeeds whatever happened to the question, so no tool failure is mixed into
    // the expected lines.
    co_return mcp::CallToolResult{};
  }
  const mcp::InitializeResult* get_info() const override { return nullptr; }
  async::Task<std::optional<std::string>> get_moim(std::string) override { co_return std::nullopt; }
};

// Captures the agent's log for a test and widens access to fixture members, because the table
// cases are lambdas outside the class and reach the fixture through a reference.
class AgentLogEvents : public AgentFixture {
public:
  // The table cases arrange their runs through these.
  using AgentFixture::extensions;
  using AgentFixture::folder;
  using AgentFixture::make_agent;
  using AgentFixture::new_session;
  using AgentFixture::provider;
  using AgentFixture::reply;
  using AgentFixture::runtime;
  using AgentFixture::sessions;

protected:
  // Throws away what was captured before this point, including anything the base fixture logged
  // while it was being built.
  AgentLogEvents() { (void)tovan::log_capture::LogCapture::get().take(); }

  // The agent's lines since the last call.
  static std::vector<std::string> agent_lines() {
    std::vector<std::string> out;
    // Taking empties the whole capture, so lines of other targets are dropped here as well and
    // each call starts afresh.
    for (auto& line : tovan::log_capture::LogCapture::get().take()) {
      auto first = line.find(' ');
      // A line reads "LEVEL target message". For "INFO tovan::agents::agent hi" the first space is
      // at 4, the target fills 5 to 24 and position 25 must be a space; without that last check a
      // longer target with the same beginning would match. The size test keeps the index in range.
      if (first != std::string::npos && line.compare(first + 1, kAgentTarget.size(), kAgentTarget) == 0 &&
          line.size() > first + 1 + kAgentTarget.size() && line[first + 1 + kAgentTarget.size()] == ' ') {
        out.push_back(std::move(line));
      }
    }
    return out;
  }

  // The assertion returns only from this helper, so after a failure the calling test still goes
  // on.
  void add(const std::string& id, conversation::Message m) { ASSERT_TRUE(runtime.block_on(sessions->add_message(id, std::move(m)))); }

  // The "answer" property matches the argument that the final output case passes to the tool.
  static tool_pipeline::RecipeResponse answer_schema() {
    return {conversation::Json::parse(R"({"type":"object","properties":{"answer":{"type":"string"}}})")};
  }
};

// One case: what it arranges and runs, and the agent's lines it must write, in order.
struct LogCase {
  std::string name;
  std::function<void(AgentLogEvents&)> run;
  std::vector<std::string> lines;
};

// Gives the same layout that `agent_lines` returns. Log fields follow the message as " key=value",
// so callers write them as part of `message`.
std::string line(std::string_view level, std::string_view message) {
  return fmt::format("{} {} {}", level, kAgentTarget, message);
}

class ReplyEntryEvents : public AgentLogEvents {};

TEST_F(ReplyEntryEvents, EachPathWritesItsLine) {
  std::vector<LogCase> cases = {
      {"state machine",
       [](AgentLogEvents& t) {
         // No operations are installed, so the handed-over reply fails after the line.
         auto agent = t.make_agent();
         (void)t.reply(agent, {.id = t.new_session()}, "hi", {}, {}, true);
       },
       {line("INFO", "dispatching reply via experimental state machine")}},
      {"structured response without tool calls",
       [](AgentLogEvents& t) {
         // Replaced before `make_agent`, so that the agent is built with this provider.
         t.provider = std::make_shared<NoToolsProvider>();
         auto agent = t.make_agent();
         // An assertion inside the lambda leaves only the lambda; the loop below still compares
         // the lines.
         ASSERT_TRUE(agent->add_final_output_tool(answer_schema()));
         (void)t.reply(agent, {.id = t.new_session()}, "go");
         // Nothing was asked of the provider, which shows that the reply stopped before inference.
         EXPECT_EQ(t.provider->request_count(), 0u);
       },
       {line("WARN",
             "Recipe declares structured response, but this provider can't receive the final_output tool; failing "
             "before inference provider=scripted")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run(*this);
    // Reading the lines also drains them, so the next case is compared with its own lines alone.
    EXPECT_THAT(agent_lines(), ElementsAreArray(c.lines));
  }
}

class ReplyStreamEvents : public AgentLogEvents {};

TEST_F(ReplyStreamEvents, RepairsAndProviderSessionResume) {
  // An earlier assistant answer marked with the provider that gave it and, if present, that
  // provider's own session identifier.
  auto stamped = [](std::string provider, std::optional<std::string> session_id) {
    conversation::InferenceMetadata inference{std::move(provider), "scripted-model", std::nullopt,
                                              std::move(session_id)};
    return conversation::Message::assistant().with_text("earlier answer").with_inference_metadata(std::move(inference));
  };
  struct ResumeCase {
    std::string name;
    std::vector<conversation::Message> history;
    bool fail_resume;
    std::vector<std::string> resumed;
    std::vector<std::string> lines;
  };
  // A resume is expected only when the newest answer names this provider and holds a session
  // identifier. In the third case "ps-old" fits the provider but is not the newest answer, so it
  // is left alone. The cases that expect no resume despite earlier inference metadata set
  // `fail_resume`, so an unwanted attempt would show up as a warning too.
  std::vector<ResumeCase> cases = {
      {"a failed resume is logged and the reply goes on",
       {conversation::Message::user().with_text("q"), stamped("scripted", "ps-1")},
       true,
       {"ps-1"},
       {line("WARN", "Could not resume provider session; continuing with a handoff provider=scripted "
                     "error=Execution error: session expired")}},
      {"a resume that works writes nothing",
       {conversation::Message::user().with_text("q"), stamped("scripted", "ps-2")},
       false,
       {"ps-2"},
       {}},
      {"the newest answer came from another provider",
       {conversation::Message::user().with_text("q"), stamped("scripted", "ps-old"), conversation::Message::user().with_text("q2"),
        stamped("other", "ps-other")},
       true,
       {},
       {}},
      {"the newest answer recorded no provider session",
       {conversation::Message::user().with_text("q"), stamped("scripted", std::nullopt)},
       true,
       {},
       {}},
      {"every repair is reported before the provider is asked",
       {conversation::Message::user().with_text("q"), conversation::Message::assistant().with_text("answer   ")},
       false,
       {},
       {line("DEBUG", "Conversation issue fixed: Trimmed trailing whitespace from assistant message")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept under its own type because the test later reads `resumed`, which the fixture's base
    // pointer does not offer.
    auto sessions_provider = std::make_shared<SessionProvider>();
    sessions_provider->fail_resume = c.fail_resume;
    provider = sessions_provider;
    auto agent = make_agent();
    auto id = new_session();
    // The history has to be stored before the reply, which reads the earlier answers from the
    // session.
    for (const auto& m : c.history) {
      add(id, m);
    }
    provider->push_text("fresh answer");
    auto run = reply(agent, {.id = id}, "hi");
    ASSERT_FALSE(run.error) << run.error->message();
    // One request in every case: neither a failed resume nor a repair costs an extra one.
    EXPECT_EQ(provider->request_count(), 1u);
    EXPECT_EQ(sessions_provider->resumed, c.resumed);
    EXPECT_THAT(agent_lines(), ElementsAreArray(c.lines));
  }
}

// Follows the identifier all the way round: the provider's "ps-7" is saved on the first answer and
// comes back as the argument of the resume in the second reply.
TEST_F(ReplyStreamEvents, AnswersRecordWhoAnsweredSoTheNextReplyResumesIt) {
  auto sessions_provider = std::make_shared<SessionProvider>();
  sessions_provider->own_session = "ps-7";
  provider = sessions_provider;
  auto agent = make_agent();
  auto id = new_session();
  provider->push_text("first");
  // One queued answer for each of the two replies below.
  provider->push_text("second");
  ASSERT_FALSE(reply(agent, {.id = id}, "one").error);
  // The session had no earlier answer, so there was nothing to resume.
  EXPECT_TRUE(sessions_provider->resumed.empty());

  auto messages = stored(id);
  ASSERT_EQ(messages.back().as_concat_text(), "first");
  ASSERT_TRUE(messages.back().metadata.inference);
  EXPECT_EQ(*messages.back().metadata.inference,
            (conversation::InferenceMetadata{"scripted", "scripted-model", std::nullopt, "ps-7"}));
  // Only answers say who gave them; a user message must carry no inference record.
  for (const auto& m : messages) {
    if (m.role == conversation::Role::User) {
      EXPECT_FALSE(m.metadata.inference);
    }
  }

  ASSERT_FALSE(reply(agent, {.id = id}, "two").error);
  // Exactly one resume across both replies, with the identifier read from the stored answer.
  EXPECT_EQ(sessions_provider->resumed, std::vector<std::string>{"ps-7"});
}

class ReplyLoopEvents : public AgentLogEvents {};

TEST_F(ReplyLoopEvents, EachSituationWritesItsLine) {
  // Builds the run step for a provider failure. The error is captured by value because the step
  // runs long after this call has returned.
  auto failing = [](ProviderError error) {
    return [error](AgentLogEvents& t) {
      auto agent = t.make_agent();
      // After a first (empty) chunk, so the failure is not retried.
      t.provider->push_items({provider::StreamItem{}, std::unexpected(error)});
      auto run = t.reply(agent, {.id = t.new_session()}, "q");
      // The failure ends the reply without a stream error, so the log line is what tells the cases
      // apart.
      EXPECT_FALSE(run.error);
    };
  };
  // As the first item: any item in between would count as an answer.
  auto overflow = [](AgentLogEvents& t) { t.provider->push_error(ProviderError::context_length_exceeded("long")); };
  std::vector<LogCase> cases = {
      {"credits exhausted", failing(ProviderError::credits_exhausted("no credits")),
       {line("ERROR", "Error: Credits exhausted: no credits")}},
      {"refusal", failing(ProviderError::refusal("unsafe")), {line("ERROR", "Error: Provider refused request: unsafe")}},
      {"authentication", failing(ProviderError::authentication("bad key")),
       {line("ERROR", "Error: Authentication error: bad key")}},
      {"network", failing(ProviderError::network_error("offline")), {line("ERROR", "Error: Network error: offline")}},
      {"any other failure", failing(ProviderError::usage_error("bad input")),
       {line("ERROR", "Error: Usage data error: bad input")}},
      {"an unparsable tool call",
       [](AgentLogEvents& t) {
         auto agent = t.make_agent();
         // A tool request that holds an error in place of a call; its code and message both return
         // in the expected line.
         conversation::ToolRequest broken{
             "call_x", std::unexpected(conversation::ErrorData{-32602, "arguments are not JSON", std::nullopt}),
             std::nullopt, std::nullopt};
         t.provider->push_message(conversation::Message::assistant().with_content(std::move(broken)));
         // The reply goes on after the bad call, and this text answers the next request.
         t.provider->push_text("sorry");
         (void)t.reply(agent, {.id = t.new_session()}, "q");
       },
       {line("ERROR", "Tool call could not be parsed: -32602: arguments are not JSON")}},
      {"an overflow right after compaction",
       [&](AgentLogEvents& t) {
         auto agent = t.make_agent();
         // Three answers are used in order: this overflow starts a compaction, "summary" answers
         // the summarising request, and the second overflow meets the request made with the
         // compacted history.
         overflow(t);
         t.provider->push_message(conversation::Message::assistant().with_text("summary"));
         overflow(t);
         (void)t.reply(agent, {.id = t.new_session()}, "q");
         // All three answers were used, so the reply did get as far as the second overflow.
         EXPECT_EQ(t.provider->answers_left(), 0u);
       },
       {line("ERROR", "Context limit exceeded after compaction - prompt too large")}},
      {"a failed compaction",
       [&](AgentLogEvents& t) {
         auto agent = t.make_agent();
         // The overflow starts a compaction and the next queued error then hits the summarising
         // request.
         overflow(t);
         t.provider->push_refusal(ProviderError::usage_error("summariser down"));
         (void)t.reply(agent, {.id = t.new_session()}, "q");
       },
       {line("ERROR", "Compaction failed: Usage data error: summariser down")}},
      {"final output not called yet",
       [](AgentLogEvents& t) {
         auto agent = t.make_agent();
         ASSERT_TRUE(agent->add_final_output_tool(answer_schema()));
         // Prose alone does not satisfy the recipe: it causes the warning and another round, in
         // which the queued tool call delivers the result.
         t.provider->push_text("in prose");
         t.provider->push_tool_calls({{"f1", "recipe__final_output", {{"answer", "done"}}}});
         (void)t.reply(agent, {.id = t.new_session()}, "q");
       },
       {line("WARN", "Final output tool has not been called yet. Continuing agent loop.")}},
      {"recipe retry starts over",
       [](AgentLogEvents& t) {
         auto agent = t.make_agent();
         // The file does not exist at first, so the check after "one" fails and `on_failure`
         // creates it. After "two" the check passes, which gives one restart and one line although
         // two retries are allowed.
         auto marker = t.folder.path() / "fixed";
         RecipeRetryConfig retry;
         retry.max_retries = 2;
         // The single quotes keep a path with spaces together as one shell word.
         retry.checks.push_back({"test -f '" + marker.string() + "'"});
         retry.on_failure = "touch '" + marker.string() + "'";
         t.provider->push_text("one");
         t.provider->push_text("two");
         (void)t.reply(agent, {.id = t.new_session(), .retry_config = retry}, "q");
       },
       {line("INFO", "Retry logic triggered, restarting agent loop")}},
      {"recipe retry fails itself",
       [](AgentLogEvents& t) {
         auto agent = t.make_agent();
         RecipeRetryConfig retry;
         retry.max_retries = 2;
         // This check can never pass, so `on_failure` is sure to run; its own exit status 3 is
         // what gets reported.
         retry.checks.push_back({"false"});
         // `echo` ends its output with a newline, which is why the expected line ends in "\n".
         retry.on_failure = "echo broken >&2; exit 3";
         t.provider->push_text("one");
         (void)t.reply(agent, {.id = t.new_session(), .retry_config = retry}, "q");
       },
       {line("ERROR", "Retry logic failed: On_failure command failed: command 'echo broken >&2; exit 3' exited with "
                      "status exit code: 3, stderr: broken\n")}},
      {"four empty answers in a row",
       [](AgentLogEvents& t) {
         auto agent = t.make_agent();
         // The first request and three retries make four; the fourth empty answer ends the turn
         // instead of asking again.
         for (int i = 0; i < 4; ++i) {
           t.provider->push_empty();
         }
         (void)t.reply(agent, {.id = t.new_session()}, "q");
         EXPECT_EQ(t.provider->request_count(), 4u);
       },
       {line("WARN", "Provider returned an empty response; retrying (1/3)"),
        line("WARN", "Provider returned an empty response; retrying (2/3)"),
        line("WARN", "Provider returned an empty response; retrying (3/3)"),
        line("WARN", "Provider returned an empty response after retries; ending turn")}},
      {"a tool request starts the empty-answer count again",
       [](AgentLogEvents& t) {
         auto agent = t.make_agent();
         // One empty answer, a tool call, then four more empty ones. Because the tool call resets
         // the count, the warnings begin again at 1/3. Had the count carried on, the turn would
         // have ended one answer sooner.
         t.provider->push_empty();
         t.provider->push_tool_calls({{"c1", "dev__echo", {{"text", "x"}}}});
         for (int i = 0; i < 4; ++i) {
           t.provider->push_empty();
         }
         (void)t.reply(agent, {.id = t.new_session()}, "q");
         // Fails if the count was not reset, since one empty answer would then be left in the
         // queue.
         EXPECT_EQ(t.provider->answers_left(), 0u);
       },
       {line("WARN", "Provider returned an empty response; retrying (1/3)"),
        line("DEBUG", "WAITING_TOOL_START: dev__echo"), line("DEBUG", "WAITING_TOOL_END: dev__echo"),
        line("WARN", "Provider returned an empty response; retrying (1/3)"),
        line("WARN", "Provider returned an empty response; retrying (2/3)"),
        line("WARN", "Provider returned an empty response; retrying (3/3)"),
        line("WARN", "Provider returned an empty response after retries; ending turn")}},
      {"a question that cannot be stored",
       [](AgentLogEvents& t) {
         auto tools = std::make_shared<SessionDroppingAsk>();
         // Shares the fixture's store, so the tool deletes the very session the agent is replying
         // in.
         tools->sessions = t.sessions;
         t.runtime.block_on(
             t.extensions->add_extension(extension::StdioExtension{.name = "asker", .cmd = "c"}, tools));
         auto agent = t.make_agent();
         // The question manager belongs to the agent, so it can be set only once the agent exists,
         // and must be set before the reply calls the tool.
         tools->questions = agent->elicitations();
         // The tool's name is the extension's name, two underscores and "ask". The expected order
         // puts the warning after the tool has ended.
         t.provider->push_tool_calls({{"c1", "asker__ask"}});
         (void)t.reply(agent, {.id = t.new_session()}, "q");
       },
       {line("DEBUG", "WAITING_TOOL_START: asker__ask"), line("DEBUG", "WAITING_TOOL_END: asker__ask"),
        line("WARN", "Failed to save elicitation message to session: FOREIGN KEY constraint failed")}},
      {"a summary whose tool pair is incomplete",
       [](AgentLogEvents& t) {
         auto id = t.new_session();
         // A request "t1" without the message that would answer it, so the summary for "t1" finds
         // one message where a pair is needed.
         conversation::ToolRequest request{"t1", conversation::CallToolRequestParams{.name = "dev__echo"},
                                           std::nullopt, std::nullopt};
         std::vector<conversation::Message> conversation = {conversation::Message::assistant().with_content(std::move(request)).ensure_id()};
         std::vector<std::pair<conversation::Message, std::string>> summaries;
         summaries.emplace_back(conversation::Message::user().with_text("summary"), "t1");
         auto applied =
             t.runtime.block_on(apply_tool_pair_summaries(*t.sessions, id, conversation, std::move(summaries)));
         // An incomplete pair is only warned about; applying the summaries still succeeds.
         EXPECT_TRUE(applied);
       },
       {line("WARN", "Expected a tool request/reply pair, but found 1 matching messages")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh provider for each case, so answers a case left unread cannot reach the next one.
    provider = std::make_shared<ScriptedProvider>();
    c.run(*this);
    EXPECT_THAT(agent_lines(), ElementsAreArray(c.lines));
  }
}

}  // namespace
}  // namespace tovan::agent::testing

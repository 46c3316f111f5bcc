// The orchestrator through the built program against one loopback model that answers
// every conversation: the parent lists and views sessions, starts an agent whose answer
// lands in its own session, and drives stored sessions that are busy, interrupted or
// failing.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "program_fixture.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/session/session_storage.hpp"
#include "tovan/sqlite/connection.hpp"
#include "../chat_replies.hpp"

namespace tovan::cli::testing {
namespace {

using Json = nlohmann::json;

// A tool call, with a text before it when `text` is not empty.
loopback::Reply orchestrator_call(const std::string& name, const Json& arguments, const std::string& text = "") {
  // The tool name is given without its prefix: "list_sessions" becomes orchestrator__list_sessions
  // with the id call_list_sessions. The arguments are dumped to a string because the
  // chat-completions format carries them as JSON text, not as an object.
  Json call{{"index", 0}, {"id", "call_" + name}, {"type", "function"},
            {"function", {{"name", "orchestrator__" + name}, {"arguments", arguments.dump()}}}};
  std::vector<std::string> chunks;
  // The text gets a chunk of its own with a null finish reason, so the same choice goes on to the
  // tool call. This lets a test tell a turn that wrote something before its call from one that
  // wrote nothing.
  if (!text.empty()) chunks.push_back(chunk(Json{{"role", "assistant"}, {"content", text}}, nullptr));
  chunks.push_back(chunk(Json{{"role", "assistant"}, {"tool_calls", Json::array({call})}}, nullptr));
  chunks.push_back(chunk(Json::object(), "tool_calls"));
  chunks.push_back("[DONE]");
  return loopback::Reply::sse_data(std::move(chunks));
}

// One chat request: the conversation's newest user text names it.
struct ChatRequest {
  std::string system;
  std::string user;
  // Holds the results received since the newest prompt, in call order. The scripts use its size as
  // their step number.
  std::vector<std::string> tool_results;
  std::vector<std::string> tools;
  bool offers(const std::string& name) const { return std::find(tools.begin(), tools.end(), name) != tools.end(); }
};

// The last text of a user message outside its turn-context blocks.
std::string newest_prompt(const std::string& text) {
  // Cuts the text at each context block and keeps the last piece that is not empty. For "a", a
  // block and "b" the pieces are "a" and "b", and "b" is returned.
  std::string newest;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find("<turn-context>", at);
    std::string piece = text.substr(at, open == std::string::npos ? std::string::npos : open - at);
    while (!piece.empty() && (piece.front() == '\n')) piece.erase(piece.begin());
    while (!piece.empty() && (piece.back() == '\n')) piece.pop_back();
    // An empty piece does not replace the prompt found so far, so a text that ends with a context
    // block still yields the words before it.
    if (!piece.empty()) newest = piece;
    if (open == std::string::npos) break;
    const std::size_t close = text.find("</turn-context>", open);
    // A block that is never closed swallows the rest of the text; the prompt found before it
    // stands.
    if (close == std::string::npos) break;
    at = close + std::string_view("</turn-context>").size();
  }
  return newest;
}

// Walks the messages in order, so what remains at the end describes the newest prompt: later user
// texts overwrite earlier ones, while the system texts are joined.
ChatRequest read_chat_request(const std::string& body) {
  ChatRequest r;
  auto parsed = Json::parse(body, nullptr, false);
  for (const auto& m : parsed.value("messages", Json::array())) {
    const std::string role = m.value("role", "");
    if (role == "system") r.system += text_of(m.value("content", Json()));
    // The per-turn context is not the conversation's own, in a message of its own or after
    // the user's text; prompts left without an answer share one message.
    const std::string text = text_of(m.value("content", Json()));
    if (role == "user" && text.rfind("<turn-context>", 0) != 0) {
      r.user = newest_prompt(text);
      // Results of earlier prompts in the same session would throw off the step count. In the
      // busy-session test the second session takes several prompts in turn, and each script has to
      // start again at step 0.
      r.tool_results.clear();
    }
    if (role == "tool") r.tool_results.push_back(text_of(m.value("content", Json())));
  }
  for (const auto& t : parsed.value("tools", Json::array())) r.tools.push_back(t["function"].value("name", ""));
  return r;
}

// The fields follow the column order of the query in stored_session_rows, which fills them by
// position; change both together.
struct Row {
  std::string id;
  std::string type;
  std::string name;
  std::string working_dir;
};

// The stored sessions, oldest first.
std::vector<Row> stored_session_rows(const std::filesystem::path& root) {
  // Reads the program's database directly under the test's root. A failure to open or prepare
  // gives an empty list and not a test failure, so callers check the size before they index.
  std::vector<Row> rows;
  auto storage = session::SessionStorage::create(root / "data");
  if (!storage) return rows;
  auto pool = (*storage)->pool();
  if (!pool) return rows;
  auto c = (*pool)->acquire();
  if (!c) return rows;
  auto statement =
      (*c)->prepare_uncached("SELECT id, session_type, name, working_dir FROM sessions ORDER BY created_at, id");
  if (!statement) return rows;
  while (true) {
    auto has = statement->step();
    // The end of the rows and a failed step both end the loop, and the rows read so far are
    // returned.
    if (!has || !*has) break;
    const auto& row = statement->row();
    // A column without a value becomes an empty string.
    rows.push_back({row.get<std::string>(0).value_or(""), row.get<std::string>(1).value_or(""),
                    row.get<std::string>(2).value_or(""), row.get<std::string>(3).value_or("")});
  }
  return rows;
}

// "... (ID)\n" of a listing's first session.
std::string first_listed_id(const std::string& listing) {
  // The four characters of "** (" are skipped and the text up to the bracket is taken. In "**
  // (abc)" the match is at 0 and the bracket at 7, so 7 - 0 - 4 = 3 characters are cut, starting
  // at 4.
  const auto open = listing.find("** (");
  if (open == std::string::npos) return "";
  const auto close = listing.find(')', open);
  return listing.substr(open + 4, close - open - 4);
}

using Script = std::function<loopback::Reply(const ChatRequest&)>;

// One server plays the model for every conversation and tells them apart by their newest prompt,
// so prompts within a test must be distinct. The scripts run while the handler holds the mutex:
// they must not call result(), which locks it again, nor wait for another request to be answered.
class OrchestratorProgram : public ProgramTest {
protected:
  void SetUp() override {
    std::filesystem::create_directories(root() / "config");
    std::ofstream(root() / "config" / "config.yaml")
        << "extensions:\n  orchestrator:\n    enabled: true\n    type: platform\n    name: orchestrator\n"
           "    description: orchestrator\n    bundled: true\n";
    server.handle([this](const loopback::RecordedRequest& r) {
      // The model list is answered before anything is parsed or recorded, so it never counts as a
      // request of a conversation.
      if (r.target.find("/models") != std::string::npos) {
        return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
      }
      ChatRequest request = read_chat_request(r.body);
      std::lock_guard lock(mutex);
      // The summary request is recognised by the start of its system prompt, and its text goes to
      // summaries. Left to the lines below, it would be filed in seen under the whole
      // conversation's text.
      if (request.system.rfind("You are a helpful assistant. Summarize the following conversation", 0) == 0) {
        summaries.push_back(request.user);
        return text_answer("they talked");
      }
      // Recorded before the script is looked up, so a prompt without a script, or one answered
      // with an error, is counted too.
      seen[request.user].push_back(request);
      auto it = scripts.find(request.user);
      // The answer for prompts without a script; earlier_session relies on it, and so do the
      // checks on the viewed exchange.
      if (it == scripts.end()) return text_answer("hello back");
      return it->second(request);
    });
  }
  std::map<std::string, std::string> env() {
    return openai_env(server.url(), {{"NO_COLOR", "1"}});
  }
  // A finished earlier session whose only exchange is `prompt` and "hello back".
  std::string earlier_session(const std::string& prompt) {
    auto ran = tovan({"run", "-t", prompt}, env());
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions can only be used in functions
    // returning void. Callers that need the id check it themselves.
    EXPECT_EQ(ran.status.code, 0) << ran.stderr_text;
    auto rows = stored_session_rows(root());
    // The rows come oldest first, so the last one is the session this run has just made. Without
    // rows the id is empty.
    return rows.empty() ? std::string() : rows.back().id;
  }
  // The `n`th tool result the conversation named `user` received last.
  std::string result(const std::string& user, std::size_t n) {
    std::lock_guard lock(mutex);
    // Every request repeats the conversation so far, so the last one has the most results. Looking
    // up an unknown name adds it to seen, so it shows up in the list of keys below as well.
    const auto& requests = seen[user];
    if (requests.empty() || requests.back().tool_results.size() <= n) {
      // A missing result yields the prompts that were seen, so the failed comparison shows which
      // conversations got as far as the model.
      std::string keys;
      for (const auto& [k, v] : seen) keys += "[" + k + "]";
      return "<none> " + keys;
    }
    return requests.back().tool_results[n];
  }

  loopback::Server server;
  std::mutex mutex;
  std::map<std::string, Script> scripts;
  std::map<std::string, std::vector<ChatRequest>> seen;
  std::vector<std::string> summaries;
};

TEST_F(OrchestratorProgram, ListsViewsStartsAndMessagesAnAgent) {
  const std::string earlier = earlier_session("earlier chat");
  ASSERT_FALSE(earlier.empty());
  std::filesystem::create_directories(root() / "sub");
  // Filled in by the script at step 3, used at step 4 and compared with the stored row after the
  // run.
  std::string started;
  scripts["orchestrate"] = [&](const ChatRequest& r) {
    // Each finished call adds one result, so the count picks the next call: 0 before the first, 2
    // after two. The results are checked after the run under the same indexes.
    switch (r.tool_results.size()) {
      case 0: return orchestrator_call("list_sessions", Json::object());
      case 1: return orchestrator_call("view_session", Json{{"session_id", earlier}});
      case 2: return orchestrator_call("start_agent", Json{{"working_dir", "sub"}, {"name", "helper"}});
      case 3: {
        const std::string& text = r.tool_results[2];
        const auto at = text.find("ID: ");
        // Takes what stands between "ID: ", four characters long, and the end of the first line.
        // The search for the line break starts at the beginning of the text, which works because
        // the id is on that first line.
        started = at == std::string::npos ? "" : text.substr(at + 4, text.find('\n') - at - 4);
        return orchestrator_call("send_message", Json{{"session_id", started}, {"message", "child task"}});
      }
      case 4: return orchestrator_call("view_session", Json{{"session_id", started}, {"mode", "summarize"}});
      default: return text_answer("done");
    }
  };
  scripts["child task"] = [](const ChatRequest&) { return text_answer("child answer"); };
  auto ran = tovan({"run", "-t", "orchestrate"}, env());
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;

  const auto rows = stored_session_rows(root());
  // One session each for the earlier chat, the parent and the started agent, in that order of
  // creation; the names below depend on it.
  ASSERT_EQ(rows.size(), 3u);
  const Row& parent = rows[1];
  const Row& child = rows[2];
  EXPECT_EQ(child.id, started);
  EXPECT_EQ(child.type, "user");
  EXPECT_EQ(child.name, "helper");
  // The tool was given the relative name "sub", while the session stores the resolved absolute
  // path. canonical() needs the folder to exist, which is why it is created before the run.
  EXPECT_EQ(child.working_dir, std::filesystem::canonical(root() / "sub").string());
  // The ordinary session is offered the start tool; the delegated task in the last test is not.
  ASSERT_TRUE(seen["orchestrate"].front().offers("orchestrator__start_agent"));

  // Newest first: the running parent, then the earlier session; neither has an agent here.
  const std::string listing = result("orchestrate", 0);
  // Searching from the end with position 0 matches at the start only, so this is a prefix check.
  // It stops before the parent's message count. The helper is not in this listing, which was taken
  // before it was started.
  EXPECT_EQ(listing.rfind("Showing 2 of 2 session(s):\n\n- **" + parent.name + "** (" + parent.id +
                              ")\n  Type: user | Status: ○ idle | Messages: ",
                          0),
            0u)
      << listing;
  EXPECT_NE(listing.find("\n- **" + rows[0].name + "** (" + earlier +
                         ")\n  Type: user | Status: ○ idle | Messages: 2 | Updated: 20"),
            std::string::npos)
      << listing;

  // The call gave no mode, so this is the default view: the first and the last message. With two
  // messages stored, none is left out between them.
  const std::string view = result("orchestrate", 1);
  EXPECT_EQ(view.rfind("# Session: " + rows[0].name + " (" + earlier + ")\n\nType: user | Status: idle | Working dir: " +
                           rows[0].working_dir + "\nMessages: 2 | Updated: 20",
                       0),
            0u)
      << view;
  EXPECT_TRUE(view.ends_with("\n\n## First message\n[user]: earlier chat\n\n*(0 messages omitted)*\n\n"
                             "## Last message\n[assistant]: hello back"))
      << view;

  EXPECT_EQ(result("orchestrate", 2), "Started agent session 'helper' with ID: " + started +
                                          "\n\nUse send_message with this session_id to interact with it.");
  // The started agent answered through the same model, in its own session.
  ASSERT_EQ(seen["child task"].size(), 1u);
  EXPECT_EQ(result("orchestrate", 3), "## Response from session " + started + "\n\nchild answer");

  // Only the last call asked for a summary, so one request was made for it, apart from the
  // conversations in seen.
  ASSERT_EQ(summaries.size(), 1u);
  // The count is the stored conversation's; the per-turn context message is not shown.
  EXPECT_EQ(summaries[0], "Summarize this conversation (3 messages):\n\n[user]: child task\n[assistant]: child answer");
  const std::string summary = result("orchestrate", 4);
  // The header gives 2 messages although the summary request counted 3; the two figures are not
  // interchangeable.
  EXPECT_EQ(summary.rfind("# Session: helper (" + started + ")\n\nType: user | Status: idle | Working dir: " +
                              child.working_dir + "\nMessages: 2 | Updated: 20",
                          0),
            0u)
      << summary;
  EXPECT_TRUE(summary.ends_with("\n\n## Summary\n\nthey talked")) << summary;
}

// The calls nest: the parent messages the first session, which messages the second, which tries to
// message the first while that one is still in its turn. Later steps reuse both sessions to show
// that neither stays blocked.
TEST_F(OrchestratorProgram, ABusySessionRefusesASecondMessageAndAnInterruptedOneIsFreedAgain) {
  const std::string first = earlier_session("first earlier");
  const std::string second = earlier_session("second earlier");
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first, second);
  scripts["drive them"] = [&](const ChatRequest& r) {
    switch (r.tool_results.size()) {
      case 0: return orchestrator_call("send_message", Json{{"session_id", first}, {"message", "check and stop"}});
      case 1: return orchestrator_call("send_message", Json{{"session_id", first}, {"message", "again"}});
      case 2: return orchestrator_call("send_message", Json{{"session_id", second}, {"message", "say nothing"}});
      case 3: return orchestrator_call("send_message", Json{{"session_id", second}, {"message", "fail please"}});
      default: return text_answer("done");
    }
  };
  // The first session, busy with this turn, asks the second, which messages it back.
  scripts["check and stop"] = [&](const ChatRequest& r) {
    switch (r.tool_results.size()) {
      case 0: return orchestrator_call("send_message", Json{{"session_id", second}, {"message", "ping back"}});
      case 1: return orchestrator_call("view_session", Json{{"session_id", first}});
      case 2: return orchestrator_call("list_sessions", Json::object());
      // The session interrupts itself here. The text sent along with the call is what the parent
      // gets back as the response.
      case 3: return orchestrator_call("interrupt_agent", Json{{"session_id", first}}, "stopping now");
      default: return text_answer("not reached");
    }
  };
  scripts["ping back"] = [&](const ChatRequest& r) {
    if (r.tool_results.empty()) return orchestrator_call("send_message", Json{{"session_id", first}, {"message", "are you there"}});
    return text_answer("it is busy");
  };
  scripts["again"] = [](const ChatRequest&) { return text_answer("back again"); };
  // Stopped before it wrote anything.
  scripts["say nothing"] = [&](const ChatRequest& r) {
    // Interrupts itself like the first session, but with no text before the call, so the parent
    // gets the notice about missing output instead of a response.
    if (r.tool_results.empty()) return orchestrator_call("interrupt_agent", Json{{"session_id", second}});
    return text_answer("not reached");
  };
  scripts["fail please"] = [](const ChatRequest&) {
    return loopback::Reply::json(400, R"({"error":{"message":"no such model","type":"invalid_request_error"}})");
  };
  auto ran = tovan({"run", "-t", "drive them"}, env());
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;

  EXPECT_EQ(result("ping back", 0), "Error: Session '" + first + "' is currently busy. Use interrupt_agent first, or wait.");
  // The refused message never became a request to the model, so its prompt was not seen.
  EXPECT_TRUE(seen["are you there"].empty());
  EXPECT_EQ(result("check and stop", 0), "## Response from session " + second + "\n\nit is busy");
  EXPECT_NE(result("check and stop", 1).find("\n\nType: user | Status: 🔄 busy | Working dir: "), std::string::npos)
      << result("check and stop", 1);
  // Busy while its turn runs; the second has an agent here now, but no run.
  const std::string listing = result("check and stop", 2);
  EXPECT_NE(listing.find("(" + first + ")\n  Type: user | Status: 🔄 busy | Messages: "), std::string::npos) << listing;
  EXPECT_NE(listing.find("(" + second + ")\n  Type: user | Status: ✓ loaded | Messages: "), std::string::npos)
      << listing;
  // The interrupt stopped the turn: no request after it.
  ASSERT_EQ(seen["check and stop"].size(), 4u);
  EXPECT_EQ(result("drive them", 0), "## Response from session " + first + "\n\nstopping now");
  // The run ended with the turn, so the next message is taken.
  EXPECT_EQ(result("drive them", 1), "## Response from session " + first + "\n\nback again");
  EXPECT_EQ(result("drive them", 2), "Agent completed without producing text output.");
  // One request only, so this turn did not go on after its interrupt either.
  EXPECT_EQ(seen["say nothing"].size(), 1u);
  // A turn whose request is refused answers with the refusal's report: the caller hears the
  // refusal, in a result that is not itself a failed tool call.
  EXPECT_TRUE(result("drive them", 3).starts_with("## Response from session " + second +
                                                  "\n\nError during agent processing: "))
      << result("drive them", 3);
}

// The parent waits for a, and a waits for b, which then interrupts a. Both runs have to end, and b
// must take a new message afterwards.
TEST_F(OrchestratorProgram, InterruptingACallerStopsTheAgentItWaitsFor) {
  const std::string a = earlier_session("first earlier");
  const std::string b = earlier_session("second earlier");
  scripts["cascade"] = [&](const ChatRequest& r) {
    switch (r.tool_results.size()) {
      case 0: return orchestrator_call("send_message", Json{{"session_id", a}, {"message", "delegate down"}});
      case 1: return orchestrator_call("send_message", Json{{"session_id", b}, {"message", "are you free"}});
      default: return text_answer("done");
    }
  };
  scripts["delegate down"] = [&](const ChatRequest& r) {
    if (r.tool_results.empty()) return orchestrator_call("send_message", Json{{"session_id", b}, {"message", "stop my caller"}});
    return text_answer("not reached");
  };
  // The agent being waited for interrupts the one waiting for it.
  scripts["stop my caller"] = [&](const ChatRequest& r) {
    if (r.tool_results.empty()) return orchestrator_call("interrupt_agent", Json{{"session_id", a}});
    return text_answer("not reached");
  };
  scripts["are you free"] = [](const ChatRequest&) { return text_answer("free"); };
  auto ran = tovan({"run", "-t", "cascade"}, env());
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  // One request each means that neither conversation went back to the model after the interrupt.
  EXPECT_EQ(seen["delegate down"].size(), 1u);
  EXPECT_EQ(seen["stop my caller"].size(), 1u);
  // a had only made a call and written no text, so its caller gets the notice for a turn without
  // output.
  EXPECT_EQ(result("cascade", 0), "Agent completed without producing text output.");
  // The waited-for run was cancelled with its caller and left nothing busy behind.
  EXPECT_EQ(result("cascade", 1), "## Response from session " + b + "\n\nfree");
}

// Two sessions are in a turn at once, with the parent waiting on the first and the first on the
// second. The second then looks at the state of both, through the listing and through the view.
TEST_F(OrchestratorProgram, ABusySessionWhoseAgentLeftTheCacheIsListedIdleButViewedBusy) {
  const std::string first = earlier_session("first earlier");
  const std::string second = earlier_session("second earlier");
  scripts["look"] = [&](const ChatRequest& r) {
    if (r.tool_results.empty()) return orchestrator_call("send_message", Json{{"session_id", first}, {"message", "ask the other"}});
    return text_answer("done");
  };
  scripts["ask the other"] = [&](const ChatRequest& r) {
    if (r.tool_results.empty()) return orchestrator_call("send_message", Json{{"session_id", second}, {"message", "report"}});
    return text_answer("asked");
  };
  // With room for one agent, loading the second drops the first, whose turn still runs.
  scripts["report"] = [&](const ChatRequest& r) {
    switch (r.tool_results.size()) {
      case 0: return orchestrator_call("list_sessions", Json::object());
      case 1: return orchestrator_call("view_session", Json{{"session_id", first}});
      default: return text_answer("reported");
    }
  };
  auto settings = env();
  settings["TOVAN_MAX_ACTIVE_AGENTS"] = "1";
  auto ran = tovan({"run", "-t", "look"}, settings);
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  const std::string listing = result("report", 0);
  // The listing shows the first session as idle although its turn is still open; the view further
  // down reports the same session as busy at that same stage.
  EXPECT_NE(listing.find("(" + first + ")\n  Type: user | Status: ○ idle | Messages: "), std::string::npos) << listing;
  EXPECT_NE(listing.find("(" + second + ")\n  Type: user | Status: 🔄 busy | Messages: "), std::string::npos)
      << listing;
  EXPECT_NE(result("report", 1).find("\n\nType: user | Status: 🔄 busy | Working dir: "), std::string::npos)
      << result("report", 1);
  // Losing its cached agent did not break off the first session's turn: it still got its result
  // and answered.
  EXPECT_EQ(result("look", 0), "## Response from session " + first + "\n\nasked");
}

// A single turn works through the whole table, one call per request. Result 0 is the listing that
// supplies the parent's id, so case i is found at result i + 1.
TEST_F(OrchestratorProgram, RefusalsReachTheModelAsErrors) {
  // An existing path that is not a folder, so that its refusal differs from the one for a missing
  // path.
  std::ofstream(root() / "note.txt") << "not a folder";
  struct Case {
    std::string tool;
    Json arguments;
    std::string want;
  };
  // The parent's own id comes from the first listing, where it is the newest session.
  std::string own;
  // Each text is compared whole. The case with message 5 also names an unknown session: the
  // complaint about the message shows that the arguments are checked before the session is looked
  // up. "Summarize" is refused while "summarize" works elsewhere, so the mode is matched by case.
  const std::vector<Case> cases = {
      {"list_sessions", Json{{"last_n", 0}}, "No sessions found."},
      {"list_sessions", Json{{"session_type", "Sub_agent"}},
       "Error: Invalid session type 'Sub_agent': Matching variant not found"},
      {"view_session", Json{{"mode", "first_last"}}, "Error: Missing or invalid 'session_id'"},
      {"view_session", Json{{"session_id", "nope"}}, "Error: Session 'nope' not found: Session not found"},
      {"view_session", Json{{"session_id", "<own>"}, {"mode", "Summarize"}},
       "Error: Unknown mode 'Summarize'. Use 'first_last' or 'summarize'."},
      {"start_agent", Json{{"name", "x"}}, "Error: Missing or invalid 'working_dir'"},
      {"start_agent", Json{{"working_dir", "missing"}},
       "Error: Invalid working directory 'missing': No such file or directory"},
      {"start_agent", Json{{"working_dir", "note.txt"}}, "Error: 'note.txt' is not a directory"},
      {"send_message", Json{{"session_id", "nope"}, {"message", 5}}, "Error: Missing or invalid 'message'"},
      {"send_message", Json{{"session_id", "<own>"}, {"message", "hi"}},
       "Error: Cannot send a message to the orchestrator's own session"},
      {"interrupt_agent", Json{{"session_id", "nope"}},
       "Error: Failed to interrupt session 'nope': No active operation for session nope"},
  };
  scripts["refuse"] = [&](const ChatRequest& r) {
    const std::size_t n = r.tool_results.size();
    if (n == 0) return orchestrator_call("list_sessions", Json{{"last_n", 1}});
    // Read when the first result arrives, before any case is sent, so the id is ready for the rows
    // that hold "<own>".
    if (n == 1) own = first_listed_id(r.tool_results[0]);
    // With k cases, n runs from 1 to k while they are sent as cases[n - 1]; the result of the last
    // one makes n = k + 1 and ends the turn.
    if (n > cases.size()) return text_answer("done");
    Json arguments = cases[n - 1].arguments;
    // The table is built before the session exists, so it holds a placeholder that is replaced
    // here in a copy of the arguments. A session_id in the table has to be a string, or reading it
    // this way throws.
    if (arguments.value("session_id", "") == "<own>") arguments["session_id"] = own;
    return orchestrator_call(cases[n - 1].tool, arguments);
  };
  auto ran = tovan({"run", "-t", "refuse"}, env());
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  const auto rows = stored_session_rows(root());
  // Only the parent is stored: none of the refused start_agent calls left a session behind.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(own, rows[0].id);
  EXPECT_EQ(result("refuse", 0).rfind("Showing 1 of 1 session(s):\n\n- **", 0), 0u) << result("refuse", 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(result("refuse", i + 1), cases[i].want) << cases[i].tool << " " << cases[i].arguments.dump();
  }
}

TEST_F(OrchestratorProgram, ADelegatedTaskIsNotOfferedTheStartTool) {
  std::vector<ChatRequest> subagent;
  // Takes the place of the handler from SetUp, because the delegated task is told apart by its
  // system prompt and not by its newest user text.
  server.handle([&](const loopback::RecordedRequest& r) {
    if (r.target.find("/models") != std::string::npos) {
      return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
    }
    ChatRequest request = read_chat_request(r.body);
    std::lock_guard lock(mutex);
    if (request.system.find("You are a specialized subagent") != std::string::npos) {
      subagent.push_back(request);
      // Calls the tool although it was not offered, to show that leaving it out of the list is not
      // the only barrier.
      if (request.tool_results.empty()) return orchestrator_call("start_agent", Json{{"working_dir", "."}});
      // Puts the refusal into the delegated task's answer, which carries it up to the parent,
      // where it is checked as the result of the delegate call.
      return text_answer("refused: " + request.tool_results[0]);
    }
    seen[request.user].push_back(request);
    if (request.tool_results.empty()) {
      // Built by hand because orchestrator_call() would put the orchestrator's prefix before the
      // name.
      Json call{{"index", 0}, {"id", "call_d"}, {"type", "function"},
                {"function", {{"name", "delegate"}, {"arguments", Json{{"instructions", "start one"}}.dump()}}}};
      return loopback::Reply::sse_data({chunk(Json{{"role", "assistant"}, {"tool_calls", Json::array({call})}}, nullptr),
                                        chunk(Json::object(), "tool_calls"), "[DONE]"});
    }
    return text_answer("done");
  });
  auto ran = tovan({"run", "-t", "delegate it"}, env());
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  ASSERT_EQ(subagent.size(), 2u);
  // The listing tool is still there, so the start tool alone is held back and not the extension as
  // a whole.
  EXPECT_TRUE(subagent[0].offers("orchestrator__list_sessions"));
  EXPECT_FALSE(subagent[0].offers("orchestrator__start_agent"));
  // Called anyway, the tool is refused before it reaches the orchestrator.
  const std::string refusal =
      "The tool call returned the following error:\n-32600: Tool 'orchestrator__start_agent' was not advertised for "
      "this model turn";
  // The second request carries the refused call's result, so the delegated task went on after the
  // refusal and could answer.
  EXPECT_EQ(subagent[1].tool_results.at(0), refusal);
  EXPECT_EQ(result("delegate it", 0), "refused: " + refusal);
  for (const auto& row : stored_session_rows(root())) EXPECT_NE(row.name, "Orchestrated Agent");
}

}  // namespace
}  // namespace tovan::cli::testing

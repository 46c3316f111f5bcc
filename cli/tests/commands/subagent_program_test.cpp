// Delegating to a subagent through the built program against a loopback model: the
// subagent runs a developer tool on its own session, linked to the parent's, and its
// answer comes back to the parent as the tool result, in the foreground and as a
// background task collected with load.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "program_fixture.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/session/session_record.hpp"
#include "tovan/session/session_storage.hpp"
#include "tovan/sqlite/connection.hpp"
#include "../chat_replies.hpp"

namespace tovan::cli::testing {
namespace {

using Json = nlohmann::json;

// What one chat request carries: its system prompt and its tool results in order.
struct Request {
  // The texts of all system messages in the request, joined without a separator.
  std::string system;
  std::vector<std::string> tool_results;
  std::vector<std::string> tools;
  bool offers(const std::string& name) const { return std::find(tools.begin(), tools.end(), name) != tools.end(); }
  // Parent and subagent talk to the same server, and this phrase in the system prompt is what
  // tells their requests apart.
  bool subagent() const { return system.find("You are a specialized subagent") != std::string::npos; }
};

// Results keep the order of the messages. A chat request repeats the conversation so far, so the
// number of tool results tells how many calls have been answered, and the scripts below use that
// number to choose their next reply.
Request read_request(const std::string& body) {
  Request r;
  auto parsed = Json::parse(body, nullptr, false);
  for (const auto& m : parsed.value("messages", Json::array())) {
    const std::string role = m.value("role", "");
    if (role == "system") r.system += text_of(m.value("content", Json()));
    if (role == "tool") r.tool_results.push_back(text_of(m.value("content", Json())));
  }
  for (const auto& t : parsed.value("tools", Json::array())) r.tools.push_back(t["function"].value("name", ""));
  return r;
}

// The stored sessions as "id|type|parent".
std::vector<std::string> stored_sessions(const std::filesystem::path& root) {
  // A failure at some step returns the rows gathered so far, so a store that cannot be opened
  // gives an empty list and not an error.
  std::vector<std::string> rows;
  auto storage = session::SessionStorage::create(root / "data");
  if (!storage) return rows;
  auto pool = (*storage)->pool();
  if (!pool) return rows;
  auto c = (*pool)->acquire();
  if (!c) return rows;
  // In SQL, joining with NULL gives NULL, so without COALESCE a session that has no parent would
  // lose its whole row. With it the row just ends in a bare '|'.
  auto statement = (*c)->prepare_uncached(
      "SELECT id || '|' || session_type || '|' || COALESCE(parent_session_id, '') FROM sessions ORDER BY id");
  if (!statement) return rows;
  while (true) {
    // A failed step and the end of the rows both end the loop.
    auto has = statement->step();
    if (!has || !*has) break;
    rows.push_back(statement->row().get<std::string>(0).value_or(""));
  }
  return rows;
}

// One loopback server plays the model for both the parent and the subagent. A test sets the
// parent's script with serve, runs the program to its end, and then reads the two request lists;
// the subagent's script is the same in every test.
class SubagentProgram : public ProgramTest {
protected:
  // The subagent runs `echo sub-ran` with the developer's shell and answers with what it saw.
  void serve(std::function<loopback::Reply(const Request&)> parent) {
    server.handle([this, parent = std::move(parent)](const loopback::RecordedRequest& r) {
      // The model list is answered before anything is recorded, so the request counts in the tests
      // cover chat requests alone.
      if (r.target.find("/models") != std::string::npos) {
        return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
      }
      Request request = read_request(r.body);
      // A background subagent and its parent may ask at the same time, so the lock covers both
      // lists and the call of the parent's script.
      std::lock_guard lock(mutex);
      if (request.subagent()) {
        subagent_requests.push_back(request);
        // The subagent's script has two steps: a request without results gets the shell call, and
        // the next one gets the final answer. One delegation therefore makes two subagent
        // requests.
        if (request.tool_results.empty()) return tool_call("shell", Json{{"command", "echo sub-ran"}}, "sub_1");
        // The answer depends on the real shell output, so a parent that receives "three files
        // counted" also shows that the command ran and its output reached the subagent.
        const bool saw = request.tool_results[0].find("sub-ran") != std::string::npos;
        return text_answer(saw ? "three files counted" : "the shell gave nothing");
      }
      parent_requests.push_back(request);
      return parent(request);
    });
  }
  std::map<std::string, std::string> env() {
    // Colour is turned off so that the tests can search the output for plain text.
    return openai_env(server.url(), {{"NO_COLOR", "1"}});
  }
  // The one subagent session, linked to the one parent session.
  std::string linked_subagent() {
    auto rows = stored_sessions(root());
    EXPECT_EQ(rows.size(), 2u) << ::testing::PrintToString(rows);
    std::string parent;
    std::string sub;
    // The rows are sorted by id, which does not say which one is the parent, so they are told
    // apart by their type.
    for (const auto& row : rows) {
      if (row.find("|sub_agent|") != std::string::npos) {
        sub = row;
      } else {
        parent = row.substr(0, row.find('|'));
      }
    }
    EXPECT_FALSE(parent.empty());
    // For the rows "p|user|" and "s|sub_agent|p", the parent is "p" and the rest of the subagent's
    // row from its first '|' is "|sub_agent|p", which must match the text built here. The id
    // returned is then "s".
    EXPECT_EQ(sub.substr(sub.find('|')), "|sub_agent|" + parent) << sub;
    return sub.substr(0, sub.find('|'));
  }

  loopback::Server server;
  std::mutex mutex;
  std::vector<Request> parent_requests;
  std::vector<Request> subagent_requests;
};

// The parent delegates once and then finishes. The delegate call returns only after the subagent's
// two requests, so its result already holds the answer.
TEST_F(SubagentProgram, AForegroundDelegationAnswersThroughItsOwnSession) {
  serve([](const Request& r) {
    if (r.tool_results.empty()) return tool_call("delegate", Json{{"instructions", "count the files"}}, "call_1");
    return text_answer("done");
  });
  auto ran = tovan({"run", "-t", "count the files with a helper"}, env());
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;

  // Each side asks twice: once to be given a tool call, and once to hand back its result.
  ASSERT_EQ(parent_requests.size(), 2u);
  ASSERT_EQ(subagent_requests.size(), 2u);
  // The subagent's prompt tells it its task; its shell really ran.
  EXPECT_NE(subagent_requests[0].system.find("The maximum number of turns to respond is 25."), std::string::npos);
  // A subagent may load but neither delegate further nor manage extensions.
  EXPECT_TRUE(parent_requests[0].offers("delegate"));
  EXPECT_TRUE(parent_requests[0].offers("extensionmanager__manage_extensions"));
  EXPECT_TRUE(subagent_requests[0].offers("load"));
  EXPECT_TRUE(subagent_requests[0].offers("shell"));
  EXPECT_FALSE(subagent_requests[0].offers("delegate"));
  EXPECT_FALSE(subagent_requests[0].offers("extensionmanager__manage_extensions"));
  ASSERT_EQ(subagent_requests[1].tool_results.size(), 1u);
  EXPECT_NE(subagent_requests[1].tool_results[0].find("sub-ran"), std::string::npos);
  ASSERT_EQ(parent_requests[1].tool_results.size(), 1u);
  // The comparison is exact: a foreground result is the subagent's bare answer, with no heading or
  // status around it.
  EXPECT_EQ(parent_requests[1].tool_results[0], "three files counted");

  // The short id is what follows the first '_', so "a_7" is shown as "7". For an id without '_',
  // npos + 1 wraps to 0 and the whole id is used.
  const std::string sub = linked_subagent();
  // The subagent's tool call is shown in the parent's output under its short id.
  EXPECT_NE(ran.stdout_text.find("[subagent:" + sub.substr(sub.find('_') + 1) + "] shell"), std::string::npos)
      << ran.stdout_text;
}

// The parent makes three requests: the first starts the task, the second receives the start
// message and asks for the result with load, and the third receives the report.
TEST_F(SubagentProgram, ABackgroundDelegationIsCollectedWithLoad) {
  serve([](const Request& r) {
    if (r.tool_results.empty()) {
      return tool_call("delegate", Json{{"instructions", "count the files"}, {"async", true}}, "call_1");
    }
    if (r.tool_results.size() == 1) {
      // "Task {id} started in background: ..."
      const std::string& started = r.tool_results[0];
      // The id starts after the five characters of "Task " and ends at the next space. In "Task
      // ab_1 started" that space is at 9, so 9 - 5 = 4 characters are taken, "ab_1".
      const std::string id = started.substr(5, started.find(' ', 5) - 5);
      return tool_call("load", Json{{"source", id}}, "call_2");
    }
    return text_answer("done");
  });
  auto ran = tovan({"run", "-t", "count the files in the background"}, env());
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;

  const std::string sub = linked_subagent();
  ASSERT_EQ(parent_requests.size(), 3u);
  // The id in the message is compared with the one read from the store, so a background task must
  // go by the id of its subagent's session.
  EXPECT_EQ(parent_requests[1].tool_results[0],
            "Task " + sub + " started in background: \"count the files\"\nContinue with other work. When you need the "
            "result, use load(source: \"" + sub + "\").");
  // Results accumulate over the conversation: index 0 is still the start message, and index 1 is
  // what load returned.
  const std::string& report = parent_requests[2].tool_results[1];
  // The prefix stops before the duration, which differs from run to run. The text after it is
  // checked separately below.
  EXPECT_EQ(report.rfind("# Background Task Result: " + sub + "\n\n**Task:** count the files\n**Status:** \u2713 Completed\n**Duration:** ", 0), 0u)
      << report;
  // The two turns are the two requests of the subagent's script: the shell call and the answer.
  EXPECT_NE(report.find(" (2 turns)\n\n## Output\n\nthree files counted"), std::string::npos) << report;
  ASSERT_EQ(subagent_requests.size(), 2u);
  EXPECT_NE(subagent_requests[1].tool_results[0].find("sub-ran"), std::string::npos);
}

// A refusal is an ordinary tool result to the parent, so the run goes on to a second request and
// still exits with 0. Each case is a full run of the program in the same root.
TEST_F(SubagentProgram, RefusedDelegationsReachTheModelAsErrors) {
  struct Case {
    Json arguments;
    std::string want;
  };
  std::vector<Case> cases = {
      {Json::object(), "Error: Must provide 'instructions' or 'source' (or both)"},
      {Json{{"instructions", "x"}, {"parameters", Json::object()}}, "Error: 'parameters' can only be used with 'source'"},
      {Json{{"instructions", "x"}, {"max_turns", 0}}, "Error: 'max_turns' must be at least 1"},
      {Json{{"source", "nowhere"}}, "Error: Source 'nowhere' not found"},
      {Json{{"instructions", "x"}, {"working_dir", "/"}},
       "Error: Failed to build task config: working_dir '/' is outside the parent session directory"},
  };
  // This is the one case that asks for a background task. The limit of 0 set in the loop holds for
  // every case, yet the others must still report their own errors.
  cases.push_back({Json{{"instructions", "x"}, {"async", true}},
                   "Error: Maximum 0 background tasks already running. Wait for completion or use sync mode."});
  for (const auto& c : cases) {
    // Cleared so that the count of two below covers this run alone. The subagent's list is left to
    // grow, so the check after the loop speaks for all cases.
    parent_requests.clear();
    // The script holds a reference to the case, which stays valid because the program has ended
    // before the loop moves on.
    serve([&c](const Request& r) {
      if (r.tool_results.empty()) return tool_call("delegate", c.arguments, "call_1");
      return text_answer("done");
    });
    auto environment = env();
    environment["TOVAN_MAX_BACKGROUND_TASKS"] = "0";
    auto ran = tovan({"run", "-t", "try it"}, environment);
    ASSERT_EQ(ran.status.code, 0) << ran.stderr_text;
    ASSERT_EQ(parent_requests.size(), 2u) << c.arguments.dump();
    EXPECT_EQ(parent_requests[1].tool_results.at(0), c.want) << c.arguments.dump();
  }
  EXPECT_TRUE(subagent_requests.empty());
  // No subagent session was left behind by any refusal.
  for (const auto& row : stored_sessions(root())) EXPECT_EQ(row.find("|sub_agent|"), std::string::npos) << row;
}

// An agent file of the project is named in the instructions, listed and loaded by load,
// and run by delegate with its body as the subagent's instructions.
TEST_F(SubagentProgram, AProjectAgentIsListedLoadedAndDelegated) {
  std::filesystem::create_directories(root() / ".tovan" / "agents");
  // The file is named review but declares the name reviewer. The difference lets the test show
  // that the declared name is the one that counts.
  std::ofstream(root() / ".tovan" / "agents" / "review.md")
      << "---\nname: reviewer\ndescription: Reviews changes\n---\nLook for bugs.\n";
  // In order, the script lists the sources, loads by the file's name, loads by the declared name,
  // and delegates.
  serve([](const Request& r) {
    if (r.tool_results.empty()) return tool_call("load", Json::object(), "call_1");
    if (r.tool_results.size() == 1) return tool_call("load", Json{{"source", "review"}}, "call_2");
    if (r.tool_results.size() == 2) return tool_call("load", Json{{"source", "reviewer"}}, "call_3");
    if (r.tool_results.size() == 3) return tool_call("delegate", Json{{"source", "reviewer"}}, "call_4");
    return text_answer("done");
  });
  auto ran = tovan({"run", "-t", "review it"}, env());
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  // Four tool calls and the final answer make five requests.
  ASSERT_EQ(parent_requests.size(), 5u);
  EXPECT_NE(parent_requests[0].system.find("The following named subagents are available in this session"),
            std::string::npos);
  // The prompt puts a long dash between name and description, while the listing from load further
  // down uses a hyphen, so the two texts cannot share one expected string.
  EXPECT_NE(parent_requests[0].system.find("\nAgents:\n\u2022 reviewer \u2014 Reviews changes\n\nWhen to call a "
                                           "subagent (one of [reviewer]):"),
            std::string::npos)
      << parent_requests[0].system;
  // The last request carries the whole conversation, so all four results can be read from it.
  const auto& results = parent_requests[4].tool_results;
  EXPECT_EQ(results[0],
            "Available sources for load/delegate:\n\nAgents:\n\u2022 reviewer - Reviews changes\n\nUse "
            "load(source: \"name\") to load into context.\nUse delegate(source: \"name\") to run as subagent.");
  // The file's name is refused as a source, but it is close enough to the declared name to bring
  // up the suggestion.
  EXPECT_EQ(results[1], "Error: Source 'review' not found. Did you mean: reviewer?");
  EXPECT_EQ(results[2],
            "# Loaded: reviewer (agent)\n\n## reviewer (agent)\n\nReviews changes\n\n### Content\n\nLook for "
            "bugs.\n\n---\nThis knowledge is now available in your context.");
  EXPECT_EQ(results[3], "three files counted");
  ASSERT_EQ(subagent_requests.size(), 2u);
  // The delegate call passed a source and no instructions, so the agent file's body alone fills
  // this section.
  EXPECT_NE(subagent_requests[0].system.find("# Task Instructions\nLook for bugs."), std::string::npos)
      << subagent_requests[0].system;
}

// A session brought from elsewhere names its sub-recipes instead of placing them: the
// summon tools find each one by name in the recipe folders (the user's library here), and
// say where they looked when they cannot.
TEST_F(SubagentProgram, AnImportedSessionsSubRecipesAreFoundByName) {
  const auto library = root() / "config" / "recipes";
  std::filesystem::create_directories(library);
  // The parameter is optional and has a default, so delegating without parameters must work and
  // fill in "staging".
  std::ofstream(library / "deploy.yaml")
      << "version: 1.0.0\ntitle: Deploy\ndescription: ships the build\ninstructions: Ship build {{ target }}.\n"
         "prompt: Deploy now.\nparameters:\n  - key: target\n    input_type: string\n    requirement: optional\n"
         "    default: staging\n    description: where\n";
  session_record::Session record;
  record.id = "x";
  record.working_dir = root().string();
  record.name = "Moved";
  record.conversation = std::vector<conversation::Message>{conversation::Message::user().with_text("hello")};
  // The three entries cover a recipe that exists in the library, one that does not, and a path
  // whose ending .yml is not accepted even though deploy.yaml is there.
  Json subs = Json::array();
  for (const auto& [name, path] : std::vector<std::pair<std::string, std::string>>{
           {"deploy", "deploy"}, {"missing", "missing"}, {"odd", "deploy.yml"}}) {
    subs.push_back({{"name", name}, {"path", path}, {"sequential_when_repeated", false}});
  }
  record.recipe = session_record::Recipe{{"version", "1.0.0"},    {"title", "Main"},       {"description", "the main recipe"},
                                  {"instructions", "Go."}, {"sub_recipes", subs}};
  auto exported = session::session_to_pretty_json(record);
  ASSERT_TRUE(exported);
  std::ofstream(root() / "moved.json") << *exported;
  const std::string id = imported_session_id(root() / "moved.json");
  ASSERT_FALSE(id.empty());

  // The number of results already received is the index of the next call, so results[i] below
  // belongs to calls[i].
  const std::vector<std::pair<std::string, Json>> calls = {{"load", Json::object()},
                                                           {"load", Json{{"source", "deploy"}}},
                                                           {"delegate", Json{{"source", "deploy"}}},
                                                           {"delegate", Json{{"source", "missing"}}},
                                                           {"delegate", Json{{"source", "odd"}}}};
  // The imported conversation holds a single user message and no tool results, so the count starts
  // at 0 in the resumed session.
  serve([&calls](const Request& r) {
    const std::size_t done = r.tool_results.size();
    if (done < calls.size()) return tool_call(calls[done].first, calls[done].second, "call_" + std::to_string(done));
    return text_answer("done");
  });
  auto ran = tovan({"run", "--resume", "--session-id", id, "-t", "ship it"}, env());
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  // Five calls and the closing answer make six requests.
  ASSERT_EQ(parent_requests.size(), calls.size() + 1);
  const auto& results = parent_requests.back().tool_results;
  // A found sub-recipe is described by its own recipe, a lost one by its name.
  EXPECT_NE(results[0].find("\u2022 deploy - ships the build\nParameters:\n  - target (string, optional), default: "
                            "\"staging\": where\n"),
            std::string::npos)
      << results[0];
  EXPECT_NE(results[0].find("\u2022 missing - Subrecipe from missing\n"), std::string::npos) << results[0];
  // Loading shows the recipe as written, with its placeholder unfilled. Delegating, checked below,
  // puts the default in its place.
  EXPECT_NE(results[1].find("### Content\n\nShip build {{ target }}.\n\nParameters:\n"), std::string::npos)
      << results[1];
  EXPECT_EQ(results[2], "three files counted");
  ASSERT_FALSE(subagent_requests.empty());
  EXPECT_NE(subagent_requests[0].system.find("Ship build staging."), std::string::npos) << subagent_requests[0].system;
  // The text ends just before the list of searched folders, which depends on the machine and is
  // taken apart below.
  const std::string retrieve =
      "Error: Failed to load subrecipe 'missing': \u2139\ufe0f  Failed to retrieve missing.yaml or missing.json in ";
  // This must stop the test on a mismatch, because the loop below cuts off the prefix by its
  // length.
  ASSERT_EQ(results[3].rfind(retrieve, 0), 0u) << results[3];
  std::vector<std::string> folders;
  // Splits the list at each ':'. From "/a:/b" it takes "/a", drops three characters, takes "/b",
  // finds no further ':' and stops. A piece without ':' is taken whole, since substr accepts npos
  // as a length.
  for (std::string_view rest = std::string_view(results[3]).substr(retrieve.size());;) {
    folders.emplace_back(rest.substr(0, rest.find(':')));
    if (rest.find(':') == std::string_view::npos) break;
    rest.remove_prefix(rest.find(':') + 1);
  }
  // The library must appear with its symbolic links resolved. The other folders and their order
  // are left open.
  EXPECT_NE(std::find(folders.begin(), folders.end(), std::filesystem::canonical(library).string()), folders.end())
      << results[3];
  EXPECT_EQ(results[4], "Error: Failed to load subrecipe 'odd': Recipe file deploy.yml is not a json or yaml file");
}

}  // namespace
}  // namespace tovan::cli::testing

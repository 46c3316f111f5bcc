// The in-process extensions of a session through the built program against a loopback
// model: the todo kept across a resume, Top Of Mind's text on every turn, and which
// enabled extensions without a client are reported.
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"
#include "../chat_replies.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// All the text a request hands the model, system prompt and messages alike.
std::string request_text(const std::string& body) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  std::string all;
  for (const auto& m : parsed.value("messages", nlohmann::json::array())) {
    if (m.contains("content") && m["content"].is_string()) all += m["content"].get<std::string>() + "\n";
    if (m.contains("content") && m["content"].is_array()) {
      for (const auto& part : m["content"]) all += part.value("text", "") + "\n";
    }
  }
  return all;
}

std::vector<std::string> offered_tool_names(const std::string& body) {
  std::vector<std::string> names;
  for (const auto& t : nlohmann::json::parse(body, nullptr, false).value("tools", nlohmann::json::array())) {
    names.push_back(t["function"].value("name", ""));
  }
  return names;
}

class PlatformExtensionsProgram : public ProgramTest {
protected:
  // The model answers the n-th completion request (from 1) with `script(n)`.
  void script(std::function<loopback::Reply(int)> reply) {
    server.handle([this, reply = std::move(reply)](const loopback::RecordedRequest& r) {
      if (r.target.find("/models") != std::string::npos) {
        return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
      }
      std::lock_guard lock(mutex);
      return reply(++completions);
    });
  }
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    extra.insert({"NO_COLOR", "1"});
    return openai_env(server.url(), std::move(extra));
  }
  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.target.find("/chat/completions") != std::string::npos) out.push_back(r.body);
    }
    return out;
  }
  void ran_ok(const os::ProcessOutput& r) { ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text; }

  loopback::Server server;
  std::mutex mutex;
  int completions = 0;
};

// The todo the model writes is the session's: a resumed run hands it back on its first
// turn, and a write over the limit leaves it as it was.
TEST_F(PlatformExtensionsProgram, TheTodoComesBackAfterAResumeAndATooLargeOneKeepsIt) {
  script([](int n) {
    if (n == 1) return tool_call("todo__todo_write", nlohmann::json{{"content", "- [ ] ship it"}});
    if (n == 3) return tool_call("todo__todo_write", nlohmann::json{{"content", "- [ ] replaced"}});
    return text_answer("done");
  });
  auto first = tovan({"run", "-t", "plan the release"}, env());
  ran_ok(first);
  auto second = tovan({"run", "--resume", "-t", "replace it"}, env({{"TOVAN_TODO_MAX_CHARS", "5"}}));
  ran_ok(second);
  auto third = tovan({"run", "--resume", "-t", "where are we"}, env());
  ran_ok(third);

  auto sent = bodies();
  ASSERT_EQ(sent.size(), 5u);
  auto offered = offered_tool_names(sent[0]);
  EXPECT_NE(std::find(offered.begin(), offered.end(), "todo__todo_write"), offered.end());
  EXPECT_NE(request_text(sent[0]).find("Once given a task, immediately update your todo"), std::string::npos);
  EXPECT_NE(request_text(sent[1]).find("Updated (13 chars)"), std::string::npos) << request_text(sent[1]);
  // The resumed run's first request already carries the stored todo.
  EXPECT_NE(request_text(sent[2]).find("Current tasks and notes:\n- [ ] ship it\n"), std::string::npos)
      << request_text(sent[2]);
  EXPECT_NE(request_text(sent[3]).find("Error: Todo list too large: 14 chars (max: 5)"), std::string::npos)
      << request_text(sent[3]);
  EXPECT_NE(request_text(sent[4]).find("Current tasks and notes:\n- [ ] ship it\n"), std::string::npos);
  EXPECT_EQ(request_text(sent[4]).find("- [ ] replaced\n"), std::string::npos);
}

// Chat recall, enabled in the configuration, finds what an earlier run said; the calling
// session itself is left out.
TEST_F(PlatformExtensionsProgram, ChatRecallFindsAnEarlierRun) {
  script([](int n) {
    if (n == 2) return tool_call("chatrecall__chatrecall", nlohmann::json{{"query", "Kiwi"}});
    return text_answer("done");
  });
  fs::create_directories(root() / "config");
  std::ofstream(root() / "config" / "config.yaml")
      << "extensions:\n  chatrecall:\n    enabled: true\n    type: platform\n    name: chatrecall\n"
         "    description: recall\n    bundled: true\n";
  ran_ok(tovan({"run", "-t", "the kiwi plan is ready"}, env()));
  ran_ok(tovan({"run", "-t", "what about kiwi?"}, env()));

  auto sent = bodies();
  ASSERT_EQ(sent.size(), 3u);
  auto offered = offered_tool_names(sent[1]);
  EXPECT_NE(std::find(offered.begin(), offered.end(), "chatrecall__chatrecall"), offered.end());
  const std::string result = request_text(sent[2]);
  EXPECT_NE(result.find("Found 1 matching message(s) across 1 session(s) for query: 'Kiwi'"), std::string::npos)
      << result;
  EXPECT_NE(result.find("[user]\n      the kiwi plan is ready"), std::string::npos) << result;
}

// Top Of Mind's text and file reach every turn, also of a terminal session.
TEST_F(PlatformExtensionsProgram, TopOfMindTextReachesEachTurn) {
  script([](int) { return text_answer("done"); });
  const fs::path note = root() / "note.txt";
  std::ofstream(note) << "from-the-file";
  auto ran = tovan({"run", "-t", "hi"},
                   env({{"TOVAN_MOIM_MESSAGE_TEXT", "remember-the-milk"}, {"TOVAN_MOIM_MESSAGE_FILE", note.string()}}));
  ran_ok(ran);

  const std::string id = term_session_id();
  ASSERT_FALSE(id.empty());
  auto term = tovan({"term", "run", "go"}, env({{"AGENT_SESSION_ID", id}, {"TOVAN_MOIM_MESSAGE_TEXT", "term-note"}}));
  ran_ok(term);

  auto sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(request_text(sent[0]).find("remember-the-milk\nfrom-the-file"), std::string::npos)
      << request_text(sent[0]);
  EXPECT_NE(request_text(sent[1]).find("term-note"), std::string::npos) << request_text(sent[1]);
}

// The default extensions start without a warning in `run` and terminal sessions; an
// enabled extension this program cannot run is named.
TEST_F(PlatformExtensionsProgram, OnlyExtensionsTheUserCanSeeAreReportedMissing) {
  script([](int) { return text_answer("done"); });
  auto ran = tovan({"run", "-t", "hi"}, env());
  ran_ok(ran);
  EXPECT_EQ(ran.stderr_text.find("Failed to start extension"), std::string::npos) << ran.stderr_text;
  const std::string id = term_session_id();
  auto term = tovan({"term", "run", "go"}, env({{"AGENT_SESSION_ID", id}}));
  ran_ok(term);
  EXPECT_EQ(term.stderr_text.find("Failed to start extension"), std::string::npos) << term.stderr_text;

  fs::create_directories(root() / "config");
  std::ofstream(root() / "config" / "config.yaml")
      << "extensions:\n  code_execution:\n    enabled: true\n    type: platform\n    name: code_execution\n"
         "    description: code\n    bundled: true\n";
  auto code_mode = tovan({"run", "-t", "hi"}, env());
  ran_ok(code_mode);
  EXPECT_EQ(code_mode.stderr_text.find("Failed to start extension"), std::string::npos) << code_mode.stderr_text;

  // Code analysis, the last registry entry to get its client, starts like the others.
  std::ofstream(root() / "config" / "config.yaml")
      << "extensions:\n  analyze:\n    enabled: true\n    type: platform\n    name: analyze\n"
         "    description: code\n    bundled: true\n";
  auto analyze = tovan({"run", "-t", "hi"}, env());
  ran_ok(analyze);
  EXPECT_EQ(analyze.stderr_text.find("Failed to start extension"), std::string::npos) << analyze.stderr_text;
}

// A skill's supporting file loaded by the model through load_skill: the header and the
// text within TOVAN_MAX_TOOL_RESPONSE_SIZE characters, the header counted in.
TEST_F(PlatformExtensionsProgram, ASupportingFileLoadsWithinTheToolResponseSize) {
  const fs::path skill = root() / ".agents" / "skills" / "alpha";
  fs::create_directories(skill);
  std::ofstream(skill / "SKILL.md") << "---\nname: alpha\ndescription: the alpha skill\n---\nUse alpha.\n";
  std::ofstream(skill / "notes.md") << "abcde";
  std::ofstream(skill / "wide.md") << "\u00e9\u00e9\u00e9\u00e9\u00e9";
  std::ofstream(skill / "empty.md");
  std::string wanted;
  // A failure's text longer than the size itself reaches the model as a file, which lives
  // as long as the run: it is read while the run waits for the model's answer.
  const std::string stored = "is stored in the file which you can use other tools to examine or search in: ";
  std::string stored_text;
  server.handle([&](const loopback::RecordedRequest& r) {
    if (r.target.find("/models") != std::string::npos) return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
    std::lock_guard lock(mutex);
    if (++completions % 2 == 1) return tool_call("skills__load_skill", nlohmann::json{{"name", wanted}});
    const std::string sent = request_text(r.body);
    if (auto at = sent.find(stored); at != std::string::npos) {
      std::ifstream in(sent.substr(at + stored.size(), sent.find('\n', at) - at - stored.size()));
      stored_text.assign(std::istreambuf_iterator<char>(in), {});
    }
    return text_answer("done");
  });
  // "alpha/notes.md" is 14 characters: 57 of the size go to the header.
  struct Case {
    std::string name, max;
    std::string result;
  };
  const Case cases[] = {
      {"alpha/notes.md", "62", "# Loaded: alpha/notes.md\n\nabcde\n\n---\nFile loaded into context."},
      {"alpha/wide.md", "61", "# Loaded: alpha/wide.md\n\n\u00e9\u00e9\u00e9\u00e9\u00e9\n\n---\nFile loaded into context."},
      {"alpha/empty.md", "", "# Loaded: alpha/empty.md\n\n\n\n---\nFile loaded into context."},
      {"alpha/notes.md", "not a number", "# Loaded: alpha/notes.md\n\nabcde\n\n---"},
      {"alpha/notes.md", "61", "Failed to read 'alpha/notes.md': supporting file exceeds the maximum size of 4 characters"},
      {"alpha/notes.md", "58",
       "Failed to read 'alpha/notes.md': supporting file exceeds the maximum encoded size of 4 bytes"},
      {"alpha/notes.md", "10",
       "Failed to read 'alpha/notes.md': maximum tool response size of 10 characters is too small to load "
       "'alpha/notes.md'"},
  };
  for (const auto& c : cases) {
    wanted = c.name;
    std::map<std::string, std::string> extra;
    if (!c.max.empty()) extra["TOVAN_MAX_TOOL_RESPONSE_SIZE"] = c.max;
    extra["TMPDIR"] = root().string();
    ran_ok(tovan({"run", "--no-session", "-t", "load it"}, env(extra)));
    std::string sent = request_text(bodies().back());
    if (sent.find(stored) != std::string::npos) {
      std::lock_guard lock(mutex);
      sent = stored_text;
    }
    EXPECT_NE(sent.find(c.result), std::string::npos) << c.name << " " << c.max << "\n" << sent.substr(0, 300);
  }
}

}  // namespace
}  // namespace tovan::cli::testing

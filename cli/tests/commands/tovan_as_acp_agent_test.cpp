// tovan as the outside agent of another tovan: the pi-acp program on the search paths is
// `tovan acp` with a root of its own and a loopback OpenAI server as its model. The outer
// run shows what the inner one answers, the inner one runs the tools, and its approval
// questions come back to the outer run.
#include <signal.h>

#include <fstream>

#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/base/json.hpp"
#include "tovan/loopback/server.hpp"
#include "../test_files.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

class TovanAsAcpAgent : public ProgramTest {
protected:
  TovanAsAcpAgent() {
    fs::create_directories(bin());
    fs::create_directories(inner());
    server_.handle(script_.handler());
  }

  fs::path bin() const { return root() / "agents-bin"; }
  fs::path inner() const { return root() / "inner"; }

  // The inner program: its own root and settings, whatever the outer run has.
  void install(const std::string& inner_mode) {
    const fs::path script = bin() / "pi-acp";
    std::ofstream(script) << "#!/bin/sh\necho $$ >> '" << (root() / "inner-pids").string() << "'\n"
                          << "unset TOVAN_SEARCH_PATHS AGENT_SESSION_ID TOVAN_LOG\n"
                          << "export TOVAN_PATH_ROOT='" << inner().string() << "' TOVAN_PROVIDER=openai TOVAN_MODEL=gpt-4o"
                          << " OPENAI_API_KEY=sk-test OPENAI_HOST='" << server_.url() << "' TOVAN_MODE=" << inner_mode
                          << " TOVAN_DISABLE_SESSION_NAMING=true\n"
                          << "exec '" << tovan::program_under_test::path() << "' acp\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  void script(loopback::Reply reply) { script_.push(std::move(reply)); }

  std::vector<Json> completions() {
    std::vector<Json> out;
    for (const auto& body : completion_bodies(server_)) out.push_back(Json::parse(body));
    return out;
  }

  os::ProcessOutput run(const std::string& prompt, std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> e{{"TOVAN_PROVIDER", "pi-acp"},
                                         {"TOVAN_MODEL", "current"},
                                         {"TOVAN_SEARCH_PATHS", "[\"" + bin().string() + "\"]"},
                                         {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                         {"NO_COLOR", "1"}};
    for (auto& [k, v] : extra) e[k] = v;
    return tovan({"run", "-t", prompt}, e);
  }

  // Every inner program has ended.
  void expect_no_inner_left() {
    std::istringstream pids(read_file(root() / "inner-pids"));
    std::size_t n = 0;
    for (int pid; pids >> pid; ++n) {
      const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      const auto close = stat.rfind(')');
      const bool zombie = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
      EXPECT_TRUE(::kill(pid, 0) != 0 || zombie) << "inner tovan " << pid << " left";
    }
    EXPECT_GT(n, 0u);
  }

  ChatScript script_{text_answer("unscripted"), R"({"data":[{"id":"gpt-4o"},{"id":"gpt-4o-mini"}]})"};
  loopback::Server server_;
};

TEST_F(TovanAsAcpAgent, TheInnerAnswerIsShownAndAConfiguredModelReachesIt) {
  struct Case {
    std::string outer_model;
    std::string inner_model;  // in the loopback request
  };
  const Case cases[] = {{"current", "gpt-4o"}, {"gpt-4o-mini", "gpt-4o-mini"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outer_model);
    install("auto");
    script(text_answer("inner says hi"));
    const auto before = completions().size();
    // Both programs' temporary folder: the inner one ends the way it would by itself, so
    // its clean-up removes what it made there.
    const fs::path tmp = root() / ("tmp-" + c.outer_model);
    fs::create_directories(tmp);
    auto ran = run("hello inside", {{"TOVAN_MODEL", c.outer_model}, {"TMPDIR", tmp.string()}});
    ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    EXPECT_NE(ran.stdout_text.find("inner says hi"), std::string::npos) << ran.stdout_text << ran.stderr_text;
    auto sent = completions();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back()["model"], c.inner_model);
    EXPECT_NE(sent.back()["messages"].dump().find("hello inside"), std::string::npos);
    expect_no_inner_left();
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
  }
}

// The inner program runs the shell call; the outer run shows it as run elsewhere and
// keeps it so in its session.
TEST_F(TovanAsAcpAgent, TheInnerProgramRunsTheToolItsModelAsksFor) {
  install("auto");
  script(shell_call("echo made > made.txt"));
  script(text_answer("all done"));
  const std::string id = term_session_id();
  auto ran = tovan({"term", "run", "make the file"},
                   {{"TOVAN_PROVIDER", "pi-acp"},
                    {"TOVAN_MODEL", "current"},
                    {"TOVAN_SEARCH_PATHS", "[\"" + bin().string() + "\"]"},
                    {"AGENT_SESSION_ID", id},
                    {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                    {"NO_COLOR", "1"}});
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  EXPECT_NE(ran.stdout_text.find("all done"), std::string::npos) << ran.stdout_text;
  // The inner program's working folder is the outer one's.
  EXPECT_EQ(read_file(root() / "made.txt"), "made\n");
  auto exported = tovan({"session", "export", "--session-id", id, "--format", "json"});
  ASSERT_EQ(exported.status.code, 0) << exported.stderr_text;
  EXPECT_NE(exported.stdout_text.find("\"tovan.external_dispatch\": true"), std::string::npos) << exported.stdout_text;
  EXPECT_NE(exported.stdout_text.find("\"tovan.acp.kind\": \"other\""), std::string::npos) << exported.stdout_text;
  expect_no_inner_left();
}

// The inner program in approve mode asks the outer run: in auto mode it allows the call,
// in approve mode a headless run has nobody to ask and refuses it.
TEST_F(TovanAsAcpAgent, AnInnerApprovalQuestionIsAnsweredByTheOuterMode) {
  struct Case {
    std::string outer_mode;
    bool made;
  };
  const Case cases[] = {{"auto", true}, {"approve", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outer_mode);
    fs::remove(root() / "made.txt");
    install("approve");
    script(shell_call("echo made > made.txt"));
    script(text_answer("finished"));
    auto ran = run("make the file", {{"TOVAN_MODE", c.outer_mode}});
    EXPECT_EQ(fs::exists(root() / "made.txt"), c.made) << ran.stdout_text << ran.stderr_text;
    EXPECT_EQ(ran.stderr_text.find("Tool approval required in non-interactive mode") != std::string::npos, !c.made)
        << ran.stdout_text << ran.stderr_text;
    expect_no_inner_left();
    script_.clear();
  }
}

}  // namespace
}  // namespace tovan::cli::testing

// What a run leaves in the temporary folder, through the built program: a run whose model
// used the developer extension leaves nothing there, however it ends.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// The model calls the shell, then, on the turn's next request, the case decides: an
// answer, a refusal, or a signal to the run while the request waits.
TEST_F(ProgramTest, ARunThroughTheDeveloperExtensionLeavesNothingInTheTemporaryFolder) {
  enum class End { answered, failed, terminated, interrupted };
  struct Case {
    const char* name;
    End end;
  };
  const Case cases[] = {
      {"answered", End::answered},
      {"failed model", End::failed},
      {"SIGTERM mid-turn", End::terminated},
      {"SIGINT mid-turn", End::interrupted},
  };
  const fs::path pid_file = root() / "run.pid";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path tmp = root() / (std::string("tmp-") + std::to_string(static_cast<int>(c.end)));
    fs::create_directories(tmp);
    std::mutex lock;
    std::vector<std::string> during;
    loopback::Server server;
    server.handle(chat_handler([&](const loopback::RecordedRequest&, int earlier) {
      if (earlier == 0) return shell_call("echo ran");
      {
        std::lock_guard guard(lock);
        during = names_in(tmp);
      }
      if (c.end == End::answered) return text_answer("done");
      if (c.end == End::failed) return loopback::Reply::json(401, R"({"error":{"message":"Incorrect API key"}})");
      pid_t pid = 0;
      std::ifstream(pid_file) >> pid;
      if (pid > 0) ::kill(pid, c.end == End::terminated ? SIGTERM : SIGINT);
      return loopback::Reply::hang();
    }));
    auto env = openai_env(server.url(), {{"TMPDIR", tmp.string()},
                                         {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"},
                                         {"TOVAN_MODE", "auto"},
                                         {"NO_COLOR", "1"}});
    auto r = tovan_after("echo $$ > '" + pid_file.string() + "'", {"run", "-t", "run it"}, env);
    switch (c.end) {
      case End::answered: EXPECT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text; break;
      case End::failed:
      case End::interrupted: EXPECT_EQ(r.status.code, 1) << r.stdout_text << r.stderr_text; break;
      case End::terminated: EXPECT_EQ(r.status.signal, SIGTERM) << r.status.describe() << r.stderr_text; break;
    }
    // The extension's folder was there while the turn ran, in the folder the run was given.
    {
      std::lock_guard guard(lock);
      ASSERT_EQ(during.size(), 1u) << r.stderr_text;
      EXPECT_TRUE(during[0].starts_with(".tmp")) << during[0];
    }
    EXPECT_EQ(names_in(tmp), std::vector<std::string>{}) << r.stderr_text;
  }
}

}  // namespace
}  // namespace tovan::cli::testing

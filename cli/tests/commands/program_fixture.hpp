#pragma once
// Runs the real program with every folder (HOME too) under a temporary root, from a
// cleared environment, and fails the test when a run crashes or a sanitizer reports.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tovan/os/child_process.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {

// Whether the tests (and so, unless TOVAN_PROGRAM_UNDER_TEST names the shipped one, the
// program they start) are built with the address sanitizer: such a program maps far more
// memory and runs some times slower.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// The settings of a turn against the loopback `openai` model at `url`, with `extra` added
// over them (an entry of `extra` replaces the same one here).
inline std::map<std::string, std::string> openai_env(const std::string& url,
                                                     std::map<std::string, std::string> extra = {}) {
  extra.insert({{"TOVAN_PROVIDER", "openai"},
                {"TOVAN_MODEL", "gpt-4o"},
                {"OPENAI_API_KEY", "sk-test"},
                {"OPENAI_HOST", url},
                {"TOVAN_DISABLE_SESSION_NAMING", "true"}});
  return extra;
}

// A fresh root and the program run under it.
class ProgramRoot {
public:
  ProgramRoot() : root_(*os::TempFolder::create()) {}

  os::ProcessOutput tovan(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                          std::string_view input = {}) {
    return tovan_after({}, std::move(args), std::move(env), input);
  }
  // The same with a shell line run first in the process that becomes the program, such
  // as limits or traps it inherits ("ulimit -f 64").
  os::ProcessOutput tovan_after(const std::string& shell, std::vector<std::string> args,
                                std::map<std::string, std::string> env = {}, std::string_view input = {}) {
    return spawn_program(root_.path(), shell, std::move(args), std::move(env), input);
  }
  // The same in `folder` rather than the root.
  os::ProcessOutput tovan_in(const std::filesystem::path& folder, std::vector<std::string> args,
                             std::map<std::string, std::string> env = {}, std::string_view input = {}) {
    return spawn_program(folder, {}, std::move(args), std::move(env), input);
  }
  const std::filesystem::path& root() const { return root_.path(); }

  // The session id `tovan term init bash` exports for a new terminal ("" when it gives none).
  std::string term_session_id(std::map<std::string, std::string> env = {}) {
    auto init = tovan({"term", "init", "bash"}, std::move(env));
    EXPECT_EQ(init.status.code, 0) << init.stderr_text;
    const std::string key = "export AGENT_SESSION_ID=\"";
    const auto start = init.stdout_text.find(key);
    EXPECT_NE(start, std::string::npos) << init.stdout_text;
    if (start == std::string::npos) return {};
    const auto id = start + key.size();
    return init.stdout_text.substr(id, init.stdout_text.find('"', id) - id);
  }

  // The id `tovan session import` gives the session it imports from `file` ("" when it
  // gives none).
  std::string imported_session_id(const std::filesystem::path& file) {
    auto imported = tovan({"session", "import", file.string()});
    EXPECT_EQ(imported.status.code, 0) << imported.stderr_text;
    const std::string key = "Session imported:\n";
    const auto start = imported.stdout_text.find(key);
    if (start == std::string::npos) return {};
    const auto id = start + key.size();
    return imported.stdout_text.substr(id, imported.stdout_text.find(' ', id) - id);
  }

  // Everything the program logged under the root: the ".log" files of its log folder.
  std::string log_text() const {
    std::string all;
    const std::filesystem::path logs = root() / "state" / "logs";
    if (!std::filesystem::exists(logs)) return all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logs)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".log") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    return all;
  }

private:
  os::ProcessOutput spawn_program(const std::filesystem::path& folder, const std::string& shell,
                                  std::vector<std::string> args, std::map<std::string, std::string> env,
                                  std::string_view input) {
    os::SpawnOptions options;
    if (!shell.empty()) options.argv = {"/bin/sh", "-c", shell + "; exec \"$0\" \"$@\""};
    options.argv.push_back(tovan::program_under_test::path());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.working_folder = folder;
    options.set = std::move(env);
    options.set["TOVAN_PATH_ROOT"] = root_.path().string();
    program_under_test::clean_environment(options, root_.path());
    auto out = os::run_process(options, input);
    EXPECT_TRUE(out.has_value());
    if (!out) return os::ProcessOutput{};
    program_under_test::expect_no_crash(out->status, out->stderr_text);
    return *out;
  }

  os::TempFolder root_;
};

// Each test with a root of its own.
class ProgramTest : public ::testing::Test, public ProgramRoot {};

}  // namespace tovan::cli::testing

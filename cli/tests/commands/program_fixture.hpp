#pragma once
// Runs the real program with every folder under a temporary root and nothing of the
// caller's provider settings.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tovan/os/child_process.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::cli::testing {

class ProgramTest : public ::testing::Test {
protected:
  ProgramTest() : root_(*os::TempFolder::create()) {}

  os::ProcessOutput tovan(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                          std::string_view input = {}) {
    return tovan_after({}, std::move(args), std::move(env), input);
  }
  // The same with a shell line run first in the process that becomes the program, such
  // as limits or traps it inherits ("ulimit -f 64").
  os::ProcessOutput tovan_after(const std::string& shell, std::vector<std::string> args,
                                std::map<std::string, std::string> env = {}, std::string_view input = {}) {
    os::SpawnOptions options;
    if (!shell.empty()) options.argv = {"/bin/sh", "-c", shell + "; exec \"$0\" \"$@\""};
    options.argv.push_back(TOVAN_EXE);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.working_folder = root_.path();
    options.set = std::move(env);
    options.set["TOVAN_PATH_ROOT"] = root_.path().string();
    options.remove = {"TOVAN_LOG", "TOVAN_PROVIDER", "TOVAN_MODEL", "OPENAI_API_KEY", "NO_COLOR", "AGENT_SESSION_ID",
                      "TOVAN_CONTEXT_LIMIT", "TOVAN_MODE"};
    for (const auto& [k, v] : options.set) std::erase(options.remove, k);
    auto out = os::run_process(options, input);
    EXPECT_TRUE(out.has_value());
    return out ? *out : os::ProcessOutput{};
  }
  const std::filesystem::path& root() const { return root_.path(); }

private:
  os::TempFolder root_;
};

}  // namespace tovan::cli::testing

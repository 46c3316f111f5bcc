#pragma once
// The path of the program a test starts: TOVAN_PROGRAM_UNDER_TEST when set (the optimised
// build people run), else the `tovan` of the test's own build tree. Also the environment
// it starts from and the check of how a run of it ended.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tovan/os/child_process.hpp"

extern char** environ;

namespace tovan::program_under_test {

inline const std::string& path() {
  static const std::string chosen = [] {
    const char* set = std::getenv("TOVAN_PROGRAM_UNDER_TEST");
    return std::string(set != nullptr && *set != '\0' ? set : TOVAN_BUILT_PROGRAM);
  }();
  return chosen;
}

// Whether the caller's variable `name` reaches the program: what it needs to run and be
// checked, never a setting of its own or a folder of the user who runs the tests.
inline bool passed_on(std::string_view name) {
  static constexpr std::string_view kept[] = {"PATH",          "LANG",          "TERM",
                                              "TMPDIR",        "ASAN_OPTIONS",  "UBSAN_OPTIONS",
                                              "LSAN_OPTIONS",  "GCP_METADATA_HOST", "TOVAN_TEST_SOURCE_DIR",
                                              "LLVM_PROFILE_FILE"};
  if (name.starts_with("LC_")) return true;
  for (auto k : kept) {
    if (name == k) return true;
  }
  return false;
}

// The variables a program test starts from: the allowed ones of the caller's, and HOME
// at `home` (so no real user folder is read).
inline std::map<std::string, std::string> clean_variables(const std::filesystem::path& home) {
  std::map<std::string, std::string> vars{{"HOME", home.string()}};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || !passed_on(text.substr(0, equals))) continue;
    vars.try_emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return vars;
}

// Starts `options` from a cleared environment: `clean_variables(home)` under what the
// test set.
inline void clean_environment(os::SpawnOptions& options, const std::filesystem::path& home) {
  options.clear_environment = true;
  options.remove.clear();
  options.set.merge(clean_variables(home));
}

// The mark of a sanitizer's report in `stderr_text`, or "" when it holds none.
inline std::string_view sanitizer_report(std::string_view stderr_text) {
  static constexpr std::string_view marks[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                                               "SUMMARY: UndefinedBehaviorSanitizer"};
  for (auto mark : marks) {
    if (stderr_text.find(mark) != std::string_view::npos) return mark;
  }
  return {};
}

// Whether `signal` is a crash rather than an end someone asked for (SIGINT, SIGTERM).
inline bool crash_signal(int signal) {
  return signal == SIGSEGV || signal == SIGABRT || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
}

// How a run ended, from a shell's status (128 + the signal for a program a signal ended).
inline os::ExitStatus from_shell_status(int status) {
  if (status > 128) return {.code = std::nullopt, .signal = status - 128};
  return {.code = status, .signal = std::nullopt};
}

// Fails the current test when the run crashed or a sanitizer reported on its standard
// error, with that text.
inline void expect_no_crash(const os::ExitStatus& status, std::string_view stderr_text) {
  if (status.signal && crash_signal(*status.signal)) {
    ADD_FAILURE() << "the program crashed (" << status.describe() << "); its standard error:\n" << stderr_text;
  } else if (auto mark = sanitizer_report(stderr_text); !mark.empty()) {
    ADD_FAILURE() << "the program's standard error holds a sanitizer report (" << mark << "):\n" << stderr_text;
  }
}

}  // namespace tovan::program_under_test

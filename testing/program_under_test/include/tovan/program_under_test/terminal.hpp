#pragma once
// The program at a real terminal (tmux) as a program test starts it: from a cleared
// environment, and failing the test when, at the terminal's close, the program had
// crashed or a sanitizer's report shows. For targets that link the tmux helper.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tovan/program_under_test/program_under_test.hpp"
#include "tovan/tmux/terminal.hpp"

namespace tovan::program_under_test {

inline void expect_no_crash_at_close(tmux::Terminal& term) {
  term.check_at_close([](tmux::Terminal& t) {
    const auto status = t.exit_status();
    expect_no_crash(status ? from_shell_status(*status) : os::ExitStatus{}, t.scrollback());
  });
}

// `env` over `clean_variables(home)`, for a terminal started with a cleared environment.
inline std::map<std::string, std::string> terminal_env(std::map<std::string, std::string> env,
                                                       const std::filesystem::path& home) {
  env.merge(clean_variables(home));
  return env;
}

// `argv` in `folder` at a fresh terminal whose socket lives in `socket_folder`, with
// `env` over `clean_variables(home)`.
inline std::unique_ptr<tmux::Terminal> start_terminal(const std::filesystem::path& socket_folder,
                                                      std::vector<std::string> argv,
                                                      std::map<std::string, std::string> env,
                                                      const std::filesystem::path& folder,
                                                      const std::filesystem::path& home) {
  auto term = std::make_unique<tmux::Terminal>(socket_folder, std::move(argv), terminal_env(std::move(env), home),
                                               std::vector<std::string>{}, folder, /*clear_environment=*/true);
  expect_no_crash_at_close(*term);
  return term;
}

}  // namespace tovan::program_under_test

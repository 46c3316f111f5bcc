#pragma once
// The interactive session of the built program at a real terminal (tmux), against a
// loopback server that speaks the OpenAI wire format: completions take the scripted
// replies in order, anything else gets a one-model listing.

#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "../commands/chat_script.hpp"
#include "../commands/program_fixture.hpp"
#include "../commands/tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/tmux/terminal.hpp"
#include "tovan/program_under_test/terminal.hpp"

namespace tovan::cli::testing {

using tmux::Terminal;

// An answer whose last chunk reports the tokens the call used.
inline loopback::Reply answer_with_usage(const std::string& text, int input, int output) {
  return loopback::Reply::sse_data(
      {text_reply(text), kStop,
       R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[],"usage":{"prompt_tokens":)" +
           std::to_string(input) + R"(,"completion_tokens":)" + std::to_string(output) + R"(,"total_tokens":)" +
           std::to_string(input + output) + "}}",
       "[DONE]"});
}

class InteractiveSession : public ProgramTest {
protected:
  InteractiveSession() {
    write_config("");
    server_.handle(script_.handler());
  }

  // The configuration: OpenAI's gpt-4o with the developer tools, then `more`.
  void write_config(const std::string& more) {
    std::filesystem::create_directories(root() / "config");
    std::ofstream(root() / "config" / "config.yaml")
        << "TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\n"
           "extensions:\n  developer: {enabled: true, type: builtin, name: developer, timeout: 300}\n"
        << more;
  }

  void script(loopback::Reply reply) { script_.push(std::move(reply)); }

  // The body of the n-th completion request.
  std::string completion_body(std::size_t n) {
    auto bodies = completion_bodies(server_);
    return n < bodies.size() ? bodies[n] : std::string();
  }

  std::size_t completions() { return completion_bodies(server_).size(); }

  // Waits until the n-th completion request has arrived.
  bool wait_for_completions(std::size_t n) {
    for (int i = 0; i < 400 && completions() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return completions() >= n;
  }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    auto e = openai_env(server_.url(),
                        {{"TOVAN_PATH_ROOT", root().string()}, {"NO_COLOR", "1"}, {"HOME", root().string()}});
    // The provider and model come from the configuration, which tests change.
    e.erase("TOVAN_PROVIDER");
    e.erase("TOVAN_MODEL");
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  // `tovan` with the arguments in a fresh terminal, in the root folder.
  std::unique_ptr<Terminal> start(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    std::vector<std::string> argv{tovan::program_under_test::path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return start_command(std::move(argv), std::move(extra));
  }

  // Any command in a fresh terminal, in the root folder, with the session's environment
  // and nothing else of the caller's. When the terminal closes, a crash of the program or
  // a sanitizer's report on the screen fails the test.
  std::unique_ptr<Terminal> start_command(std::vector<std::string> argv, std::map<std::string, std::string> extra = {}) {
    return program_under_test::start_terminal(root(), std::move(argv), env(std::move(extra)), root(), root());
  }

  // Waits for the text in the pane and its scroll-back, failing the test with the screen
  // when it does not show.
  static void expect_shown(Terminal& term, const std::string& text, std::size_t times = 1) {
    EXPECT_TRUE(term.wait_for(text, times)) << "missing \"" << text << "\" on:\n" << term.scrollback();
  }

  // Waits for the n-th prompt before typing, so that the tests do not depend on input
  // typed ahead of a prompt (which one test checks on its own). The editor is reading
  // raw keys by the time it draws its prompt.
  static void at_prompt(Terminal& term, std::size_t n) { expect_shown(term, "\n> ", n); }

  // Leaves at the n-th prompt with /exit; true when the program then ends with status 0.
  static bool exit_at(Terminal& term, std::size_t n) {
    at_prompt(term, n);
    term.line("/exit");
    auto status = term.wait_exit();
    return status && *status == 0;
  }

  ChatScript script_{text_answer("unscripted"), R"({"data":[{"id":"gpt-4o"},{"id":"gpt-4o-mini"}]})"};
  loopback::Server server_;
};

}  // namespace tovan::cli::testing

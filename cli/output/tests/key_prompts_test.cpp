// The key-driven prompts on a real pseudo-terminal: keys written to its master side,
// the prompt reading and drawing on its other side.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tovan/output/key_prompts.hpp"

namespace tovan::output::keys {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class Pty {
public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave_, 0);
    reader_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        pollfd p{.fd = master_, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const auto n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        drawn_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~Pty() {
    stop_ = true;
    reader_.join();
    ::close(slave_);
    ::close(master_);
  }
  int slave() const { return slave_; }
  // Each piece arrives on its own, after a pause longer than the wait for a lone Escape.
  void send(std::initializer_list<std::string> pieces) {
    for (const auto& piece : pieces) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      EXPECT_EQ(::write(master_, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
  }
  std::string drawn() {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::lock_guard lock(mutex_);
    return drawn_;
  }

private:
  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string drawn_;
  std::thread reader_;
};

constexpr const char* kDown = "\x1b[B";
constexpr const char* kUp = "\x1b[A";
constexpr const char* kEnter = "\r";
constexpr const char* kEscape = "\x1b";

template <class F>
auto answer(Pty& pty, F prompt, std::initializer_list<std::string> keys) {
  auto running = std::async(std::launch::async, [&] { return prompt(KeyTerminal(pty.slave(), pty.slave())); });
  pty.send(keys);
  EXPECT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  return running.get();
}

ListPrompt three(bool multi = false) {
  return {.title = "Pick", .rows = {{"alpha", "first"}, {"beta", "second"}, {"gamma", ""}}, .multi = multi};
}

TEST(KeyPrompts, ArrowsMoveAndEnterChoosesTheHighlightedRow) {
  struct Case {
    std::size_t initial;
    std::initializer_list<std::string> keys;
    std::size_t chosen;
  };
  for (const Case& c : {Case{0, {kDown, kDown, kEnter}, 2}, Case{2, {kEnter}, 2}, Case{0, {kUp, kEnter}, 2},
                        Case{1, {"\x1b[B\x1b[A\x1b[B", kEnter}, 2}}) {
    Pty pty;
    ListPrompt prompt = three();
    prompt.initial = c.initial;
    auto chosen = answer(pty, [&](KeyTerminal t) { return t.list(prompt); }, c.keys);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, std::vector<std::size_t>{c.chosen});
  }
}

TEST(KeyPrompts, ALoneEscapeAndCtrlCCancelButAnArrowSequenceDoesNot) {
  for (const std::string cancel : {kEscape, "\x03"}) {
    Pty pty;
    auto chosen = answer(pty, [&](KeyTerminal t) { return t.list(three()); }, {kDown, cancel});
    ASSERT_FALSE(chosen.has_value());
    EXPECT_TRUE(chosen.error().interrupted);
    EXPECT_EQ(chosen.error().message, "operation interrupted");
  }
}

TEST(KeyPrompts, SpaceTicksAndARequiredListRefusesNothing) {
  Pty pty;
  ListPrompt prompt = three(true);
  prompt.required = true;
  prompt.ticked = {2};
  auto chosen = answer(pty, [&](KeyTerminal t) { return t.list(prompt); },
                       {kDown, kDown, " ", kEnter, kUp, " ", kEnter});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, std::vector<std::size_t>({1}));
  EXPECT_THAT(pty.drawn(), HasSubstr("Input required"));
}

TEST(KeyPrompts, TypedTextNarrowsAFilteredListAndAnEmptyResultCannotBeChosen) {
  Pty pty;
  ListPrompt prompt = three();
  prompt.filter = [](std::string_view typed) {
    std::vector<std::size_t> shown;
    const std::vector<std::string> labels{"alpha", "beta", "gamma"};
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (labels[i].find(typed) != std::string::npos) shown.push_back(i);
    }
    return shown;
  };
  auto chosen =
      answer(pty, [&](KeyTerminal t) { return t.list(prompt); }, {"x", kEnter, "\x7f", "mm", kEnter});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, std::vector<std::size_t>{2});
  EXPECT_THAT(pty.drawn(), HasSubstr("No items"));
}

TEST(KeyPrompts, TextTakesTheDefaultChecksAndMasks) {
  {
    Pty pty;
    auto typed = answer(pty, [](KeyTerminal t) { return t.text({.title = "Name", .default_answer = "dflt"}); }, {kEnter});
    EXPECT_EQ(typed.value_or("?"), "dflt");
    EXPECT_THAT(pty.drawn(), HasSubstr("dflt (default)"));
  }
  {
    Pty pty;
    auto typed = answer(pty,
                        [](KeyTerminal t) {
                          return t.text({.title = "Turns",
                                         .validate = [](std::string_view s) -> std::optional<std::string> {
                                           if (s == "0") return "Value must be at least 1";
                                           return std::nullopt;
                                         }});
                        },
                        {kEnter, "0", kEnter, "\x7f", " 7 ", kEnter});
    EXPECT_EQ(typed.value_or("?"), " 7 ");
    EXPECT_THAT(pty.drawn(), HasSubstr("Input required"));
    EXPECT_THAT(pty.drawn(), HasSubstr("Value must be at least 1"));
  }
  {
    Pty pty;
    auto typed = answer(pty, [](KeyTerminal t) { return t.text({.title = "Key", .required = false, .mask = "*"}); },
                        {"s3cr", "etword", kEnter});
    EXPECT_EQ(typed.value_or("?"), "s3cretword");
    EXPECT_THAT(pty.drawn(), HasSubstr("**********"));
    EXPECT_THAT(pty.drawn(), Not(HasSubstr("s3cr")));
  }
}

TEST(KeyPrompts, ConfirmAnswersByLetterOrTheHighlightedChoice) {
  struct Case {
    bool initial;
    std::initializer_list<std::string> keys;
    bool yes;
  };
  for (const Case& c : {Case{false, {kEnter}, false}, Case{true, {kEnter}, true}, Case{false, {"y"}, true},
                        Case{true, {"\x1b[D", kEnter}, false}}) {
    Pty pty;
    auto yes = answer(pty, [&](KeyTerminal t) { return t.confirm("Sure?", c.initial); }, c.keys);
    ASSERT_TRUE(yes.has_value());
    EXPECT_EQ(*yes, c.yes);
  }
}

}  // namespace
}  // namespace tovan::output::keys

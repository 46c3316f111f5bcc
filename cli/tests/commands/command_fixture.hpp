/*
 * Lets a test call command code in-process and inspect what it printed, asked and stored. The
 * fixture's constructor fills in a console over string streams, installs it, then opens a session
 * manager on a fresh temporary folder. Helpers seed and read that store by blocking on one shared
 * runtime. Prompt answers must be queued before the command runs, and a test hands the prompts
 * object to the command itself, since the fixture installs it nowhere.
 */
#pragma once
// What the command tests share: a session store in a temporary folder, a runtime to run
// the commands on, a console that captures their output, and prompts that answer from a
// script.

#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tovan/async/runtime.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/terminal_prompts.hpp"
#include "tovan/session/session_manager.hpp"
#include "tovan/sqlite/connection_pool.hpp"

namespace tovan::cli::testing {

// Answers from a queue; every question asked is recorded with the entries offered.
class ScriptedPrompts final : public output::TerminalPrompts {
public:
  std::deque<std::expected<bool, output::PromptError>> confirms;
  std::deque<std::expected<std::size_t, output::PromptError>> selects;
  std::deque<std::expected<std::vector<std::size_t>, output::PromptError>> multi;
  std::vector<std::string> asked;
  // Filled by select and multi_select but not by confirm, so its indexes match those of asked only
  // while no confirm has come between.
  std::vector<std::vector<output::ChoiceEntry>> offered;
  std::vector<bool> defaults;

  std::expected<bool, output::PromptError> confirm(std::string_view q, bool default_yes) override {
    asked.emplace_back(q);
    defaults.push_back(default_yes);
    return take(confirms);
  }
  std::expected<std::size_t, output::PromptError> select(std::string_view label,
                                                         const std::vector<output::ChoiceEntry>& entries,
                                                         std::size_t) override {
    asked.emplace_back(label);
    offered.push_back(entries);
    return take(selects);
  }
  std::expected<std::vector<std::size_t>, output::PromptError> multi_select(
      std::string_view label, const std::vector<output::ChoiceEntry>& entries) override {
    asked.emplace_back(label);
    offered.push_back(entries);
    return take(multi);
  }

private:
  template <class T>
  T take(std::deque<T>& q) {
    // An unscripted question marks the test as failed but still returns an error, so the command
    // under test can finish instead of reading an empty queue.
    if (q.empty()) {
      ADD_FAILURE() << "unexpected prompt";
      return std::unexpected(output::PromptError{true, "no answer scripted"});
    }
    // Moved out before the pop, which destroys the front element.
    T v = std::move(q.front());
    q.pop_front();
    return v;
  }
};

class CommandTest : public ::testing::Test {
protected:
  CommandTest() : folder_(*os::TempFolder::create()) {
    // The console's pointers are set before the scope is built from it.
    console_.out = &out_;
    console_.err = &err_;
    console_.in = &in_;
    console_.environment = &env_;
    scope_ = std::make_unique<output::ScopedConsole>(console_);
    auto storage = session::SessionStorage::create(folder_.path() / "data");
    EXPECT_TRUE(storage);
    manager_ = std::make_shared<session::SessionManager>(*storage);
  }

  template <class T>
  T run(async::Task<T> task) {
    return runtime_.block_on(std::move(task));
  }

  session_record::Session create(const std::string& name, session_record::SessionType type = session_record::SessionType::User,
                          const std::string& dir = "/work/project") {
    auto s = run(manager_->create_session(dir, name, type, provider::TovanMode::Auto));
    EXPECT_TRUE(s) << s.error().message;
    return *s;
  }
  void add_text(const std::string& id, conversation::Role role, const std::string& text, std::int64_t created) {
    conversation::Message m;
    m.role = role;
    m.created = created;
    m.content.push_back(conversation::TextContent{.text = text});
    auto r = run(manager_->add_message(id, std::move(m)));
    EXPECT_TRUE(r) << r.error().message;
  }
  // The assertions need a void function, and a failing one leaves only this helper: the calling
  // test carries on.
  void exec(const std::string& sql) {
    auto pool = manager_->storage()->pool();
    ASSERT_TRUE(pool);
    auto c = (*pool)->acquire();
    ASSERT_TRUE(c);
    auto r = (*c)->execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message;
  }
  std::vector<std::string> stored_ids() {
    auto listed = run(manager_->list_sessions_filtered({}));
    std::vector<std::string> ids;
    // A listing that fails yields no ids, just as an empty store does.
    for (const auto& s : listed.value_or(std::vector<session_record::Session>{})) ids.push_back(s.id);
    // Sorted so that tests can compare against a fixed list whatever order the listing has.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }
  const std::filesystem::path& folder() const { return folder_.path(); }
  const session::SessionManager& manager() const { return *manager_; }

  ScriptedPrompts prompts;

private:
  // Members are destroyed in reverse order: the runtime and manager go before the folder holding
  // their data, and the scope before the console and streams it was built on.
  os::TempFolder folder_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::istringstream in_;
  os::MapEnvironment env_;
  output::Console console_;
  std::unique_ptr<output::ScopedConsole> scope_;
  std::shared_ptr<session::SessionManager> manager_;
  async::Runtime runtime_;
};

}  // namespace tovan::cli::testing

#include "tovan/platform_extensions/todo_extension.hpp"

#include <gtest/gtest.h>

#include <tovan/async/runtime.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session/session_storage.hpp>
#include <tovan/scoped_env/scoped_env.hpp>

namespace tovan::platform_extensions {
namespace {

// The folder is declared first so that it exists before the store opens in it and is removed after
// the store, the manager and the extension are gone.
class TodoTest : public ::testing::Test {
protected:
  TodoTest() {
    storage = session::SessionStorage::create(folder.path() / "data").value();
    sessions = std::make_shared<session::SessionManager>(storage);
    todo = std::make_shared<TodoExtension>(sessions);
    id = runtime.block_on(sessions->create_session(folder.path(), "t", session_record::SessionType::User,
                                                   provider::TovanMode::Auto))
             ->id;
  }

  // The one text of the answer, with its error flag.
  std::pair<std::string, bool> write(std::optional<Json> args, std::string name = "todo_write",
                                     std::string session = {}) {
    mcp_client::ToolCallContext ctx;
    // An empty session argument stands for the fixture's own session, so a test names one only to
    // reach another.
    ctx.session_id = session.empty() ? id : session;
    auto r = runtime.block_on(todo->call_tool(ctx, std::move(name), std::move(args), {}));
    EXPECT_TRUE(r);
    EXPECT_EQ(r->content.size(), 1u);
    // An unset error flag is read as success.
    return {r->content[0]["text"].get<std::string>(), r->is_error.value_or(false)};
  }
  std::optional<std::string> moim(std::string session = {}) {
    return runtime.block_on(todo->get_moim(session.empty() ? id : session));
  }

  os::TempFolder folder = os::TempFolder::create().value();
  async::Runtime runtime;
  std::shared_ptr<session::SessionStorage> storage;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<TodoExtension> todo;
  std::string id;
};

constexpr const char* kPrompt =
    "Current tasks and notes:\nOnce given a task, immediately update your todo with all explicit and implicit "
    "requirements\n";

// Whatever does not parse falls back to 50000 instead of failing. One leading plus is accepted,
// while a minus, spaces, trailing letters and a second plus are not. 18446744073709551615 is the
// largest 64-bit value and is kept; one more overflows and gives the default. Zero is a value of
// its own, not a fallback.
TEST(TodoLimit, ParsesOnlyPlainDecimalDigits) {
  struct Case {
    std::optional<std::string_view> value;
    std::uint64_t limit;
  };
  const Case cases[] = {{std::nullopt, 50000},
                        {"", 50000},
                        {"0", 0},
                        {"+10", 10},
                        {"10", 10},
                        {"-10", 50000},
                        {" 10", 50000},
                        {"10 ", 50000},
                        {"10a", 50000},
                        {"++10", 50000},
                        {"18446744073709551615", 18446744073709551615ull},
                        {"18446744073709551616", 50000}};
  for (const auto& c : cases) {
    EXPECT_EQ(todo_limit_from(c.value), c.limit) << (c.value ? std::string(*c.value) : "<unset>");
  }
}

TEST_F(TodoTest, BadCallsAreErrorResultsAndLeaveTheTodo) {
  ASSERT_EQ(write(Json{{"content", "- [ ] keep"}}).first, "Updated (10 chars)");
  struct Case {
    std::optional<Json> args;
    std::string name;
    std::string answer;
  };
  const Case cases[] = {
      {Json{{"content", "x"}}, "todo__todo_write", "Error: Unknown tool: todo__todo_write"},
      {std::nullopt, "todo_write", "Error: Missing arguments"},
      {Json::object(), "todo_write", "Error: Missing required parameter: content"},
      {Json{{"content", 5}}, "todo_write", "Error: Missing required parameter: content"},
      {Json{{"content", nullptr}}, "todo_write", "Error: Missing required parameter: content"},
  };
  for (const auto& c : cases) {
    auto [text, error] = write(c.args, c.name);
    EXPECT_EQ(text, c.answer);
    EXPECT_TRUE(error) << c.answer;
  }
  EXPECT_EQ(moim(), "Current tasks and notes:\n- [ ] keep\n");
}

TEST_F(TodoTest, TheLimitCountsCharactersAndATooLargeTodoKeepsTheOldOne) {
  scoped_env::ScopedEnv unset("TOVAN_TODO_MAX_CHARS", nullptr);
  ASSERT_EQ(write(Json{{"content", "old"}}).first, "Updated (3 chars)");
  std::string two_byte;
  // Each round adds one character of two bytes. The finished text has 50000 characters in 100000
  // bytes, so a limit that counted bytes would refuse it.
  for (int i = 0; i < 50000; ++i) two_byte += "\xC3\xA9";
  EXPECT_EQ(write(Json{{"content", two_byte}}), std::make_pair(std::string("Updated (50000 chars)"), false));
  auto [text, error] = write(Json{{"content", std::string(50001, 'a')}});
  EXPECT_EQ(text, "Error: Todo list too large: 50001 chars (max: 50000)");
  EXPECT_TRUE(error);
  // The refused text was one character over; what is read back is still the one accepted before
  // it.
  EXPECT_EQ(moim(), "Current tasks and notes:\n" + two_byte + "\n");

  // The same extension object obeys the new value, so the limit has to be read at each write and
  // not once at construction.
  scoped_env::ScopedEnv ten("TOVAN_TODO_MAX_CHARS", "+10");
  EXPECT_EQ(write(Json{{"content", std::string(11, 'a')}}).first,
            "Error: Todo list too large: 11 chars (max: 10)");
  scoped_env::ScopedEnv off("TOVAN_TODO_MAX_CHARS", "0");
  // A limit of zero switches the check off: 60000 characters would exceed even the default.
  EXPECT_EQ(write(Json{{"content", std::string(60000, 'a')}}).first, "Updated (60000 chars)");
}

TEST_F(TodoTest, TheTurnTextIsTheStoredTodoOrThePrompt) {
  EXPECT_EQ(moim(), kPrompt);
  ASSERT_EQ(write(Json{{"content", "  - [ ] indented"}}).first, "Updated (16 chars)");
  EXPECT_EQ(moim(), "Current tasks and notes:\n  - [ ] indented\n");
  ASSERT_EQ(write(Json{{"content", " \n\t "}}).first, "Updated (4 chars)");
  EXPECT_EQ(moim(), kPrompt);
  ASSERT_EQ(write(Json{{"content", ""}}).first, "Updated (0 chars)");
  EXPECT_EQ(moim(), kPrompt);
  // An unknown session: no turn text, and the write names the read failure.
  EXPECT_EQ(moim("nope"), std::nullopt);
  EXPECT_EQ(write(Json{{"content", "x"}}, "todo_write", "nope").first, "Error: Failed to read session metadata");
}

TEST_F(TodoTest, AWriteReplacesOnlyItsOwnMemberAndMendsAnUnreadableOne) {
  session_record::ExtensionData data = {{"other.v0", {{"keep", true}}}, {"todo.v0", "not an object"}};
  ASSERT_TRUE(runtime.block_on(sessions->update_session(id).extension_data(data).apply()));
  EXPECT_EQ(moim(), kPrompt);
  ASSERT_EQ(write(Json{{"content", "a"}}).first, "Updated (1 chars)");
  // Read through the manager and not the extension, to see what was really stored.
  auto stored = runtime.block_on(sessions->get_session(id, false));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->extension_data["other.v0"], (session_record::ExtensionData{{"keep", true}}));
  EXPECT_EQ(stored->extension_data["todo.v0"], (session_record::ExtensionData{{"content", "a"}}));
}

}  // namespace
}  // namespace tovan::platform_extensions

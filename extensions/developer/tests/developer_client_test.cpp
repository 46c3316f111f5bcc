/*
 * Tests the developer client from the outside: what it reports about itself, how long its output
 * folder lives, how calls are routed, and its use through the extension manager. The Client
 * fixture gives each test a fresh folder, client and runtime, and call runs one tool to its end
 * with session "s1" and that folder as the working directory. The last test does without the
 * fixture: it installs a client factory, dispatches through ExtensionManager and clears the
 * factory again.
 */
#include "tovan/developer/developer_client.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <tovan/async/runtime.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/os/exit_removal.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/session_record/session.hpp>

#include "tovan/developer/developer_extension.hpp"

namespace tovan::developer {
namespace {

namespace fs = std::filesystem;

std::string text_of(const mcp::CallToolResult& r) { return r.content.at(0).at("text").get<std::string>(); }

class Client : public ::testing::Test {
protected:
  mcp::CallToolResult call(std::string name, std::optional<Json> args) {
    mcp_client::ToolCallContext ctx{.session_id = "s1", .working_dir = tmp.path()};
    auto r = runtime.block_on(client->call_tool(ctx, std::move(name), std::move(args), {}));
    // A tool that refuses its arguments still gives a value here, marked is_error; only a failure
    // of the call itself leaves r without one.
    EXPECT_TRUE(r);
    return *r;
  }
  // Members are destroyed in reverse order: the runtime first, then the client, then the folder.
  os::TempFolder tmp = os::TempFolder::create().value();
  std::shared_ptr<DeveloperClient> client = DeveloperClient::create().value();
  async::Runtime runtime;
};

TEST_F(Client, ReportsItselfAndItsInstructions) {
  const auto* info = client->get_info();
  EXPECT_EQ(info->server_info.name, "developer");
  EXPECT_EQ(info->server_info.title, "Developer");
  EXPECT_EQ(info->server_info.version, "1.0.0");
  EXPECT_EQ(info->capabilities, (Json{{"tools", Json::object()}}));
  auto instructions = client->get_instructions();
  ASSERT_TRUE(instructions);
  EXPECT_EQ(instructions->size(), 700u);
  EXPECT_TRUE(instructions->starts_with("Use the developer extension to build software and operate a terminal.\n\n"));
}

TEST_F(Client, EachClientOwnsItsOutputFolderUntilReleased) {
  auto other = DeveloperClient::create().value();
  const fs::path mine = client->output_folder();
  const fs::path theirs = other->output_folder();
  EXPECT_NE(mine, theirs);
  EXPECT_TRUE(mine.filename().string().starts_with(".tmp"));
  // The prefix ".tmp" and six more characters make ten.
  EXPECT_EQ(mine.filename().string().size(), 10u);
  other.reset();
  EXPECT_FALSE(fs::exists(theirs));
  EXPECT_TRUE(fs::exists(mine));
}

// A process that ends without destructors (a quit that skips them, a signal raised again)
// still removes a live client's folder; the clients a long-lived server made and let go
// leave no entry behind, so what another holder made since under their names stays.
TEST_F(Client, ALiveClientsFolderGoesAtExitAndAReleasedOneLeavesNoEntry) {
  std::vector<fs::path> released;
  // Each client lives only until the end of this statement, so its folder is already gone when the
  // loop below looks for the path.
  for (int i = 0; i < 3; ++i) released.push_back(DeveloperClient::create().value()->output_folder());
  for (const auto& p : released) {
    EXPECT_FALSE(fs::exists(p)) << p;
    // Takes the name again as another holder would. Had the released client left its path
    // registered, remove_exit_paths would delete this folder.
    fs::create_directory(p);
  }
  const fs::path mine = client->output_folder();
  // A file inside shows that the removal also copes with a folder that is not empty.
  std::ofstream(mine / "stdout-0") << "saved";
  os::remove_exit_paths();
  EXPECT_FALSE(fs::exists(mine));
  for (const auto& p : released) {
    EXPECT_TRUE(fs::exists(p)) << p;
    fs::remove(p);
  }
}

TEST_F(Client, RoutesByExactNameAndReportsArgumentErrors) {
  struct Case {
    const char* name;
    std::optional<Json> args;
    std::string text;
  };
  // The two misnamed calls carry a valid command, so a match that was lenient about case or spaces
  // would run it and create the file "ran", which is looked for after the loop.
  const Case cases[] = {
      {"Shell", Json{{"command", "touch ran"}}, "Error: Unknown tool: Shell"},
      {"shell ", Json{{"command", "touch ran"}}, "Error: Unknown tool: shell "},
      {"tree", std::nullopt, "Error: Missing arguments"},
      {"tree", Json::object(), "Error: Failed to parse arguments: missing field `path`"},
      {"write", Json{{"path", "x"}}, "Error: Failed to parse arguments: missing field `content`"},
      {"edit", Json{{"path", 1}, {"before", ""}, {"after", ""}},
       "Error: Failed to parse arguments: invalid type: integer `1`, expected a string"},
      {"tree", Json{{"path", "."}, {"depth", -1}},
       "Error: Failed to parse arguments: invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    EXPECT_TRUE(r.is_error.value_or(false)) << c.name;
    EXPECT_EQ(text_of(r), c.text) << c.name;
    // These errors carry text only, while the shell's own argument error below fills the
    // structured form as well.
    EXPECT_FALSE(r.structured_content) << c.name;
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "ran"));

  auto shell = call("shell", Json{{"command", 5}});
  EXPECT_TRUE(shell.is_error.value_or(false));
  const std::string expected = "Error: Failed to parse arguments: invalid type: integer `5`, expected a string";
  EXPECT_EQ(text_of(shell), expected);
  // Both fields that the shell's output schema requires are present although no command ran:
  // stdout is empty and stderr repeats the error text.
  EXPECT_EQ(*shell.structured_content, (Json{{"stdout", ""}, {"stderr", expected}}));
}

TEST_F(Client, ToolsWorkInTheCallsFolderAndIgnoreUnknownFields) {
  auto wrote = call("write", Json{{"path", "n.txt"}, {"content", "a\nb\n"}, {"extra", true}});
  EXPECT_EQ(text_of(wrote), "Created n.txt (2 lines)");
  // The counts come from the before and after texts, one line each, and not from the file, which
  // has two.
  EXPECT_EQ(text_of(call("edit", Json{{"path", "n.txt"}, {"before", "b"}, {"after", "c"}})),
            "Edited n.txt (1 lines -> 1 lines)");
  EXPECT_EQ(text_of(call("tree", Json{{"path", "."}})), "n.txt  [2]\n");
  // The file gives "a\nc\n" and echo adds "s1\n"; the result text comes without the last newline.
  EXPECT_EQ(text_of(call("shell", Json{{"command", "cat n.txt; echo $AGENT_SESSION_ID"}})), "a\nc\ns1");
}

// Enabled through the extension manager, the extension lists its tools under their own
// names and a call reaches the shell with the session's folder, streaming its output.
TEST(DeveloperExtension, DispatchThroughTheExtensionManager) {
  ASSERT_TRUE(extension_manager::install_platform_client_factory("developer", developer_client_factory()));
  os::TempFolder tmp = os::TempFolder::create().value();
  async::Runtime runtime;
  auto manager = extension_manager::ExtensionManager::create({});
  auto added = runtime.block_on(manager->add_extension(extension::PlatformExtension{.name = "developer"},
                                                       std::nullopt, std::nullopt, std::string("s1")));
  ASSERT_TRUE(added) << added.error().display();
  auto tools = runtime.block_on(manager->list_all_tools("s1"));
  ASSERT_TRUE(tools);
  std::vector<std::string> names;
  for (const auto& t : **tools) names.push_back(t.name);
  // The order is compared as well. The read tool is not expected, because tool_definitions does
  // not include it.
  EXPECT_EQ(names, (std::vector<std::string>{"write", "edit", "shell", "tree", "read_image"}));

  // The folder is made canonical here and in the expected text, since pwd may print a resolved
  // path when the temp folder is reached through a link.
  auto dispatched = runtime.block_on(manager->dispatch_tool_call(
      {"shell", Json{{"command", "pwd; echo $AGENT_SESSION_ID"}}},
      {.session_id = "s1", .working_dir = fs::canonical(tmp.path())}, {}, std::nullopt, false));
  ASSERT_TRUE(dispatched);
  auto outcome = runtime.block_on(std::move(dispatched->result));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(text_of(*outcome), fs::canonical(tmp.path()).string() + "\ns1");
  EXPECT_FALSE(outcome->is_error.value_or(true));
  // Puts an empty factory in place, so the one installed above is not left behind for tests that
  // run later in the same process.
  extension_manager::install_platform_client_factory("developer", {});
}

}  // namespace
}  // namespace tovan::developer

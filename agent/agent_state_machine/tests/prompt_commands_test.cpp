/*
 * Runs the "prompts" and "prompt" commands through handle_prompt_commands, first without
 * extensions, then against real MCP servers started with node. The fixture owns the runtime, the
 * extension manager and an event channel: command() hands the sending end to the handler, and
 * reply() reads the receiving end afterwards. A command can fail, leave the step to others, end
 * the turn with a text for the user alone, or go on with an expanded prompt for the model. The
 * parsing of prompt arguments is tested apart from all this, without a server.
 */
#include <tovan/agent_state_machine/prompt_commands.hpp>

#include <cstdlib>

#include <tovan/async/runtime.hpp>
#include <tovan/extension_manager/extension_manager.hpp>

#include "ops_test_support.hpp"

namespace tovan::agent_state_machine::testing {
namespace {

// Goes by the exit status of the shell command; its output is thrown away.
bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

// Without the variable the path is relative to the working directory, which then has to be the
// source root.
std::string everything_server() {
  const char* root = std::getenv("TOVAN_TEST_SOURCE_DIR");
  return std::string(root ? root : ".") + "/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}

TEST(PromptArguments, Table) {
  struct Case {
    std::vector<std::string> tokens;
    std::map<std::string, std::string> arguments;
  };
  // A token is split at its first "=", so "m=a=b" gives "a=b"; a token without "=" is dropped and
  // a repeated key keeps its last value. Double quotes around a value go, single quotes stay.
  // Quotes do not join tokens: of "topic=\"a" and "b\"" only topic with the value "a" is left.
  const Case cases[] = {
      {{"a=1", "a=2", "b"}, {{"a", "2"}}},
      {{"topic=\"a", "b\""}, {{"topic", "a"}}},
      {{"k=\"\"v\"\"", "q='x'"}, {{"k", "v"}, {"q", "'x'"}}},
      {{"=x", "e=", "m=a=b"}, {{"", "x"}, {"e", ""}, {"m", "a=b"}}},
      {{"--info"}, {}},
  };
  for (const auto& c : cases) {
    // The first token labels a failure, so a row must not have an empty token list.
    EXPECT_EQ(agent::parse_prompt_arguments(c.tokens), c.arguments) << c.tokens.front();
  }
  EXPECT_EQ(agent::prompt_arguments_to_json({{"a", "2"}, {"n", "1"}}), Json({{"a", "2"}, {"n", "1"}}));
}

// Commands against a real MCP server that offers prompts, through the extension manager.
class PromptCommands : public ::testing::Test {
protected:
  PromptCommands() : channel_(async::make_channel<sm::StreamItem>(sm::kEventChannelCapacity)) {
    session.id = "session-1";
  }

  // The shutdown is a task and needs the runtime, so it is done here, while the fixture's members
  // still exist.
  void TearDown() override { runtime.block_on(extensions->shutdown_all()); }

  void add_everything() {
    if (!have_node()) {
      GTEST_FAIL() << "node is not installed";
    }
    extension::StdioExtension config{
        .name = "everything", .cmd = "node", .args = {everything_server(), "stdio"}, .timeout = 60};
    auto added = runtime.block_on(
        extensions->add_extension(std::move(config), std::filesystem::path("/tmp"), std::nullopt, std::nullopt));
    ASSERT_TRUE(added) << added.error().display();
  }

  // Each call gets a new step context with a token that nobody cancels, but session, extensions
  // and channel are shared by the whole test.
  sm::StepResult command(std::string name, std::string arguments, const sm::Conversation& conversation) {
    sm::StepContext ctx(channel_.first, async::CancellationToken{});
    sm::SlashCommand cmd{std::move(name), std::move(arguments)};
    return runtime.block_on(handle_prompt_commands(cmd, session, conversation, ctx, *extensions));
  }

  // The user-only reply a command ended with; the command message shown hidden first.
  std::string reply(std::string name, std::string arguments) {
    // The kickoff is the user message after "before". Its text stays "/cmd" whatever the name is,
    // since the handler goes by the parsed command passed beside it.
    auto step = command(std::move(name), std::move(arguments), {assistant_text("before"), user_text("/cmd", "k1")});
    // ASSERT macros return without a value and cannot be used here; the checks are EXPECTs, and
    // marker texts are returned early so that nothing empty is dereferenced.
    EXPECT_TRUE(step) << step.error().message();
    if (!step || !*step) {
      return "<no step>";
    }
    EXPECT_TRUE((*step)->ends_turn);
    auto messages = shown();
    EXPECT_EQ(messages.size(), 2u);
    if (messages.size() != 2) {
      return "<not shown>";
    }
    // The command message is sent again under its stored id, now hidden from the model.
    EXPECT_EQ(messages[0].id, "k1");
    EXPECT_FALSE(messages[0].metadata.agent_visible);
    EXPECT_FALSE(messages[1].metadata.agent_visible);
    EXPECT_TRUE(messages[1].metadata.user_visible);
    const auto& changes = (*step)->items;
    EXPECT_EQ(changes.size(), 2u);
    return messages[1].as_concat_text();
  }

  // Reading takes the messages out of the channel, which is why reply() can expect exactly two
  // after each command.
  std::vector<conversation::Message> shown() { return shown_messages(channel_.second); }

  // Declared before the extensions, so it is destroyed after them.
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 4}};
  std::shared_ptr<extension_manager::ExtensionManager> extensions = extension_manager::ExtensionManager::create();
  sm::Session session;

private:
  std::pair<async::Sender<sm::StreamItem>, async::Receiver<sm::StreamItem>> channel_;
};

TEST_F(PromptCommands, WithoutExtensions) {
  EXPECT_EQ(reply("prompts", ""), "No prompts available.\n");
  EXPECT_EQ(reply("prompts", "dev"), "Extension 'dev' not found");
  EXPECT_EQ(reply("prompt", "review"), "Prompt 'review' not found");
  // Arguments made of blanks alone count as missing.
  EXPECT_EQ(reply("prompt", " \t "), "Prompt name argument is required");

  // An unknown name is no error: the result holds an empty step, which leaves the command to other
  // handlers.
  auto other = command("promptz", "", {user_text("/promptz", "k1")});
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  for (const char* name : {"prompts", "prompt"}) {
    // "x" names neither an extension nor a prompt, yet the error is about the message: the kickoff
    // and its id are checked before the name's "not found" is answered.
    auto unstored = command(name, "x", {user_text("/prompts")});
    ASSERT_FALSE(unstored);
    EXPECT_EQ(unstored.error().message(), "Persisted slash command message has no id");
    auto missing = command(name, "x", {assistant_text("hi")});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "state machine conversation has no kickoff message");
  }
  EXPECT_TRUE(shown().empty());
}

TEST_F(PromptCommands, ListsAndDescribesTheServersPrompts) {
  add_everything();
  if (IsSkipped()) {
    return;
  }
  const std::string listing = reply("prompts", "");
  EXPECT_TRUE(listing.starts_with("Available prompts:\n\n**everything**:\n")) << listing;
  for (const char* name : {"simple-prompt", "args-prompt", "resource-prompt"}) {
    EXPECT_NE(listing.find(std::string("  - ") + name + "\n"), std::string::npos) << listing;
  }
  EXPECT_TRUE(listing.ends_with("\n\n")) << listing;
  // Blanks around the name are ignored, and with a single extension the filtered listing equals
  // the full one. The name itself must match in case, as the next check shows.
  EXPECT_EQ(reply("prompts", "  everything "), listing);
  EXPECT_EQ(reply("prompts", "Everything"), "Extension 'Everything' not found");

  // An argument with a description is written "name: description", one without it as the bare
  // name.
  const std::string info =
      "\n**Prompt: args-prompt**\n\nDescription: A prompt with two arguments, one required and one optional\n\n"
      "Extension: everything\n\nArguments:\n  - city: Name of the city\n  - state\n";  // the server sends no description
  EXPECT_EQ(reply("prompt", "args-prompt --info"), info);
  EXPECT_EQ(reply("prompt", "Args-prompt --info"), "Prompt 'Args-prompt' not found");
}

TEST_F(PromptCommands, AnExtensionWithoutPromptsIsLeftOutOfTheListing) {
  add_everything();
  if (IsSkipped()) {
    return;
  }
  const char* root = std::getenv("TOVAN_TEST_SOURCE_DIR");
  extension::StdioExtension files{
      .name = "files",
      .cmd = "node",
      .args = {std::string(root ? root : ".") +
                   "/tests/peers/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js",
               "/tmp"},
      .timeout = 60};
  auto added = runtime.block_on(
      extensions->add_extension(std::move(files), std::filesystem::path("/tmp"), std::nullopt, std::nullopt));
  ASSERT_TRUE(added) << added.error().display();
  const std::string listing = reply("prompts", "");
  EXPECT_TRUE(listing.starts_with("Available prompts:\n\n**everything**:\n")) << listing;
  EXPECT_EQ(listing.find("**files**"), std::string::npos) << listing;
  // A connected extension that offers no prompts gets the same answer as one that does not exist.
  EXPECT_EQ(reply("prompts", "files"), "Extension 'files' not found");
}

TEST_F(PromptCommands, ExpandsThePromptForTheModel) {
  add_everything();
  if (IsSkipped()) {
    return;
  }
  // "--info" after an argument is an ordinary token and the prompt is fetched.
  auto step = command("prompt", "args-prompt city=\"Paris\" --info state=TX state=NM",
                      {assistant_text("before"), user_text("/prompt args-prompt ...", "k1")});
  ASSERT_TRUE(step) << step.error().message();
  ASSERT_TRUE(*step);
  EXPECT_FALSE((*step)->ends_turn);
  // Nothing is sent to the front end here; the whole effect is in the step's conversation edits.
  EXPECT_TRUE(shown().empty());
  std::vector<sm::ConversationEdit> changes;
  for (const auto& item : (*step)->items) {
    // std::get throws on an item of another kind, so this also checks that each item is a
    // conversation edit.
    changes.push_back(std::get<sm::item::Conversation>(item).edit);
  }
  ASSERT_EQ(changes.size(), 2u);
  // The edits come in this order: the typed command is hidden from the model but kept for the
  // user, then the expanded prompt is added with the opposite visibility. The model so reads the
  // prompt in place of the command.
  const auto& hide = std::get<sm::edit::SetVisibility>(changes[0]);
  EXPECT_EQ(hide.id, "k1");
  EXPECT_TRUE(hide.user_visible);
  EXPECT_FALSE(hide.agent_visible);
  const auto& prompt = std::get<sm::edit::Append>(changes[1]).message;
  EXPECT_EQ(prompt.role, conversation::Role::User);
  EXPECT_FALSE(prompt.metadata.user_visible);
  EXPECT_TRUE(prompt.metadata.agent_visible);
  // The quotes around Paris are stripped, "--info" has no "=" and is dropped, and of the two
  // states the later one, NM, wins.
  EXPECT_EQ(prompt.as_concat_text(), "What's weather in Paris, NM?");

  // The fetched prompt cannot hide a command message that was never stored.
  auto unstored = command("prompt", "simple-prompt", {user_text("/prompt simple-prompt")});
  ASSERT_FALSE(unstored);
  EXPECT_EQ(unstored.error().message(), "Persisted slash command message has no id");
  EXPECT_TRUE(shown().empty());
}

// Both failures come back as a text for the user that ends the turn; reply() checks that the step
// itself succeeded.
TEST_F(PromptCommands, FetchFailuresAndRoleOrderEndTheReply) {
  add_everything();
  if (IsSkipped()) {
    return;
  }
  // Two user messages in a row.
  EXPECT_EQ(reply("prompt", "resource-prompt resourceType=Text resourceId=1"),
            "Expected Assistant message at position 1, but found User");
  // The server refuses a prompt without its required argument.
  const std::string refused = reply("prompt", "args-prompt");
  // What follows the prefix comes from the server and is not pinned down.
  EXPECT_TRUE(refused.starts_with("Error getting prompt: Failed to get prompt: ")) << refused;
}

}  // namespace
}  // namespace tovan::agent_state_machine::testing

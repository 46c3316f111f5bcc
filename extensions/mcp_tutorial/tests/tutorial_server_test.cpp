#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <tovan/mcp_builtin/request_frame.hpp>
#include <tovan/mcp_tutorial/tutorial_server.hpp>

namespace tovan::mcp_tutorial {
namespace {

std::string source_file(const std::string& name) {
  std::ifstream in(std::string(TOVAN_SOURCE_DIR) + "/extensions/mcp_tutorial/tutorials/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::expected<Json, mcp::ErrorObject> call(const std::string& arguments) {
  static const auto server = make_tutorial_server();
  mcp_builtin::Connection connection;
  mcp::Request request{1, "tools/call", json::parse(R"({"name":"load_tutorial")" + arguments + "}").value()};
  return mcp_builtin::handle_request(*server, connection, request);
}

TEST(TutorialServer, InstructionsListTheCompiledTutorialsInOrder) {
  const auto server = make_tutorial_server();
  EXPECT_EQ(server->name, "tovan-tutorial");
  const std::string& text = server->instructions;
  EXPECT_NE(text.find("Available tutorials:\n"
                      "- build-mcp-extension: # Building an Extension with MCP (Model Context Protocol)\n"
                      "- first-game: # Building Your First Game\n"
                      "\n\n"
                      "The specific content of the tutorial are available in by running load_tutorial.\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.starts_with("Because the tutorial extension is enabled"));
  EXPECT_TRUE(text.ends_with("before you run a command to start the game itself.\n"));

  const TutorialFile odd[] = {{"crlf.md", "# One\r\nrest"}, {"bad.md", "\xff# x\n"}, {"empty.md", ""}};
  const std::string listed = compose_instructions(odd);
  EXPECT_NE(listed.find("- crlf: # One\n- bad: \n- empty: \n\n\n"), std::string::npos) << listed;
}

TEST(TutorialServer, LoadsTutorialsByExactNameOnly) {
  auto game = call(R"(,"arguments":{"name":"first-game","extra":1})");
  ASSERT_TRUE(game);
  const auto& item = (*game)["content"][0];
  EXPECT_EQ(item["text"], source_file("first-game.md"));
  EXPECT_EQ(json::write(item["annotations"]), R"({"audience":["assistant"]})");
  EXPECT_EQ((*game)["isError"], false);
  EXPECT_FALSE(source_file("first-game.md").ends_with("\n"));
  auto mcp = call(R"(,"arguments":{"name":"build-mcp-extension"})");
  ASSERT_TRUE(mcp);
  EXPECT_EQ((*mcp)["content"][0]["text"], source_file("build-mcp-extension.md"));
  EXPECT_TRUE(source_file("build-mcp-extension.md").ends_with(".\n"));

  for (const char* name : {"first-game.md", "First-Game", "getting-started", ""}) {
    auto missing = call(R"(,"arguments":{"name":")" + std::string(name) + R"("})");
    ASSERT_FALSE(missing) << name;
    EXPECT_EQ(missing.error(), (mcp::ErrorObject{-32603, "Could not locate tutorial '" + std::string(name) + "'", {}}));
  }
  for (const char* arguments : {"", R"(,"arguments":{})", R"(,"arguments":{"name":7})"}) {
    auto refused = call(arguments);
    ASSERT_TRUE(refused) << arguments;
    EXPECT_EQ((*refused)["isError"], true) << arguments;
    EXPECT_TRUE((*refused)["content"][0]["text"].get<std::string>().starts_with("failed to deserialize parameters: "));
  }
  EXPECT_EQ(call("")->at("content")[0]["text"], "failed to deserialize parameters: missing field `name`");
}

}  // namespace
}  // namespace tovan::mcp_tutorial

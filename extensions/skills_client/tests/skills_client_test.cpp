/*
 * Drives the client directly, without an extension manager, through listing, instructions, a good
 * load and a load without arguments. Home, config and work folders all lie below one temporary
 * root, so the skill written there midway is the one the later steps look for.
 */
#include "tovan/skills_client/skills_client.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <tovan/async/runtime.hpp>
#include <tovan/os/temp_file.hpp>

namespace tovan::skills_client {
namespace {

namespace fs = std::filesystem;

// Creates the missing parent folders first, since opening a stream does not. Binary mode keeps the
// newlines as written.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(SkillsClient, ListsOneToolAndAnswersFromTheFolders) {
  auto tmp = os::TempFolder::create().value();
  const fs::path root = fs::canonical(tmp.path());
  // Points both lookups below the temporary root, away from the real home of whoever runs the
  // test.
  os::MapEnvironment env{{"HOME", (root / "home").string()}, {"XDG_CONFIG_HOME", (root / "xdg").string()}};
  auto config = config::Config::for_folder(root / "xdg" / "tovan", env);
  // The work folder does not exist yet; building the client does not need it.
  auto client = make_skills_client(root / "work", *config);
  async::Runtime runtime;

  auto tools = runtime.block_on(client->list_tools("s", std::nullopt, {}));
  ASSERT_TRUE(tools);
  ASSERT_EQ(tools->tools.size(), 1u);
  EXPECT_FALSE(tools->next_cursor);
  EXPECT_EQ(tools->tools[0].value["inputSchema"].dump(),
            R"({"type":"object","required":["name"],"properties":{"name":{"type":"string","description":"Name of the skill to load. Use \"skill-name/path\" to load a supporting file."},"args":{"type":"string","description":"Optional arguments to provide when loading the skill."}}})");
  EXPECT_EQ(client->get_info()->server_info.name, "skills");

  // A skill written after the client was made is found: nothing is cached.
  write(root / "work" / ".agents" / "skills" / "late" / "SKILL.md", "---\nname: late\ndescription: L\n---\nbody");
  EXPECT_NE(client->get_instructions().value().find("\n• late - L"), std::string::npos);
  auto loaded = runtime.block_on(client->call_tool({}, "load_skill", Json{{"name", "late"}}, {}));
  ASSERT_TRUE(loaded);
  // Comparing with false also fails when the flag is unset, so success has to be stated.
  EXPECT_EQ(loaded->is_error, false);
  EXPECT_EQ(loaded->content.dump(),
            R"([{"type":"text","text":"# Loaded Skill: late (skill)\n\nL\n\n## Content\n\nbody\n"}])");
  // No arguments at all gets the missing-name answer, not a failed call.
  auto missing = runtime.block_on(client->call_tool({}, "load_skill", std::nullopt, {}));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->is_error, true);
  EXPECT_EQ(missing->content[0]["text"], "Missing required parameter: name");
}

}  // namespace
}  // namespace tovan::skills_client

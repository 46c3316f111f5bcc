/*
 * Runs the skills client the way an extension manager does: the fixture installs the factory in
 * the platform table, and the manager then starts the client, lists its tool and routes a call to
 * it. The second test looks at the table itself, where a factory can be set or cleared only for a
 * known entry. The table outlives a single test, so each test installs the factory before it
 * starts and clears it afterwards.
 */
#include "tovan/skills_client/skills_extension.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <tovan/async/runtime.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/session_record/session.hpp>

namespace tovan::skills_client {
namespace {

namespace fs = std::filesystem;
using extension_manager::ExtensionManager;

void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class SkillsExtension : public ::testing::Test {
protected:
  // Installing comes first because a manager can start the client only through the table's
  // factory. The skill file is the one that both the instructions and the call must find.
  void SetUp() override {
    ASSERT_TRUE(extension_manager::install_platform_client_factory("skills", skills_client_factory(*config)));
    write_file(root / "work" / ".agents" / "skills" / "deploy" / "SKILL.md",
          "---\nname: deploy\ndescription: Ship it\n---\nRun the deploy.");
  }
  // The installed factory refers to this fixture's config, so it has to leave the table before
  // that config is destroyed.
  void TearDown() override { extension_manager::install_platform_client_factory("skills", {}); }

  // A manager whose platform extensions start for a session in the work folder.
  std::shared_ptr<ExtensionManager> manager_for_session() {
    ExtensionManager::Options options;
    options.platform_context.session =
        std::make_shared<const session_record::Session>(session_record::Session{.id = "s1", .working_dir = (root / "work").string()});
    return ExtensionManager::create(std::move(options));
  }

  // Order matters here: root is taken from tmp, and config from root and env, and members are
  // initialized in the order they are declared.
  os::TempFolder tmp = os::TempFolder::create().value();
  fs::path root = fs::canonical(tmp.path());
  os::MapEnvironment env{{"HOME", (root / "home").string()}, {"XDG_CONFIG_HOME", (root / "xdg").string()}};
  std::unique_ptr<config::Config> config = config::Config::for_folder(root / "xdg" / "tovan", env);
  async::Runtime runtime;
};

TEST_F(SkillsExtension, EnablingItStartsTheSkillsClientOverTheSessionsFolder) {
  auto manager = manager_for_session();
  // Enabled as "Skills" but listed below as "skills", so the spelling in the request does not
  // decide the name.
  auto added = runtime.block_on(manager->add_extension(extension::PlatformExtension{.name = "Skills"}, std::nullopt,
                                                       std::nullopt, std::string("s1")));
  ASSERT_TRUE(added) << added.error().display();
  EXPECT_EQ(runtime.block_on(manager->list_extensions()), std::vector<std::string>{"skills"});

  // Its one tool keeps its own name.
  auto tools = runtime.block_on(manager->list_all_tools("s1"));
  ASSERT_TRUE(tools);
  ASSERT_EQ((*tools)->size(), 1u);
  // The name has no extension prefix, in line with the unprefixed_tools flag checked in the next
  // test.
  EXPECT_EQ((*tools)->front().name, "load_skill");

  // The skills are those of the session's working folder, through the manager's routing.
  auto info = runtime.block_on(manager->get_extensions_info(root));
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].instructions.find("\n• deploy - Ship it"), std::string::npos) << info[0].instructions;
  // A call has two stages that can each fail: dispatch finds the tool, and the result it hands
  // back is then awaited on its own. Both are asserted before the content is read.
  auto call = runtime.block_on(manager->dispatch_tool_call({"load_skill", Json{{"name", "deploy"}}},
                                                           {.session_id = "s1"}, {}, std::nullopt, false));
  ASSERT_TRUE(call);
  auto outcome = runtime.block_on(std::move(call->result));
  ASSERT_TRUE(outcome);
  EXPECT_NE(outcome->content.dump().find("Run the deploy."), std::string::npos) << outcome->content.dump();
}

TEST_F(SkillsExtension, OnlyTableEntriesTakeAFactory) {
  EXPECT_FALSE(extension_manager::install_platform_client_factory("not-a-platform-extension",
                                                                  skills_client_factory(*config)));
  // The refused install must not have added an entry either.
  EXPECT_FALSE(extension_manager::find_platform_extension("not-a-platform-extension"));
  auto entry = extension_manager::find_platform_extension("skills");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->unprefixed_tools);
  ASSERT_TRUE(entry->factory);

  // Removed again, the entry is known but builds nothing.
  extension_manager::install_platform_client_factory("skills", {});
  // Looked up again so that the checks see the table as it is after the removal.
  entry = extension_manager::find_platform_extension("skills");
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->factory);
}

}  // namespace
}  // namespace tovan::skills_client

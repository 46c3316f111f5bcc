/*
 * Runs a reply whose tool calls name paths in a subfolder and checks the system prompt of each
 * request the provider received. The working folder's hints are there from the start, the
 * subfolder's hints join after the first call that touches it, and those of an untouched folder
 * stay out.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "agent_test_support.hpp"

namespace tovan::agent {
namespace {

using testing::AgentFixture;
namespace fs = std::filesystem;

class SubdirectoryHintsReply : public AgentFixture {
protected:
  // The parent folders are made first, since opening an ofstream does not create them.
  void write(const std::string& relative, const std::string& text) {
    auto path = folder.path() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
};

TEST_F(SubdirectoryHintsReply, TouchedFolderHintsReachTheNextTurn) {
  write("AGENTS.md", "working folder hints");
  write("pkg/AGENTS.md", "pkg hints");
  write("other/AGENTS.md", "never touched");
  auto agent = make_agent();
  auto id = new_session();
  provider->push_tool_calls({{"c1", "dev__echo", {{"text", "x"}, {"path", "pkg/file.txt"}}}});
  // A second path in the same folder, to show that touching it again does not add its section
  // twice.
  provider->push_tool_calls({{"c2", "dev__echo", {{"text", "y"}, {"path", "pkg/again.txt"}}}});
  provider->push_text("done");

  auto run = reply(agent, {.id = id}, "look at pkg");
  ASSERT_FALSE(run.error) << run.error->message();
  auto requests = provider->requests();
  ASSERT_EQ(requests.size(), 3u);
  // The heading is expected to carry the resolved path, which differs from folder.path() when the
  // temporary folder is reached through a symbolic link.
  const std::string pkg = fs::canonical(folder.path() / "pkg").string();
  const std::string section = "### Subdirectory Hints (" + pkg + ")\npkg hints";
  for (const auto& r : requests) {
    EXPECT_NE(r.system.find("### Project Hints\nThese are hints for working on the project in this directory.\n"
                            "working folder hints"),
              std::string::npos);
    EXPECT_EQ(r.system.find("never touched"), std::string::npos);
  }
  // The first request went out before any tool call had named pkg.
  EXPECT_EQ(requests[0].system.find(section), std::string::npos);
  // Added once, and kept for the turns after.
  for (std::size_t i : {1u, 2u}) {
    auto at = requests[i].system.find(section);
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_EQ(requests[i].system.find(section, at + 1), std::string::npos) << i;
  }
  // The reply has already consumed the touched paths, so none are left over for a later one.
  EXPECT_TRUE(agent->take_touched_paths().empty());
}

}  // namespace
}  // namespace tovan::agent

// The recipe and agent sources a working folder names: folder order, the first name
// winning across kinds, TOVAN_RECIPE_PATH split at ";" only, and which agent files are
// passed over quietly and which are reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tovan/log_capture/log_capture.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/sources/source_discovery.hpp"

namespace tovan::sources {
namespace {

namespace fs = std::filesystem;
using skills::SourceType;

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Gives a recipe that parses; only the description varies, so a test can tell from it which of
// several files of one name was picked.
std::string recipe(std::string_view description) {
  return "version: 1.0.0\ntitle: t\ndescription: " + std::string(description) + "\ninstructions: do it\n";
}

// root is canonical so that paths built from it can be compared as strings with those that
// discovery reports, even where the temporary folder is reached through a link. work is just a
// name until a test writes below it.
struct Folders {
  os::TempFolder tmp = os::TempFolder::create().value();
  fs::path root = fs::canonical(tmp.path());
  fs::path work = root / "work";
  // Points both HOME and TOVAN_PATH_ROOT below root, so sources installed for the user running the
  // test cannot turn up in the result.
  os::MapEnvironment env(std::string recipe_path) const {
    return {{"HOME", (root / "home").string()}, {"TOVAN_PATH_ROOT", (root / "tovan").string()},
            {"TOVAN_RECIPE_PATH", std::move(recipe_path)}};
  }
};

// Joins name and description into one string, so comparing the list checks the order and also
// which file won a shared name.
std::vector<std::pair<std::string, std::string>> named(const std::vector<skills::Source>& found) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : found) out.emplace_back(std::string(skills::json_text(s.type)), s.name + " " + s.description);
  return out;
}

TEST(SourceDiscovery, FolderOrderAndTheFirstNameWinning) {
  Folders f;
  write(f.work / "deploy.yaml", recipe("from the working folder"));
  write(f.work / "compose.yaml", "services: {}\n");  // no recipe: quiet here
  // Same stem as deploy.yaml in the working folder, which is searched earlier; the differing
  // extension does not make it another name.
  write(f.work / ".tovan" / "recipes" / "deploy.json",
        R"({"version":"1.0.0","title":"t","description":"hidden","instructions":"x"})");
  write(f.work / ".agents" / "recipes" / "review.yaml", recipe("a recipe"));
  // Recipes and agents share one set of names: the recipe review is found first, so this agent is
  // left out.
  write(f.work / ".tovan" / "agents" / "review.md", "---\nname: review\n---\nan agent of a taken name\n");
  // Text may stand before the first marker of an agent file and is dropped. The next marker closes
  // the frontmatter, so the later "---" belongs to the body.
  write(f.work / ".claude" / "agents" / "helper.md", "# Title line\n---\nname: helper\nmodel: gpt-x\n---\nHelp.\n---\nkeep\n");
  write(f.root / "lib one" / "nightly.yaml", recipe("from the path"));
  write(f.root / "lib two" / "weekly.yaml", recipe("also from the path"));
  write(f.root / "home" / ".tovan" / "recipes" / "nightly.yaml", recipe("user-wide, hidden"));
  write(f.root / "home" / ".agents" / "agents" / "user.md", "---\nname: user-agent\ndescription: Mine\n---\nBody\n");
  // None of these is taken as a recipe: .yml is not accepted, the extension is matched by case,
  // and .yaml is a bare dot file with no stem.
  for (const char* name : {"notes.yml", "LOUD.YAML", ".yaml"}) write(f.work / name, recipe("never"));

  // The doubled and the trailing ";" leave empty entries, which must add nothing, and the spaces
  // in the folder names must not split them.
  auto found = discover_sources(f.work, f.env((f.root / "lib one").string() + ";;" + (f.root / "lib two").string() + ";"));
  EXPECT_EQ(named(found), (std::vector<std::pair<std::string, std::string>>{
                              {"recipe", "deploy from the working folder"},
                              {"recipe", "review a recipe"},
                              {"agent", "helper Agent (gpt-x)"},
                              {"recipe", "nightly from the path"},
                              {"recipe", "weekly also from the path"},
                              {"agent", "user-agent Mine"},
                          }));
  const auto helper = std::find_if(found.begin(), found.end(), [](const auto& s) { return s.name == "helper"; });
  ASSERT_NE(helper, found.end());
  EXPECT_EQ(helper->content, "Help.\n---\nkeep");
  EXPECT_EQ(helper->properties, Json({{"model", "gpt-x"}}));
  EXPECT_EQ(helper->path, (f.work / ".claude" / "agents" / "helper.md").string());
  EXPECT_TRUE(helper->writable);
  EXPECT_FALSE(helper->global);

  // ":" separates nothing: the two folders joined by it name one folder that does not exist.
  found = discover_sources(f.work, f.env((f.root / "lib one").string() + ":" + (f.root / "lib two").string()));
  EXPECT_TRUE(std::none_of(found.begin(), found.end(), [](const auto& s) { return s.name == "weekly"; }));
  // With "lib one" no longer read, the copy under home is not shadowed any more and comes to
  // light.
  EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                          [](const auto& s) { return s.name == "nightly" && s.description == "user-wide, hidden"; }));
}

TEST(SourceDiscovery, RecipeFilesPassedOverOrReported) {
  Folders f;
  const fs::path recipes = f.work / ".tovan" / "recipes";
  write(f.work / "compose.yaml", "services: {}\n");
  write(f.work / "package.json", R"({"name": "app"})");
  write(f.work / "broken.yaml", "steps: [unclosed\n");
  write(recipes / "compose.yaml", "services: {}\n");
  (void)tovan::log_capture::LogCapture::get().take();
  // The captured log was emptied just before, so the lines taken after this call come from it and
  // not from earlier tests or the setup.
  EXPECT_TRUE(discover_sources(f.work, f.env("")).empty());
  const auto lines = tovan::log_capture::LogCapture::get().take();
  // Searches for the message anywhere in a line, so a prefix put there by the logger does no harm.
  // An empty why accepts every reason.
  auto reported = [&](const fs::path& file, std::string_view why) {
    const std::string start = "Failed to parse recipe " + file.string() + ": " + std::string(why);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(start) != std::string::npos; });
  };
  // Without recipe fields a working-folder file is no recipe; a file that does not parse is
  // reported wherever it lies, and a recipe folder reports the missing fields too.
  EXPECT_FALSE(reported(f.work / "compose.yaml", "")) << ::testing::PrintToString(lines);
  EXPECT_FALSE(reported(f.work / "package.json", "")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(reported(f.work / "broken.yaml", "")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(reported(recipes / "compose.yaml", "missing field")) << ::testing::PrintToString(lines);
}

TEST(SourceDiscovery, AgentFilesPassedOverOrReported) {
  // Three outcomes are told apart: an agent, a quiet pass with neither agent nor error, and an
  // error. An error of "" demands some reason without fixing its wording, whereas nullptr demands
  // that there be none.
  const struct {
    const char* text;
    bool agent;
    const char* error;  // start of the reason; nullptr: none
  } cases[] = {
      {"no frontmatter at all\n", false, nullptr},
      {"---\nname: one marker only\n", false, nullptr},
      {"---\n---\nempty frontmatter\n", false, nullptr},
      {"---\ndescription: no name\n---\nbody\n", false, nullptr},
      {"---\nname: [unclosed\n---\nbody\n", false, ""},
      {"---\njust text\n---\nbody\n", false, "invalid type: string \"just text\", expected struct AgentMetadata"},
      {"---\nname: a\n---\n", true, nullptr},
  };
  for (const auto& c : cases) {
    auto outcome = parse_agent_file(c.text);
    EXPECT_EQ(outcome.agent.has_value(), c.agent) << c.text;
    EXPECT_EQ(outcome.error.has_value(), c.error != nullptr) << c.text;
    if (c.error && outcome.error) EXPECT_TRUE(outcome.error->starts_with(c.error)) << *outcome.error;
  }
  auto agent = parse_agent_file("---\nname: a\n---\n").agent;
  ASSERT_TRUE(agent);
  // No description and no model gives plain "Agent"; with model gpt-x the earlier test gets "Agent
  // (gpt-x)".
  EXPECT_EQ(agent->description, "Agent");

  Folders f;
  write(f.work / ".agents" / "agents" / "bad.md", "---\nname: [unclosed\n---\nbody\n");
  (void)tovan::log_capture::LogCapture::get().take();
  EXPECT_TRUE(discover_sources(f.work, f.env("")).empty());
  const auto lines = tovan::log_capture::LogCapture::get().take();
  const std::string path = (f.work / ".agents" / "agents" / "bad.md").string();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find("Failed to parse agent file " + path + ": ") != std::string::npos;
  })) << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace tovan::sources

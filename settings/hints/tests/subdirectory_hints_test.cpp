/*
 * Checks how the paths in an agent's tool calls become hint texts for the folders they lead to.
 * Paths are drawn from a call's arguments, turned into folders, queued with add_pending and read
 * by load, which empties the queue and gives a folder's record once per state. The tests drive the
 * queue by hand first, then the path functions alone, then HintCollector as a whole.
 */
#include <string>

#include <gtest/gtest.h>

#include <tovan/hints/hint_collector.hpp>
#include <tovan/hints/subdirectory_hints.hpp>
#include <tovan/hints/tool_call_paths.hpp>

#include "hint_fixture.hpp"

#include "tovan/base/json.hpp"

namespace tovan::hints {
namespace {

namespace fs = std::filesystem;

class Subdirectories : public testing::HintFolder {};

std::vector<std::string> keys(const std::vector<SubdirectoryHint>& hints) {
  std::vector<std::string> out;
  for (const auto& h : hints) {
    out.push_back(h.key);
  }
  return out;
}

// Five folders are queued and one gives a record: w is the root itself, elsewhere lies outside it,
// missing does not exist and empty has no hint file. The text runs from the outer folder inwards,
// and within a folder in the order of the given names, so more.md stands before ui.
TEST_F(Subdirectories, LoadedOncePerFolderWithFoldersBetween) {
  const fs::path w = mkdir("w");
  write("w/AGENTS.md", "top");
  write("w/src/AGENTS.md", "src");
  write("w/src/ui/AGENTS.md", "ui");
  write("w/src/ui/more.md", "M");
  write("w/src/ui/.tovanhints", "@more.md");
  mkdir("w/empty");
  write("elsewhere/AGENTS.md", "x");

  SubdirectoryHints state({".tovanhints", "AGENTS.md"});
  for (const char* f : {"w", "elsewhere", "w/missing", "w/src/ui", "w/empty"}) {
    state.add_pending(root() / f);
  }
  auto first = state.load(w);
  ASSERT_EQ(first.size(), 1u);
  const std::string ui = (w / "src/ui").string();
  EXPECT_EQ(first[0].key, "subdir_hints:" + ui);
  EXPECT_EQ(first[0].text, "### Subdirectory Hints (" + ui + ")\nsrc\n" + testing::section("more.md", "M") + "\nui");
  EXPECT_FALSE(state.has_pending());

  // The same folder again gives nothing; the folder between gets a record of its own.
  state.add_pending(w / "src/ui");
  state.add_pending(w / "src/./ui/");
  state.add_pending(w / "src");
  state.add_pending(w / "empty");
  auto second = state.load(w);
  EXPECT_EQ(keys(second), std::vector<std::string>{"subdir_hints:" + (w / "src").string()});
  EXPECT_TRUE(state.load(w).empty());
}

// Once resolved, alias and real are one folder, so one record results, keyed by real although
// alias was queued first. escape sits under w by name but leads outside, so it gives none.
TEST_F(Subdirectories, LinksAreResolvedBeforeTheyAreCompared) {
  const fs::path w = mkdir("w");
  write("w/real/AGENTS.md", "real");
  write("outside/AGENTS.md", "outside");
  fs::create_symlink(w / "real", w / "alias");
  fs::create_symlink(root() / "outside", w / "escape");
  SubdirectoryHints state({"AGENTS.md"});
  state.add_pending(w / "alias");
  state.add_pending(w / "real");
  state.add_pending(w / "escape");
  EXPECT_EQ(keys(state.load(w)), std::vector<std::string>{"subdir_hints:" + (w / "real").string()});

  // A root that does not exist gives no hints, yet the queue is still emptied.
  SubdirectoryHints unusable({"AGENTS.md"});
  unusable.add_pending(w / "real");
  EXPECT_TRUE(unusable.load(root() / "no-such-folder").empty());
  EXPECT_FALSE(unusable.has_pending());
}

TEST(ArgumentDirectory, FolderOfTheNamedPath) {
  EXPECT_EQ(argument_directory("docs/guide.md", "/w"), fs::path("/w/docs"));
  EXPECT_EQ(argument_directory("/abs/file.txt", "/w"), fs::path("/abs"));
  // A slash at the end changes nothing: docs/ names docs, whose folder is /w.
  EXPECT_EQ(argument_directory("docs/", "/w"), fs::path("/w"));
  EXPECT_EQ(argument_directory("/", "/w"), std::nullopt);
}

TEST(ToolCallPaths, PathAndCommandWords) {
  const fs::path w = "/w";
  auto paths = [&](const char* json) { return tool_call_paths(Json::parse(json), w); };
  using Paths = std::vector<fs::path>;
  EXPECT_EQ(paths(R"({"command":"cat -n src/a.txt"})"), (Paths{"/w/src/a.txt"}));
  EXPECT_EQ(paths(R"({"command":"ls src"})"), Paths{});
  // JSON decoding leaves one backslash; splitting into words then drops it when bare and keeps it
  // inside single quotes.
  EXPECT_EQ(paths(R"({"command":"type a\\b.txt"})"), (Paths{"/w/ab.txt"}));
  EXPECT_EQ(paths(R"({"command":"type 'a\\b.txt'"})"), (Paths{"/w/a\\b.txt"}));
  // An unclosed quote costs the command its paths but not the path argument, whose .. stays as
  // written.
  EXPECT_EQ(paths(R"({"path":"x/../y.md","command":"cat 'open"})"), (Paths{"/w/x/../y.md"}));
  EXPECT_EQ(paths(R"({"path":"/abs/f.md"})"), (Paths{"/abs/f.md"}));
  // The # hides b.md up to the line break, after which c.md counts again.
  EXPECT_EQ(paths(R"({"command":"cat a.md # b.md\nc.md"})"), (Paths{"/w/a.md", "/w/c.md"}));
  EXPECT_EQ(tool_call_paths(std::nullopt, w), Paths{});
  Json bad = Json::object();
  bad["path"] = std::string("a\xff.md");  // not UTF-8: left out
  EXPECT_EQ(tool_call_paths(bad, w), Paths{});
}

TEST_F(Subdirectories, CollectorTurnsToolCallsIntoSections) {
  const fs::path w = mkdir("w");
  write("w/docs/AGENTS.md", "docs hints");
  write("w/lib/AGENTS.md", "lib hints");
  HintCollector collector({"AGENTS.md"});
  collector.record_tool_call(Json::parse(R"({"path":"docs/guide.md"})"), w);
  collector.record_tool_call(Json::parse(R"({"command":"grep -r x lib/a.cpp ../outside.txt"})"), w);
  collector.record_tool_call(Json::parse(R"({"text":"docs/ignored.md"})"), w);
  auto hints = collector.collect(w);
  EXPECT_EQ(keys(hints),
            (std::vector<std::string>{"subdir_hints:" + (w / "docs").string(), "subdir_hints:" + (w / "lib").string()}));
  EXPECT_TRUE(collector.collect(w).empty());
}

}  // namespace
}  // namespace tovan::hints

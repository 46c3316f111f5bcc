// Check discovery over folder trees the tests make: which file wins a name, what a
// REVIEW.md becomes, which entries are passed over and how broken files fail.
#include <fstream>

#include <gtest/gtest.h>

#include "tovan/review_checks/review_check_discovery.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::review_checks {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder tree with a repository and a home folder side by side. HOME
// points into that tree while the fixture lives, so the real user's checks cannot leak into the
// results.
class ReviewChecks : public ::testing::Test {
protected:
  ReviewChecks()
      : temp_(*os::TempFolder::create()),
        base_(fs::canonical(temp_.path())),
        repo_(base_ / "repo"),
        home_("HOME", (base_ / "home").string()) {
    fs::create_directories(repo_);
  }

  // Makes missing parent folders and replaces an existing file, which lets one test reuse a path
  // for many texts. Binary mode keeps "\r\n" and invalid bytes exactly as given.
  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Builds a valid check file. Tests put a label for the file's place into the description, so the
  // result shows which of several files with one name won.
  static std::string check(std::string_view name, std::string_view description = "d") {
    return "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) + "\n---\nbody\n";
  }

  // Members are initialised in this order, and the later ones need the earlier: base_ is the
  // canonical path of temp_, and repo_ and home_ are built from base_. Without the canonical form,
  // a temporary folder reached through a link would give paths that differ from the discovered
  // ones.
  os::TempFolder temp_;
  fs::path base_;
  fs::path repo_;
  tovan::scoped_env::ScopedEnv home_;
};

TEST_F(ReviewChecks, DeeperAndRepositoryChecksWinAndEqualRanksKeepTheFirst) {
  const fs::path user1 = base_ / "home/.config/tovan/checks";
  const fs::path user2 = base_ / "home/.config/agents/checks";
  // Both user folders have the same rank, so the one listed first by user_check_dirs keeps the
  // name "a".
  write(user1 / "a.md", check("a", "user1"));
  write(user2 / "a.md", check("a", "user2"));
  write(user2 / "free.md", check("any-name", "user2"));  // per-user names need not match
  // The next two files share the name "c"; the repository's one has to beat the user's.
  write(user1 / "c.md", check("c", "user"));
  write(repo_ / ".agents/checks/c.md", check("c", "root"));
  // Three depths offer "d". The changed file lies in src/api, so all three folders apply and the
  // deepest one wins.
  write(repo_ / ".agents/checks/d.md", check("d", "root"));
  write(repo_ / "src/.agents/checks/d.md", check("d", "src"));
  write(repo_ / "src/api/.agents/checks/d.md", check("d", "src/api"));
  // A check file takes the very name that the root REVIEW.md beside it would get, and the file has
  // to win. The derived check for src is not affected, as its name carries the scope.
  write(repo_ / ".agents/checks/repo-rules.md", check("repo-rules", "file"));
  write(repo_ / ".agents/REVIEW.md", "root rules");
  write(repo_ / "src/.agents/REVIEW.md", "  src rules\n");
  // No changed path leads through other/, so neither of its files may show up in the result.
  write(repo_ / "other/.agents/checks/e.md", check("e", "off the change"));
  write(repo_ / "other/.agents/REVIEW.md", "off the change");

  // The first path mixes "./", a doubled slash and a backslash, and must still count as a file in
  // src/api. The second lies in the root and adds no deeper folder.
  auto found = discover_checks(repo_, {"./src//api\\v1.c", "top.c"});
  ASSERT_TRUE(found) << found.error().display_chain();
  struct Want {
    std::string name, scope, description;
    fs::path path;
  };
  // Listed in name order, and compared by index below, so the order of the result is tested too.
  const std::vector<Want> want{
      {"a", "", "user1", user1 / "a.md"},
      {"any-name", "", "user2", user2 / "free.md"},
      {"c", "", "root", repo_ / ".agents/checks/c.md"},
      {"d", "src/api", "src/api", repo_ / "src/api/.agents/checks/d.md"},
      {"repo-rules", "", "file", repo_ / ".agents/checks/repo-rules.md"},
      {"repo-rules:src", "src", "Auto-derived from " + (repo_ / "src/.agents/REVIEW.md").string(),
       repo_ / "src/.agents/REVIEW.md"},
  };
  // Stops the test on a wrong count, since the loop and the checks on element 5 index without a
  // bound check.
  ASSERT_EQ(found->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& got = (*found)[i];
    EXPECT_EQ(got.name, want[i].name) << i;
    EXPECT_EQ(got.scope, want[i].scope) << got.name;
    EXPECT_EQ(got.description, want[i].description) << got.name;
    EXPECT_EQ(got.path, want[i].path) << got.name;
  }
  // Element 5 is the check derived from src/.agents/REVIEW.md. The blanks around "  src rules\n"
  // are gone from the end of its instructions.
  EXPECT_EQ((*found)[5].instructions,
            "You are enforcing the project's `REVIEW.md` rules for files under `src/`.\n\nThese rules were authored in `" +
                (repo_ / "src/.agents/REVIEW.md").string() + "`. Apply them strictly to the diff.\n\n---\n\nsrc rules");
  EXPECT_FALSE((*found)[5].turn_limit || (*found)[5].model || (*found)[5].tools || (*found)[5].default_severity);
}

// An empty scope gives the plain name and the wording for the entire repository. Any other scope
// is added to the name after a colon, so rule files of different folders do not collide.
TEST_F(ReviewChecks, ARootRuleFileCoversTheWholeRepository) {
  const auto rules = derive_review_md_check("", "r/.agents/REVIEW.md", "\n keep it small \n");
  EXPECT_EQ(rules.name, "repo-rules");
  EXPECT_EQ(rules.instructions,
            "You are enforcing the project's `REVIEW.md` rules for the entire repository.\n\nThese rules were authored "
            "in `r/.agents/REVIEW.md`. Apply them strictly to the diff.\n\n---\n\nkeep it small");
  EXPECT_EQ(derive_review_md_check("src/api", "p", "x").name, "repo-rules:src/api");
}

// The entries to be passed over mostly hold text without frontmatter, so reading one as a check
// would fail the whole discovery instead of going unnoticed.
TEST_F(ReviewChecks, OnlyRegularMarkdownFilesAreChecksAndLinksAreNotFollowed) {
  const fs::path dir = repo_ / ".agents/checks";
  write(dir / "readme.md", check("readme"));
  write(dir / "README.md", "not a check");
  // The extension is matched with its case. The next entry, ".md", is all stem and no extension to
  // std::filesystem, so it does not count either.
  write(dir / "NOTES.MD", "not a check");
  write(dir / ".md", "not a check");
  write(dir / "noext", "not a check");
  fs::create_directories(dir / "folder.md");
  write(base_ / "outside/linked.md", check("linked"));
  fs::create_symlink(base_ / "outside/linked.md", dir / "linked.md");
  // A checks folder or rule file reached through a link gives nothing.
  write(base_ / "outside/checks/far.md", check("far"));
  // Links are tried at three places: the checks folder itself, a folder on the way to the changed
  // file, and the rule file. Each target holds valid content, so following any of them would add a
  // check.
  fs::create_directories(repo_ / "lnk/.agents");
  fs::create_symlink(base_ / "outside/checks", repo_ / "lnk/.agents/checks");
  fs::create_symlink(base_ / "outside", repo_ / "via");
  write(base_ / "outside/.agents/REVIEW.md", "outside rules");
  fs::create_directories(repo_ / "src/.agents");
  fs::create_symlink(base_ / "outside/.agents/REVIEW.md", repo_ / "src/.agents/REVIEW.md");

  // The last path climbs out of the repository; it adds nothing and does not fail the call.
  auto found = discover_checks(repo_, {"lnk/a.c", "via/a.c", "src/a.c", "../x/a.c"});
  ASSERT_TRUE(found) << found.error().display_chain();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().name, "readme");
}

// One broken check in the repository fails the whole call. The comparison takes the outermost
// message, so the different YAML faults share one text and their causes are not told apart.
TEST_F(ReviewChecks, BrokenRepositoryChecksFailTheDiscovery) {
  const fs::path file = repo_ / ".agents/checks/bad.md";
  const std::string at = file.string();
  struct Case {
    std::string text, message;
  };
  // The second text starts with blanks, which are skipped, so it fails on the closing marker and
  // not on the opening one. The name mismatch parses well and is refused by finish_check. The last
  // text is not UTF-8 and fails while being read.
  const std::vector<Case> cases{
      {"no frontmatter\n", "check " + at + ": missing frontmatter (must start with ---)"},
      {"  \n---\nname: bad\n", "check " + at + ": missing closing --- in frontmatter"},
      {"---\nname: [\n---\nbody", "check " + at + ": invalid frontmatter YAML"},
      {"---\nname: bad\nname: bad\n---\nbody", "check " + at + ": invalid frontmatter YAML"},
      {"---\nturn-limit: many\n---\nbody", "check " + at + ": invalid frontmatter YAML"},
      {"---\n# nothing\n---\nbody", "check " + at + ": invalid frontmatter YAML"},
      {"---\nname: other\n---\nbody", "check " + at + ": name 'other' must match filename 'bad'"},
      {"---\nname: bad\n---\n\xff\n", "read check file: " + at},
  };
  for (const auto& c : cases) {
    write(file, c.text);
    // No changed files are given, yet the root's checks folder is still read.
    auto found = discover_checks(repo_, {});
    ASSERT_FALSE(found) << c.text;
    EXPECT_EQ(found.error().message(), c.message) << c.text;
  }

  // Covers a leading blank line, "\r\n" line ends and a third marker inside the body, which has to
  // survive in the instructions.
  write(file, "\r\n---\r\nname: bad\r\nturn-limit: 3\r\ntools: [read]\r\n---\r\none\r\n---\r\ntwo\r\n");
  auto parsed = parse_check_file(file);
  ASSERT_TRUE(parsed) << parsed.error().display_chain();
  EXPECT_EQ(parsed->instructions, "one\n---\ntwo");
  EXPECT_EQ(parsed->turn_limit, 3u);
  EXPECT_EQ(parsed->tools, std::vector<std::string>{"read"});
  // Calls the parser directly, so the fallback name is seen without the later comparison with the
  // file name.
  write(file, "---\nname: ''\n---\nbody");
  EXPECT_EQ(parse_check_file(file)->name, "bad") << "an empty name falls back to the stem";

  // The check file is made valid again so that the failure can come from REVIEW.md alone. Its text
  // is bad UTF-8: 0xC3 opens a two-byte sequence, and "(" cannot continue it.
  write(repo_ / ".agents/checks/bad.md", check("bad"));
  write(repo_ / ".agents/REVIEW.md", "\xc3(");
  auto rules = discover_checks(repo_, {});
  ASSERT_FALSE(rules);
  EXPECT_EQ(rules.error().message(), "read REVIEW.md " + (repo_ / ".agents/REVIEW.md").string());

  auto missing = discover_checks(base_ / "nowhere", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "canonicalize repo root " + (base_ / "nowhere").string());
}

TEST_F(ReviewChecks, AFolderOutsideItsScanRootIsRefusedAndUserFoldersFollowHome) {
  // The folder does not exist either, but the error must be about its place, not about its
  // absence.
  auto outside = load_checks_dir(repo_, base_ / "elsewhere/.agents/checks", "", false);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "checks dir " + (base_ / "elsewhere/.agents/checks").string() +
                                           " is outside scan root");
  EXPECT_EQ(user_check_dirs(), (std::vector<fs::path>{base_ / "home/.config/tovan/checks",
                                                      base_ / "home/.config/agents/checks"}));
  // Hides the fixture's HOME until the test ends. USERPROFILE then stands in for it, and the inner
  // block ends that setting before the next one hides USERPROFILE as well, which leaves no user
  // folders.
  tovan::scoped_env::ScopedEnv no_home("HOME", nullptr);
  {
    tovan::scoped_env::ScopedEnv profile("USERPROFILE", "/p");
    EXPECT_EQ(user_check_dirs().front(), fs::path("/p/.config/tovan/checks"));
  }
  tovan::scoped_env::ScopedEnv no_profile("USERPROFILE", nullptr);
  EXPECT_TRUE(user_check_dirs().empty());
}

}  // namespace
}  // namespace tovan::review_checks

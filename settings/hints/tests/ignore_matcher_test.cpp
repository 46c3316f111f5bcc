#include <string>

#include <gtest/gtest.h>

#include <tovan/hints/ignore_matcher.hpp>

namespace tovan::hints {
namespace {

TEST(GlobMatch, Wildcards) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"*.md", "a.md", true},
      {"*.md", "dir/a.md", false},  // "*" stays inside one component
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"[a-c]x", "bx", true},
      {"[!a-c]x", "bx", false},
      {"[!a-c]x", "dx", true},
      {"[x", "[x", true},  // an unclosed class is a plain "["
      {"\\*.md", "*.md", true},
      {"\\*.md", "a.md", false},
      {"**/b", "b", true},
      {"**/b", "a/x/b", true},
      {"a/**", "a/x/y", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/y/c", false},
      {"a**b", "axxb", true},  // not between separators: a plain star
      {"a**b", "ax/xb", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.path), c.matches) << c.pattern << " ~ " << c.path;
  }
}

TEST(GlobMatch, ManyStarsStayFast) {
  std::string pattern;
  for (int i = 0; i < 40; ++i) {
    pattern += "*a";
  }
  EXPECT_FALSE(glob_match(pattern + "b", std::string(200, 'a')));
}

TEST(IgnoreMatcher, GitignoreRules) {
  IgnoreMatcher m("/w");
  m.add_patterns(
      "# comment\n"
      "\n"
      "*.log\n"
      "!keep.log\n"
      "build/\n"
      "/top.md\n"
      "docs/private.md\n"
      "trailing.md   \n"
      "\\#hash.md\n");
  struct Case {
    const char* path;
    bool dir;
    bool ignored;
  };
  const Case cases[] = {
      {"/w/a.log", false, true},
      {"/w/sub/a.log", false, true},       // a name pattern applies at every depth
      {"/w/keep.log", false, false},       // the later negation wins
      {"/w/build", true, true},
      {"/w/build", false, false},          // "build/" names folders only
      {"/w/build/out.md", false, true},    // below an ignored folder
      {"/w/top.md", false, true},
      {"/w/sub/top.md", false, false},     // anchored at the root
      {"/w/docs/private.md", false, true},
      {"/w/x/docs/private.md", false, false},
      {"/w/trailing.md", false, true},
      {"/w/#hash.md", false, true},
      {"/elsewhere/a.log", false, false},  // outside the root
      {"sub/a.log", false, true},          // relative to the root
      {"/w/comment", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m.is_ignored(c.path, c.dir), c.ignored) << c.path;
  }
  EXPECT_FALSE(IgnoreMatcher("/w").is_ignored("/w/a.log", false));

  // The entry alone: what lies in an ignored folder is judged by its own name.
  EXPECT_FALSE(m.entry_is_ignored("/w/build/out.md", false));
  EXPECT_TRUE(m.entry_is_ignored("/w/build", true));
  EXPECT_TRUE(m.entry_is_ignored("/w/build/sub/a.log", false));
  EXPECT_FALSE(m.entry_is_ignored("/elsewhere/a.log", false));
}

}  // namespace
}  // namespace tovan::hints

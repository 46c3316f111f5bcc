// The strict split of a Markdown head and the SKILL.md head read from it.
#include "tovan/frontmatter/skill_frontmatter.hpp"

#include <gtest/gtest.h>

#include "tovan/frontmatter/split.hpp"

namespace tovan::frontmatter {
namespace {

TEST(FrontmatterSplit, CutsAtEveryMarkerWhereverItStands) {
  // The text before the first marker is dropped, and the markers inside the body survive the
  // joining.
  auto split = split_frontmatter("intro\n---\n name: a \n---\n\nbody --- more\n---\n");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "name: a");
  EXPECT_EQ(split->second, "body --- more\n---");
  EXPECT_FALSE(split_frontmatter("---\nname: a\nbody"));
  EXPECT_FALSE(split_frontmatter("no markers"));
  // Six hyphens are two adjacent markers, giving three empty pieces and so an empty head and body.
  split = split_frontmatter("------");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "");
  EXPECT_EQ(split->second, "");
}

TEST(SkillFrontmatter, SplitAndFields) {
  // The unknown license key must not make the head fail.
  auto fm = parse_skill_frontmatter("intro\n---\nname: a\ndescription: d\nlicense: MIT\n---\n\nbody --- more\n");
  ASSERT_TRUE(fm && *fm);
  EXPECT_EQ((*fm)->name, "a");
  EXPECT_EQ((*fm)->description, "d");
  EXPECT_EQ((*fm)->body, "body --- more");

  // Metadata keeps nested lists and the number 7 as a JSON number.
  fm = parse_skill_frontmatter("---\nname: a\nmetadata: {arguments: [topic, 7], argument-hint: \"<t>\"}\n---\nx");
  ASSERT_TRUE(fm && *fm);
  EXPECT_EQ((*fm)->description, "");
  EXPECT_EQ((*fm)->metadata.dump(), R"({"arguments":["topic",7],"argument-hint":"<t>"})");

  // One marker means no head, which is an empty optional and not an error.
  EXPECT_FALSE(parse_skill_frontmatter("---\nname: a\nbody"));
  fm = parse_skill_frontmatter("---\n~\n---\nbody");
  ASSERT_TRUE(fm && *fm);
  EXPECT_FALSE((*fm)->name);
  // Each text has two markers, so the outer optional is set and the failure lies in the inner
  // value: empty or comment-only heads, a repeated key, wrong types.
  for (std::string_view bad : {"---\n---\nx", "---\n# only a comment\n---\nx", "---\nname: a\nname: b\n---\nx",
                               "---\nname: a\ndescription: [x]\n---\nx", "---\nname: a\nmetadata: 5\n---\nx",
                               "---\n- a\n---\nx"}) {
    fm = parse_skill_frontmatter(bad);
    ASSERT_TRUE(fm) << bad;
    EXPECT_FALSE(*fm) << bad;
  }
}

}  // namespace
}  // namespace tovan::frontmatter

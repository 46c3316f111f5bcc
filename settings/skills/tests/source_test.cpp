/*
 * Checks the JSON form of a source and the two texts of a source type, one for JSON and one for
 * display.
 */
#include "tovan/skills/source.hpp"

#include <gtest/gtest.h>

namespace tovan::skills {
namespace {

TEST(Source, JsonFormLeavesOutEmptyListsAndMaps) {
  Source skill;
  skill.name = "a";
  skill.path = "/s/a";
  skill.global = true;
  // Empty texts are written out; only the supporting files and properties vanish when empty.
  EXPECT_EQ(to_json(skill).dump(),
            R"({"type":"skill","name":"a","description":"","content":"","path":"/s/a","global":true,"writable":false})");
  Source agent;
  agent.type = SourceType::agent;
  agent.supporting_files = {"/x"};
  agent.properties = {{"model", "m"}, {"tools", {"t"}}};
  EXPECT_EQ(to_json(agent).dump(),
            R"({"type":"agent","name":"","description":"","content":"","path":"","global":false,"writable":false,)"
            R"("supportingFiles":["/x"],"properties":{"model":"m","tools":["t"]}})");
  EXPECT_EQ(json_text(SourceType::builtinSkill), "builtinSkill");
  EXPECT_EQ(display_text(SourceType::builtinSkill), "builtin skill");
  EXPECT_EQ(display_text(SourceType::subrecipe), "subrecipe");
  // Unlike a source's own lists, this one is written even when empty.
  EXPECT_EQ(to_json(ListSourcesResponse{}).dump(), R"({"sources":[]})");
}

}  // namespace
}  // namespace tovan::skills

#include "tovan/model_facing/model_facing.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tovan/json/json.hpp"

namespace tovan {
namespace {

mcp::Tool tool_with(std::string_view extra) {
  const std::string text = std::string(R"({"name":"t","inputSchema":{})") + std::string(extra) + "}";
  return json::from_value<mcp::Tool>(json::parse(text).value()).value();
}

TEST(ModelVisibility, OnlyAnExplicitListWithoutModelHidesATool) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {R"(,"_meta":{"other":1})", true},
      {R"(,"_meta":{"ui":"x"})", true},
      {R"(,"_meta":{"ui":{}})", true},
      {R"(,"_meta":{"ui":{"visibility":["model","app"]}})", true},
      {R"(,"_meta":{"ui":{"visibility":["app"]}})", false},
      {R"(,"_meta":{"ui":{"visibility":[]}})", false},
      {R"(,"_meta":{"ui":{"visibility":"model"}})", false},
      {R"(,"_meta":{"ui":{"visibility":["Model"]}})", false},
  };
  for (const auto& [extra, visible] : cases) {
    EXPECT_EQ(model_facing::is_visible_to_model(tool_with(extra)), visible) << extra;
  }
}

TEST(ToolDisclosure, SettingIsComparedExactly) {
  using model_facing::ToolDisclosure;
  ::unsetenv("CODE_MODE_TOOL_DISCLOSURE");
  EXPECT_EQ(model_facing::tool_disclosure(), ToolDisclosure::catalog);
  const std::pair<const char*, ToolDisclosure> cases[] = {
      {"fs", ToolDisclosure::filesystem},   {"filesystem", ToolDisclosure::filesystem},
      {"sidecar", ToolDisclosure::sidecar}, {"Sidecar", ToolDisclosure::catalog},
      {"catalog", ToolDisclosure::catalog}, {" fs", ToolDisclosure::catalog},
  };
  for (const auto& [value, expected] : cases) {
    ::setenv("CODE_MODE_TOOL_DISCLOSURE", value, 1);
    EXPECT_EQ(model_facing::tool_disclosure(), expected) << value;
  }
  ::unsetenv("CODE_MODE_TOOL_DISCLOSURE");
}

}  // namespace
}  // namespace tovan

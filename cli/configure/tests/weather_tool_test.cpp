// The sample tool of the provider check, as the MCP record it is.
#include <gtest/gtest.h>

#include "tovan/configure/provider_test.hpp"

namespace tovan::configure {
namespace {

TEST(WeatherTool, IsAReadOnlyLookUpWithEveryHintWritten) {
  const auto tool = weather_tool();
  const auto record = tool.to_value();
  EXPECT_EQ(record.dump(),
            R"({"name":"get_weather","description":"Get current temperature for a given location.",)"
            R"("inputSchema":{"type":"object","required":["location"],"properties":{"location":{"type":"string"}}},)"
            R"("annotations":{"title":"Get weather","readOnlyHint":true,"destructiveHint":false,)"
            R"("idempotentHint":false,"openWorldHint":false}})");
  EXPECT_EQ(tool.input_schema, record.at("inputSchema"));
}

}  // namespace
}  // namespace tovan::configure

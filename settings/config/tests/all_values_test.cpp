/*
 * Checks the view of the settings that all_values gives as JSON: text keys are converted, a key
 * that is not text is left out, and the provider and model entries carry the values in effect.
 */
#include <gtest/gtest.h>

#include "config_fixture.hpp"
#include "tovan/config/all_values.hpp"

namespace tovan::config {
namespace {

using testing::ConfigFixture;

class AllValues : public ConfigFixture {};

TEST_F(AllValues, TextKeysAsJsonWithTheActiveProviderAndModelOnTop) {
  write(user_file(),
        "TOVAN_SUBAGENT_MODEL: small\n"
        "7: not a text key\n"
        "limits: {turns: 3, names: [a, b]}\n"
        "TOVAN_PROVIDER: from-file\n"
        "TOVAN_MODEL: file-model\n");
  // The variable outranks the file for the provider; the model has no variable here, so its value
  // comes from the file.
  env.set("TOVAN_PROVIDER", "from-env");
  auto c = make();
  auto values = all_values(*c);
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ(values->at("TOVAN_SUBAGENT_MODEL"), "small");
  EXPECT_EQ(values->at("limits"), Json::parse(R"({"turns":3,"names":["a","b"]})"));
  EXPECT_FALSE(values->contains("7"));
  EXPECT_EQ(values->at("TOVAN_PROVIDER"), "from-env");
  EXPECT_EQ(values->at("TOVAN_MODEL"), "file-model");
}

TEST_F(AllValues, NothingConfiguredGivesNoActiveEntries) {
  auto c = make();
  auto values = all_values(*c);
  ASSERT_TRUE(values);
  EXPECT_FALSE(values->contains("TOVAN_PROVIDER"));
  EXPECT_FALSE(values->contains("TOVAN_MODEL"));
}

}  // namespace
}  // namespace tovan::config

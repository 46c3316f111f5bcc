/*
 * Checks how model settings are rebuilt on a switch: a fresh ModelConfig is made for the new name
 * from the config, while the temperature and tool shim fields come from the current one.
 */
#include <gtest/gtest.h>

#include <tovan/config/config.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>

#include "tovan/input/model_switch.hpp"

namespace tovan::input {
namespace {

TEST(ModelSwitch, NewSettingsKeepTemperatureAndToolShim) {
  auto folder = os::TempFolder::create().value();
  os::MapEnvironment env{{"TOVAN_TEMPERATURE", "0.9"}};
  auto config = config::Config::for_folder(folder.path(), env);

  auto current = provider::ModelConfig::for_model("old");
  current.temperature = 0.25F;
  current.toolshim = true;
  current.toolshim_model = "shim";
  // The limit of 77 belongs to the old model and must not turn up in the new settings.
  current.max_tokens = 77;
  auto switched = model_config_for_switch(*config, "openai", "gpt-new", current);
  ASSERT_TRUE(switched) << switched.error().display();
  EXPECT_EQ(switched->model_name, "gpt-new");
  EXPECT_EQ(switched->temperature, 0.25F);  // not the configured 0.9
  EXPECT_TRUE(switched->toolshim);
  EXPECT_EQ(switched->toolshim_model, "shim");
  EXPECT_NE(switched->max_tokens, std::optional<std::int32_t>(77));

  // Absent values are copied as absent.
  auto plain = model_config_for_switch(*config, "openai", "gpt-new", provider::ModelConfig::for_model("old"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->temperature, std::nullopt);
  EXPECT_FALSE(plain->toolshim);

  // The config was made before this change, so the error appears only if the environment is read
  // at the switch, not copied by for_folder.
  env.set("TOVAN_MAX_TOKENS", "0");
  auto failed = model_config_for_switch(*config, "openai", "gpt-new", current);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Failed to create model configuration: TOVAN_MAX_TOKENS must be greater than 0");
}

}  // namespace
}  // namespace tovan::input

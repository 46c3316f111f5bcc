/*
 * Checks the helpers that tell whether a provider is set up and with which values. Each helper
 * returns a function built once from key descriptions or a program name, and the settings, secrets
 * and environment are read when that function is called. The tests therefore build the function
 * first, change the environment, and call it again to see a different answer.
 */
#include "tovan/provider_registry/provider_setup.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "registry_fixture.hpp"
#include "tovan/config/config.hpp"

namespace tovan::provider_registry::testing {
namespace {

using provider::ConfigKey;
using provider_setup::ProviderConfigValues;

TEST(ProviderSetup, RequiredKeysAreReadFromSettingsSecretsAndTheEnvironment) {
  auto check = provider_setup::required_keys_present({});
  EXPECT_TRUE(check()) << "no required keys";

  // The two flags after the name are required and secret, followed by the default. Only the first
  // key can block the setup: the second has a default and the third is not required.
  std::vector<ConfigKey> keys{ConfigKey::make("SETUP_TEST_API_KEY", true, true, std::nullopt, false),
                              ConfigKey::make("SETUP_TEST_HOST", true, false, std::string("https://h"), false),
                              ConfigKey::make("SETUP_TEST_OPTIONAL", false, false, std::nullopt, false)};
  auto configured = provider_setup::required_keys_present(keys);
  EXPECT_FALSE(configured()) << "the secret is missing; the keys with a default or optional are not asked for";
  {
    ScopedEnv secret("SETUP_TEST_API_KEY", "sk-1");
    EXPECT_TRUE(configured()) << "a secret given only in the environment";
  }
  // The variable is gone with the inner block, and the same function answers false again, so no
  // earlier answer was kept.
  EXPECT_FALSE(configured()) << "read at each call";
}

TEST(ProviderSetup, CurrentValuesAsText) {
  const auto& cfg = config::Config::global();
  // Stored as a number but expected as the text "8080".
  ASSERT_TRUE(cfg.set_param("SETUP_VALUES_PORT", 8080));
  ASSERT_TRUE(cfg.set_param("SETUP_VALUES_EMPTY", ""));
  ASSERT_TRUE(cfg.set_param("SETUP_VALUES_HOST", "localhost"));
  ScopedEnv token("SETUP_VALUES_TOKEN", "t-1");
  // The third argument decides where a value lands: the token goes to the secrets, the others to
  // the plain values. The empty and the missing key are left out without an error, although both
  // are marked required.
  std::vector<ConfigKey> keys{ConfigKey::make("SETUP_VALUES_PORT", false, false, std::nullopt, false),
                              ConfigKey::make("SETUP_VALUES_EMPTY", true, false, std::nullopt, false),
                              ConfigKey::make("SETUP_VALUES_HOST", true, false, std::nullopt, false),
                              ConfigKey::make("SETUP_VALUES_MISSING", true, false, std::nullopt, false),
                              ConfigKey::make("SETUP_VALUES_TOKEN", true, true, std::nullopt, false)};
  auto values = provider_setup::current_values("acme", keys)();
  EXPECT_EQ(values, (ProviderConfigValues{"acme",
                                          "acme",
                                          {{"SETUP_VALUES_HOST", "localhost"}, {"SETUP_VALUES_PORT", "8080"}},
                                          {{"SETUP_VALUES_TOKEN", "t-1"}}}));
}

// The program name is made up, so it is found only through the folder prepared here.
TEST(ProviderSetup, ProgramsAreFoundInNpmsGlobalFolder) {
  auto prefix = root() / "npm-prefix";
  std::filesystem::create_directories(prefix / "bin");
  auto program = prefix / "bin" / "tovan-setup-test-agent";
  // The file is a stub that only has to exist and be executable. The test does not run it.
  std::ofstream(program) << "#!/bin/sh\n";
  ::chmod(program.c_str(), 0755);

  auto available = provider_setup::command_available("tovan-setup-test-agent");
  auto detect = provider_setup::detect_command("tovan-setup-test-agent", "test_acp");
  // The program already exists at this point. What is missing is the prefix that leads to its
  // folder.
  EXPECT_FALSE(available());
  EXPECT_FALSE(detect());

  ScopedEnv npm("NPM_CONFIG_PREFIX", prefix.string());
  // The same two functions now succeed, so the npm prefix is looked up at each call, with bin
  // added to it.
  EXPECT_TRUE(available());
  auto found = detect();
  ASSERT_TRUE(found) << found.error().message();
  // The detected command is the full path of the program, not the bare name that was asked for.
  EXPECT_EQ(*found, (ProviderConfigValues{"test_acp", "test_acp", {{"command", program.string()}}, {}}));
}

}  // namespace
}  // namespace tovan::provider_registry::testing

/*
 * Drives the choice of a provider and model through a real file and compares the exact text that
 * ends up on disk. Choosing sets active_provider and rewrites that provider's entry as enabled and
 * configured; the name and model are then read back through the same store. When the file cannot
 * be read, the choice fails and leaves no entry behind.
 */
#include <gtest/gtest.h>

#include "config_fixture.hpp"
#include "tovan/config/providers.hpp"

namespace tovan::config {
namespace {

using providers::ProviderEntry;
using testing::ConfigFixture;

class ActiveProvider : public ConfigFixture {};

TEST_F(ActiveProvider, FirstChoiceCreatesTheKeyAndAnEnabledConfiguredEntry) {
  auto c = make();
  ASSERT_TRUE(providers::set_active_provider(*c, "openai", "gpt-4o"));
  EXPECT_EQ(read(user_file()),
            "active_provider: openai\n"
            "providers:\n  openai:\n    enabled: true\n    model: gpt-4o\n    configured: true\n");
  EXPECT_EQ(providers::active_provider_name(*c), "openai");
  EXPECT_EQ(providers::active_model_name(*c), "gpt-4o");
}

TEST_F(ActiveProvider, AnotherChoiceReplacesTheWholeEntryInPlace) {
  // The flow style here comes back as block style because the file is written anew from parsed
  // values. The value of broken is a list, so it cannot serve as an entry.
  write(user_file(),
        "active_provider: anthropic\n"
        "providers:\n"
        "  anthropic: {enabled: false, model: old, configured: false}\n"
        "  broken: [1]\n"
        "  openai: {enabled: true, model: gpt, configured: true}\n");
  auto c = make();
  ASSERT_TRUE(providers::set_active_provider(*c, "anthropic", "claude"));
  // The malformed entry goes, the others keep their order.
  EXPECT_EQ(read(user_file()),
            "active_provider: anthropic\n"
            "providers:\n"
            "  anthropic:\n    enabled: true\n    model: claude\n    configured: true\n"
            "  openai:\n    enabled: true\n    model: gpt\n    configured: true\n");
}

TEST_F(ActiveProvider, AFileThatCannotBeLoadedGetsNoEntry) {
  std::filesystem::create_directories(user_file());  // a folder where the file should be
  auto c = make();
  EXPECT_FALSE(providers::set_active_provider(*c, "openai", "gpt-5"));
  EXPECT_TRUE(std::filesystem::is_directory(user_file()));
  EXPECT_FALSE(providers::provider_entry(*c, "openai"));
}

}  // namespace
}  // namespace tovan::config

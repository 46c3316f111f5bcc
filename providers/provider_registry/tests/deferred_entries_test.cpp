/*
 * Checks how the registry treats entries handed over as a factory through defer. The factories
 * count their own runs, which shows when a build happens: the first lookup runs the factory and
 * keeps its result, while a name that is overwritten or erased beforehand loses its factory unrun.
 */
#include <gtest/gtest.h>

#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::provider_registry {
namespace {

ProviderRegistryEntry named(std::string name, std::string display) {
  ProviderRegistryEntry e;
  e.metadata.name = std::move(name);
  e.metadata.display_name = std::move(display);
  return e;
}

TEST(DeferredEntries, BuiltOnceAtFirstLookUpWithTheHookSetBefore) {
  ProviderRegistry r;
  int builds = 0;
  r.defer("a", [&builds] {
    ++builds;
    return named("a", "A");
  });
  auto hook = std::make_shared<const ProviderCleanupHook>([]() -> Task<Result<>> { co_return Result<>{}; });
  // The factory returns an entry without a hook, so the registry has to keep this one aside and
  // attach it once the entry is built.
  r.set_cleanup_hook("a", hook);
  EXPECT_EQ(builds, 0);
  EXPECT_TRUE(r.is_deferred("a"));
  for (int i = 0; i < 2; ++i) {
    const auto* found = r.find("a");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->metadata.display_name, "A");
    EXPECT_EQ(found->cleanup_hook, hook);
  }
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(r.find("b"), nullptr);
}

TEST(DeferredEntries, ReplacedOrErasedEntriesAreNeverBuilt) {
  ProviderRegistry r;
  int builds = 0;
  auto counting = [&builds](std::string name) {
    return [&builds, name] {
      ++builds;
      return named(name, "deferred");
    };
  };
  r.defer("kept", counting("kept"));
  r.defer("replaced", counting("replaced"));
  r.defer("custom_gone", counting("custom_gone"));
  r.insert(named("replaced", "inserted"));
  r.erase_if([](const std::string& name) { return name.starts_with("custom_"); });
  EXPECT_EQ(r.find("replaced")->metadata.display_name, "inserted");
  EXPECT_EQ(r.find("custom_gone"), nullptr);
  EXPECT_EQ(builds, 0);

  // A later definition of a name replaces the built one as well.
  r.insert(named("late", "first"));
  r.defer("late", counting("late"));
  // all() builds whatever is still deferred, here "kept" and "late", hence two builds; with the
  // inserted "replaced" that makes three entries.
  const auto& all = r.all();
  EXPECT_FALSE(r.has_deferred());
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(all.at("late").metadata.display_name, "deferred");
  EXPECT_EQ(all.at("kept").metadata.display_name, "deferred");
  EXPECT_EQ(builds, 2);
}

}  // namespace
}  // namespace tovan::provider_registry

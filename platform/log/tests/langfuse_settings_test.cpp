/*
 * Checks which variables supply the Langfuse settings and when a layer is built from them.
 * Variables come from a map instead of the real environment, so the cases do not affect each
 * other. The first test compares whole settings for a table of variable sets; the second passes
 * factories to langfuse_layer() and looks at its three outcomes: nothing, a layer, or an error.
 */
#include "tovan/log/langfuse_settings.hpp"

#include <map>

#include <gtest/gtest.h>

namespace tovan::log {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// The lookup refers to the map and does not copy it, so the map must outlive it. std::less<> in
// Vars lets find() take a string_view directly.
VariableLookup lookup_in(const Vars& vars) {
  return [&vars](std::string_view name) -> std::optional<std::string> {
    if (auto it = vars.find(name); it != vars.end()) {
      return it->second;
    }
    return std::nullopt;
  };
}

TEST(LangfuseSettings, KeysAndBaseUrlFromTheFirstSetVariable) {
  struct Case {
    const char* what;
    Vars vars;
    std::optional<LangfuseSettings> expected;
  };
  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
  const std::string bad_utf8 = "\xC3\x28";
  const std::vector<Case> cases = {
      {"no keys", {}, std::nullopt},
      {"only the public key", {{"LANGFUSE_PUBLIC_KEY", "pk"}}, std::nullopt},
      {"both keys, default url",
       {{"LANGFUSE_PUBLIC_KEY", "pk"}, {"LANGFUSE_SECRET_KEY", "sk"}},
       LangfuseSettings{"pk", "sk", "http://localhost:3000"}},
      {"project keys stand in",
       {{"LANGFUSE_INIT_PROJECT_PUBLIC_KEY", "ipk"}, {"LANGFUSE_INIT_PROJECT_SECRET_KEY", "isk"}},
       LangfuseSettings{"ipk", "isk", "http://localhost:3000"}},
      {"an empty key is set and ends the search",
       {{"LANGFUSE_PUBLIC_KEY", ""}, {"LANGFUSE_INIT_PROJECT_PUBLIC_KEY", "ipk"}, {"LANGFUSE_SECRET_KEY", "sk"}},
       std::nullopt},
      {"a key that is not UTF-8 counts as unset",
       {{"LANGFUSE_PUBLIC_KEY", bad_utf8}, {"LANGFUSE_INIT_PROJECT_PUBLIC_KEY", "ipk"}, {"LANGFUSE_SECRET_KEY", "sk"}},
       LangfuseSettings{"ipk", "sk", "http://localhost:3000"}},
      {"LANGFUSE_URL before LANGFUSE_HOST",
       {{"LANGFUSE_PUBLIC_KEY", "pk"}, {"LANGFUSE_SECRET_KEY", "sk"}, {"LANGFUSE_URL", " http://a "},
        {"LANGFUSE_HOST", "http://c"}},
       LangfuseSettings{"pk", "sk", " http://a "}},
      {"LANGFUSE_BASE_URL before LANGFUSE_HOST",
       {{"LANGFUSE_PUBLIC_KEY", "pk"}, {"LANGFUSE_SECRET_KEY", "sk"}, {"LANGFUSE_BASE_URL", "http://b"},
        {"LANGFUSE_HOST", "http://c"}},
       LangfuseSettings{"pk", "sk", "http://b"}},
      {"an empty LANGFUSE_URL is used as it is",
       {{"LANGFUSE_PUBLIC_KEY", "pk"}, {"LANGFUSE_SECRET_KEY", "sk"}, {"LANGFUSE_URL", ""},
        {"LANGFUSE_HOST", "http://c"}},
       LangfuseSettings{"pk", "sk", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(langfuse_settings(lookup_in(c.vars)), c.expected) << c.what;
  }
}

// Overriding on_event is enough to make a Layer that can be created; the test compares its
// pointer.
class EventCounter : public Layer {
public:
  void on_event(const Event&, const Scope&) override { ++events; }
  int events = 0;
};

TEST(LangfuseSettings, LayerIsBuiltOnlyWithBothKeysAndSitsBehindADebugFloor) {
  const Vars keys = {{"LANGFUSE_PUBLIC_KEY", "pk"}, {"LANGFUSE_SECRET_KEY", "sk"}};
  std::optional<LangfuseSettings> seen;
  auto layer = std::make_shared<EventCounter>();
  // Keeps the settings it was given, so seen also tells whether the factory was called at all.
  LangfuseLayerFactory factory = [&](const LangfuseSettings& s) -> Result<std::shared_ptr<Layer>> {
    seen = s;
    return layer;
  };

  // The temporary map lives until the end of this full expression, which covers the whole call.
  auto none = langfuse_layer(lookup_in({}), factory);
  ASSERT_TRUE(none);
  // Missing keys are a success without a layer, and the factory must not have run.
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(seen);

  auto built = langfuse_layer(lookup_in(keys), factory);
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->has_value());
  EXPECT_EQ(seen, (LangfuseSettings{"pk", "sk", "http://localhost:3000"}));
  EXPECT_EQ((*built)->layer, layer);
  // The floor is one bare directive, so the target plays no part: debug passes and trace does not.
  EXPECT_TRUE((*built)->filter.enabled(Level::debug, "anything"));
  EXPECT_FALSE((*built)->filter.enabled(Level::trace, "anything"));

  // With both keys set, a failing factory must surface as its own error, not as a missing layer.
  auto failed = langfuse_layer(lookup_in(keys), [](const LangfuseSettings&) -> Result<std::shared_ptr<Layer>> {
    return std::unexpected(Error("no HTTP client"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no HTTP client");
}

}  // namespace
}  // namespace tovan::log

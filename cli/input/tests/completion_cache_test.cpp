/*
 * Checks how the completion cache builds its lists from a set of sources, what a rebuild replaces,
 * what an invalidate drops, and that readers under the shared lock see consistent content. The
 * tests hand a CompletionSources to rebuild and then read the cache's fields directly. The hint
 * state sits in the same cache but has its own life: rebuild and invalidate leave it alone, and
 * take_hint_state returns it and resets it to Idle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tovan/input/completion_cache.hpp"

namespace tovan::input {
namespace {

using Names = std::vector<std::string>;

// An empty description becomes an absent one. The extension stays blank here because rebuild fills
// it from the map key under which the prompt is filed.
PromptInfo prompt(std::string name, std::string description = {}) {
  return {.name = std::move(name),
          .description = description.empty() ? std::nullopt : std::optional(description),
          .arguments = std::nullopt,
          .extension = {}};
}

// The providers cover the merge cases: overlapping lists, no models at all, a configured model
// that no list holds, and a blank configured model.
CompletionSources sample() {
  CompletionSources s;
  s.prompts["writer"] = {prompt("draft", "a draft"), prompt("review")};
  s.prompts["empty"] = {};
  s.current_provider = "openai";
  s.providers = {
      // configured model already known: stays once, at its known place
      {.name = "openai", .known_models = {"a", "b"}, .inventory_models = {"b", "c", "a", "d"},
       .configured_model = "a"},
      {.name = "bare", .known_models = {}, .inventory_models = {}, .configured_model = std::nullopt},
      {.name = "local", .known_models = {}, .inventory_models = {"x"}, .configured_model = "mine"},
      {.name = "blank", .known_models = {}, .inventory_models = {}, .configured_model = ""},
  };
  return s;
}

TEST(CompletionCache, RebuildMergesModelSourcesInOrderWithoutRepeats) {
  CompletionCache cache;
  const auto before = CompletionCache::Clock::now();
  cache.rebuild(sample());

  EXPECT_EQ(cache.provider_names, (Names{"openai", "bare", "local", "blank"}));
  EXPECT_EQ(cache.current_provider, "openai");
  // Known a and b come first; the inventory b, c, a, d then adds only c and d, and the configured
  // a is already present.
  EXPECT_EQ(cache.models.at("openai"), (Names{"a", "b", "c", "d"}));
  EXPECT_EQ(cache.models.at("local"), (Names{"x", "mine"}));
  // A provider without models still gets an entry, and a blank configured model adds no empty
  // name.
  ASSERT_TRUE(cache.models.contains("bare"));
  EXPECT_TRUE(cache.models.at("bare").empty());
  EXPECT_TRUE(cache.models.at("blank").empty());
  // Not strictly greater, because the clock may show the same time twice.
  EXPECT_GE(cache.last_updated, before);

  EXPECT_EQ(cache.prompts.at("writer"), (Names{"draft", "review"}));
  ASSERT_TRUE(cache.prompts.contains("empty"));
  EXPECT_TRUE(cache.prompts.at("empty").empty());
  ASSERT_TRUE(cache.prompt_info.contains("draft"));
  EXPECT_EQ(cache.prompt_info.at("draft").description, "a draft");
  EXPECT_EQ(cache.prompt_info.at("draft").extension, "writer");
}

TEST(CompletionCache, RebuildReplacesEverythingButTheHint) {
  CompletionCache cache;
  cache.rebuild(sample());
  cache.set_hint_state(HintState::Interrupted);

  CompletionSources next;
  next.current_provider = "other";
  next.providers = {{.name = "other", .known_models = {"m"}, .inventory_models = {}, .configured_model = {}}};
  next.prompts["a"] = {prompt("shared")};
  next.prompts["b"] = {prompt("shared")};
  cache.rebuild(next);

  EXPECT_EQ(cache.provider_names, Names{"other"});
  EXPECT_EQ(cache.models.size(), 1u);
  EXPECT_FALSE(cache.prompts.contains("writer"));
  EXPECT_FALSE(cache.prompt_info.contains("draft"));
  // One of the two offers wins; both extensions still list the name.
  ASSERT_EQ(cache.prompt_info.size(), 1u);
  // The test leaves open which extension wins, so nothing may depend on it.
  const auto& owner = cache.prompt_info.at("shared").extension;
  EXPECT_TRUE(owner == "a" || owner == "b") << owner;
  EXPECT_EQ(cache.prompts.at("a"), Names{"shared"});
  EXPECT_EQ(cache.prompts.at("b"), Names{"shared"});
  EXPECT_EQ(cache.take_hint_state(), HintState::Interrupted);
  EXPECT_EQ(cache.take_hint_state(), HintState::Idle);
}

// Provider and model lists, the current provider and the hint must survive; only the two prompt
// maps are emptied.
TEST(CompletionCache, InvalidateForgetsPromptsOnly) {
  CompletionCache cache;
  cache.rebuild(sample());
  cache.set_hint_state(HintState::ExitArmed);
  const auto rebuilt = cache.last_updated;
  cache.invalidate();

  EXPECT_TRUE(cache.prompts.empty());
  EXPECT_TRUE(cache.prompt_info.empty());
  EXPECT_EQ(cache.provider_names, (Names{"openai", "bare", "local", "blank"}));
  EXPECT_EQ(cache.current_provider, "openai");
  EXPECT_EQ(cache.models.at("openai"), (Names{"a", "b", "c", "d"}));
  EXPECT_GE(cache.last_updated, rebuilt);
  EXPECT_EQ(cache.take_hint_state(), HintState::ExitArmed);
}

// A reader under the shared lock sees one rebuild or the other, never parts of both.
TEST(CompletionCache, ReadersNeverSeeAHalfDoneRebuild) {
  CompletionCache cache;
  // Each name starts with the tag and its only model is the tag, so every entry can be checked
  // against current_provider: p7 beside the current provider q would prove a mix.
  auto sources_for = [](const std::string& tag) {
    CompletionSources s;
    s.current_provider = tag;
    for (int i = 0; i < 20; ++i) {
      s.providers.push_back({.name = tag + std::to_string(i), .known_models = {tag}, .inventory_models = {},
                             .configured_model = {}});
    }
    return s;
  };
  const auto first = sources_for("p");
  const auto second = sources_for("q");
  cache.rebuild(first);

  std::atomic<bool> stop = false;
  std::thread writer([&] {
    // Starts with second, so the first rebuild already changes the content.
    for (int i = 0; i < 300; ++i) cache.rebuild(i % 2 ? first : second);
    stop = true;
  });
  int mixed = 0;
  while (!stop) {
    // Held for one whole pass, since names and models must come from the same rebuild, and
    // released between passes to let the writer in.
    std::shared_lock guard(cache.lock);
    for (const auto& name : cache.provider_names) {
      // A search with rfind from position 0 can match only at the start, which makes it a prefix
      // test.
      if (name.rfind(cache.current_provider, 0) != 0) ++mixed;
      if (cache.models.at(name) != Names{cache.current_provider}) ++mixed;
    }
  }
  // The writer uses the local cache, so it must finish first; destroying a thread that was not
  // joined would end the process.
  writer.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace tovan::input

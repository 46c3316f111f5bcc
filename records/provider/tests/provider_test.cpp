/*
 * Exercises the behaviour a provider inherits when it overrides little, and the lookup of context
 * limits and model lists through the canonical catalog. Small fake providers supply a stream or a
 * model list, and run_task drives each coroutine to its result. The catalog is installed globally,
 * so tests that need one hold a CatalogScope, which removes it on exit.
 */
#include "tovan/provider/provider.hpp"

#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"

namespace tovan::provider {
namespace {

using conversation::Message;

// Streams a reply in two text pieces followed by an item that carries only usage, which gives
// complete something to join. The model list is handed out exactly as the constructor received it.
class Fixed : public Provider {
public:
  explicit Fixed(std::vector<std::string> models = {}) : models_(std::move(models)) {}
  std::string_view get_name() const override { return "fixed"; }
  Task<ProviderResult<MessageStreamPtr>> stream(const ModelConfig&, std::string, std::vector<Message>,
                                                std::vector<ToolDefinition>) override {
    std::vector<std::expected<StreamItem, ProviderError>> items;
    items.push_back(StreamItem{Message::assistant().with_text("Hel"), std::nullopt});
    items.push_back(StreamItem{Message::assistant().with_text("lo"), std::nullopt});
    ProviderUsage u;
    u.usage.output_tokens = 2;
    items.push_back(StreamItem{std::nullopt, u});
    co_return stream_of(std::move(items));
  }
  Task<ProviderResult<std::vector<std::string>>> fetch_supported_models() override { co_return models_; }

private:
  std::vector<std::string> models_;
};

// Overrides only the name and a stream that fails before producing any item, so everything else a
// test sees comes from the Provider base class.
class Bare : public Provider {
public:
  std::string_view get_name() const override { return "bare"; }
  Task<ProviderResult<MessageStreamPtr>> stream(const ModelConfig&, std::string, std::vector<Message>,
                                                std::vector<ToolDefinition>) override {
    co_return std::unexpected(ProviderError::server_error("down"));
  }
};

// An in-memory catalog that ignores the provider name. Tests keep their shared pointer after
// installing it, so changes to records or error take effect on the installed catalog.
class FakeCatalog : public CanonicalCatalog {
public:
  std::optional<std::string> load_error() const override { return error; }
  std::optional<std::string> map_to_canonical_model(std::string_view, std::string_view m) const override {
    if (records.contains(std::string(m))) return "v/" + std::string(m);
    return std::nullopt;
  }
  std::optional<CanonicalModel> lookup_canonical_model(std::string_view, std::string_view m) const override {
    auto it = records.find(std::string(m));
    if (it == records.end()) return std::nullopt;
    return it->second;
  }
  std::optional<CanonicalModel> record(std::string_view id) const override {
    // Drops the two characters of the "v/" prefix that map_to_canonical_model adds, so "v/old"
    // finds "old". An id shorter than two characters would make substr throw.
    return lookup_canonical_model("", id.substr(2));
  }
  std::map<std::string, CanonicalModel> records;
  std::optional<std::string> error;
};

struct CatalogScope {
  explicit CatalogScope(std::shared_ptr<FakeCatalog> c) { install_canonical_catalog(std::move(c)); }
  // Clears the global catalog even when an ASSERT leaves the test early; otherwise later tests
  // would resolve models against this one.
  ~CatalogScope() { install_canonical_catalog(nullptr); }
};

TEST(ProviderDefaults, AnswerAsAPlainProvider) {
  Bare p;
  EXPECT_TRUE(p.supports_tool_calls());
  EXPECT_FALSE(p.supports_cache_control());
  EXPECT_EQ(p.agent_session(), nullptr);
  EXPECT_EQ(p.retry_config(), RetryConfig{});
  EXPECT_TRUE(loopback::run_task(p.fetch_supported_models())->empty());
  EXPECT_TRUE(loopback::run_task(p.fetch_recommended_models())->empty());
  auto oauth = loopback::run_task(p.configure_oauth());
  EXPECT_EQ(oauth.error().display(), "Execution error: OAuth configuration not supported by this provider");
  auto refresh = loopback::run_task(p.refresh_credentials());
  EXPECT_EQ(refresh.error().display(), "Unsupported operation: credential refresh not supported by this provider");
  // complete passes the stream's error through.
  auto done = loopback::run_task(p.complete(ModelConfig::for_model("m"), "", {}, {}));
  EXPECT_EQ(done.error(), ProviderError::server_error("down"));
}

// An agent that overrides nothing declines a change of effort and a permission answer, yet
// resuming a session succeeds.
TEST(AgentSessionDefaults, AnswerAsAnAgentThatSupportsNothingSpecial) {
  AgentSession agent;
  EXPECT_TRUE(agent.replays_full_history());
  EXPECT_FALSE(agent.skip_stream_retry());
  EXPECT_FALSE(agent.runs_own_tools());
  EXPECT_EQ(agent.provider_session_id(), std::nullopt);
  EXPECT_EQ(agent.current_session_state(), std::nullopt);
  EXPECT_EQ(agent.shared_session_handle(), nullptr);
  EXPECT_EQ(loopback::run_task(agent.set_thinking_effort("high")), false);
  EXPECT_TRUE(loopback::run_task(agent.resume_session("s-1")));
  EXPECT_FALSE(loopback::run_task(agent.answer_permission_request("r-1", {})));
}

TEST(ProviderDefaults, CompleteCollectsTheStream) {
  Fixed p;
  auto done = loopback::run_task(p.complete(ModelConfig::for_model("m"), "", {}, {}));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->message.as_concat_text(), "Hello");
  // The pieces "Hel" and "lo" must merge into one text block; two blocks would give the same
  // joined text but fail here.
  EXPECT_EQ(done->message.content.size(), 1u);
  EXPECT_EQ(done->usage.usage.output_tokens, 2);
}

// An exact name wins, as 7 does over 5. Without one, a single entry that matches when case is
// ignored will do, but "GPT-4O" and "Gpt-4o" both match and disagree, so neither is used. A lone
// entry for another model is not borrowed.
TEST(ContextLimit, TableAnswersOnlyForTheModelsOwnName) {
  struct Case {
    std::map<std::string, std::uint64_t> table;
    std::optional<std::uint64_t> want;
  };
  const std::vector<Case> cases = {
      {{{"other", 5}}, std::nullopt},
      {{{"GPT-4o", 5}}, 5u},
      {{{"gpt-4o", 7}, {"GPT-4o", 5}}, 7u},
      {{{"GPT-4O", 5}, {"Gpt-4o", 6}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(limit_for_model(c.table, "gpt-4o"), c.want) << c.table.size();
  }
}

TEST(ContextLimit, ResolutionOrder) {
  auto cat = std::make_shared<FakeCatalog>();
  CanonicalModel rec;
  rec.context_limit = 200000;
  cat->records["known"] = rec;
  CatalogScope scope(cat);
  // An explicit limit comes first, even zero, so it must be tested for presence and not for truth.
  // After it come the discovered table, the catalog's 200000 and finally the fallback of 128000.
  EXPECT_EQ(resolve_context_limit("p", "known", 0), 0u);
  EXPECT_EQ(resolve_context_limit("p", "known", std::nullopt), 200000u);
  EXPECT_EQ(resolve_context_limit("p", "unknown", std::nullopt), 128000u);
  // A discovered table answers only for the model's own name (case folded when unambiguous).
  EXPECT_EQ(resolve_context_limit("p", "known", std::nullopt, {{"KNOWN", 5}}), 5u);
  EXPECT_EQ(resolve_context_limit("p", "known", std::nullopt, {{"other", 5}}), 200000u);
  EXPECT_EQ(resolve_context_limit("p", "known", std::nullopt, {{"a", 5}, {"b", 6}}), 200000u);
  Bare p;
  EXPECT_EQ(loopback::run_task(p.fetch_context_limit("unknown", std::nullopt)), 128000u);
}

TEST(ModelCapabilities, FiltersAndSortsNewestFirst) {
  auto cat = std::make_shared<FakeCatalog>();
  CanonicalModel old_model, new_model, no_tools, image_only;
  old_model.date = "2024-01-01";
  new_model.date = "2025-06-01";
  no_tools.date = "2025-01-01";
  no_tools.tool_call = false;
  image_only.text_modality = false;
  // Two records are built to be filtered: notools cannot call tools, and img does not handle text.
  // The two unknown names in the list below have no record at all.
  cat->records = {{"old", old_model}, {"new", new_model}, {"notools", no_tools}, {"img", image_only}};
  CatalogScope scope(cat);
  Fixed p({"zeta-unknown", "old", "img", "notools", "alpha-unknown", "new"});
  auto strict = loopback::run_task(p.fetch_model_capabilities(false));
  // Known models come newest first, then names without a record in alphabetical order; lacking a
  // record does not remove a model.
  EXPECT_EQ(*strict, (std::vector<std::string>{"new", "old", "alpha-unknown", "zeta-unknown"}));
  auto loose = loopback::run_task(p.fetch_model_capabilities(true));
  // Passing true lets notools back in, placed by its date between new and old. img stays out in
  // both modes.
  EXPECT_EQ(*loose, (std::vector<std::string>{"new", "notools", "old", "alpha-unknown", "zeta-unknown"}));
  // When the catalog drops every model, the provider's own list comes back as it gave it.
  Fixed dropped({"notools", "img"});
  EXPECT_EQ(*loopback::run_task(dropped.fetch_model_capabilities(false)), (std::vector<std::string>{"notools", "img"}));
  // The load error takes precedence over the records: "old" is still in the map, but the lookup
  // must report the failure.
  cat->error = "bad file";
  auto failed = loopback::run_task(p.canonical_model_id("old"));
  EXPECT_EQ(failed.error().display(), "Execution error: Failed to load canonical registry: bad file");
}

}  // namespace
}  // namespace tovan::provider

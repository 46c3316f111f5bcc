/*
 * Builds the provider from JSON definitions through the registry, as a program would, and checks
 * context limits, model listing and the credential check. A global test environment installs the
 * finisher and the built-in constructor before the first test runs. Listing tests talk to a
 * loopback server with scripted replies, so they can also count the requests made.
 */
#include <gtest/gtest.h>

#include "tovan/huggingface/huggingface_provider.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/private_root/private_root.hpp"
#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::huggingface {
namespace {

using namespace provider_registry;
using scoped_env::ScopedEnv;

// The kind and its finisher as the program installs them.
struct Installed : ::testing::Environment {
  void SetUp() override {
    install_provider_finisher(DeclarativeKind::HuggingFace,
                              std::make_shared<const ProviderFinisher>(&finish_declarative_huggingface));
    install_settings_constructor("huggingface", &build_builtin_huggingface);
  }
};
// Runs during static initialisation, ahead of RUN_ALL_TESTS as googletest requires; googletest
// takes ownership of the object.
[[maybe_unused]] auto* const installed = ::testing::AddGlobalTestEnvironment(new Installed);

ProviderPtr build(const std::string& json) {
  auto d = DeclarativeProviderConfig::parse(json);
  EXPECT_TRUE(d.has_value());
  auto p = loopback::run_task(construct_huggingface_provider(*d, std::nullopt));
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
  // EXPECT does not end the function, so a failed construction comes back as null.
  return p ? *p : nullptr;
}

// `extra` is pasted in before the closing brace, so it must be empty or start with a comma. `url`
// is not escaped and must be valid inside a JSON string.
std::string definition(const std::string& url, const std::string& extra) {
  return R"({"name":"huggingface","engine":"openai","display_name":"HF","base_url":")" + url +
         R"(","requires_auth":false)" + extra + "}";
}

TEST(HuggingFaceProvider, ContextLimits) {
  // The address only has to be well formed: fetch_context_limit sends nothing through the client.
  auto p = build(definition("http://127.0.0.1:1/v1", R"(,"models":[{"name":"Org/Model-A","context_limit":32000},{"name":"zero","context_limit":0}])"));
  ASSERT_NE(p, nullptr);
  // A limit the caller already knows is returned as it is, even for a model that is not in the
  // list.
  EXPECT_EQ(loopback::run_task(p->fetch_context_limit("x", 8192)), 8192u);
  EXPECT_EQ(loopback::run_task(p->fetch_context_limit("org/model-a", std::nullopt)), 32000u);
  // The declared 0 is not taken as a limit, so the lookup runs on past the predefined models.
  EXPECT_EQ(loopback::run_task(p->fetch_context_limit("zero", std::nullopt)), 128000u);
  EXPECT_EQ(limit_for_model_ci({{"a", 1}, {"A", 2}}, "x"), std::nullopt);
  EXPECT_EQ(limit_for_model_ci({{"a", 1}}, "b"), std::nullopt);
}

TEST(HuggingFaceProvider, ModelListing) {
  loopback::Server server;
  // Predefined models without dynamic listing: no request at all.
  auto fixed = build(definition(server.url("/v1"), R"(,"models":[{"name":"m1"},{"name":"m2"}],"dynamic_models":false)"));
  ASSERT_NE(fixed, nullptr);
  auto names = loopback::run_task(fixed->fetch_supported_models());
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"m1", "m2"}));
  // Confirms that the names came from the definition, not from a server that happened to agree.
  EXPECT_EQ(server.request_count(), 0u);

  auto dynamic = build(definition(server.url("/v1"), R"(,"models":[{"name":"m1"}],"dynamic_models":true)"));
  // A 500 must surface as an error even though "m1" is predefined.
  server.reply(loopback::Reply::json(500, R"({"error":"down"})"));
  EXPECT_FALSE(loopback::run_task(dynamic->fetch_supported_models()).has_value());
  server.reply(loopback::Reply::json(200, R"({"data":[{"id":"live"}]})"));
  auto live = loopback::run_task(dynamic->fetch_supported_models());
  ASSERT_TRUE(live.has_value()) << live.error().debug();
  EXPECT_EQ(*live, (std::vector<std::string>{"live"}));
  // Index 0 is the failed listing just above, so 1 is this one; it also shows that the 500 was not
  // asked again.
  EXPECT_EQ(server.request(1).target, "/v1/models");

  // A router without a models endpoint: the predefined list stands in.
  server.reply(loopback::Reply::json(404, R"({"detail":"Not Found"})"));
  auto fallback = loopback::run_task(dynamic->fetch_supported_models());
  ASSERT_TRUE(fallback.has_value()) << fallback.error().debug();
  EXPECT_EQ(*fallback, (std::vector<std::string>{"m1"}));
}

TEST(HuggingFaceProvider, BuiltInKindNeedsACredential) {
  init::reset_registry();
  // Keeps a token from the surrounding environment from satisfying the first attempt.
  ScopedEnv none("HF_TOKEN", std::nullopt);
  ScopedEnv host("HF_HOST", "http://127.0.0.1:1/v1");
  auto missing = loopback::run_task(init::create("huggingface", {}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "Hugging Face token is not configured. Sign in from Settings > Auth or configure HF_TOKEN.");
  // Declared after `none`, so it is destroyed first and the two guards on HF_TOKEN unwind in
  // reverse order. The registry is not reset in between: the credential is looked up at each
  // create.
  ScopedEnv token("HF_TOKEN", "hf_x");
  auto made = loopback::run_task(init::create("huggingface", {}));
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ((*made)->get_name(), "huggingface");
}

}  // namespace
}  // namespace tovan::huggingface

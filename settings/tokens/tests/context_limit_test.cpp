/*
 * Checks how the TOVAN_CONTEXT_LIMIT setting decides the context limit and what the provider is
 * told about it. Each case builds a configuration over a fresh temporary folder and an in-memory
 * environment, runs the coroutine to its end, and then looks at both the result and what the
 * provider recorded. One test supplies the setting through the environment, the other through the
 * configuration.
 */
#include "tovan/tokens/context_limit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tovan/async/task.hpp"
#include "tovan/config/config.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::tokens {
namespace {

using async::Task;

// Remembers the override it is handed and answers as the default operation would.
class RecordingProvider : public provider::Provider {
public:
  std::string_view get_name() const override { return "recording"; }
  Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(const provider::ModelConfig&, std::string,
                                                                    std::vector<conversation::Message>,
                                                                    std::vector<provider::ToolDefinition>) override {
    co_return std::unexpected(provider::ProviderError::server_error("unused"));
  }
  Task<std::uint64_t> fetch_context_limit(std::string model, std::optional<std::uint64_t> known) override {
    calls++;
    seen_model = model;
    seen_override = known;
    // 64000 appears only when no override was handed over, so a result shows which way it was
    // reached.
    co_return known.value_or(64000);
  }
  int calls = 0;
  std::string seen_model;
  std::optional<std::uint64_t> seen_override;
};

TEST(ContextLimit, OverrideSettingTable) {
  // When `want` is empty the call must fail and `handed` is not compared. An empty `error` then
  // only requires a message other than the one for zero.
  struct Case {
    std::optional<std::string> env;
    std::optional<std::uint64_t> want;  // nothing: an error
    std::optional<std::uint64_t> handed;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, 64000, std::nullopt, ""},
      {"200000", 200000, 200000, ""},
      {"0", std::nullopt, std::nullopt, "TOVAN_CONTEXT_LIMIT must be greater than 0"},
      {"many", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto folder = os::TempFolder::create();
    ASSERT_TRUE(folder.has_value());
    // The setting goes into this map rather than the process environment, so no case sees the
    // value of another.
    os::MapEnvironment env;
    if (c.env) env.set("TOVAN_CONTEXT_LIMIT", *c.env);
    auto config = config::Config::for_folder(folder->path(), env);
    RecordingProvider p;
    auto limit = loopback::run_task(configured_context_limit(p, "m1", *config));
    const std::string label = c.env.value_or("<unset>");
    if (c.want) {
      ASSERT_TRUE(limit.has_value()) << label << ": " << limit.error().display_chain();
      EXPECT_EQ(*limit, *c.want) << label;
      EXPECT_EQ(p.seen_override, c.handed) << label;
      EXPECT_EQ(p.seen_model, "m1");
    } else {
      ASSERT_FALSE(limit.has_value()) << label;
      // A bad setting has to be rejected before the provider is asked at all.
      EXPECT_EQ(p.calls, 0) << label;
      if (!c.error.empty()) {
        EXPECT_EQ(limit.error().message(), c.error);
      } else {
        // "many" must fail as text that is not a number, not be read as 0 and reported as too
        // small.
        EXPECT_NE(limit.error().message(), "TOVAN_CONTEXT_LIMIT must be greater than 0");
      }
    }
  }
}

TEST(ContextLimit, ValueFromTheConfigurationFile) {
  auto folder = os::TempFolder::create();
  ASSERT_TRUE(folder.has_value());
  os::MapEnvironment env;
  auto config = config::Config::for_folder(folder->path(), env);
  // The environment map stays empty, so 32000 can come only from the configuration; the provider's
  // own fallback would give 64000.
  ASSERT_TRUE(config->set_param<std::uint64_t>("TOVAN_CONTEXT_LIMIT", 32000).has_value());
  RecordingProvider p;
  auto limit = loopback::run_task(configured_context_limit(p, "m", *config));
  ASSERT_TRUE(limit.has_value());
  EXPECT_EQ(*limit, 32000u);
}

}  // namespace
}  // namespace tovan::tokens

// The turn settings a run's operations are made with, and the registry's order.

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent_state_machine/build_operations.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>

namespace tovan::agent_state_machine {
namespace {

namespace sm = ::tovan::state_machine;
using ::testing::ElementsAreArray;

// One row of the settings table: the variables to set, the limit the caller hands in, the context
// size and the complete settings that should come back. The label is printed with a failed check,
// since the checks share one loop.
struct SettingsCase {
  std::string label;
  std::map<std::string, std::string> env;
  // Empty means the caller gave no limit, so TOVAN_MAX_TURNS or the default decides; a value here
  // beats the variable.
  std::optional<std::uint32_t> given_max_turns;
  std::uint64_t context_limit = 128000;
  TurnSettings expected;
};

// Builds an expected result from the struct's own defaults, so a row states only what differs. The
// cutoff is filled in before the change runs, because it depends on the context size: a row whose
// size gives another number has to overwrite it.
TurnSettings defaults_with(auto change) {
  TurnSettings s;
  // The exact result is 15.36 and the fraction is dropped.
  s.tool_call_cutoff = 15;  // 128000 × 0.8 × 3 / 20000
  change(s);
  return s;
}

// The cutoff is computed from the context size and held between 10 and 500: 32000 gives 3.84 and
// becomes 10, 10,000,000 gives 1200 and becomes 500. A cutoff set by variable skips those bounds,
// so 0 and 100000 come back as they are. A threshold of 1.5 is returned unchanged but stays out of
// the cutoff sum, which would otherwise give 28 and not 15. Limits that don't parse, or are
// negative, fall back to the default.
TEST(TurnSettingsTest, ReadsEachSettingWithItsDefault) {
  auto folder = os::TempFolder::create().value();
  const std::vector<SettingsCase> cases = {
      {"nothing set", {}, std::nullopt, 128000, defaults_with([](TurnSettings&) {})},
      {"larger context", {}, std::nullopt, 200000, defaults_with([](TurnSettings& s) { s.tool_call_cutoff = 24; })},
      {"cutoff raised to 10", {}, std::nullopt, 32000, defaults_with([](TurnSettings& s) { s.tool_call_cutoff = 10; })},
      {"cutoff lowered to 500", {}, std::nullopt, 10'000'000,
       defaults_with([](TurnSettings& s) { s.tool_call_cutoff = 500; })},
      {"caller's limit wins", {{"TOVAN_MAX_TURNS", "7"}}, 5u, 128000,
       defaults_with([](TurnSettings& s) { s.max_turns = 5; })},
      {"configured limit", {{"TOVAN_MAX_TURNS", "7"}}, std::nullopt, 128000,
       defaults_with([](TurnSettings& s) { s.max_turns = 7; })},
      {"limit that is no number", {{"TOVAN_MAX_TURNS", "many"}}, std::nullopt, 128000,
       defaults_with([](TurnSettings&) {})},
      {"negative limit", {{"TOVAN_MAX_TURNS", "-3"}}, std::nullopt, 128000, defaults_with([](TurnSettings&) {})},
      {"threshold above one", {{"TOVAN_AUTO_COMPACT_THRESHOLD", "1.5"}}, std::nullopt, 128000,
       defaults_with([](TurnSettings& s) { s.auto_compact_threshold = 1.5; })},
      {"threshold half", {{"TOVAN_AUTO_COMPACT_THRESHOLD", "0.5"}}, std::nullopt, 200000,
       defaults_with([](TurnSettings& s) {
         s.auto_compact_threshold = 0.5;
         // At the default threshold this context size would give 24, so 15 proves that the
         // configured threshold enters the sum.
         s.tool_call_cutoff = 15;  // 100000 × 3 / 20000
       })},
      {"cutoff of zero is kept", {{"TOVAN_TOOL_CALL_CUTOFF", "0"}}, std::nullopt, 128000,
       defaults_with([](TurnSettings& s) { s.tool_call_cutoff = 0; })},
      {"cutoff above the bounds is kept", {{"TOVAN_TOOL_CALL_CUTOFF", "100000"}}, std::nullopt, 128000,
       defaults_with([](TurnSettings& s) { s.tool_call_cutoff = 100000; })},
      {"summaries off", {{"TOVAN_TOOL_PAIR_SUMMARIZATION", "false"}}, std::nullopt, 128000,
       defaults_with([](TurnSettings& s) { s.tool_pair_summarization = false; })},
      {"retry settings",
       {{"TOVAN_RECIPE_RETRY_TIMEOUT_SECONDS", "30"},
        {"TOVAN_RECIPE_ON_FAILURE_TIMEOUT_SECONDS", "60"},
        {"TOVAN_STOP_HOOK_BLOCK_CAP", "2"}},
       std::nullopt, 128000,
       defaults_with([](TurnSettings& s) {
         s.retry_timeout_seconds = 30;
         s.on_failure_timeout_seconds = 60;
         s.stop_hook_block_cap = 2;
       })},
  };
  for (const auto& c : cases) {
    // A new environment for each row keeps the variables of one row from reaching the next; the
    // folder is shared because nothing is written to it.
    os::MapEnvironment env;
    for (const auto& [key, value] : c.env) {
      env.set(key, value);
    }
    auto config = config::Config::for_folder(folder.path(), env);
    TurnSettings got = read_turn_settings(*config, c.given_max_turns, c.context_limit);
    const TurnSettings& want = c.expected;
    // The fields are compared one by one, so a setting added to TurnSettings needs its own line
    // here or it goes unchecked.
    EXPECT_EQ(got.max_turns, want.max_turns) << c.label;
    EXPECT_EQ(got.retry_timeout_seconds, want.retry_timeout_seconds) << c.label;
    EXPECT_EQ(got.on_failure_timeout_seconds, want.on_failure_timeout_seconds) << c.label;
    EXPECT_EQ(got.stop_hook_block_cap, want.stop_hook_block_cap) << c.label;
    EXPECT_DOUBLE_EQ(got.auto_compact_threshold, want.auto_compact_threshold) << c.label;
    EXPECT_EQ(got.tool_call_cutoff, want.tool_call_cutoff) << c.label;
    EXPECT_EQ(got.tool_pair_summarization, want.tool_pair_summarization) << c.label;
  }
}

class RegistryOrder : public ::testing::Test {
protected:
  // Builds a registry for a provider with the given retry flag and returns the operation names in
  // registry order. Everything else is the same for both values of the flag, so a difference
  // between two results can only come from it.
  std::vector<std::string> names(bool provider_skips_stream_retry) {
    auto provider = std::make_shared<provider_testing::ScriptedProvider>();
    provider->set_skip_stream_retry(provider_skips_stream_retry);
    agent::StateMachineTurnInputs inputs;
    inputs.agent = agent::Agent::create({.session_naming_disabled = true});
    inputs.provider = provider;
    inputs.model_config = provider::ModelConfig::for_model("m");
    inputs.context_limit = 128000;
    inputs.steering = std::make_shared<agent::SteeringQueue>();
    auto registry = build_state_machine_operations(inputs, TurnSettings{});
    std::vector<std::string> out;
    for (std::size_t i = 0; i < registry.size(); ++i) {
      bool is_model_call = std::holds_alternative<sm::InferencePtr>(registry[i]);
      // This checks both directions: no earlier entry may be a model call, and the last one must
      // be. Adding to i avoids subtracting from an unsigned size.
      EXPECT_EQ(is_model_call, i + 1 == registry.size()) << "only the last entry is the model call";
      // An entry is a variant, and operation_of reaches the name whichever kind it holds.
      out.emplace_back(sm::operation_of(registry[i]).name());
    }
    return out;
  }
};

TEST_F(RegistryOrder, OperationsComeInTheirFixedOrderWithTheModelCallLast) {
  std::vector<std::string> expected = {"entry_hook",    "slash_command", "steer",     "max_turns",
                                       "bang_shell",    "compaction",    "tool_pair_compaction",
                                       "tool_approval", "doctor",        "project",   "skills",
                                       "recipe",        "tool_execution", "unknown_tool", "retry",
                                       "stop_hook",     "exit_on_error", "llm"};
  // The matcher compares length and order as well as names, so a new, missing or moved operation
  // fails here until the list is changed.
  EXPECT_THAT(names(false), ElementsAreArray(expected));
  // A provider that keeps its own conversation is never compacted, but the operation stays
  // to refuse "/clear" and "/compact".
  EXPECT_THAT(names(true), ElementsAreArray(expected));
}

}  // namespace
}  // namespace tovan::agent_state_machine

// The delegate call's checks, the background reports' small texts, the parameter
// summary of recipe sources, the lookup of a recipe file by name or path, and the
// notifications of a subagent's tool calls.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <tovan/json/json.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/recipe/local_recipes.hpp>
#include <tovan/summon/delegate_call.hpp>
#include <tovan/summon/local_recipe_file.hpp>
#include <tovan/summon/subagent_runner.hpp>
#include <tovan/summon/summon_client.hpp>
#include <tovan/summon/summon_sources.hpp>

namespace tovan::summon {
namespace {


// A row that decodes is then validated, and the exact text of the first failure is compared.
// Decoding deals with the kinds of the values, validation with how they fit together.
TEST(DelegateCall, DecodingAndChecksGiveTheFirstFailure) {
  struct Case {
    const char* arguments;  // nullptr: no argument object
    const char* want;       // "" passes; "decode" fails to decode
  };
  // Some rows fix the order or the border between the two stages. Parameters alone break two
  // rules, and the missing task is reported first. A max_turns of 0 decodes and fails validation,
  // while -1 and 2.5 do not decode. A null for instructions counts as absent, but a null for async
  // is refused.
  const Case cases[] = {
      {nullptr, "Must provide 'instructions' or 'source' (or both)"},
      {"{}", "Must provide 'instructions' or 'source' (or both)"},
      {R"({"parameters":{}})", "Must provide 'instructions' or 'source' (or both)"},
      {R"({"instructions":"x","parameters":{}})", "'parameters' can only be used with 'source'"},
      {R"({"source":"s","parameters":{}})", ""},
      {R"({"instructions":"x","max_turns":0})", "'max_turns' must be at least 1"},
      {R"({"instructions":"x","max_turns":1,"unknown":3})", ""},
      {R"({"instructions":"x","max_turns":-1})", "decode"},
      {R"({"instructions":"x","max_turns":2.5})", "decode"},
      {R"({"instructions":"x","async":null})", "decode"},
      {R"({"instructions":null,"source":"s"})", ""},
  };
  for (const auto& c : cases) {
    std::optional<Json> arguments;
    // A null pointer leaves the optional empty, which tests a call without arguments apart from
    // one with an empty object.
    if (c.arguments != nullptr) arguments = json::parse(c.arguments).value();
    auto call = DelegateCall::decode(arguments);
    // The string_view compares the text; comparing the two pointers would not.
    if (std::string_view(c.want) == "decode") {
      EXPECT_FALSE(call) << c.arguments;
      // A failed decode leaves no call to validate.
      continue;
    }
    ASSERT_TRUE(call) << c.arguments << ": " << call.error().message();
    EXPECT_EQ(call->validate().value_or(""), c.want) << (c.arguments ? c.arguments : "(none)");
  }
  // Arguments of another kind name what was found.
  for (const auto& [text, message] : {std::pair{R"("go")", "invalid type: string \"go\", expected struct DelegateParams"},
                                      std::pair{"[1]", "invalid type: sequence, expected struct DelegateParams"},
                                      std::pair{"7", "invalid type: integer `7`, expected struct DelegateParams"}}) {
    // These are valid JSON but not objects, so decoding stops at the outermost value.
    auto wrong = DelegateCall::decode(json::parse(text).value());
    ASSERT_FALSE(wrong) << text;
    EXPECT_EQ(wrong.error().message(), message);
  }
  // A whole number is accepted for the temperature, although a fraction is not accepted for
  // max_turns.
  auto temperature = DelegateCall::decode(json::parse(R"({"instructions":"x","temperature":1})").value());
  ASSERT_TRUE(temperature);
  EXPECT_EQ(temperature->temperature, 1.0f);
}

// One call is changed step by step, so each expectation depends on the fields set before it. With
// both fields the source comes first, and the reset leaves the source alone.
TEST(DelegateCall, TaskDescriptions) {
  DelegateCall call;
  EXPECT_EQ(call.task_description(), "Unknown task");
  call.instructions = "deploy to staging";
  EXPECT_EQ(call.task_description(), "deploy to staging");
  call.source = "deploy";
  EXPECT_EQ(call.task_description(), "deploy: deploy to staging");
  call.instructions.reset();
  EXPECT_EQ(call.task_description(), "deploy");
}

TEST(BackgroundTexts, AgesAndTaskIds) {
  // Below a minute the age is rounded down to tens of seconds, so 9 gives 0s and 59 gives 50s.
  // From 60 on it is whole minutes, 119 / 60 = 1, and there is no step to hours: 3600 gives 60m.
  const std::pair<std::uint64_t, const char*> ages[] = {{0, "0s"},  {9, "0s"},   {59, "50s"},
                                                        {60, "1m"}, {119, "1m"}, {3600, "60m"}};
  for (auto [seconds, want] : ages) EXPECT_EQ(format_age(seconds), want) << seconds;
  // The part after the underscore may be empty.
  for (const char* id : {"20260219_1", "20260219_"}) EXPECT_TRUE(is_task_id(id)) << id;
  // Refused in turn: no underscore, seven digits where eight are needed, a second underscore,
  // letters for digits, and no text.
  for (const char* id : {"20260219", "2026021_1", "20260219_1_2", "abcdefgh_1", ""}) EXPECT_FALSE(is_task_id(id)) << id;
}

TEST(SourceDiscovery, ParametersAreDescribedLineByLine) {
  recipe::RecipeParameter region;
  region.key = "region";
  region.input_type = recipe::RecipeParameterInputType::select;
  region.description = "where";
  // A default does not make the parameter optional: the requirement is not set here and the text
  // still says required.
  region.default_value = "eu";
  region.options = std::vector<std::string>{"eu", "us"};
  recipe::RecipeParameter count;
  count.key = "count";
  count.input_type = recipe::RecipeParameterInputType::number;
  count.requirement = recipe::RecipeParameterRequirement::optional;
  count.description = "how many";
  // The list is present but empty, and the expected text then has no options part, just as it has
  // no default part.
  count.options = std::vector<std::string>{};
  EXPECT_EQ(describe_parameters({region, count}),
            "Parameters:\n  - region (select, required), default: \"eu\", options: [eu, us]: where\n"
            "  - count (number, optional): how many");
  EXPECT_EQ(describe_parameters({}), "Parameters:");
}

TEST(SourceSuggestions, ContainmentEitherWayAfterUnicodeLowerCasingAtMostThree) {
  std::vector<Source> sources;
  // The last name starts with a small accented e written as its two UTF-8 bytes, so lower-casing
  // byte by byte as ASCII would not match the capital.
  for (const char* name : {"deploy-prod", "deploy-staging", "deployer", "my-deploy", "release", "\xC3\xA9tape-prod"}) {
    sources.push_back(make_source(SourceType::recipe, name, "", "", ""));
  }
  // "Deploy" is contained in four names, and the first three in source order are returned, which
  // leaves out my-deploy. "deploy-staging-eu" tests the other direction, where the request
  // contains the name.
  const struct {
    const char* request;
    std::vector<std::string> want;
  } cases[] = {
      {"Deploy", {"deploy-prod", "deploy-staging", "deployer"}},
      {"deploy-staging-eu", {"deploy-staging"}},
      {"\xC3\x89TAPE", {"\xC3\xA9tape-prod"}},  // an accented capital finds its small letter
      {"nothing", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(suggest_sources(sources, c.request), c.want) << c.request;
}

TEST(LocalRecipeFile, ANameIsSearchedAsYamlThenJsonAndAnythingElsePathLikeIsRefused) {
  namespace fs = std::filesystem;
  auto tmp = os::TempFolder::create().value();
  // The folder is resolved first, so the paths compared below do not differ through a link in the
  // temporary path.
  const fs::path lib = fs::canonical(tmp.path());
  std::ofstream(lib / "deploy.json") << "{}";
  std::ofstream(lib / "review.yaml") << "title: r";
  // review exists in both formats, so the content read later shows which one was tried first.
  std::ofstream(lib / "review.json") << "{}";
  // The lookup is given this map as its environment, so the folders it searches are set by the
  // test. The home and root folders named here are not created.
  const os::MapEnvironment env{{"TOVAN_RECIPE_PATH", lib.string()}, {"HOME", (lib / "home").string()},
                               {"TOVAN_PATH_ROOT", (lib / "root").string()}};
  auto deploy = load_local_recipe_file("deploy", env);
  ASSERT_TRUE(deploy) << deploy.error().message();
  EXPECT_EQ(deploy->path, lib / "deploy.json");
  auto review = load_local_recipe_file("review", env);
  ASSERT_TRUE(review) << review.error().message();
  EXPECT_EQ(review->content, "title: r");
  // A dot or a separator makes the request more than a plain name, and none of these ends in a
  // lower-case yaml or json extension. deploy is refused in this form although deploy.json exists.
  for (const char* refused : {"deploy.yml", "deploy.v2", "sub/deploy", "sub\\deploy", "~/deploy", ".hidden", "DEPLOY.YAML"}) {
    auto r = load_local_recipe_file(refused, env);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error().message(), fmt::format("Recipe file {} is not a json or yaml file", refused));
  }
  // A path is read as it stands, with the reader's own failure.
  auto direct = load_local_recipe_file((lib / "review.yaml").string(), env);
  ASSERT_TRUE(direct) << direct.error().message();
  EXPECT_TRUE(load_local_recipe_file((lib / "gone.yaml").string(), env).error().message().starts_with(
      "Failed to read recipe file "));
  // The expected folder list comes from the same search function, joined with colons, so the test
  // need not know which default folders it adds.
  std::string folders;
  for (const auto& f : recipe::get_recipe_search_dirs(env)) folders += (folders.empty() ? "" : ":") + f.string();
  EXPECT_EQ(load_local_recipe_file("missing", env).error().message(),
            "\u2139\ufe0f  Failed to retrieve missing.yaml or missing.json in " + folders);
}

TEST(SubagentNotifications, AToolCallIsALoggingMessageOfTheSubagent) {
  auto n = subagent_tool_notification("20260219_1", "developer__shell", Json{{"command", "ls"}});
  EXPECT_EQ(n.method, "notifications/message");
  ASSERT_TRUE(n.params);
  // The whole text is compared, which fixes the order of the members as well as their values.
  EXPECT_EQ(n.params->dump(),
            R"({"level":"info","logger":"subagent:20260219_1","data":{"type":"subagent_tool_request",)"
            R"("subagent_id":"20260219_1","tool_call":{"name":"developer__shell","arguments":{"command":"ls"}}}})");
  // A tool call without arguments must read back as null here, not as an empty object.
  auto bare = subagent_tool_notification("20260219_1", "todo__todo_write", std::nullopt);
  EXPECT_TRUE((*bare.params)["data"]["tool_call"]["arguments"].is_null());
}

TEST(SubagentNotifications, ASinkKeepsInOrderThenForwardsWithoutWaiting) {
  // No receiver is attached yet, so the sink has to hold what it is given.
  NotificationSink sink;
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(sink.deliver(subagent_tool_notification("s", "t" + std::to_string(i), std::nullopt)));
  }
  EXPECT_EQ(sink.buffered(), 5u);
  // Handed over to a channel with room for one: the first is offered, the rest are dropped.
  auto [sender, receiver] = async::make_channel<mcp::Notification>(1);
  sink.attach(std::make_shared<mcp_client::NotificationSender>(sender));
  EXPECT_EQ(sink.buffered(), 0u);
  auto first = receiver.try_receive();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first->params)["data"]["tool_call"]["name"], "t0");
  // t1 to t4 are gone and not waiting for room: taking t0 out of the channel brings none of them
  // back.
  EXPECT_FALSE(receiver.try_receive());
  // A full channel drops without waiting; once there is room the next one arrives.
  EXPECT_TRUE(sink.deliver(subagent_tool_notification("s", "a", std::nullopt)));
  // "a" already fills the one place, so "b" is dropped, yet deliver still returns true. The result
  // does not say that a message arrived.
  EXPECT_TRUE(sink.deliver(subagent_tool_notification("s", "b", std::nullopt)));
  EXPECT_EQ((*receiver.try_receive()->params)["data"]["tool_call"]["name"], "a");
  EXPECT_TRUE(sink.deliver(subagent_tool_notification("s", "c", std::nullopt)));
  // Receiving "a" made room, and "c" comes next, which shows that "b" was not queued anywhere.
  EXPECT_EQ((*receiver.try_receive()->params)["data"]["tool_call"]["name"], "c");
  // A wait that gave up keeps again what arrives.
  sink.detach();
  EXPECT_TRUE(sink.deliver(subagent_tool_notification("s", "d", std::nullopt)));
  // Only "d" is held; messages dropped while the channel was attached do not return to the buffer.
  EXPECT_EQ(sink.buffered(), 1u);
}

}  // namespace
}  // namespace tovan::summon

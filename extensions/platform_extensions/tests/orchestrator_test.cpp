/*
 * Exercises session orchestration at two levels: helper functions fed with hand-built values, and
 * a client that runs against a session store in a temporary folder. The fixture creates sessions
 * of a chosen type, and their type and parent decide what the client then offers or refuses.
 * Coroutine calls are driven to completion with block_on, so each test reads as straight-line
 * code. A refused tool call still succeeds as a call: its result carries a text starting with
 * "Error: ", so the tests check the outer result first and the text afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include <tovan/async/runtime.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session/session_storage.hpp>
#include <tovan/session/session_update.hpp>
#include <tovan/scoped_env/scoped_env.hpp>

#include "../src/orchestrator_support.hpp"
#include "tovan/platform_extensions/orchestrator_extension.hpp"
#include "../src/orchestrator_tools.hpp"

namespace tovan::platform_extensions::orchestrator {
namespace {

using conversation::Message;

// An empty string counts as a value, so "" comes back as it is. A null, a number, a list and an
// absent key all give the same message, which tells the model which key to mend but not what was
// wrong with it.
TEST(OrchestratorArguments, RequiredTextIsAStringOrAFailureNamingTheKey) {
  const Json arguments = {{"empty", ""}, {"text", "s1"}, {"null", nullptr}, {"number", 5},
                                 {"list", Json::array({"a"})}};
  EXPECT_EQ(require_string_arg(arguments, "text").value(), "s1");
  EXPECT_EQ(require_string_arg(arguments, "empty").value(), "");
  for (const char* key : {"null", "number", "list", "absent"}) {
    EXPECT_EQ(require_string_arg(arguments, key).error(), fmt::format("Missing or invalid '{}'", key)) << key;
  }
  // Arguments that are not an object at all end in the same failure as an absent key, not in an
  // exception.
  EXPECT_EQ(require_string_arg(Json::array(), "text").error(), "Missing or invalid 'text'");
}

// Two of the four messages drop out for different reasons: one is marked as visible to the user
// only, the other carries the turn_context flag. The input still has four entries afterwards, so
// the caller's history is left whole.
TEST(OrchestratorView, ShowsWhatTheModelSawWithoutTurnContext) {
  conversation::MessageMetadata context;
  context.turn_context = true;
  std::vector<Message> messages;
  messages.push_back(Message::user().with_text("first"));
  messages.push_back(Message::assistant().with_text("only for the user").with_metadata(
      conversation::MessageMetadata::user_only()));
  messages.push_back(Message::user().with_text("per-turn context").with_metadata(context));
  messages.push_back(Message::assistant().with_text("last"));
  const auto shown = viewable_messages(messages);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].as_concat_text(), "first");
  EXPECT_EQ(shown[1].as_concat_text(), "last");
  EXPECT_EQ(messages.size(), 4u);
}

// The sort has to be stable. With offsets a=0, b=5, c=0, d=5 the later pair comes first as b, d
// and the earlier pair follows as a, c, each in input order, which gives "bdac".
TEST(OrchestratorListing, NewestFirstKeepsTheStoreOrderOfEqualTimes) {
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  std::vector<session_record::Session> sessions(4);
  const std::pair<const char*, int> rows[] = {{"a", 0}, {"b", 5}, {"c", 0}, {"d", 5}};
  for (std::size_t i = 0; i < 4; ++i) {
    sessions[i].id = rows[i].first;
    sessions[i].updated_at = t0 + std::chrono::seconds(rows[i].second);
  }
  sort_newest_first(sessions);
  std::string order;
  for (const auto& s : sessions) order += s.id;
  EXPECT_EQ(order, "bdac");
}

TEST(OrchestratorTools, NamesOrderAndTheStartToolOnlyWhenAllowed) {
  // Joining the names with a trailing space puts order, spelling and number of tools into one
  // comparison.
  auto names = [](const std::vector<mcp::Tool>& tools) {
    std::string all;
    for (const auto& t : tools) all += t.name + " ";
    return all;
  };
  EXPECT_EQ(names(tool_definitions(true)), "list_sessions view_session start_agent send_message interrupt_agent ");
  EXPECT_EQ(names(tool_definitions(false)), "list_sessions view_session send_message interrupt_agent ");
  std::vector<std::size_t> lengths;
  for (const auto& t : tool_definitions(true)) lengths.push_back(t.description->size());
  // The descriptions are pinned by length, in listing order, so a wording change that alters a
  // length has to be matched here.
  EXPECT_EQ(lengths, (std::vector<std::size_t>{133, 172, 143, 114, 59}));
}

// The schemas are compared as dumped text, so the order of the keys matters as well as their
// values: "type" comes before "properties", and "title" and "$schema" close the object. Building a
// schema in another order fails the test even if it means the same.
TEST(OrchestratorTools, SchemasKeyForKey) {
  const auto tools = tool_definitions(true);
  EXPECT_EQ(tools[0].input_schema.dump(),
            R"({"type":"object","properties":{"session_type":{"type":["string","null"],"description":"Filter by )"
            R"(session type: \"user\", \"sub_agent\", \"scheduled\", \"hidden\", \"terminal\", \"gateway\".\nIf )"
            R"(omitted, returns all session types."},"last_n":{"type":["integer","null"],"format":"uint","minimum":0,)"
            R"("description":"Maximum number of sessions to return (most recent first). Defaults to 10."}},)"
            R"("title":"ListSessionsParams","$schema":"https://json-schema.org/draft/2020-12/schema"})");
  EXPECT_EQ(tools[3].input_schema.dump(),
            R"({"type":"object","properties":{"session_id":{"type":"string","description":"The session ID of the )"
            R"(agent to send a message to"},"message":{"type":"string","description":"The message text to send"}},)"
            R"("required":["session_id","message"],"title":"SendMessageParams",)"
            R"("$schema":"https://json-schema.org/draft/2020-12/schema"})");
  // These sizes are taken from the parsed string, so an escaped quote or newline counts as one
  // character here, not as the two it takes in the dump.
  EXPECT_EQ(tools[1].input_schema["properties"]["mode"]["description"].get<std::string>().size(), 162u);
  EXPECT_EQ(tools[0].input_schema["properties"]["session_type"]["description"].get<std::string>().size(), 129u);
  EXPECT_EQ(tools[2].input_schema["required"], Json::array({"working_dir"}));
  EXPECT_FALSE(tools[4].value.contains("annotations"));
}

// Member order matters: the folder is created first, since the store opens inside it, and is
// destroyed last, after the client, the context and the runtime.
class OrchestratorClientTest : public ::testing::Test {
protected:
  // The session manager goes into the context before the client is built from that context, so the
  // client starts out with a store to look sessions up in.
  OrchestratorClientTest() {
    auto storage = session::SessionStorage::create(folder.path() / "data").value();
    context.session_manager = std::make_shared<session::SessionManager>(storage);
    client = std::make_shared<OrchestratorClient>(context);
  }
  std::string new_session(session_record::SessionType type) {
    return runtime.block_on(context.session_manager->create_session("/w", "s", type, provider::TovanMode::Auto))->id;
  }
  // Passes a cursor although no page came before it, and expects the whole list with no next
  // cursor. The checks are EXPECT and not ASSERT because ASSERT returns without a value and cannot
  // be used in a function that returns a string.
  std::string listed(const std::string& caller) {
    auto page = runtime.block_on(client->list_tools(caller, std::string("cursor"), {}));
    EXPECT_TRUE(page);
    EXPECT_FALSE(page->next_cursor);
    std::string names;
    for (const auto& t : page->tools) names += t.name + " ";
    return names;
  }

  os::TempFolder folder = os::TempFolder::create().value();
  async::Runtime runtime;
  extension_manager::PlatformExtensionContext context;
  std::shared_ptr<OrchestratorClient> client;
};

// Whether start_agent is listed depends on the stored type of the calling session. Listing and
// calling are checked apart, because a model can name a tool it was not offered.
TEST_F(OrchestratorClientTest, OnlyCallersThatAreNoDelegatedTaskAreOfferedTheStartTool) {
  const std::string all = "list_sessions view_session start_agent send_message interrupt_agent ";
  const std::string without = "list_sessions view_session send_message interrupt_agent ";
  for (auto type : {session_record::SessionType::User, session_record::SessionType::Hidden, session_record::SessionType::Scheduled,
                    session_record::SessionType::Acp}) {
    EXPECT_EQ(listed(new_session(type)), all) << session_record::to_text(type);
  }
  EXPECT_EQ(listed(new_session(session_record::SessionType::SubAgent)), without);
  // An id without a session does not make the listing fail; the caller just gets the shorter list.
  EXPECT_EQ(listed("unknown"), without);
  // Called anyway by a delegated task, the tool refuses before reading its arguments.
  mcp_client::ToolCallContext ctx;
  ctx.session_id = new_session(session_record::SessionType::SubAgent);
  auto started = runtime.block_on(client->call_tool(ctx, "start_agent", std::nullopt, {}));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->content[0]["text"], "Error: Delegated tasks cannot start agent sessions");
  // The refusal of an unknown caller is the failed load, not the delegation rule.
  auto refused = runtime.block_on(ensure_can_start_agents(context, "unknown"));
  // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
  // store's own wording after the colon open.
  EXPECT_EQ(refused.error().rfind("Failed to get caller session: ", 0), 0u) << refused.error();
}

TEST_F(OrchestratorClientTest, DescriptorAndFailuresAreTextResults) {
  const auto* info = client->get_info();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->server_info.name, "orchestrator");
  EXPECT_EQ(info->server_info.title, "Orchestrator");
  EXPECT_EQ(info->protocol_version, "2025-11-25");
  EXPECT_EQ(info->capabilities.dump(), R"({"tools":{}})");
  EXPECT_EQ(client->get_instructions(),
            "Manage agent sessions: list, view, start, send messages, and interrupt agents.");
  const std::pair<std::string, std::optional<Json>> cases[] = {
      {"stop_agent", Json::object()},
      {"view_session", std::nullopt},
      {"send_message", std::nullopt},
      {"interrupt_agent", std::nullopt},
  };
  // Paired with cases by index, so a row added to one array needs its counterpart in the other.
  const std::string wants[] = {"Error: Unknown tool: stop_agent", "Error: Missing arguments",
                               "Error: Missing arguments", "Error: Missing arguments"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    mcp_client::ToolCallContext ctx;
    // No session has this id. That send_message still answers "Missing arguments" shows that it
    // checks for arguments before it looks up its caller.
    ctx.session_id = "caller";
    auto r = runtime.block_on(client->call_tool(ctx, cases[i].first, cases[i].second, {}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->content.size(), 1u);
    EXPECT_EQ(r->content[0]["text"], wants[i]) << cases[i].first;
    // Compared with a filled optional, so a flag that was left unset fails as well as one that is
    // false.
    EXPECT_EQ(r->is_error, std::optional<bool>(true));
  }
  // Without a live extension manager there is no provider to reach.
  auto provider = runtime.block_on(current_agent_provider(context));
  EXPECT_EQ(provider.error(), "Extension manager not available");
}

// A sibling must be a SubAgent session and have the same parent as the caller. One target shares
// the parent but has the wrong type, another has the type but a different parent, and both get the
// same refusal.
TEST_F(OrchestratorClientTest, ADelegatedTaskMessagesOnlyItsSiblings) {
  // The parent is set by a separate update after creation. The parent ids are plain labels here;
  // no session is created under "p1" or "p2".
  auto with_parent = [&](session_record::SessionType type, std::optional<std::string> parent) {
    const std::string id = new_session(type);
    EXPECT_TRUE(runtime.block_on(context.session_manager->update_session(id).parent_session_id(parent).apply()));
    return id;
  };
  const std::string orphan = new_session(session_record::SessionType::SubAgent);
  const std::string child = with_parent(session_record::SessionType::SubAgent, "p1");
  const std::string user_of_same_parent = with_parent(session_record::SessionType::User, "p1");
  const std::string cousin = with_parent(session_record::SessionType::SubAgent, "p2");
  const std::string sibling_rule = "Error: Delegated tasks can only send messages to sibling delegated sessions";
  struct Case {
    std::string caller;
    std::string target;
    std::string want;
  };
  // The last row needs a rule of its own: a session has the same type and parent as itself, so the
  // sibling rule alone would let it through. The two "gone" rows show that a failed lookup names
  // which side was not found.
  const Case cases[] = {
      {orphan, child, "Error: Delegated tasks without a parent session cannot send messages"},
      {child, user_of_same_parent, sibling_rule},
      {child, cousin, sibling_rule},
      {child, "gone", "Error: Failed to get target session: Session not found"},
      {"gone", child, "Error: Failed to get caller session: Session not found"},
      {child, child, "Error: Cannot send a message to the orchestrator's own session"},
  };
  for (const auto& c : cases) {
    mcp_client::ToolCallContext ctx;
    ctx.session_id = c.caller;
    auto r = runtime.block_on(
        client->call_tool(ctx, "send_message", Json{{"session_id", c.target}, {"message", "hi"}}, {}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->content[0]["text"], c.want) << c.caller << " -> " << c.target;
  }
}

TEST_F(OrchestratorClientTest, ModelSettingsComeFromTheServedSessionElseTheCallersProviderAndTheConfiguredModel) {
  // Moving the root path into the temporary folder and clearing the provider variable keeps
  // settings of the machine out of the test. The last check relies on there being no configured
  // provider.
  tovan::scoped_env::ScopedEnv root("TOVAN_PATH_ROOT", (folder.path() / "root").string());
  tovan::scoped_env::ScopedEnv provider("TOVAN_PROVIDER", nullptr);
  {
    // Scoped to this block so that the cleared variable is restored before the model is set for
    // the rest of the test.
    tovan::scoped_env::ScopedEnv model("TOVAN_MODEL", nullptr);
    auto missing = runtime.block_on(resolve_model_config(context, "openai"));
    EXPECT_EQ(missing.error(), "Could not resolve model config: missing model");
  }
  tovan::scoped_env::ScopedEnv model("TOVAN_MODEL", "gpt-4o");
  // No provider is configured: without a session the caller's provider is the one used.
  auto built = runtime.block_on(resolve_model_config(context, "openai"));
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->model_name, "gpt-4o");

  // A served session's stored settings win over the configured model.
  const std::string id = new_session(session_record::SessionType::User);
  ASSERT_TRUE(runtime.block_on(
      context.session_manager->update_session(id).model_config(provider::ModelConfig::for_model("stored-model")).apply()));
  // The session is read back after the update, because the context holds a loaded copy that would
  // not show settings stored later.
  context.session = std::make_shared<session_record::Session>(
      runtime.block_on(context.session_manager->get_session(id, false)).value());
  auto stored = runtime.block_on(resolve_model_config(context, "anthropic"));
  ASSERT_TRUE(stored) << stored.error();
  // The caller's provider name differs from the earlier calls, yet the stored model name is what
  // comes back.
  EXPECT_EQ(stored->model_name, "stored-model");
  // A served session without stored settings takes the configured provider, here none.
  context.session = std::make_shared<session_record::Session>(
      runtime.block_on(context.session_manager->get_session(new_session(session_record::SessionType::User), false)).value());
  // The same arguments succeeded above while no session was served. Once a session is served, the
  // caller's provider no longer fills the gap.
  EXPECT_EQ(runtime.block_on(resolve_model_config(context, "openai")).error(),
            "Could not resolve model config: missing provider");
}

}  // namespace
}  // namespace tovan::platform_extensions::orchestrator

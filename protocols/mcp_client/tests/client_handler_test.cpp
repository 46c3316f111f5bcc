/*
 * Drives the client handler directly, without a connection, through the requests and notifications
 * a server can send. The fixture builds handlers that share its subscriber list, provider slot,
 * model settings and scripted user, so a test can change these after the handler exists and the
 * next request sees the change. Requests run to their end on the fixture's runtime before the test
 * looks at the result. The cases cover the announced identity, roots, session lookup, notification
 * fan-out, sampling and elicitation, with the failures checked in the order in which the handler
 * meets them.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.hpp"

namespace tovan::mcp_client {
namespace {

using namespace testing;

class HandlerTest : public ::testing::Test {
protected:
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};
  std::shared_ptr<NotificationSubscribers> subscribers = std::make_shared<NotificationSubscribers>();
  std::shared_ptr<ProviderSlot> slot = std::make_shared<ProviderSlot>();
  std::shared_ptr<FixedModels> models = std::make_shared<FixedModels>();
  std::shared_ptr<ScriptedUser> user = std::make_shared<ScriptedUser>();

  // The default directory holds a space so that the roots test can see it escaped in the URI. The
  // manager is taken as a weak pointer, so a handler does not keep the cache owner alive.
  std::shared_ptr<McpClientHandler> make(McpClientOptions options = {}, std::filesystem::path dir = "/work/a b",
                                         std::weak_ptr<ToolsCacheOwner> manager = {}) {
    return std::make_shared<McpClientHandler>(McpClientHandler::Parts{
        "tovan", std::move(dir), std::move(options), subscribers, slot, user, std::move(manager), models});
  }

  // Plays the server's part: the metadata travels in the context, apart from the params, which is
  // where the handler looks for echoed session and tool call ids. It blocks until the handler has
  // answered.
  std::expected<Json, mcp::ErrorObject> request(McpClientHandler& h, std::string method, Json params,
                                                Json meta = Json()) {
    mcp::RequestContext ctx{mcp::RequestId(1), std::move(meta), {}, {}};
    return runtime.block_on(h.handle_request(mcp::Request{mcp::RequestId(1), std::move(method), std::move(params)},
                                             std::move(ctx)));
  }

  // Leaves "systemPrompt" out altogether when none is given, because a missing prompt and an empty
  // one lead to different results.
  static Json sampling(Json messages, std::optional<std::string> system = std::nullopt) {
    Json p{{"messages", std::move(messages)}, {"maxTokens", 5}};
    if (system) {
      p["systemPrompt"] = *system;
    }
    return p;
  }
  static Json user_text(std::string text) {
    return Json{{"role", "user"}, {"content", Json{{"type", "text"}, {"text", std::move(text)}}}};
  }
};

TEST_F(HandlerTest, IdentityFollowsOverridesAppsFlagAndEnvironment) {
  ::unsetenv("TOVAN_MCP_CLIENT_VERSION");
  // The variable is cleared beforehand, since a value inherited from the shell would change the
  // expected version.
  auto plain = make()->get_info();
  EXPECT_EQ(plain.protocol_version, "2025-11-25");
  EXPECT_EQ(plain.client_info.name, "tovan");
  EXPECT_EQ(plain.client_info.version, "1.51.0");
  EXPECT_EQ(plain.capabilities.dump(), R"({"extensions":{},"roots":{},"sampling":{},"elicitation":{}})");

  auto apps = make(McpClientOptions{.apps_ui = true})->get_info();
  EXPECT_EQ(apps.capabilities["extensions"].dump(),
            R"({"io.modelcontextprotocol/ui":{"mimeTypes":["text/html;profile=mcp-app"]}})");

  // The override names no version and carries an empty extensions object while the apps flag is
  // on. This shows two rules at once: the empty object wins over the flag, and the missing version
  // is taken from the environment.
  McpClientOptions empty_override{.client_info = ClientInfoOverride{"other", std::nullopt, Json::object()},
                                  .protocol_version = "2025-06-18",
                                  .apps_ui = true};
  ::setenv("TOVAN_MCP_CLIENT_VERSION", "9.9.9", 1);
  auto overridden = make(empty_override)->get_info();
  EXPECT_EQ(overridden.capabilities["extensions"], Json::object());
  EXPECT_EQ(overridden.client_info.name, "other");
  EXPECT_EQ(overridden.client_info.version, "9.9.9");
  EXPECT_EQ(overridden.protocol_version, "2025-06-18");
  ::setenv("TOVAN_MCP_CLIENT_VERSION", "\xff", 1);
  // The byte 0xff cannot occur in UTF-8, so the value is ignored and the built-in version is used.
  EXPECT_EQ(make()->get_info().client_info.version, "1.51.0");
  ::unsetenv("TOVAN_MCP_CLIENT_VERSION");
}

TEST_F(HandlerTest, RootsPingAndUnknownMethods) {
  auto h = make();
  auto roots = request(*h, "roots/list", Json::object());
  ASSERT_TRUE(roots);
  EXPECT_EQ(roots->dump(), R"({"roots":[{"uri":"file:///work/a%20b","name":"working_directory"}]})");
  // A relative path gets no leading slash and is not made absolute.
  auto relative = make({}, "rel/dir");
  EXPECT_EQ((*request(*relative, "roots/list", Json::object()))["roots"][0]["uri"], "file://rel/dir");
  EXPECT_EQ(*request(*h, "ping", Json::object()), Json::object());
  auto unknown = request(*h, "tasks/list", Json::object());
  ASSERT_FALSE(unknown);
  // This is the JSON-RPC code for an unknown method, and the method's name serves as the message.
  EXPECT_EQ(unknown.error().code, -32601);
  EXPECT_EQ(unknown.error().message, "tasks/list");
}

TEST_F(HandlerTest, EchoedSessionWinsOverRecordedOne) {
  auto h = make();
  h->set_session_id("recorded");
  EXPECT_EQ(h->resolve_session_id(Json{{"AGENT-SESSION-ID", "echoed"}}), "echoed");
  // An echoed id that is not a string counts as absent, so the recorded one is used.
  EXPECT_EQ(h->resolve_session_id(Json{{"agent-session-id", 7}}), "recorded");
  EXPECT_EQ(make()->resolve_session_id(Json()), std::nullopt);
  // Recording the same id twice is allowed. A different id throws and leaves the first in place,
  // because a handler belongs to one session for its whole life.
  h->set_session_id("recorded");
  EXPECT_THROW(h->set_session_id("another"), std::logic_error);
  EXPECT_EQ(h->current_session_id(), "recorded");
}

// Counts how often the handler asks for the tools cache to be dropped. The test reads the count as
// soon as block_on returns, so it relies on the handler awaiting this call instead of starting it
// in the background.
class CountingManager final : public ToolsCacheOwner {
public:
  int invalidations = 0;
  async::Task<void> invalidate_tools_cache() override {
    ++invalidations;
    co_return;
  }
};

TEST_F(HandlerTest, ProgressGoesToLiveSubscribersAndToolListChangeInvalidatesCache) {
  auto manager = std::make_shared<CountingManager>();
  auto h = make({}, "/w", manager);
  auto [full_tx, full_rx] = async::make_channel<mcp::Notification>(1);
  auto [closed_tx, closed_rx] = async::make_channel<mcp::Notification>(4);
  // With its receiver gone this channel is dead, and the first send must take its sender off the
  // list.
  closed_rx.reset();
  // Room for one message in the first channel and four in the second: the first notification fills
  // the one and finds the other closed. The second notification meets a full channel, which must
  // neither block the handler nor cost the subscriber its place, so one sender remains.
  subscribers->senders = {full_tx, closed_tx};
  mcp::Notification progress{"notifications/progress", Json{{"progressToken", 1}, {"progress", 1}}};
  runtime.block_on(h->handle_notification(progress));
  runtime.block_on(h->handle_notification(progress));  // the full one misses this
  EXPECT_EQ(subscribers->senders.size(), 1u);
  EXPECT_EQ(full_rx.try_receive()->params, progress.params);
  EXPECT_FALSE(full_rx.try_receive());

  runtime.block_on(h->handle_notification(mcp::Notification{"notifications/tools/list_changed", std::nullopt}));
  EXPECT_EQ(manager->invalidations, 1);
  // This was the only owner, so the handler's weak pointer has now expired. The next list change
  // must pass quietly.
  manager.reset();
  runtime.block_on(h->handle_notification(mcp::Notification{"notifications/tools/list_changed", std::nullopt}));
}

// Removes one obstacle at a time, so that each request gets one step further than the last:
// provider, model, completion, then usable content. The message names the step that failed, while
// the underlying cause, where there is one, goes into the error's data.
TEST_F(HandlerTest, SamplingFailuresInTheirOrder) {
  auto h = make();
  models->provider.reset();
  auto no_provider = request(*h, "sampling/createMessage", sampling(Json::array({user_text("q")})));
  ASSERT_FALSE(no_provider);
  EXPECT_EQ(no_provider.error(), (mcp::ErrorObject{-32603, "Could not use provider", std::nullopt}));

  auto provider = std::make_shared<ScriptedProvider>(text_answer("a"));
  // The handler was made before this and shares the slot, so it need not be built again.
  slot->set(provider);
  models->provider = "p";
  models->model.reset();
  auto no_model = request(*h, "sampling/createMessage", sampling(Json::array({user_text("q")})));
  EXPECT_EQ(no_model.error(), (mcp::ErrorObject{-32603, "Could not resolve model config",
                                                Json("Configuration value not found: TOVAN_MODEL")}));
  models->model = "m";
  provider->answer = std::unexpected(std::string("Provider is not configured"));
  auto failed = request(*h, "sampling/createMessage", sampling(Json::array({user_text("q")})));
  EXPECT_EQ(failed.error(), (mcp::ErrorObject{-32603, "Unexpected error while completing the prompt",
                                              Json("Provider is not configured")}));
  ProviderAnswer tool_only;
  // A part that is neither text nor image leaves nothing to return, which is an error and not an
  // empty answer.
  tool_only.message.content.push_back(ProviderContent{ProviderContent::Kind::other, {}, {}, {}, {}});
  provider->answer = tool_only;
  auto unusable = request(*h, "sampling/createMessage", sampling(Json::array({user_text("q")})));
  EXPECT_EQ(unusable.error().message, "Provider returned no usable text or image content for sampling");
}

// Follows a sampling request both ways: the server's messages as the provider receives them, and
// the provider's parts as the server gets them back.
TEST_F(HandlerTest, SamplingBuildsMessagesAndResultContent) {
  auto h = make();
  h->set_session_id("recorded");
  ProviderAnswer answer;
  answer.model = "m1";
  using K = ProviderContent::Kind;
  // Expected text is "one two". The blank part is dropped, the part meant for the assistant alone
  // is held back, and the rest are joined with no separator; the space comes from " two" itself.
  answer.message.content = {ProviderContent{K::text, "one", {}, {}, {}}, ProviderContent{K::text, "  \t", {}, {}, {}},
                            ProviderContent{K::text, " two", {}, {}, {}},
                            ProviderContent{K::text, "hidden", {}, {}, std::vector<std::string>{"assistant"}}};
  auto provider = std::make_shared<ScriptedProvider>(answer);
  slot->set(provider);
  // Content may be a single object or an array. Of an array just the first item counts: the third
  // message keeps "a" and loses "b", and the second, which starts with an image, arrives with no
  // content but still holds its place and role.
  Json messages = Json::array(
      {user_text("first"),
       Json{{"role", "assistant"},
             {"content", Json::array({Json{{"type", "image"}, {"data", "AA=="}, {"mimeType", "image/png"}},
                                       Json{{"type", "text"}, {"text", "late"}}})}},
       Json{{"role", "user"},
             {"content", Json::array({Json{{"type", "text"}, {"text", "a"}}, Json{{"type", "text"}, {"text", "b"}}})}}});
  auto result = request(*h, "sampling/createMessage", sampling(messages), Json{{"agent-session-id", "echoed"}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->dump(), R"({"role":"assistant","content":{"type":"text","text":"one two"},"model":"m1","stopReason":"endTurn"})");
  ASSERT_EQ(provider->calls.size(), 1u);
  const auto& call = provider->calls[0];
  // No system prompt was sent, so the default one is filled in.
  EXPECT_EQ(call.system_prompt, "You are Quorin Assistant, a general-purpose AI agent");
  EXPECT_EQ(call.session_id, "echoed");
  ASSERT_EQ(call.messages.size(), 3u);
  EXPECT_EQ(call.messages[0].content.at(0).text, "first");
  EXPECT_EQ(call.messages[1].role, "assistant");
  EXPECT_TRUE(call.messages[1].content.empty());
  ASSERT_EQ(call.messages[2].content.size(), 1u);
  EXPECT_EQ(call.messages[2].content[0].text, "a");

  ProviderAnswer image;
  image.model = "m2";
  // The leading text is not meant for the user, so it is skipped and the image becomes the answer.
  image.message.content = {ProviderContent{K::text, "for the assistant", {}, {}, std::vector<std::string>{"assistant"}},
                           ProviderContent{K::image, {}, "iVBO", "image/png", std::nullopt}};
  provider->answer = image;
  auto pic = request(*h, "sampling/createMessage", sampling(Json::array(), std::string("")));
  ASSERT_TRUE(pic);
  EXPECT_EQ((*pic)["content"].dump(), R"({"type":"image","data":"iVBO","mimeType":"image/png"})");
  // An empty system prompt was given on purpose and must not be replaced by the default.
  EXPECT_EQ(provider->calls.back().system_prompt, "");
  EXPECT_TRUE(provider->calls.back().messages.empty());
}

// A question to the user must be tied to one session and one tool call. The session is looked up
// first, then the call: an echoed id decides, otherwise the single active call is taken, and with
// several active the request is refused.
TEST_F(HandlerTest, ElicitationIsTiedToTheRunningToolCall) {
  auto h = make();
  Json params{{"message", "Your name?"}, {"requestedSchema", Json{{"type", "object"}}}};
  auto no_session = request(*h, "elicitation/create", params);
  EXPECT_EQ(no_session.error().message, "Could not resolve session id for elicitation request");

  h->set_session_id("s");
  EXPECT_EQ(request(*h, "elicitation/create", params).error().message,
            "Could not resolve tool call request id for elicitation request");
  {
    // The returned object holds the registration and ends it when it goes out of scope, so the
    // call counts as active just inside this block.
    auto one = h->register_active_tool_call("s", "call-1");
    auto answered = request(*h, "elicitation/create", params);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->dump(), R"({"action":"accept","content":{"name":"Ada"}})");
    EXPECT_EQ(user->asked.back().tool_call_request_id, "call-1");
    auto two = h->register_active_tool_call("s", "call-2");
    EXPECT_EQ(request(*h, "elicitation/create", params).error().message,
              "Cannot correlate elicitation request: multiple tool calls are active and the server did not echo the "
              "tool call request id");
    // The echo resolves the tie between the two calls, and its key is matched whatever its letter
    // case.
    auto echoed = request(*h, "elicitation/create", params, Json{{"Agent-Tool-Call-Request-Id", "call-2"}});
    ASSERT_TRUE(echoed);
    EXPECT_EQ(user->asked.back().tool_call_request_id, "call-2");
    // The server's schema had no "properties", so an empty one is added before the user is asked.
    EXPECT_EQ(user->asked.back().schema.dump(), R"({"type":"object","properties":{}})");
    Json url_mode{{"mode", "url"}, {"message", "Sign in"}, {"url", "https://example.test/login"}, {"elicitationId", "e1"}};
    ASSERT_TRUE(request(*h, "elicitation/create", url_mode, Json{{"agent-tool-call-request-id", "call-1"}}));
    EXPECT_EQ(user->asked.back().message, "Sign in");
    // In URL mode there is no form to fill in, so the schema handed to the user carries the
    // address instead.
    EXPECT_EQ(user->asked.back().schema.dump(), R"({"url":"https://example.test/login"})");
  }
  // Both registrations ended with the block, and the session's entry goes with the last of them.
  EXPECT_FALSE(h->active_tool_calls()->has_session("s"));
  user->answer = std::unexpected(std::string("Timeout waiting for user response"));
  // No call is registered now, but the echoed "x" is enough to get past the lookup, so the failure
  // reported is the user's time-out.
  auto late = request(*h, "elicitation/create", params, Json{{"agent-tool-call-request-id", "x"}});
  EXPECT_EQ(late.error(), (mcp::ErrorObject{-32603, "Elicitation request timed out or failed: Timeout waiting for user response",
                                            std::nullopt}));
}

}  // namespace
}  // namespace tovan::mcp_client

/*
 * Tests the request bodies and the sign-in of the provider against a server on the same machine.
 * The CodexRequest tests compare built JSON and effort words with literal values. The sign-in
 * tests point environment variables at a loopback issuer and a temporary folder, and a fetching
 * browser found through PATH follows the issuer's redirect back to the callback port. A test
 * steers the issuer through callback_query and queued token replies before it starts the flow,
 * then looks at the returned tokens, the recorded requests and the token file.
 */
#include <filesystem>
#include <fstream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include "tovan/async/runtime.hpp"
#include "tovan/chatgpt_codex/chatgpt_codex_provider.hpp"
#include "tovan/loopback/fetching_browser.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/oauth/pkce.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::chatgpt_codex {
namespace {

namespace fs = std::filesystem;
using conversation::Message;
using scoped_env::ScopedEnv;

// The effort goes in as the request parameter thinking_effort; without one request_params stays
// untouched, which is how the tests ask for the default or the environment setting.
ModelConfig model(std::string name, std::optional<std::string> effort = std::nullopt) {
  ModelConfig c;
  c.model_name = std::move(name);
  if (effort) c.request_params = std::map<std::string, Json>{{"thinking_effort", *effort}};
  return c;
}

TEST(CodexRequest, BodyKeysInputItemsAndTools) {
  ScopedEnv effort("CHATGPT_CODEX_REASONING_EFFORT", nullptr);
  auto plain = create_codex_request(model("gpt-5.5"), "", {Message::user().with_text("hi")}, {});
  ASSERT_TRUE(plain.has_value());
  // Comparing the whole text fixes the order of the keys and shows what must be absent: with no
  // tools there is no tools, tool_choice or parallel_tool_calls member, yet empty instructions are
  // still sent.
  EXPECT_EQ(plain->dump(),
            R"({"model":"gpt-5.5","input":[{"role":"user","content":[{"type":"input_text","text":"hi"}]}],)"
            R"("store":false,"instructions":"","reasoning":{"effort":"medium"}})");

  conversation::CallToolRequestParams shell;
  shell.name = "dev__shell";
  conversation::ToolRequest call{"c1", shell, {}, {}};
  // A call that carries an error leaves no trace in the expected input, while the failed response
  // c3 below is sent as text starting with "Error: ".
  conversation::ToolRequest broken{"c2", std::unexpected(conversation::ErrorData{-32602, "bad call", std::nullopt}), {}, {}};
  conversation::CallToolResult result;
  result.content = {conversation::TextContent{"line 1", {}, {}}, conversation::ImageContent{"AAA", "image/png", {}, {}},
                    conversation::TextContent{"line 2", {}, {}}};
  conversation::ToolResponse ok{"c1", result, {}};
  conversation::ToolResponse failed{"c3", std::unexpected(conversation::ErrorData{-1, "it broke", std::nullopt}), {}};
  // The assistant message must come out as text, call, text, in its own order, so one message
  // makes three items. Empty texts vanish, and the last message, which holds nothing else, makes
  // no item at all.
  std::vector<Message> messages{
      Message::user().with_content(conversation::ImageContent{"QUJD", "image/png", {}, {}}).with_text("look").with_text(""),
      Message::assistant().with_text("first").with_content(call).with_text("second").with_content(broken),
      Message::user().with_content(ok).with_content(failed),
      Message::user().with_text(""),
  };
  auto body = create_codex_request(model("gpt-5.6", "max"), "sys", messages,
                                   {provider::ToolDefinition{"dev__shell", std::nullopt, Json{{"type", "object"}}}});
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["input"].dump(),
            R"([{"role":"user","content":[{"type":"input_image","image_url":"data:image/png;base64,QUJD"},)"
            R"({"type":"input_text","text":"look"}]},)"
            R"({"role":"assistant","content":[{"type":"output_text","text":"first"}]},)"
            R"({"type":"function_call","call_id":"c1","name":"dev__shell","arguments":"{}"},)"
            R"({"role":"assistant","content":[{"type":"output_text","text":"second"}]},)"
            R"({"type":"function_call_output","call_id":"c1","output":"line 1\nline 2"},)"
            R"({"type":"function_call_output","call_id":"c3","output":"Error: it broke"}])");
  EXPECT_EQ((*body)["tools"].dump(),
            R"([{"type":"function","name":"dev__shell","description":null,"parameters":{"type":"object"}}])");
  EXPECT_EQ((*body)["tool_choice"], "auto");
  EXPECT_EQ((*body)["parallel_tool_calls"], true);
  EXPECT_EQ((*body)["reasoning"].dump(), R"({"effort":"xhigh"})");
}

TEST(CodexRequest, ReasoningEffortByModelLevelAndSetting) {
  struct Case {
    std::string model;
    std::optional<std::string> level;
    std::optional<std::string> setting;
    std::optional<std::string> word;
  };
  // A level given with the model beats the setting, as "high" over "low" in the last row shows.
  // The same word depends on the model: "off" becomes none for gpt-5.6-luna but low for gpt-5.4. A
  // setting that the model does not take, or that is spelled "HIGH", falls back to medium.
  const Case cases[] = {
      {"gpt-5.6", "max", {}, "xhigh"},          {"gpt-5.4", "off", {}, "low"},
      {"gpt-5.6-luna", "off", {}, "none"},      {"other", "max", {}, "high"},
      {"other", "low", {}, "medium"},           {"other", "off", {}, "low"},
      {"gpt-5.5", {}, {}, "medium"},            {"gpt-5.6-sol", {}, "xhigh", "xhigh"},
      {"gpt-5.6-sol", {}, "HIGH", "medium"},    {"other", {}, "xhigh", "medium"},
      {"gpt-5.5", "high", "low", "high"},
  };
  for (const auto& c : cases) {
    ScopedEnv setting("CHATGPT_CODEX_REASONING_EFFORT", c.setting);
    EXPECT_EQ(choose_reasoning_effort(model(c.model, c.level)), c.word)
        << c.model << " " << c.level.value_or("-") << " " << c.setting.value_or("-");
  }
}

// Gives the decoded value of the first parameter with this name, or an empty string if there is
// none. The url must be one that parses.
std::string param(std::string_view url, std::string_view name) {
  auto u = boost::urls::parse_uri_reference(url);
  for (auto p : u->params()) {
    if (p.key == name) return p.value;
  }
  return {};
}

// The signature part is fixed text, and the issuer below answers 404 for its keys, so such a token
// cannot be verified: an account id that shows up in a test was read from the payload without
// verification.
std::string unsigned_token(const Json& payload) {
  return oauth::base64url(R"({"alg":"RS256","kid":"k"})") + "." + oauth::base64url(payload.dump()) + ".c2ln";
}

// An issuer whose authorization page approves at once, and a backend answering one text.
struct SignInTest : ::testing::Test {
  SignInTest() : root(*os::TempFolder::create()), path_root("TOVAN_PATH_ROOT", root.path().string()) {
    fs::create_directories(root.path() / "bin");
    issuer.handle([this](const loopback::RecordedRequest& r) {
      if (r.target.starts_with("/oauth/authorize?")) {
        std::lock_guard lock(mutex);
        // By default the state is echoed, as a sign-in needs it to succeed. A non-empty
        // callback_query replaces the whole query, state included.
        const std::string query = callback_query.empty() ? "code=C1&state=" + param(r.target, "state") : callback_query;
        return loopback::Reply(302).header("Location", param(r.target, "redirect_uri") + "?" + query);
      }
      if (r.target == "/oauth/token") {
        std::lock_guard lock(mutex);
        // Replies are used up in the order they were queued; with none left, the 500 makes an
        // exchange the test did not plan for fail.
        if (token_replies.empty()) return loopback::Reply::text(500, "unexpected");
        auto reply = token_replies.front();
        token_replies.erase(token_replies.begin());
        return reply;
      }
      return loopback::Reply::text(404, "no keys here");
    });
  }
  void with_browser() { loopback::install_fetching_browser(root.path() / "bin", root.path() / "pages"); }
  void token_reply(loopback::Reply r) {
    std::lock_guard lock(mutex);
    token_replies.push_back(std::move(r));
  }
  std::string pages() {
    std::ifstream in(root.path() / "pages");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Must name the same file the provider derives from TOVAN_PATH_ROOT, as tests both write it for
  // the provider and read back what it wrote.
  fs::path token_path() { return root.path() / "config" / "chatgpt_codex" / "tokens.json"; }

  // Declared first, because the initializers of path_root and path read it; issuer stands before
  // issuer_env for the same reason.
  os::TempFolder root;
  ScopedEnv path_root;
  ScopedEnv path{"PATH", (root.path() / "bin").string() + ":/usr/bin:/bin"};
  loopback::Server issuer;
  ScopedEnv issuer_env{"CHATGPT_CODEX_ISSUER", issuer.url()};
  async::Runtime runtime;
  std::mutex mutex;
  std::string callback_query;
  std::vector<loopback::Reply> token_replies;
};

// The flow stops the listener as soon as it hears, so it hears only once the page is
// written; the first outcome counts and a later callback only gets its page.
TEST(CodexCallback, TheOutcomeReachesTheFlowOnceThePageIsWritten) {
  auto [slot, rx] = oauth_callback::make_code_slot<CallbackOutcome>();
  // Only makes the page; the code goes into the slot when after is called, which the empty receive
  // below confirms.
  auto page = handle_callback({{"code", "C1"}, {"state", "s"}}, "s", slot);
  EXPECT_NE(page.body.find("Authorization Successful"), std::string::npos) << page.body;
  EXPECT_FALSE(rx.try_receive().has_value());
  ASSERT_TRUE(page.after);
  auto refused = handle_callback({{"code", "C2"}, {"state", "x"}}, "s", slot);
  EXPECT_NE(refused.body.find("Invalid state - potential CSRF attack"), std::string::npos) << refused.body;
  page.after();
  refused.after();
  EXPECT_EQ(rx.try_receive().value(), CallbackOutcome("C1"));
}

TEST_F(SignInTest, BrowserSignInExchangesTheCodeAndReadsTheAccountId) {
  with_browser();
  // The ID token has the auth claim but no account id in it, so the id has to come from the access
  // token. There is no expires_in either, so the lifetime falls back to 3600 seconds.
  token_reply(loopback::Reply::json(
      200, Json{{"access_token", unsigned_token({{"chatgpt_account_id", "from-access"}})},
                {"refresh_token", "R1"},
                {"id_token", unsigned_token({{std::string(kAuthClaim), {{"other", 1}}}})}}
               .dump()));
  ChatGptAuthState state;
  const auto before = std::chrono::system_clock::now();
  auto tokens = runtime.block_on(perform_oauth_flow(state));
  ASSERT_TRUE(tokens.has_value()) << tokens.error().message();
  EXPECT_EQ(tokens->refresh_token, "R1");
  EXPECT_EQ(tokens->account_id, "from-access") << "the ID token carries none";
  EXPECT_NEAR(std::chrono::duration<double>(tokens->expires_at - before).count(), 3600, 30);
  EXPECT_NE(pages().find("tovan - ChatGPT Authorization Successful"), std::string::npos) << pages();

  const auto authorize = issuer.request(0).target;
  // Cut before the challenge, which differs from run to run; the fixed parameters before and after
  // it are compared apart.
  EXPECT_EQ(authorize.substr(0, authorize.find("&code_challenge=")),
            "/oauth/authorize?response_type=code&client_id=oih_KUjekKUC61h8HfJnWv2mirrk"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback&scope=openid+profile+email+offline_access");
  EXPECT_NE(authorize.find("&code_challenge_method=S256&id_token_add_organizations=true&codex_cli_simplified_flow=true"
                           "&state="),
            std::string::npos);
  EXPECT_TRUE(authorize.ends_with("&originator=tovan")) << authorize;
  const std::string state_text = param(authorize, "state");
  EXPECT_EQ(state_text.size(), 32u);
  loopback::RecordedRequest exchange;
  for (const auto& r : issuer.requests()) {
    if (r.target == "/oauth/token") exchange = r;
  }
  const std::string verifier = param("/?" + exchange.body, "code_verifier");
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(exchange.body, "grant_type=authorization_code&code=C1&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2F"
                           "callback&client_id=oih_KUjekKUC61h8HfJnWv2mirrk&code_verifier=" + verifier);
  // Ties the two requests together: the issuer saw only the hash at first, and the verifier sent
  // later must produce it.
  EXPECT_EQ(param(authorize, "code_challenge"), oauth::s256_challenge(verifier));
}

TEST_F(SignInTest, CallbackFailuresAndRefusedExchanges) {
  with_browser();
  struct Case {
    std::string query;
    std::string error;
  };
  // The rows also fix the order of the checks: an error parameter wins even with a code present,
  // and a missing code is reported before a state that does not match.
  const Case cases[] = {
      {"code=C1&state=forged", "OAuth callback error: Invalid state - potential CSRF attack"},
      {"state=x", "OAuth callback error: Missing authorization code"},
      {"code=C1&error=access_denied&error_description=%3Cb%3Eno%3C%2Fb%3E", "OAuth callback error: <b>no</b>"},
  };
  for (const auto& c : cases) {
    {
      // The block ends before the flow starts, because the issuer's handler takes the same mutex
      // and would otherwise be stuck waiting for it.
      std::lock_guard lock(mutex);
      callback_query = c.query;
    }
    ChatGptAuthState state;
    auto r = runtime.block_on(perform_oauth_flow(state));
    ASSERT_FALSE(r.has_value()) << c.query;
    EXPECT_EQ(r.error().message(), c.error);
  }
  EXPECT_NE(pages().find("&lt;b&gt;no&lt;&#x2f;b&gt;"), std::string::npos) << "the provider's error is shown escaped";
  // A repeated name is refused by the decoding and the sign-in keeps waiting.
  {
    std::lock_guard lock(mutex);
    callback_query = "code=a&code=b&state=s";
  }
  ChatGptAuthState state;
  auto late = runtime.block_on(perform_oauth_flow(state, std::chrono::milliseconds(1500)));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "OAuth flow timed out");
  EXPECT_NE(pages().find("Failed to deserialize query string"), std::string::npos);

  {
    std::lock_guard lock(mutex);
    callback_query.clear();
  }
  token_reply(loopback::Reply::text(400, "bad"));
  // The same state serves several flows in a row, so this also shows that a timed-out flow gave
  // back its lock.
  auto refused = runtime.block_on(perform_oauth_flow(state));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Token exchange failed (400 Bad Request): bad");
  token_reply(loopback::Reply::json(200, R"({"access_token":"a","expires_in":60})"));
  auto no_refresh = runtime.block_on(perform_oauth_flow(state));
  ASSERT_FALSE(no_refresh.has_value());
  EXPECT_NE(no_refresh.error().message().find("refresh_token"), std::string::npos) << no_refresh.error().message();
}

TEST_F(SignInTest, OneSignInAtATimeAndTheFixedPort) {
  ChatGptAuthState state;
  // Holding the lock plays a flow that is still running; the second attempt must be refused
  // instead of waiting for it.
  auto held = state.sign_in_lock.try_lock();
  auto second = runtime.block_on(perform_oauth_flow(state));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "Another OAuth flow is already in progress; please try again later");
  // Released first, or the next attempt would fail on the lock and not reach the port.
  held.reset();

  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), kCallbackPort});
  auto busy = runtime.block_on(perform_oauth_flow(state));
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().message(),
            "OAuth callback server failed to bind to 127.0.0.1:1455: port 1455 is already in use. Please stop the "
            "process using this port and try again.");
  EXPECT_FALSE(state.sign_in_lock.is_locked());
}

TEST_F(SignInTest, ConfigureOAuthPutsEarlierTokensBackWhenTheSignInFails) {
  ScopedEnv api("CHATGPT_CODEX_API_BASE", issuer.url("/backend-api/codex"));
  auto provider = ChatGptCodexProvider::from_env(nullptr);
  ASSERT_TRUE(provider.has_value());
  const TokenData earlier{"A0", "R0", std::nullopt, *parse_rfc3339("2030-01-01T00:00:00Z"), "acc"};
  ASSERT_TRUE(save_tokens(token_path(), earlier).has_value());
  // auth_state() is the state configure_oauth uses, so holding its lock makes the sign-in fail
  // without a browser or an issuer reply.
  auto held = auth_state().sign_in_lock.try_lock();
  auto r = runtime.block_on((*provider)->configure_oauth());
  held.reset();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().details, "OAuth flow failed: Another OAuth flow is already in progress; please try again later");
  EXPECT_EQ(load_tokens(token_path()), earlier);

  // With an unreadable file there is nothing to put back.
  std::ofstream(token_path(), std::ios::trunc) << "{";
  // The lone brace written above does not decode, so the failed sign-in must end with the file
  // gone, not with the damaged text put back.
  held = auth_state().sign_in_lock.try_lock();
  (void)runtime.block_on((*provider)->configure_oauth());
  held.reset();
  EXPECT_FALSE(fs::exists(token_path()));
}

TEST_F(SignInTest, TokensWithinAMinuteOfExpiryAreRefreshedElseUsed) {
  ChatGptAuthManager auth(token_path(), auth_state());
  const auto in = [](int s) {
    return std::chrono::time_point_cast<SystemTime::duration>(std::chrono::system_clock::now() + std::chrono::seconds(s));
  };
  // 90 seconds left is more than the minute of margin, so the stored token is used and the issuer
  // hears nothing; the 59 seconds further down force a refresh.
  ASSERT_TRUE(save_tokens(token_path(), {"A0", "R0", "I0", in(90), "acc"}).has_value());
  auto used = runtime.block_on(auth.get_valid_token());
  ASSERT_TRUE(used.has_value());
  EXPECT_EQ(used->access_token, "A0");
  EXPECT_EQ(issuer.request_count(), 0u);

  // Without a stored account id, the refreshed one has to come from the new access token.
  ASSERT_TRUE(save_tokens(token_path(), {"A0", "R0", "I0", in(59), std::nullopt}).has_value());
  token_reply(loopback::Reply::json(
      200, Json{{"access_token", unsigned_token({{"chatgpt_account_id", "new-acc"}})}, {"refresh_token", "R1"}}.dump()));
  auto refreshed = runtime.block_on(auth.get_valid_token());
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message();
  EXPECT_EQ(refreshed->refresh_token, "R1");
  EXPECT_EQ(refreshed->id_token, "I0") << "an answer without an ID token keeps the stored one";
  EXPECT_EQ(refreshed->account_id, "new-acc");
  EXPECT_EQ(load_tokens(token_path()), *refreshed);
  EXPECT_EQ(issuer.request(0).body, "grant_type=refresh_token&refresh_token=R0&client_id=oih_KUjekKUC61h8HfJnWv2mirrk");

  // A failed refresh deletes the file and signs in again.
  with_browser();
  ASSERT_TRUE(save_tokens(token_path(), {"A0", "R0", std::nullopt, in(-5), "acc"}).has_value());
  // Queued in order of use: the refresh gets the 401, then the code exchange of the new sign-in
  // gets A2.
  token_reply(loopback::Reply::text(401, "revoked"));
  token_reply(loopback::Reply::json(200, R"({"access_token":"A2","refresh_token":"R2","expires_in":600})"));
  auto again = runtime.block_on(auth.get_valid_token());
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->access_token, "A2");
  EXPECT_EQ(load_tokens(token_path())->access_token, "A2");
}

}  // namespace
}  // namespace tovan::chatgpt_codex

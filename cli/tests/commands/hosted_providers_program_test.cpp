// Turns of the hosted chat-completions services (Tetrate, NanoGPT, LiteLLM, Ollama Cloud)
// through the built program, each service played by a loopback server.
#include <fstream>

#include "openai_chunks.hpp"
#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/provider/json.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;
using loopback::RecordedRequest;
using loopback::Reply;
using tovan::provider::Json;

// Sends the text and then the stop chunk as the data of one event stream, so a provider that asked
// for streaming sees a finished turn.
Reply answer(std::string_view text) { return Reply::sse_data({text_reply(text), kStop}); }

// Compares the whole target, so "/v1/chat/completions" does not pick up
// "/api/v1/chat/completions", nor a path with a query string behind it. The matches are copies in
// the order the server lists them, which lets a test index them by run and keep them while later
// runs add requests.
std::vector<RecordedRequest> to_target(const loopback::Server& server, std::string_view target) {
  std::vector<RecordedRequest> out;
  for (const auto& r : server.requests()) {
    if (r.target == target) out.push_back(r);
  }
  return out;
}

// For checks on an error's wording where the stream it is printed on does not matter, and for
// failure messages that need the whole picture.
std::string both(const os::ProcessOutput& r) { return r.stdout_text + r.stderr_text; }

// Each test gets its own fixture object from GoogleTest, so the shared server starts with no
// recorded requests and the counts in a test are absolute. Tests that loop over cases needing
// counts of their own start a server inside the loop instead.
class HostedProviders : public ProgramTest {
protected:
  // Holds what every service needs and leaves out key and host, which each test adds itself, so a
  // missing key is simply one that was not set. Session naming is off to keep a further model call
  // out of the exact request counts, and skipping the backoff keeps failing runs from waiting
  // between attempts.
  Env env(std::string provider, std::string model) {
    return {{"TOVAN_PROVIDER", std::move(provider)},
            {"TOVAN_MODEL", std::move(model)},
            {"TOVAN_DISABLE_SESSION_NAMING", "true"},
            {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"},
            {"NO_COLOR", "1"}};
  }

  // `tovan term run` in a terminal session of its own.
  os::ProcessOutput term_run(Env e, std::string prompt) {
    e["AGENT_SESSION_ID"] = term_session_id();
    // Without a session id the program is not started at all and the caller gets a default output
    // to run its own checks on.
    if (e["AGENT_SESSION_ID"].empty()) return {};
    return tovan({"term", "run", std::move(prompt)}, std::move(e));
  }

  loopback::Server server;
};

TEST_F(HostedProviders, TetrateStreamsThroughTheRouterWithItsHeaders) {
  server.reply(answer("routed answer"));
  auto e = env("tetrate", "claude-haiku-4-5");
  e["TETRATE_API_KEY"] = "tk-1";
  e["TETRATE_HOST"] = server.url();
  auto r = term_run(e, "say hi");
  ASSERT_EQ(r.status.code, 0) << both(r);
  EXPECT_NE(r.stdout_text.find("routed answer"), std::string::npos) << r.stdout_text;
  auto sent = posts_of(server);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/chat/completions");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tk-1");
  EXPECT_EQ(sent[0].header("X-Title"), "tovan");
  // For this header and the session id only the presence is checked, not the value; the title and
  // the key above are fixed and compared exactly.
  EXPECT_TRUE(sent[0].header("HTTP-Referer").has_value());
  EXPECT_TRUE(sent[0].header("agent-session-id").has_value());
  EXPECT_EQ(Json::parse(sent[0].body)["stream"], true);

  // Without a key nothing is sent.
  e.erase("TETRATE_API_KEY");
  auto missing = tovan({"run", "-t", "say hi"}, e);
  EXPECT_NE(missing.status.code, 0);
  EXPECT_NE(both(missing).find("TETRATE_API_KEY"), std::string::npos) << both(missing);
  // This counts every request of both runs: the one chat call of the first run, and none added by
  // the run without a key.
  EXPECT_EQ(server.request_count(), 1u);
}

// A document where a stream belongs: an error object is the error its code names, anything
// else is refused as it came.
TEST_F(HostedProviders, TetrateJsonAnswersInPlaceOfAStream) {
  auto e = env("tetrate", "claude-haiku-4-5");
  e["TETRATE_API_KEY"] = "tk-1";
  e["TETRATE_HOST"] = server.url();
  // The odd capitals and the charset parameter are part of the case: the answer must be recognised
  // as JSON although its content type is not literally "application/json".
  server.reply(Reply::text(200, R"({"id":"x","choices":[]})", "Application/JSON; charset=utf-8"));
  auto plain = tovan({"run", "-t", "say hi"}, e);
  EXPECT_NE(plain.status.code, 0);
  EXPECT_NE(both(plain).find(R"(Expected streaming response but received non-streaming payload: {"id":"x","choices":[]})"),
            std::string::npos)
      << both(plain);
  // One request means the refusal is final: a payload of the wrong kind is not asked for again.
  EXPECT_EQ(posts_of(server).size(), 1u);

  // The HTTP status says 200 and only the body's code says 401, so the authentication error
  // expected below can come from nowhere but the body.
  server.reply(Reply::json(200, R"({"error":{"code":401,"message":"key revoked"}})"));
  auto refused = tovan({"run", "-t", "say hi"}, e);
  EXPECT_NE(refused.status.code, 0);
  EXPECT_NE(both(refused).find("Authentication failed for v1/chat/completions"), std::string::npos) << both(refused);
  EXPECT_NE(both(refused).find("key revoked"), std::string::npos) << both(refused);
}

// Each run asks the usage address with the key, and the answer decides the root of the chat
// request. For example {"active":true} gives "/api/subscription/v1" and so a post to
// "/api/subscription/v1/chat/completions", while any other body in the table leads to
// "/api/v1/chat/completions" and the turn still succeeds.
TEST_F(HostedProviders, NanoGptBindsToTheRootItsSubscriptionAnswerNames) {
  struct Case {
    std::string usage_body;
    int usage_status;
    std::string root;
  };
  // Only an object whose "active" is the JSON boolean true selects the subscription root. The
  // string "true", the number 1, an array and text that is not JSON all fall back to the plain
  // root without an error.
  const std::vector<Case> cases = {
      {R"({"active":true})", 200, "/api/subscription/v1"},
      // The status is not looked at; the body decides.
      {R"({"active":true})", 500, "/api/subscription/v1"},
      {R"({"active":"true"})", 200, "/api/v1"},
      {R"({"active":1})", 200, "/api/v1"},
      {R"([true])", 200, "/api/v1"},
      {"not json", 500, "/api/v1"},
  };
  for (const auto& c : cases) {
    // A server for each case keeps the one chat request expected below from being mixed with those
    // of earlier cases.
    loopback::Server nano;
    nano.handle([&c](const RecordedRequest& r) {
      if (r.target == "/api/subscription/v1/usage") return Reply::json(c.usage_status, c.usage_body);
      return answer("nano answer");
    });
    auto e = env("nano-gpt", "anthropic/claude-sonnet-4.6");
    e["NANOGPT_API_KEY"] = "ng-1";
    e["NANOGPT_HOST"] = nano.url();
    auto r = term_run(e, "say hi");
    ASSERT_EQ(r.status.code, 0) << c.usage_body << both(r);
    EXPECT_NE(r.stdout_text.find("nano answer"), std::string::npos) << r.stdout_text;
    auto checks = to_target(nano, "/api/subscription/v1/usage");
    // The usage check may be made more than once in a run, so only its presence is required; the
    // chat request further down must be exactly one.
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(checks[0].header("Authorization"), "Bearer ng-1");
    EXPECT_EQ(checks[0].header("x-client"), "tovan");
    auto sent = posts_of(nano);
    ASSERT_EQ(sent.size(), 1u) << c.usage_body;
    EXPECT_EQ(sent[0].target, c.root + "/chat/completions") << c.usage_body;
    EXPECT_EQ(sent[0].header("x-client"), "tovan");
    EXPECT_TRUE(sent[0].header("agent-session-id").has_value());
  }
}

TEST_F(HostedProviders, NanoGptWithoutAKeyAsksNothing) {
  auto e = env("nano-gpt", "anthropic/claude-sonnet-4.6");
  e["NANOGPT_HOST"] = server.url();
  auto r = tovan({"run", "-t", "say hi"}, e);
  EXPECT_NE(r.status.code, 0);
  EXPECT_NE(both(r).find("NANOGPT_API_KEY"), std::string::npos) << both(r);
  // Zero covers the usage check as well as the chat call: the key is demanded before either is
  // made.
  EXPECT_EQ(server.request_count(), 0u);
}

// The proxy's own word on caching decides; a model it does not list is cached when its name
// says Claude; "disable_prompt_cache" turns it off.
TEST_F(HostedProviders, LiteLlmMarksPromptsWhereCachingWorks) {
  // The first entry has Claude in its name but denies caching, and the second allows it without
  // the name, so neither result can come from the name rule alone.
  const std::string info = R"({"data":[
      {"model_name":"claude-nocache","model_info":{"max_input_tokens":50000,"supports_prompt_caching":false}},
      {"model_name":"cached-model","model_info":{"supports_prompt_caching":true}},
      {"model_name":"route/*","model_info":{"supports_prompt_caching":true}}]})";
  struct Case {
    std::string model;
    bool marked;
  };
  // The two listed models follow their entry. The two unlisted ones follow the name:
  // "My-Claude-Unlisted" is marked, which also shows that capitals do not matter, and
  // "gpt-unlisted" is not.
  const std::vector<Case> cases = {{"cached-model", true}, {"claude-nocache", false}, {"My-Claude-Unlisted", true},
                                   {"gpt-unlisted", false}};
  for (const auto& c : cases) {
    loopback::Server proxy;
    proxy.handle([&info](const RecordedRequest& r) {
      if (r.target == "/model/info") return Reply::json(200, info);
      return answer("proxied");
    });
    auto e = env("litellm", c.model);
    e["LITELLM_HOST"] = proxy.url();
    e["LITELLM_API_KEY"] = "ll-1";
    // One header per line, with hard cases mixed in: spaces and a carriage return around a value,
    // a line without a colon, which is passed over, and a repeated name, whose last value wins.
    // The non-breaking spaces around "platform" are trimmed too, so the value checked below is the
    // bare word.
    e["LITELLM_CUSTOM_HEADERS"] = "X-Team:  core \r\nnot a header line\nX-Team:\u00a0platform\u00a0\n";
    auto r = term_run(e, "say hi");
    ASSERT_EQ(r.status.code, 0) << c.model << both(r);
    EXPECT_NE(r.stdout_text.find("proxied"), std::string::npos) << r.stdout_text;
    // One metadata fetch serves the whole run.
    EXPECT_EQ(to_target(proxy, "/model/info").size(), 1u) << c.model;
    auto sent = posts_of(proxy);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/v1/chat/completions");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer ll-1");
    EXPECT_EQ(sent[0].header("X-Team"), "platform");
    // The marker may stand anywhere in the request, so this compares whether it occurs at all with
    // what the case expects.
    EXPECT_EQ(sent[0].body.find("cache_control") != std::string::npos, c.marked) << c.model << sent[0].body;
  }
}

// Several settings are combined in one run: no key, no streaming, a path of its own and a proxy
// without model metadata. The turn must still succeed, and the second run then adds a key to show
// what changes with it.
TEST_F(HostedProviders, LiteLlmWithoutStreamingOrKeyOrMetadata) {
  server.handle([](const RecordedRequest& r) {
    if (r.target == "/model/info") return Reply::json(404, R"({"detail":"Not Found"})");
    // A whole completion in one JSON document, not an event stream, which is what a request
    // without streaming gets back.
    return Reply::json(200, R"({"id":"r1","choices":[{"index":0,"message":{"role":"assistant","content":"whole answer"},)"
                            R"("finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":2}})");
  });
  auto e = env("litellm", "claude-3-haiku");
  e["LITELLM_HOST"] = server.url();
  // The path replaces the usual "/v1/chat/completions" entirely and needs no leading slash:
  // "proxy/chat" is requested as "/proxy/chat".
  e["LITELLM_BASE_PATH"] = "proxy/chat";
  e["LITELLM_SUPPORTS_STREAMING"] = "false";
  // Without a key the custom headers do not apply either.
  e["LITELLM_CUSTOM_HEADERS"] = "X-Team: core";
  auto r = tovan({"run", "-t", "say hi"}, e);
  ASSERT_EQ(r.status.code, 0) << both(r);
  EXPECT_NE(r.stdout_text.find("whole answer"), std::string::npos) << r.stdout_text;
  auto sent = posts_of(server);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/proxy/chat");
  EXPECT_FALSE(sent[0].header("Authorization").has_value());
  EXPECT_FALSE(sent[0].header("X-Team").has_value());
  const auto body = Json::parse(sent[0].body);
  // Passes when "stream" is false and also when the field is left out.
  EXPECT_FALSE(body.value("stream", false));
  // The metadata failure is remembered: one ask, and the Claude name rule marks the prompt.
  EXPECT_EQ(to_target(server, "/model/info").size(), 1u);
  EXPECT_NE(sent[0].body.find("cache_control"), std::string::npos);

  e["LITELLM_CUSTOM_HEADERS"] = "Bad Name: x";
  // The key is needed for this check: without one the custom headers are ignored, as the first run
  // showed, and the bad name would go unnoticed. With it, the space in "Bad Name" stops the run.
  e["LITELLM_API_KEY"] = "ll-1";
  auto bad = tovan({"run", "-t", "say hi"}, e);
  EXPECT_NE(bad.status.code, 0);
  EXPECT_NE(both(bad).find("invalid HTTP header name"), std::string::npos) << both(bad);
}

TEST_F(HostedProviders, OllamaCloudChatsOnTheCompatibleEndpointAndAsksTheNativeApiOnce) {
  server.handle([](const RecordedRequest& r) {
    if (r.target == "/api/show") {
      // Two context lengths are given, and the one belonging to the named architecture is
      // "qwen3.context_length", 262144. The other is written as a decimal number under an
      // unrelated prefix.
      return Reply::json(200, R"({"model_info":{"general.architecture":"qwen3","a.context_length":131072.0,)"
                              R"("qwen3.context_length":262144}})");
    }
    if (r.target == "/api/tags") return Reply::json(200, R"({"models":[{"name":"qwen3-coder:480b-cloud"}]})");
    return answer("cloud answer");
  });
  auto e = env("ollama_cloud", "qwen3-coder:480b-cloud");
  e["OLLAMA_CLOUD_API_KEY"] = "oc-1";
  e["OLLAMA_CLOUD_HOST"] = server.url();
  auto r = term_run(e, "say hi");
  ASSERT_EQ(r.status.code, 0) << both(r);
  EXPECT_NE(r.stdout_text.find("cloud answer"), std::string::npos) << r.stdout_text;
  auto sent = to_target(server, "/v1/chat/completions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer oc-1");
  // Several parts of a turn want the window; the service is asked once.
  auto shows = to_target(server, "/api/show");
  ASSERT_EQ(shows.size(), 1u);
  // Both sides are parsed first, so spacing in the request body does not matter.
  EXPECT_EQ(Json::parse(shows[0].body), Json::parse(R"({"model":"qwen3-coder:480b-cloud"})"));
  EXPECT_EQ(shows[0].header("Authorization"), "Bearer oc-1");

  // Runs after the counts above were taken from copies, so whatever the check itself requests
  // cannot disturb them.
  auto check = tovan({"info", "--check"}, e);
  EXPECT_EQ(check.status.code, 0) << both(check);
  EXPECT_NE(check.stdout_text.find("Connection:"), std::string::npos) << check.stdout_text;
}

// A failed discovery is remembered as nothing, never retried in the same run.
TEST_F(HostedProviders, OllamaCloudFailedDiscoveryIsAskedOnce) {
  // Only the model lookup fails here; the chat endpoint still answers, and the run must end with
  // status 0 despite the unknown window.
  server.handle([](const RecordedRequest& r) {
    if (r.target == "/api/show") return Reply::json(404, R"({"error":"no such model"})");
    return answer("cloud answer");
  });
  auto e = env("ollama_cloud", "unknown-model");
  e["OLLAMA_CLOUD_API_KEY"] = "oc-1";
  e["OLLAMA_CLOUD_HOST"] = server.url();
  auto r = tovan({"run", "-t", "say hi"}, e);
  ASSERT_EQ(r.status.code, 0) << both(r);
  EXPECT_EQ(to_target(server, "/api/show").size(), 1u);
  EXPECT_EQ(to_target(server, "/v1/chat/completions").size(), 1u);
}

// OpenRouter's request parameters as an object in the configuration file or as its JSON
// text in the environment; anything else stops the provider before a request is made.
TEST_F(HostedProviders, OpenRouterParametersReachTheBodyOrRefuseTheProvider) {
  server.handle([](const RecordedRequest& r) {
    // The model listing is matched by a part of the path and answered with an empty catalog; the
    // chat path does not contain "/models" and falls through to the streamed answer.
    if (r.target.find("/models") != std::string::npos) return Reply::json(200, R"({"data":[]})");
    return answer("routed");
  });
  auto e = env("openrouter", "qwen/qwen3-coder");
  e["OPENROUTER_API_KEY"] = "";  // an empty key is still a key
  e["OPENROUTER_HOST"] = server.url();
  fs::create_directories(root() / "config");
  // The stream is a temporary that is destroyed at the end of this statement, so the file is
  // written and closed before the program starts and reads it.
  std::ofstream(root() / "config" / "config.yaml") << "OPENROUTER_PARAMETERS:\n  top_k: 7\n";
  auto from_file = tovan({"run", "-t", "say hi"}, e);
  ASSERT_EQ(from_file.status.code, 0) << both(from_file);
  // The file with top_k 7 is still in place, so the 9 expected in the second request also shows
  // that the environment wins over the configuration file.
  e["OPENROUTER_PARAMETERS"] = R"({"top_k":9})";
  auto from_env = tovan({"run", "-t", "say hi"}, e);
  ASSERT_EQ(from_env.status.code, 0) << both(from_env);
  auto posts = to_target(server, "/api/v1/chat/completions");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(Json::parse(posts[0].body)["top_k"], 7) << posts[0].body;
  EXPECT_EQ(Json::parse(posts[1].body)["top_k"], 9) << posts[1].body;

  // The first value is a JSON array. The second is a JSON string whose text is an array, so the
  // text inside a string is parsed again and must be an object as well. The third is a valid
  // string whose text is not JSON, which gives the parse error instead.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"[1]", "OPENROUTER_PARAMETERS must be a JSON object"},
      {R"("[1]")", "OPENROUTER_PARAMETERS must be a JSON object"},
      {R"("{top_k")", "parse error"},
  };
  for (const auto& [value, text] : refused) {
    SCOPED_TRACE(value);
    e["OPENROUTER_PARAMETERS"] = value;
    auto r = tovan({"run", "-t", "say hi"}, e);
    EXPECT_NE(r.status.code, 0);
    EXPECT_NE(both(r).find(text), std::string::npos) << both(r);
  }
  // Still the two requests of the accepted runs: none of the three refused values led to a chat
  // call.
  EXPECT_EQ(to_target(server, "/api/v1/chat/completions").size(), 2u);
}

// The thinking effort of a Claude model behind OpenRouter travels as OpenRouter's own
// "reasoning" object, off included; a model the catalog does not know is judged by name.
TEST_F(HostedProviders, OpenRouterSendsTheThinkingEffortOfAClaudeModel) {
  server.handle([](const RecordedRequest& r) {
    if (r.target.find("/models") != std::string::npos) return Reply::json(200, R"({"data":[]})");
    return answer("routed");
  });
  auto e = env("openrouter", "anthropic/claude-unlisted-9");
  e["OPENROUTER_API_KEY"] = "or-1";
  e["OPENROUTER_HOST"] = server.url();
  // The order fixes the indexes below: the first post belongs to "high", the second to "off".
  for (const char* effort : {"high", "off"}) {
    e["TOVAN_THINKING_EFFORT"] = effort;
    auto r = tovan({"run", "-t", "say hi"}, e);
    ASSERT_EQ(r.status.code, 0) << both(r);
  }
  auto posts = to_target(server, "/api/v1/chat/completions");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(Json::parse(posts[0].body)["reasoning"], Json::parse(R"({"effort":"high"})")) << posts[0].body;
  // Switching thinking off is stated explicitly in the request; leaving the object out would fail
  // here.
  EXPECT_EQ(Json::parse(posts[1].body)["reasoning"], Json::parse(R"({"enabled":false})")) << posts[1].body;
}

// A model named with the effort word none asks for no thinking, whatever effort the
// configuration names: its request reasons as one with the effort off configured.
TEST_F(HostedProviders, AModelNamedForNoThinkingKeepsItOverTheConfiguredEffort) {
  server.handle([](const RecordedRequest& r) {
    if (r.target.find("/models") != std::string::npos) return Reply::json(200, R"({"data":[]})");
    return answer("routed");
  });
  // The word after the last dash is an instruction and not part of the model's name: the request
  // must name "openai/o3", as checked below.
  auto e = env("openrouter", "openai/o3-none");
  e["OPENROUTER_API_KEY"] = "or-1";
  e["OPENROUTER_HOST"] = server.url();
  e["TOVAN_THINKING_EFFORT"] = "high";
  auto named = tovan({"run", "-t", "say hi"}, e);
  ASSERT_EQ(named.status.code, 0) << both(named);
  // The second run is the yardstick: the plain model name with the effort set to off in the
  // configuration.
  e["TOVAN_MODEL"] = "openai/o3";
  e["TOVAN_THINKING_EFFORT"] = "off";
  auto configured = tovan({"run", "-t", "say hi"}, e);
  ASSERT_EQ(configured.status.code, 0) << both(configured);
  auto posts = to_target(server, "/api/v1/chat/completions");
  ASSERT_EQ(posts.size(), 2u);
  const Json first = Json::parse(posts[0].body);
  const Json second = Json::parse(posts[1].body);
  EXPECT_EQ(first["model"], "openai/o3") << posts[0].body;
  EXPECT_EQ(first["reasoning"], second["reasoning"]) << posts[0].body;
  // Equality alone would also hold if both runs had sent the high effort, so this rules out that
  // the configured value won.
  EXPECT_NE(first["reasoning"], Json::parse(R"({"effort":"high"})")) << posts[0].body;
}

}  // namespace
}  // namespace tovan::cli::testing

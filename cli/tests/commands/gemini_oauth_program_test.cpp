// The Gemini sign-in provider through the built program. A fake xdg-open first on PATH
// plays the user: it fetches the address with curl in the background, as a browser would
// follow Google's redirect to the local callback. The loopback server plays Google's
// authorization and token endpoints and Code Assist; HOME is a test folder.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <openssl/evp.h>

#include "program_fixture.hpp"
#include "tovan/base/base64.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/provider/json.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;
using loopback::RecordedRequest;
using loopback::Reply;
using tovan::provider::Json;

// Joins both output streams, so a check on a message holds whichever stream the program wrote it
// to.
std::string both(const os::ProcessOutput& r) { return r.stdout_text + r.stderr_text; }

// Undoes form encoding: "%3C" becomes "<" and "+" becomes a space. A "%" with fewer than two
// characters after it is kept as it is, while text that is no hex number, such as "%zz", makes
// std::stoi throw.
std::string decode(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16)));
      // Moves to the second hex digit; the loop's own step then passes it.
      i += 2;
    } else {
      out.push_back(v[i] == '+' ? ' ' : v[i]);
    }
  }
  return out;
}

// Splits on "&" and the first "=" before decoding, so an encoded separator stays inside its value:
// "a=x%26y" gives a -> "x&y". A key without "=" maps to an empty string, and a repeated key keeps
// its last value.
std::map<std::string, std::string> form(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    // Without a further "&", find returns npos and the minimum is the text's size; start then
    // lands one past the end and the loop stops.
    const auto end = std::min(text.find('&', start), text.size());
    const auto pair = text.substr(start, end - start);
    const auto eq = pair.find('=');
    out[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    start = end + 1;
  }
  return out;
}

// A target without "?" gives an empty map, so looking up a key in the result yields an empty
// string instead of failing.
std::map<std::string, std::string> query_of(const std::string& target) {
  const auto q = target.find('?');
  return q == std::string::npos ? std::map<std::string, std::string>{} : form(std::string_view(target).substr(q + 1));
}

// The S256 transform of PKCE: base64url over the raw digest bytes, not over their hex form. The
// tests use it to recompute the challenge from the verifier.
std::string s256(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &len, EVP_sha256(), nullptr);
  return base64_url_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

// One Code Assist stream event, with the Gemini answer wrapped in "response". The text is pasted
// in without escaping, so it must hold no quotes or backslashes.
std::string chunk(std::string_view text) {
  return R"({"response":{"candidates":[{"content":{"role":"model","parts":[{"text":")" + std::string(text) +
         R"("}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":2}},"traceId":"t1"})";
}

// Each test sets the fields that steer the fake services, runs the program, then checks the
// recorded requests and the token file. Recorded requests add up over all runs within one test, so
// counts after a second run include the first.
class GeminiSignIn : public ProgramTest {
protected:
  GeminiSignIn() {
    fs::create_directories(root() / "home");
    fs::create_directories(root() / "bin");
    const fs::path opener = root() / "bin" / "xdg-open";
    // The script puts curl in the background and exits at once, so the opener returns before the
    // sign-in is over. With -L curl follows the 302 to the callback, and the redirected output
    // keeps it from holding the program's pipes open. The temporary stream closes at the end of
    // the statement, so the script is complete before it is used.
    std::ofstream(opener) << "#!/bin/sh\n(curl -sL \"$1\" -o \"" << (root() / "page.html").string()
                          << "\" >/dev/null 2>&1 &)\nexit 0\n";
    // A new file has no execute bit, and the PATH lookup needs one.
    fs::permissions(opener, fs::perms::owner_all);
    // The handler reads the fixture's fields when a request comes in, so a test may change them
    // after construction or between runs.
    server.handle([this](const RecordedRequest& r) { return answer(r); });
  }

  // Routes on the path without its query; an unknown path gets a 404. The tokens differ by grant,
  // ga-1 for a code and ga-2 for a refresh, so a later Authorization header shows which way the
  // program took.
  Reply answer(const RecordedRequest& r) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (path == "/o/oauth2/v2/auth") {
      auto q = query_of(r.target);
      if (probe_repeated_key) {
        // A callback that repeats a key, sent while the sign-in waits: refused, and the
        // sign-in goes on to take the real one.
        const std::string url = q["redirect_uri"] + "?code=x&code=y&state=" + q["state"];
        const std::string out = (root() / "repeated.txt").string();
        // std::system waits for curl, so the repeated callback is answered before the real
        // redirect is sent. The quotes keep the shell from reading "&" as an operator. The return
        // value only says whether curl ran; the HTTP status goes to the file.
        repeated_status = std::system(("curl -s -o /dev/null -w '%{http_code}' '" + url + "' > " + out).c_str());
      }
      std::string location = q["redirect_uri"] + "?" + callback_query(q["state"]);
      return Reply(302).header("Location", location);
    }
    if (path == "/token") {
      // Refuses both grants, the refresh as well as the code exchange.
      if (refuse_tokens) return Reply::text(400, "bad");
      auto f = form(r.body);
      if (f["grant_type"] == "refresh_token") return Reply::json(200, R"({"access_token":"ga-2","expires_in":3600})");
      return Reply::json(200, R"({"access_token":"ga-1","expires_in":3600,"refresh_token":"gr-1"})");
    }
    if (path == "/v1internal:loadCodeAssist") return Reply::json(200, load_answer);
    // The operation is not done yet, so the project id can only come from asking for the named
    // operation.
    if (path == "/v1internal:onboardUser") return Reply::json(200, R"({"name":"operations/op1","done":false})");
    if (path == "/v1internal/operations/op1") {
      return Reply::json(200, R"({"done":true,"response":{"cloudaicompanionProject":{"id":"proj-9"}}})");
    }
    if (path == "/v1internal:streamGenerateContent") {
      // Checked before the scripted chunks, so an overloaded server uses none of them up.
      if (overloaded) return Reply::text(503, "overloaded");
      if (!stream_chunks.empty()) {
        std::string next = stream_chunks.front();
        // Each scripted chunk is served once; when the list is empty the standing answer follows,
        // which calls no tool and so lets the turn end.
        stream_chunks.erase(stream_chunks.begin());
        return Reply::sse_data({next});
      }
      return Reply::sse_data({chunk("signed-in answer")});
    }
    return Reply::json(404, "{}");
  }

  // What Google's redirect carries back; the tests change it to play a failing sign-in.
  std::function<std::string(const std::string& state)> callback_query = [](const std::string& state) {
    return "code=c-1&state=" + state;
  };

  // Names no current tier, so the program has to onboard. The default tier stands second, so
  // simply taking the first one would fail the test.
  std::string load_answer = R"({"allowedTiers":[{"id":"legacy"},{"id":"standard-tier","isDefault":true}]})";
  // Code Assist's next answers, in order, before its standing one.
  std::vector<std::string> stream_chunks;
  bool refuse_tokens = false;
  bool probe_repeated_key = false;
  // Stays -1 if the probe never ran, so a later check for 0 also proves that it did.
  int repeated_status = -1;
  bool overloaded = false;

  // Points every service address at the loopback server. Without the opener the fake browser is
  // not on PATH, which suits runs that must manage with a stored sign-in.
  Env env(bool with_opener = true) {
    Env e{{"TOVAN_PROVIDER", "gemini_oauth"},
          {"TOVAN_MODEL", "gemini-2.5-flash"},
          {"HOME", (root() / "home").string()},
          {"GEMINI_OAUTH_AUTH_URL", server.url("/o/oauth2/v2/auth")},
          {"GOOGLE_OAUTH_TOKEN_URL", server.url("/token")},
          {"GEMINI_CODE_ASSIST_ENDPOINT", server.url()},
          {"GEMINI_OAUTH_CLIENT_ID", "cid"},
          {"GEMINI_OAUTH_CLIENT_SECRET", "csec"},
          {"TOVAN_DISABLE_SESSION_NAMING", "true"},
          {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"},
          {"NO_COLOR", "1"}};
    const char* path = std::getenv("PATH");
    // The fake's folder goes first, so it hides a real xdg-open, while the rest of PATH stays for
    // the shell and curl.
    e["PATH"] = (with_opener ? (root() / "bin").string() + ":" : std::string()) + (path ? path : "");
    return e;
  }

  // Runs a prompt in a terminal session, whose id must be fetched first under the same HOME. If no
  // id comes back, the prompt is not run and a default output is returned.
  os::ProcessOutput term_run(Env e, std::string prompt) {
    e["AGENT_SESSION_ID"] = term_session_id({{"HOME", (root() / "home").string()}});
    if (e["AGENT_SESSION_ID"].empty()) return {};
    return tovan({"term", "run", std::move(prompt)}, std::move(e));
  }

  // The program keeps its sign-in under root()/config, not under the HOME folder given in env().
  fs::path token_file() const { return root() / "config" / "gemini_oauth" / "tokens.json"; }

  // Compares paths without their query and keeps the order of the server's record, so tests can
  // index the result by request.
  std::vector<RecordedRequest> to_path(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : server.requests()) {
      if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
    }
    return out;
  }

  // The page the fake browser saved; it arrives a moment after the callback.
  std::string saved_page() const {
    // Tries for about five seconds, 100 times 50 ms. A file that does not exist yet reads as
    // empty, and so does the result when time runs out.
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(root() / "page.html");
      std::stringstream text;
      text << in.rdbuf();
      if (!text.str().empty()) return text.str();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

  // Declared last and therefore destroyed first, before the fields its handler reads.
  loopback::Server server;
};

TEST_F(GeminiSignIn, SignsInDuringATurnOnboardsAndSendsTheCodeAssistEnvelope) {
  auto r = term_run(env(), "say hi");
  ASSERT_EQ(r.status.code, 0) << both(r);
  EXPECT_NE(r.stdout_text.find("signed-in answer"), std::string::npos) << r.stdout_text;

  auto asked = to_path("/o/oauth2/v2/auth");
  ASSERT_EQ(asked.size(), 1u);
  auto q = query_of(asked[0].target);
  EXPECT_EQ(q["response_type"], "code");
  EXPECT_EQ(q["client_id"], "cid");
  EXPECT_EQ(q["scope"], "https://www.googleapis.com/auth/cloud-platform https://www.googleapis.com/auth/userinfo.email");
  EXPECT_EQ(q["code_challenge_method"], "S256");
  EXPECT_EQ(q["access_type"], "offline");
  EXPECT_EQ(q["prompt"], "consent");
  // The state is made by the program, so only its length can be checked here; the fake redirect
  // hands it back unchanged.
  EXPECT_EQ(q["state"].size(), 32u);
  EXPECT_TRUE(q["redirect_uri"].starts_with("http://127.0.0.1:")) << q["redirect_uri"];
  EXPECT_TRUE(q["redirect_uri"].ends_with("/auth/callback")) << q["redirect_uri"];

  auto exchanged = to_path("/token");
  ASSERT_EQ(exchanged.size(), 1u);
  auto f = form(exchanged[0].body);
  EXPECT_EQ(f["grant_type"], "authorization_code");
  EXPECT_EQ(f["code"], "c-1");
  // OAuth requires the exchange to repeat the redirect address of the authorization request
  // exactly.
  EXPECT_EQ(f["redirect_uri"], q["redirect_uri"]);
  EXPECT_EQ(f["client_secret"], "csec");
  // PKCE allows 43 to 128 characters; 43 is what 32 bytes give in base64url without padding.
  EXPECT_EQ(f["code_verifier"].size(), 43u);
  // Ties the two requests together: the challenge sent to the browser must derive from the
  // verifier sent with the code.
  EXPECT_EQ(s256(f["code_verifier"]), q["code_challenge"]);

  // The default allowed tier is the one onboarded into.
  auto onboard = to_path("/v1internal:onboardUser");
  ASSERT_EQ(onboard.size(), 1u);
  EXPECT_EQ(Json::parse(onboard[0].body)["tierId"], "standard-tier");
  // The onboarding answer was unfinished and the first poll reports it done, so there is exactly
  // one poll.
  EXPECT_EQ(to_path("/v1internal/operations/op1").size(), 1u);

  auto sent = to_path("/v1internal:streamGenerateContent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1internal:streamGenerateContent?alt=sse");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer ga-1");
  EXPECT_TRUE(sent[0].header("agent-session-id").has_value());
  const auto envelope = Json::parse(sent[0].body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : envelope.items()) keys.push_back(k);
  // Comparing the whole list also catches an extra member in the envelope.
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "project", "request"}));
  EXPECT_EQ(envelope["model"], "gemini-2.5-flash");
  // Only the finished operation names proj-9, so this shows its result reached the request.
  EXPECT_EQ(envelope["project"], "proj-9");
  EXPECT_TRUE(envelope["request"].contains("contents"));

  ASSERT_TRUE(fs::exists(token_file()));
  // The file holds tokens, so nobody but the owner may read or write it (mode 0600).
  EXPECT_EQ(fs::status(token_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const auto stored = Json::parse(std::ifstream(token_file()));
  EXPECT_EQ(stored["project_id"], "proj-9");
  EXPECT_EQ(stored["token"]["access_token"], "ga-1");
  EXPECT_EQ(stored["token"]["refresh_token"], "gr-1");
  EXPECT_NE(saved_page().find("Authorization Successful"), std::string::npos);

  // The stored sign-in serves the next run without a browser.
  auto again = tovan({"run", "-t", "say hi"}, env(false));
  ASSERT_EQ(again.status.code, 0) << both(again);
  EXPECT_EQ(to_path("/o/oauth2/v2/auth").size(), 1u);
  EXPECT_EQ(to_path("/token").size(), 1u);
}

// The token is still valid for 30 seconds, yet the program must renew it before use rather than
// risk it running out during the request.
TEST_F(GeminiSignIn, ATokenAboutToExpireIsRefreshedWithoutABrowser) {
  fs::create_directories(token_file().parent_path());
  const auto soon = std::chrono::system_clock::now() + std::chrono::seconds(30);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(soon.time_since_epoch()).count();
  std::time_t t = static_cast<std::time_t>(seconds);
  char when[32];
  // The stored expiry is UTC, hence gmtime and the "Z"; the text takes 20 characters and a
  // terminator, which fits the buffer.
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  std::ofstream(token_file()) << R"({"project_id":"proj-old","token":{"access_token":"ga-old","refresh_token":"gr-old","expires_at":")"
                              << when << R"("}})";
  auto r = term_run(env(false), "say hi");
  ASSERT_EQ(r.status.code, 0) << both(r);
  EXPECT_TRUE(to_path("/o/oauth2/v2/auth").empty());
  auto refreshed = to_path("/token");
  ASSERT_EQ(refreshed.size(), 1u);
  auto f = form(refreshed[0].body);
  EXPECT_EQ(f["grant_type"], "refresh_token");
  EXPECT_EQ(f["refresh_token"], "gr-old");
  EXPECT_EQ(f["client_id"], "cid");
  // ga-2 is handed out only for a refresh, so the request used the renewed token and not the one
  // read from the file.
  EXPECT_EQ(to_path("/v1internal:streamGenerateContent")[0].header("Authorization"), "Bearer ga-2");
  const auto stored = Json::parse(std::ifstream(token_file()));
  EXPECT_EQ(stored["project_id"], "proj-old");
  EXPECT_EQ(stored["token"]["access_token"], "ga-2");
  // No new refresh token in the answer: the stored one stays.
  EXPECT_EQ(stored["token"]["refresh_token"], "gr-old");

  auto check = tovan({"info", "--check"}, env(false));
  EXPECT_EQ(check.status.code, 0) << both(check);
  EXPECT_NE(check.stdout_text.find("Connection:"), std::string::npos) << check.stdout_text;
  // Still the one refresh from before: the check reads the renewed record, whose expiry must have
  // moved on by then, or it would refresh again.
  EXPECT_EQ(to_path("/token").size(), 1u);
}

// A stored record that names a key twice is no record: the turn signs in afresh and the
// new sign-in replaces it.
TEST_F(GeminiSignIn, AStoredRecordRepeatingAKeyIsReplacedByANewSignIn) {
  fs::create_directories(token_file().parent_path());
  // The expiry lies far ahead and the tokens are complete, so the repeated project_id is the only
  // reason to reject this record.
  std::ofstream(token_file()) << R"({"project_id":"proj-old","project_id":"proj-other","token":)"
                              << R"({"access_token":"ga-old","refresh_token":"gr-old","expires_at":"2099-01-01T00:00:00Z"}})";
  auto r = term_run(env(), "say hi");
  ASSERT_EQ(r.status.code, 0) << both(r);
  EXPECT_EQ(to_path("/o/oauth2/v2/auth").size(), 1u);
  auto sent = to_path("/v1internal:streamGenerateContent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer ga-1");
  EXPECT_EQ(Json::parse(std::ifstream(token_file()))["project_id"], "proj-9");
}

// The thinking budget is read for each request: a tool call that changes the setting within
// the turn changes what the next request asks for.
TEST_F(GeminiSignIn, TheThinkingBudgetIsReadForEachRequest) {
  fs::create_directories(token_file().parent_path());
  std::ofstream(token_file())
      << R"({"project_id":"p","token":{"access_token":"a","refresh_token":"r","expires_at":"2099-01-01T00:00:00Z"}})";
  const fs::path config = root() / "config" / "config.yaml";
  std::ofstream(config) << "GEMINI25_THINKING_BUDGET: 1024\n";
  // The shell's printf turns the backslash and n into a newline, so the command overwrites the
  // config file with the new budget.
  const Json command{{"command", "printf 'GEMINI25_THINKING_BUDGET: 2048\\n' > '" + config.string() + "'"}};
  stream_chunks.push_back(
      R"({"response":{"candidates":[{"content":{"role":"model","parts":[{"functionCall":{"id":"c1","name":"developer__shell","args":)" +
      command.dump() + R"(}}]},"finishReason":"STOP"}]}})");
  auto e = env(false);
  e["TOVAN_MODE"] = "auto";
  auto r = tovan({"run", "-t", "change the budget"}, e);
  ASSERT_EQ(r.status.code, 0) << both(r);
  auto sent = to_path("/v1internal:streamGenerateContent");
  // One request brings the tool call, the second carries its result and gets the standing answer.
  ASSERT_EQ(sent.size(), 2u);
  std::vector<Json> budgets;
  for (const auto& s : sent) {
    // A missing thinkingBudget becomes null and shows up as a difference in the comparison below.
    budgets.push_back(Json::parse(s.body)["request"]["generationConfig"]["thinkingConfig"].value("thinkingBudget", Json()));
  }
  EXPECT_EQ(budgets, (std::vector<Json>{1024, 2048})) << sent[0].body << "\n" << sent[1].body;
}

// A sign-in the callback refuses stores nothing and says why; the browser's page shows
// the provider's own words escaped.
TEST_F(GeminiSignIn, RefusedCallbacksStoreNothing) {
  // One refused callback: the query the redirect carries, the words the program prints, and the
  // text the browser's page must contain.
  struct Case {
    std::function<std::string(const std::string&)> query;
    std::string shown;
    std::string page;
  };
  // The third case sends a valid code together with an error, and the error must win. Its
  // description decodes to <b>no</b>, which is printed as it is but escaped in the page.
  const std::vector<Case> cases = {
      {[](const std::string&) { return std::string("code=c-1&state=forged"); },
       "OAuth callback error: Invalid state - potential CSRF attack", "Invalid state - potential CSRF attack"},
      {[](const std::string& s) { return "state=" + s; }, "OAuth callback error: Missing authorization code",
       "Missing authorization code"},
      {[](const std::string& s) { return "code=c-1&error=access_denied&error_description=%3Cb%3Eno%3C%2Fb%3E&state=" + s; },
       "OAuth callback error: <b>no</b>", "&lt;b&gt;no&lt;/b&gt;"},
  };
  for (const auto& c : cases) {
    // Otherwise saved_page() could return the page left by the case before.
    fs::remove(root() / "page.html");
    callback_query = c.query;
    auto r = tovan({"run", "-t", "say hi"}, env());
    EXPECT_NE(r.status.code, 0) << c.shown;
    EXPECT_NE(both(r).find(c.shown), std::string::npos) << c.shown << "\n" << both(r);
    const std::string page = saved_page();
    EXPECT_NE(page.find("Authorization Failed"), std::string::npos) << page;
    EXPECT_NE(page.find(c.page), std::string::npos) << page;
    EXPECT_FALSE(fs::exists(token_file()));
  }
  // Covers all three runs: a refused callback must stop the sign-in before any code is exchanged.
  EXPECT_TRUE(to_path("/token").empty());
  EXPECT_TRUE(to_path("/v1internal:streamGenerateContent").empty());
}

// An answer of Code Assist whose member has another type than the service's records give
// is no answer: the sign-in ends with the reader's words and stores nothing.
TEST_F(GeminiSignIn, AWronglyTypedCodeAssistAnswerEndsTheSignIn) {
  // Gives currentTier as a plain string where an object is expected.
  load_answer = R"({"currentTier":"standard-tier","allowedTiers":[{"id":"free-tier"}]})";
  auto r = tovan({"run", "-t", "say hi"}, env());
  EXPECT_NE(r.status.code, 0);
  EXPECT_NE(both(r).find("invalid type: string \"standard-tier\", expected struct TierInfo"), std::string::npos)
      << both(r);
  EXPECT_TRUE(to_path("/v1internal:onboardUser").empty());
  EXPECT_FALSE(fs::exists(token_file()));
}

TEST_F(GeminiSignIn, ARepeatedCallbackKeyIsRefusedAndTheSignInWaitsOn) {
  probe_repeated_key = true;
  auto r = tovan({"run", "-t", "say hi"}, env());
  ASSERT_EQ(r.status.code, 0) << both(r);
  // curl exits with 0 for a 400 answer too, so this says only that the callback server replied;
  // the status itself is read from the file.
  EXPECT_EQ(repeated_status, 0);
  std::stringstream status;
  status << std::ifstream(root() / "repeated.txt").rdbuf();
  EXPECT_EQ(status.str(), "400");
  // The code exchanged is that of the real callback, neither x nor y from the refused one.
  EXPECT_EQ(form(to_path("/token")[0].body)["code"], "c-1");
}

// Code Assist's own failures are retried by the turn; a server error four times in all.
TEST_F(GeminiSignIn, ServerErrorsAreRetriedThenShown) {
  fs::create_directories(token_file().parent_path());
  std::ofstream(token_file())
      << R"({"project_id":"p","token":{"access_token":"a","refresh_token":"r","expires_at":"2099-01-01T00:00:00Z"}})";
  overloaded = true;
  auto r = tovan({"run", "-t", "say hi"}, env(false));
  EXPECT_NE(r.status.code, 0);
  EXPECT_NE(both(r).find("Code Assist API error (503 Service Unavailable): overloaded"), std::string::npos) << both(r);
  // The first attempt and three retries. The empty token list after it shows that a 503 does not
  // set off a refresh.
  EXPECT_EQ(to_path("/v1internal:streamGenerateContent").size(), 4u);
  EXPECT_TRUE(to_path("/token").empty());
}

// A refused refresh falls back to a browser sign-in; a refused exchange ends it, and the
// stored file stays exactly as it was.
TEST_F(GeminiSignIn, RefusedRefreshAndExchangeLeaveTheFileAsItWas) {
  fs::create_directories(token_file().parent_path());
  // Long expired, so the program tries the refresh token before anything else.
  const std::string old_record =
      R"({"project_id":"p","token":{"access_token":"a","refresh_token":"r","expires_at":"2001-01-01T00:00:00Z"}})";
  std::ofstream(token_file()) << old_record;
  refuse_tokens = true;
  auto r = tovan({"run", "-t", "say hi"}, env());
  EXPECT_NE(r.status.code, 0);
  EXPECT_NE(both(r).find("Token exchange failed (400 Bad Request): bad"), std::string::npos) << both(r);
  auto asked = to_path("/token");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(form(asked[0].body)["grant_type"], "refresh_token");
  EXPECT_EQ(form(asked[1].body)["grant_type"], "authorization_code");
  EXPECT_EQ(to_path("/o/oauth2/v2/auth").size(), 1u);
  std::stringstream now;
  now << std::ifstream(token_file()).rdbuf();
  // Compares the text itself, so even rewriting the same record in another layout would fail.
  EXPECT_EQ(now.str(), old_record);
  EXPECT_TRUE(to_path("/v1internal:streamGenerateContent").empty());

  // A damaged file counts as no sign-in at all: straight to the browser.
  std::ofstream(token_file()) << R"({"project_id":"p","token":{"access_token":"a")";
  refuse_tokens = false;
  auto fresh = tovan({"run", "-t", "say hi"}, env());
  ASSERT_EQ(fresh.status.code, 0) << both(fresh);
  // One sign-in from each of the two runs.
  EXPECT_EQ(to_path("/o/oauth2/v2/auth").size(), 2u);
  EXPECT_EQ(Json::parse(std::ifstream(token_file()))["project_id"], "proj-9");
}

}  // namespace
}  // namespace tovan::cli::testing

// The ChatGPT subscription through the built program: a turn with no stored sign-in opens
// the browser, the redirect comes back to 127.0.0.1:1455, the tokens land owner-only in
// chatgpt_codex/tokens.json, the backend gets the token, the account id and the session
// id, and a token within a minute of expiry is refreshed without a browser.
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "signin_fixture.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/tmux/terminal.hpp"
#include "tovan/program_under_test/terminal.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string b64url(std::string_view in) {
  static constexpr char kAbc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAbc[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAbc[(acc << (6 - bits)) & 63];
  return out;
}

// A token whose claims carry the account id; the issuer publishes no keys, so it is read unverified.
std::string token_with_account(std::string_view account, int n) {
  return b64url(R"({"alg":"RS256","kid":"k"})") + "." +
         b64url(json{{"chatgpt_account_id", account}, {"n", n}}.dump()) + ".c2ln";
}

loopback::Reply responses_answer(std::string_view text) {
  return loopback::Reply::sse_data({
      R"({"type":"response.created","sequence_number":0,"response":{"id":"r1","object":"response","created_at":1,)"
      R"("status":"in_progress","model":"gpt-5.5","output":[]}})",
      R"({"type":"response.output_text.delta","sequence_number":1,"item_id":"m1","output_index":0,"content_index":0,)"
      R"("delta":")" + std::string(text) + R"("})",
      R"({"type":"response.completed","sequence_number":2,"response":{"id":"r1","object":"response","created_at":1,)"
      R"("status":"completed","model":"gpt-5.5","output":[],"usage":{"input_tokens":5,"output_tokens":3,"total_tokens":8}}})",
  });
}

class ChatGptSignIn : public SignInProgramTest {
protected:
  ChatGptSignIn() {
    service.handle([this](const loopback::RecordedRequest& r) {
      if (r.target.starts_with("/oauth/authorize?")) {
        return loopback::Reply(302).header("Location", query_param(r.target, "redirect_uri") + "?code=the-code&state=" +
                                                           query_param(r.target, "state"));
      }
      if (r.target == "/oauth/token") {
        std::lock_guard lock(mutex);
        ++issued;
        return loopback::Reply::json(200, json{{"access_token", token_with_account("acct-7", issued)},
                                               {"refresh_token", "refresh-" + std::to_string(issued)},
                                               {"expires_in", 3600}}
                                              .dump());
      }
      if (r.target == "/backend-api/codex/responses") return responses_answer("Hello from ChatGPT.");
      return loopback::Reply::text(404, "none");
    });
  }
  std::map<std::string, std::string> env() {
    auto e = base_env();
    e["TOVAN_PROVIDER"] = "chatgpt_codex";
    e["TOVAN_MODEL"] = "gpt-5.5";
    e["CHATGPT_CODEX_ISSUER"] = service.url();
    e["CHATGPT_CODEX_API_BASE"] = service.url("/backend-api/codex");
    return e;
  }
  std::vector<loopback::RecordedRequest> requests_to(std::string_view prefix) {
    std::vector<loopback::RecordedRequest> out;
    for (auto& r : service.requests()) {
      if (r.target.starts_with(prefix)) out.push_back(r);
    }
    return out;
  }
  fs::path token_file() { return root() / "config" / "chatgpt_codex" / "tokens.json"; }

  std::mutex mutex;
  int issued = 0;
  loopback::Server service;
};

TEST_F(ChatGptSignIn, SignsInDuringATurnThenRefreshesWithoutABrowser) {
  install_browser();
  auto e = env();
  const std::string id = term_session();
  ASSERT_FALSE(id.empty());
  e["AGENT_SESSION_ID"] = id;
  auto first = tovan({"term", "run", "hello"}, e);
  ASSERT_EQ(first.status.code, 0) << first.stdout_text << first.stderr_text;
  EXPECT_NE(first.stdout_text.find("Hello from ChatGPT."), std::string::npos) << first.stdout_text;
  EXPECT_NE(read(root() / "pages").find("Authorization Successful"), std::string::npos);
  ASSERT_EQ(requests_to("/oauth/authorize?").size(), 1u);
  EXPECT_EQ(query_param(requests_to("/oauth/authorize?")[0].target, "redirect_uri"),
            "http://localhost:1455/auth/callback");

  ASSERT_TRUE(fs::exists(token_file()));
  EXPECT_EQ(fs::status(token_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto stored = json::parse(read(token_file()));
  EXPECT_EQ(stored["refresh_token"], "refresh-1");
  EXPECT_EQ(stored["account_id"], "acct-7");

  auto sent = requests_to("/backend-api/codex/responses");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + token_with_account("acct-7", 1));
  EXPECT_EQ(sent[0].header("chatgpt-account-id"), "acct-7");
  EXPECT_TRUE(sent[0].header("agent-session-id").has_value());
  auto body = json::parse(sent[0].body);
  EXPECT_EQ(body["model"], "gpt-5.5");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["store"], false);

  // Thirty seconds left: refreshed at the sign-in service, no browser.
  fs::remove(root() / "bin" / "xdg-open");
  const auto soon = std::chrono::system_clock::now() + std::chrono::seconds(30);
  const std::time_t t = std::chrono::system_clock::to_time_t(soon);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  stored["expires_at"] = when;
  std::ofstream(token_file(), std::ios::trunc) << stored.dump();
  auto second = tovan({"info", "--check"}, env());
  ASSERT_EQ(second.status.code, 0) << second.stdout_text << second.stderr_text;
  auto token_posts = requests_to("/oauth/token");
  ASSERT_EQ(token_posts.size(), 2u);
  EXPECT_EQ(token_posts[1].body, "grant_type=refresh_token&refresh_token=refresh-1&client_id=oih_KUjekKUC61h8HfJnWv2mirrk");
  EXPECT_EQ(requests_to("/oauth/authorize").size(), 1u);
  EXPECT_EQ(requests_to("/backend-api/codex/responses").back().header("authorization"),
            "Bearer " + token_with_account("acct-7", 2));
  EXPECT_EQ(json::parse(read(token_file()))["refresh_token"], "refresh-2");
}

// A stored sign-in is read for the members it names: others, repeated or not, are passed
// over, and the stored token and account id serve the turn without a browser.
TEST_F(ChatGptSignIn, AStoredSignInWithRepeatedOtherMembersServes) {
  install_browser();
  fs::create_directories(token_file().parent_path());
  std::ofstream(token_file()) << R"({"note":1,"access_token":"stored-at","note":[2],"refresh_token":"r",)"
                              << R"("id_token":null,"expires_at":"2099-01-01T00:00:00Z","account_id":"acct-9"})";
  auto r = tovan({"run", "-t", "hello"}, env());
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_TRUE(requests_to("/oauth/authorize").empty());
  auto sent = requests_to("/backend-api/codex/responses");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer stored-at");
  EXPECT_EQ(sent[0].header("chatgpt-account-id"), "acct-9");
}

// Port 1455 held by another program: the turn fails with the port's own advice and
// stores nothing.
TEST_F(ChatGptSignIn, ATakenCallbackPortFailsTheTurn) {
  install_browser();
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 1455});
  auto e = env();
  auto r = tovan({"run", "-t", "hello"}, e);
  EXPECT_NE(r.status.code, 0);
  EXPECT_NE((r.stdout_text + r.stderr_text)
                .find("OAuth callback server failed to bind to 127.0.0.1:1455: port 1455 is already in use. Please "
                      "stop the process using this port and try again."),
            std::string::npos)
      << r.stdout_text << r.stderr_text;
  EXPECT_FALSE(fs::exists(token_file()));
  EXPECT_TRUE(requests_to("/backend-api/").empty());
}

// At a terminal with no browser to open, the sign-in address goes to standard error, the
// terminal, and never to standard output (here a file), which keeps only the answer. The
// user opens the address by hand (the test fetches it), and the turn goes on.
TEST_F(ChatGptSignIn, TheAddressGoesToTheTerminalNotStandardOutput) {
  std::ofstream(root() / "bin" / "xdg-open") << "#!/bin/sh\nexit 3\n";
  fs::permissions(root() / "bin" / "xdg-open", fs::perms::owner_all);
  auto e = env();
  e["TOVAN_PATH_ROOT"] = root().string();
  const fs::path out = root() / "stdout.txt";
  tmux::Terminal term(root(),
                      {"/bin/sh", "-c", "exec \"$0\" run -t 'say hi' > '" + out.string() + "'", tovan::program_under_test::path()},
                      program_under_test::terminal_env(e, root()), {}, root(), /*clear_environment=*/true);
  program_under_test::expect_no_crash_at_close(term);
  ASSERT_TRUE(term.started());
  ASSERT_TRUE(term.wait_for("Please open this URL in your browser:")) << term.scrollback();
  ASSERT_TRUE(term.wait_for("/oauth/authorize?")) << term.scrollback();
  const auto authorize = requests_to("/oauth/authorize?");
  EXPECT_TRUE(authorize.empty()) << "nothing opened the address yet";
  // The address as the terminal shows it, joined where it wrapped.
  const std::string screen = term.scrollback();
  const auto from = screen.find(service.url("/oauth/authorize?"));
  ASSERT_NE(from, std::string::npos) << screen;
  const std::string url = screen.substr(from, screen.find_first_of(" \n", from) - from);
  os::SpawnOptions browse;
  browse.argv = {"curl", "-sL", "-o", "/dev/null", "-m", "10", url};
  auto fetched = os::run_process(browse);
  ASSERT_TRUE(fetched && fetched->status.success()) << url;

  auto status = term.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << term.scrollback();
  EXPECT_EQ(*status, 0) << term.scrollback();
  const std::string written = read(out);
  EXPECT_NE(written.find("Hello from ChatGPT."), std::string::npos) << written;
  EXPECT_EQ(written.find("oauth/authorize"), std::string::npos) << written;
  EXPECT_EQ(written.find("Please open this URL"), std::string::npos) << written;
  EXPECT_EQ(term.scrollback().find("Hello from ChatGPT."), std::string::npos) << "the answer went to the file";
  EXPECT_TRUE(fs::exists(token_file()));
}

}  // namespace
}  // namespace tovan::cli::testing

// The first-time sign-ups of `tovan configure` in a real terminal: an `xdg-open` first on
// PATH plays the user (it fetches the address in the background), a loopback server plays
// the service's web host and its key exchange.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/url/parse.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tmux_terminal.hpp"
#include "tovan/loopback/fetching_browser.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/oauth/pkce.hpp"
#include "tovan/os/temp_file.hpp"
#include "../../tests/test_files.hpp"
#include "tovan/program_under_test/terminal.hpp"

namespace tovan::configure::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using cli::testing::read_file;

// Returns the decoded value of the first query parameter with this name, or an empty string if
// there is none. A relative target such as "/auth?callback=..." is accepted, but `url` must parse
// as a URI reference.
std::string param(std::string_view url, std::string_view name) {
  auto u = boost::urls::parse_uri_reference(url);
  for (auto p : u->params()) {
    if (p.key == name) return p.value;
  }
  return {};
}

class SignupProgram : public ::testing::Test {
protected:
  // The bin folder has to exist first, as the browser script is installed into it; what the
  // browser fetches is kept in `pages`.
  SignupProgram() : root_(*os::TempFolder::create()) {
    fs::create_directories(root_.path() / "bin");
    loopback::install_fetching_browser(root_.path() / "bin", root_.path() / "pages");
  }

  // Starts `configure` in a terminal with the test's variables. The four set here replace any of
  // the same name in `env`. The root and HOME point into the temporary folder, to keep the user's
  // own settings out of the test, and bin leads PATH so that its `xdg-open` is found before a
  // system one.
  std::unique_ptr<TmuxTerminal> start(std::map<std::string, std::string> env) {
    std::vector<std::string> argv{tovan::program_under_test::path(), "configure"};
    env["TOVAN_PATH_ROOT"] = root_.path().string();
    env["HOME"] = root_.path().string();
    env["NO_COLOR"] = "1";
    env["PATH"] = (root_.path() / "bin").string() + ":/usr/bin:/bin";
    return tovan::program_under_test::start_terminal(root_.path(), std::move(argv), std::move(env), root_.path(), root_.path());
  }
  std::string pages() { return read_file(root_.path() / "pages"); }
  fs::path config_file() const { return root_.path() / "config" / "config.yaml"; }
  fs::path secrets_file() const { return root_.path() / "config" / "secrets.yaml"; }

  os::TempFolder root_;
};

// A streamed chat completion: one chunk with the text, one with the finish reason, then the [DONE]
// marker. The OpenRouter server gives it for any request that is neither the sign-in page nor the
// key exchange, which lets the program's configuration test pass.
loopback::Reply chat_answer() {
  return loopback::Reply::sse_data(
      {R"({"id":"c1","object":"chat.completion.chunk","model":"m","choices":[{"index":0,"delta":{"role":"assistant","content":"Configuration test successful!"},"finish_reason":null}]})",
       R"({"id":"c1","object":"chat.completion.chunk","model":"m","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})",
       "[DONE]"});
}

TEST_F(SignupProgram, OpenRouterSignsUpStoresTheKeyAndTestsIt) {
  loopback::Server web;
  web.handle([](const loopback::RecordedRequest& r) {
    if (r.target.starts_with("/auth?")) {
      // The service's page signs the user in and sends the code back.
      return loopback::Reply(302).header("Location", param(r.target, "callback_url") + "/?code=or-code");
    }
    if (r.target == "/api/v1/auth/keys") return loopback::Reply::json(200, R"({"key":"sk-or-from-signup","x":1})");
    return chat_answer();
  });
  // Both addresses lead to one server, so the sign-in, the key exchange and the test chat all end
  // up in the same request log.
  auto term = start({{"OPENROUTER_SIGNUP_URL", web.url()}, {"OPENROUTER_HOST", web.url()}});
  ASSERT_TRUE(term->wait_for("How would you like to set up your provider?")) << term->last_screen();
  // Enter alone takes the row highlighted at the start, which is the OpenRouter sign-up.
  term->keys({"Enter"});
  // The long limit covers the browser's round trip, the key exchange and the test chat together.
  ASSERT_TRUE(term->wait_for("OpenRouter setup complete! You can now use tovan.", std::chrono::seconds(60)))
      << term->scrollback();
  const std::string shown = term->scrollback();
  EXPECT_THAT(shown, HasSubstr("Opening browser for authentication..."));
  // The address is written to standard error, which the pane shows.
  EXPECT_THAT(shown, HasSubstr("Auth URL: " + web.url("/auth?callback_url=http%3A%2F%2Flocalhost%3A3000")));
  EXPECT_THAT(shown, HasSubstr("Authorization code received. Exchanging for API key..."));
  EXPECT_THAT(shown, HasSubstr("Code verifier length: 128"));
  EXPECT_THAT(shown, HasSubstr("✓ Configuration test passed!"));
  // The new key must not be shown on the terminal; it may appear only in the secrets file, as
  // checked below.
  EXPECT_THAT(shown, Not(HasSubstr("sk-or-from-signup")));
  EXPECT_EQ(term->wait_exit(), 0);
  EXPECT_THAT(pages(), HasSubstr("You have successfully authenticated with OpenRouter."));

  loopback::RecordedRequest exchange;
  std::string challenge;
  // The challenge travels in the sign-in address and the verifier in the later exchange, so both
  // requests are picked out of the log to be compared.
  for (const auto& r : web.requests()) {
    if (r.target == "/api/v1/auth/keys") exchange = r;
    if (r.target.starts_with("/auth?")) challenge = param(r.target, "code_challenge");
  }
  auto body = nlohmann::json::parse(exchange.body);
  EXPECT_EQ(body["code"], "or-code");
  EXPECT_EQ(body["code_challenge_method"], "S256");
  ASSERT_EQ(body["code_verifier"].get<std::string>().size(), 128u);
  // Hashing the verifier must give the challenge sent earlier; a pair made afresh for the exchange
  // would fail here.
  EXPECT_EQ(oauth::s256_challenge(body["code_verifier"].get<std::string>()), challenge);
  // The program prints the verifier's length, but must not print the verifier itself.
  EXPECT_THAT(shown, Not(HasSubstr(body["code_verifier"].get<std::string>())));
  EXPECT_THAT(read_file(secrets_file()), HasSubstr("sk-or-from-signup"));
  EXPECT_THAT(read_file(config_file()), HasSubstr("active_provider: openrouter"));
  EXPECT_THAT(read_file(config_file()), HasSubstr("anthropic/claude-sonnet-4"));
  EXPECT_THAT(read_file(config_file()), Not(HasSubstr("sk-or-from-signup")));
}

// A refused key exchange is reported with the service's status and body, stores nothing and
// ends the command with status 1.
TEST_F(SignupProgram, TetrateRefusedExchangeStoresNothing) {
  loopback::Server web;
  web.handle([](const loopback::RecordedRequest& r) {
    if (r.target.starts_with("/auth?")) {
      // This service is given its return address as `callback`, where OpenRouter's parameter is
      // `callback_url`.
      return loopback::Reply(302).header("Location", param(r.target, "callback") + "/?code=t-code");
    }
    // Any request other than the sign-in page is refused, so the key exchange gets this status and
    // body.
    return loopback::Reply::text(400, "bad code");
  });
  auto term = start({{"TETRATE_SIGNUP_URL", web.url()}});
  ASSERT_TRUE(term->wait_for("How would you like to set up your provider?")) << term->last_screen();
  // One step down reaches the second row, the Tetrate sign-up.
  term->keys({"Down", "Enter"});
  ASSERT_TRUE(term->wait_for("Tetrate Agent Router Service authentication failed: Failed to exchange code: 400 Bad "
                             "Request - bad code",
                             std::chrono::seconds(60)))
      << term->scrollback();
  const std::string shown = term->scrollback();
  EXPECT_THAT(shown, HasSubstr("Opening browser for Tetrate Agent Router Service authentication..."));
  EXPECT_THAT(shown, HasSubstr("Waiting for authentication callback on port "));
  EXPECT_THAT(shown, HasSubstr("Token exchange failed!"));
  EXPECT_THAT(shown, HasSubstr("Status: 400 Bad Request"));
  EXPECT_THAT(shown, HasSubstr("Error response: bad code"));
  // A sign-in that failed is the command's failure.
  EXPECT_EQ(term->wait_exit(), 1);
  // Reads the terminal again, since this closing line may be printed after `shown` was taken.
  EXPECT_THAT(term->scrollback(), HasSubstr("Error: Tetrate Agent Router Service authentication failed: Failed to "
                                            "exchange code: 400 Bad Request - bad code"));
  // The secrets file may exist, as long as it has no Tetrate key; the configuration file must not
  // have been created at all.
  EXPECT_FALSE(fs::exists(secrets_file()) && read_file(secrets_file()).find("TETRATE_API_KEY") != std::string::npos);
  EXPECT_FALSE(fs::exists(config_file()));

  loopback::RecordedRequest exchange;
  std::string callback;
  for (const auto& r : web.requests()) {
    if (r.target == "/api/api-keys/verify") exchange = r;
    if (r.target.starts_with("/auth?")) callback = param(r.target, "callback");
  }
  EXPECT_TRUE(callback.starts_with("http://localhost:")) << callback;
  EXPECT_THAT(shown, HasSubstr("Waiting for authentication callback on port " + callback.substr(17) + "..."));
  EXPECT_EQ(exchange.header("x-title"), "tovan");
  EXPECT_TRUE(exchange.header("referer").has_value());
  auto body = nlohmann::json::parse(exchange.body);
  EXPECT_EQ(body["code"], "t-code");
  // Exactly two members: the code and one other. A further field in the request would fail the
  // test.
  EXPECT_EQ(body.size(), 2u);
}

}  // namespace
}  // namespace tovan::configure::testing

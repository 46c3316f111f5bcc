// `tovan configure` in a real terminal runs the ChatGPT browser sign-in for the provider's
// sign-in key; an `xdg-open` first on PATH plays the user and a loopback server the issuer.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/url/parse.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "provider_search.hpp"
#include "tmux_terminal.hpp"
#include "tovan/loopback/fetching_browser.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/program_under_test/terminal.hpp"

namespace tovan::configure::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Gives the decoded value of the first query parameter with this name, or an empty string if there
// is none. The URL must parse. A reference is enough, since a request target such as
// "/oauth/authorize?state=x" has no scheme or host.
std::string param(std::string_view url, std::string_view name) {
  auto u = boost::urls::parse_uri_reference(url);
  for (auto p : u->params()) {
    if (p.key == name) return p.value;
  }
  return {};
}

TEST(ChatGptConfigure, TheSignInKeyRunsTheBrowserSignInAndStoresTheTokens) {
  auto root = *os::TempFolder::create();
  fs::create_directories(root.path() / "bin");
  loopback::install_fetching_browser(root.path() / "bin", "/dev/null");
  loopback::Server issuer;
  issuer.handle([](const loopback::RecordedRequest& r) {
    // Plays the user's consent: the redirect goes to the address the program asked for and returns
    // its own state, which ties the answer to the request. The code is then exchanged at
    // /oauth/token.
    if (r.target.starts_with("/oauth/authorize?")) {
      return loopback::Reply(302).header("Location", param(r.target, "redirect_uri") + "?code=c&state=" +
                                                         param(r.target, "state"));
    }
    if (r.target == "/oauth/token") {
      return loopback::Reply::json(200, R"({"access_token":"opaque-access","refresh_token":"r1","expires_in":3600})");
    }
    return loopback::Reply::text(404, "none");
  });
  // The test's bin folder comes first on PATH, so its xdg-open is found before a system one.
  // Issuer and API base both point at the loopback server, where requests other than the two
  // sign-in ones get a 404.
  std::map<std::string, std::string> env{{"TOVAN_PATH_ROOT", root.path().string()},
                                         {"HOME", root.path().string()},
                                         {"NO_COLOR", "1"},
                                         {"PATH", (root.path() / "bin").string() + ":/usr/bin:/bin"},
                                         {"CHATGPT_CODEX_ISSUER", issuer.url()},
                                         {"CHATGPT_CODEX_API_BASE", issuer.url("/backend-api/codex")}};
  TmuxTerminal term(root.path(), {tovan::program_under_test::path(), "configure"},
                    tovan::program_under_test::terminal_env(env, root.path()), {}, root.path(), /*clear_environment=*/true);
  tovan::program_under_test::expect_no_crash_at_close(term);
  ASSERT_NO_FATAL_FAILURE(choose_provider_by_search(term, "ChatGPT Codex"));
  ASSERT_TRUE(term.wait_for("OAuth authentication completed successfully!", std::chrono::seconds(30)))
      << term.scrollback();
  const fs::path tokens = root.path() / "config" / "chatgpt_codex" / "tokens.json";
  ASSERT_TRUE(fs::exists(tokens));
  // The mask leaves the nine read, write and execute bits, so only mode 0600 passes.
  EXPECT_EQ(fs::status(tokens).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(tokens);
  auto stored = nlohmann::json::parse(in);
  EXPECT_EQ(stored["access_token"], "opaque-access");
  EXPECT_EQ(stored["refresh_token"], "r1");
  EXPECT_TRUE(stored["account_id"].is_null()) << "an opaque token carries no account id";
  // The tokens are already checked, so Escape only ends the dialog that is still open and the exit
  // code is ignored.
  term.keys({"Escape"});
  (void)term.wait_exit();
}

}  // namespace
}  // namespace tovan::configure::testing

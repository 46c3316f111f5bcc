// `tovan configure` in a real terminal runs the ChatGPT browser sign-in for the provider's
// sign-in key; an `xdg-open` first on PATH plays the user and a loopback server the issuer.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/url/parse.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tmux_terminal.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::configure::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string param(std::string_view url, std::string_view name) {
  auto u = boost::urls::parse_uri_reference(url);
  for (auto p : u->params()) {
    if (p.key == name) return p.value;
  }
  return {};
}

bool highlight(TmuxTerminal& term, const std::string& label) {
  for (int i = 0; i < 40; ++i) {
    if (term.screen().find("● " + label) != std::string::npos) return true;
    term.keys({"Down"});
  }
  return false;
}

TEST(ChatGptConfigure, TheSignInKeyRunsTheBrowserSignInAndStoresTheTokens) {
  auto root = *os::TempFolder::create();
  fs::create_directories(root.path() / "bin");
  {
    std::ofstream script(root.path() / "bin" / "xdg-open");
    script << "#!/bin/sh\ncurl -sL \"$1\" >/dev/null 2>&1 &\nexit 0\n";
  }
  fs::permissions(root.path() / "bin" / "xdg-open", fs::perms::owner_all);
  loopback::Server issuer;
  issuer.handle([](const loopback::RecordedRequest& r) {
    if (r.target.starts_with("/oauth/authorize?")) {
      return loopback::Reply(302).header("Location", param(r.target, "redirect_uri") + "?code=c&state=" +
                                                         param(r.target, "state"));
    }
    if (r.target == "/oauth/token") {
      return loopback::Reply::json(200, R"({"access_token":"opaque-access","refresh_token":"r1","expires_in":3600})");
    }
    return loopback::Reply::text(404, "none");
  });
  std::map<std::string, std::string> env{{"TOVAN_PATH_ROOT", root.path().string()},
                                         {"HOME", root.path().string()},
                                         {"NO_COLOR", "1"},
                                         {"PATH", (root.path() / "bin").string() + ":/usr/bin:/bin"},
                                         {"CHATGPT_CODEX_ISSUER", issuer.url()},
                                         {"CHATGPT_CODEX_API_BASE", issuer.url("/backend-api/codex")}};
  TmuxTerminal term(root.path(), {TOVAN_EXE, "configure"}, env,
                    {"TOVAN_LOG", "TOVAN_PROVIDER", "TOVAN_MODEL", "OPENAI_API_KEY", "TOVAN_MODE", "AGENT_SESSION_ID"},
                    root.path());
  ASSERT_TRUE(term.wait_for("How would you like to set up your provider?")) << term.last_screen();
  term.keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(term.wait_for("Which model provider should we use?")) << term.last_screen();
  ASSERT_TRUE(highlight(term, "Search all providers...")) << term.last_screen();
  term.keys({"Enter"});
  ASSERT_TRUE(term.wait_for("Search model providers")) << term.last_screen();
  term.type("ChatGPT Codex");
  term.keys({"Enter"});
  ASSERT_TRUE(term.wait_for("● ChatGPT Codex")) << term.last_screen();
  term.keys({"Enter"});
  ASSERT_TRUE(term.wait_for("OAuth authentication completed successfully!", std::chrono::seconds(30)))
      << term.scrollback();
  const fs::path tokens = root.path() / "config" / "chatgpt_codex" / "tokens.json";
  ASSERT_TRUE(fs::exists(tokens));
  EXPECT_EQ(fs::status(tokens).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(tokens);
  auto stored = nlohmann::json::parse(in);
  EXPECT_EQ(stored["access_token"], "opaque-access");
  EXPECT_EQ(stored["refresh_token"], "r1");
  EXPECT_TRUE(stored["account_id"].is_null()) << "an opaque token carries no account id";
  term.keys({"Escape"});
  (void)term.wait_exit();
}

}  // namespace
}  // namespace tovan::configure::testing

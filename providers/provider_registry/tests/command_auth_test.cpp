/*
 * Runs a credential program through CommandAuthProvider and checks the header made from its
 * output. A Script writes a small shell program that logs its own runs, so the tests can tell a
 * cached header from a fresh run by counting lines. The cases cover caching, expiry, simultaneous
 * requests and failures, and a last test checks the text helpers.
 */
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "tovan/async/task.hpp"
#include "tovan/base/text.hpp"

#include "registry_fixture.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/provider_registry/command_auth.hpp"

namespace tovan::provider_registry {
namespace {

using Header = std::expected<std::pair<std::string, std::string>, std::string>;

// A script in its own folder; every run appends a line to "runs".
struct Script {
  std::filesystem::path dir;
  // The log is appended to, so two scripts with one name under the same root would add up their
  // runs; a name must be used only once.
  explicit Script(const std::string& name, const std::string& body) {
    dir = testing::root() / ("auth-" + name);
    std::filesystem::create_directories(dir / "bin");
    auto path = dir / "bin" / "token.sh";
    { std::ofstream(path) << "#!/bin/sh\necho x >> \"" << (dir / "runs").string() << "\"\n" << body; }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  [[nodiscard]] AuthConfig config() const {
    AuthConfig c;
    c.command = "bin/token.sh";  // two components: taken from the working folder
    c.cwd = dir.string();
    return c;
  }
  [[nodiscard]] int runs() const {
    std::ifstream in(dir / "runs");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
};

Header get(CommandAuthProvider& p) { return loopback::run_task(p.auth_header()); }

TEST(CommandAuth, TrimmedOutputBecomesTheHeaderAndIsCached) {
  // The blanks and the line end are trimmed from the output, while the prefix keeps its closing
  // space.
  Script s("ok", "printf '  abc\\r\\n'\n");
  CommandAuthProvider p(s.config(), "Authorization", "Bearer ");
  auto h = get(p);
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(*h, (std::pair<std::string, std::string>{"Authorization", "Bearer abc"}));
  EXPECT_TRUE(get(p).has_value());
  EXPECT_EQ(s.runs(), 1);
  p.invalidate();
  EXPECT_TRUE(get(p).has_value());
  EXPECT_EQ(s.runs(), 2);
  EXPECT_EQ(p.timeout(), std::chrono::seconds(10));
}

TEST(CommandAuth, ExpiredCredentialRunsTheProgramAgain) {
  Script s("expire", "echo tok\n");
  auto c = s.config();
  c.refresh_interval = 1;
  CommandAuthProvider p(c, "x-api-key", "");
  EXPECT_EQ(get(p)->second, "tok");
  EXPECT_EQ(get(p)->second, "tok");
  EXPECT_EQ(s.runs(), 1);
  // Goes past the interval of 1 second set above. The two calls before it must fall within that
  // second to share a run.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(get(p).has_value());
  EXPECT_EQ(s.runs(), 2);
}

TEST(CommandAuth, ConcurrentRequestsShareOneRun) {
  // The pause keeps the first run going while the second request arrives, so a provider without
  // sharing would log two runs.
  Script s("concurrent", "sleep 0.3\necho shared\n");
  CommandAuthProvider p(s.config(), "Authorization", "Bearer ");
  using namespace boost::asio::experimental::awaitable_operators;
  auto both = loopback::run_task([](CommandAuthProvider& p) -> async::Task<std::pair<Header, Header>> {
    auto [a, b] = co_await (p.auth_header() && p.auth_header());
    co_return std::pair<Header, Header>(std::move(a), std::move(b));
  }(p));
  ASSERT_TRUE(both.first.has_value() && both.second.has_value());
  EXPECT_EQ(both.first->second, "Bearer shared");
  EXPECT_EQ(both.second->second, "Bearer shared");
  EXPECT_EQ(s.runs(), 1);
}

TEST(CommandAuth, FailureTexts) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::uint64_t> timeout;
    std::string message;
  };
  // The blank case exits normally but has nothing left after trimming. The exit case passes on
  // stderr, while the word secret from stdout must not appear. A timeout of 0 gives up at once
  // instead of waiting out the 5 seconds.
  const std::vector<Case> cases{
      {"blank", "printf '  \\n\\n'\n", std::nullopt, "auth command 'bin/token.sh' produced an empty credential"},
      {"exit", "echo secret\necho 'no access' >&2\nexit 1\n", std::nullopt,
       "auth command 'bin/token.sh' exited with exit code: 1: no access\n"},
      {"binary", "printf '\\377\\376'\n", std::nullopt, "auth command 'bin/token.sh' wrote non-UTF-8 data to stdout"},
      {"slow", "sleep 5\necho late\n", 0, "auth command 'bin/token.sh' timed out after 0ns"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s(c.name, c.body);
    auto config = s.config();
    config.timeout_seconds = c.timeout;
    CommandAuthProvider p(config, "Authorization", "Bearer ");
    auto h = get(p);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error(), c.message);
  }
  AuthConfig missing;
  missing.command = "definitely-not-a-program-here";
  CommandAuthProvider p(missing, "Authorization", "Bearer ");
  auto h = get(p);
  ASSERT_FALSE(h.has_value());
  // Only the start is compared, as what follows the colon may differ between systems.
  EXPECT_TRUE(h.error().starts_with("failed to run auth command 'definitely-not-a-program-here': ")) << h.error();
}

TEST(CommandAuth, TextHelpers) {
  const std::string e_acute = "\xC3\xA9";
  // 499 letters and a two-byte character end at byte 501, so a cut at 500 would split the
  // character and falls back to 499.
  const std::string text = std::string(499, 'a') + e_acute + "tail";
  EXPECT_EQ(truncate_utf8(text, 500), std::string(499, 'a'));
  EXPECT_EQ(truncate_utf8(std::string(600, 'b'), 500).size(), 500u);
  // The literal is split because the hex escape would otherwise take in the b as another digit.
  EXPECT_EQ(base::to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(base::trim_whitespace("\xE3\x80\x80 tok en\n\xC2\xA0"), "tok en");
  EXPECT_FALSE(base::is_valid_utf8("\xED\xA0\x80"));  // a surrogate
}

}  // namespace
}  // namespace tovan::provider_registry

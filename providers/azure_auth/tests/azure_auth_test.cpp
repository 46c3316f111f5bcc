/*
 * Runs AzureAuth against a shell script named "az" that is placed first on PATH, so real process
 * launches are covered without the real tool. Each test prepares the script's output, runs
 * get_token() and then compares the result and, where caching matters, the number of recorded
 * runs. The script finds its files beside itself, which gives every FakeAz its own output and its
 * own record.
 */
#include "tovan/azure_auth/azure_auth.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tovan/loopback/run_task.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::azure_auth {
namespace {

namespace fs = std::filesystem;
using loopback::run_task;

// A stand-in for the Azure command-line tool on PATH: it records each run's arguments
// and prints what the test put in "out" (or fails with "err" and exit code 3).
class FakeAz {
public:
  // The system folders stay on PATH because the script itself needs dirname, sleep and cat.
  FakeAz() : dir_(*os::TempFolder::create()), path_("PATH", dir_.path().string() + ":/usr/bin:/bin") {
    const fs::path script = dir_.path() / "az";
    // The short sleep keeps a run going long enough for a second request to overlap it. The
    // temporary stream closes at the end of the statement, so the script is complete before it is
    // made executable.
    std::ofstream(script) << "#!/bin/sh\n"
                             "echo \"$@\" >> \"$(dirname \"$0\")/runs\"\n"
                             "sleep 0.1\n"
                             "if [ -f \"$(dirname \"$0\")/err\" ]; then cat \"$(dirname \"$0\")/err\" >&2; exit 3; fi\n"
                             "cat \"$(dirname \"$0\")/out\"\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  void print(const std::string& out) { std::ofstream(dir_.path() / "out") << out; }
  void fail_with(const std::string& err) { std::ofstream(dir_.path() / "err") << err; }
  void print_token(const std::string& token, std::int64_t seconds_ahead) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The additional "subscription" member shows that unknown members do not make the answer
    // invalid.
    print(R"({"accessToken":")" + token + R"(","tokenType":"Bearer","expires_on":)" +
          std::to_string(now + seconds_ahead) + R"(,"subscription":"s"})");
  }
  // One line per run. Before the first run the file does not exist and the result is empty.
  std::vector<std::string> runs() const {
    std::ifstream in(dir_.path() / "runs");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

private:
  // Must be declared before `path_`, which is built from it. Destruction runs in reverse, so PATH
  // is restored before the folder goes away.
  os::TempFolder dir_;
  scoped_env::ScopedEnv path_;
};

TEST(AzureAuth, StaticCredentialsNeverRunTheTool) {
  FakeAz az;
  AzureAuth key(std::string("k1"), std::nullopt, "https://res");
  // Both secrets are given here, and the token takes precedence over the key.
  AzureAuth both(std::string("k1"), std::string("t1"), "https://res");
  EXPECT_EQ(key.kind(), CredentialKind::ApiKey);
  EXPECT_EQ(both.kind(), CredentialKind::BearerToken);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(run_task(key.get_token()).value(), (AuthToken{"Bearer", "k1"}));
    EXPECT_EQ(run_task(both.get_token()).value(), (AuthToken{"Bearer", "t1"}));
  }
  EXPECT_TRUE(az.runs().empty());
}

TEST(AzureAuth, ToolTokensAreCachedUntilShortlyBeforeExpiry) {
  FakeAz az;
  az.print_token("tok-1", 3600);
  AzureAuth auth(std::nullopt, std::nullopt, "https://cognitiveservices.azure.com");
  EXPECT_EQ(run_task(auth.get_token()).value(), (AuthToken{"Bearer", "tok-1"}));
  const AzureAuth copy = auth;  // shares the cache
  EXPECT_EQ(run_task(copy.get_token()).value().token_value, "tok-1");
  ASSERT_EQ(az.runs().size(), 1u);
  EXPECT_EQ(az.runs()[0], "account get-access-token --resource https://cognitiveservices.azure.com");

  auth.clear_cached_token();
  az.print_token("tok-2", 10);  // inside the 30-second margin: served once, not kept
  EXPECT_EQ(run_task(auth.get_token()).value().token_value, "tok-2");
  EXPECT_EQ(run_task(auth.get_token()).value().token_value, "tok-2");
  // One run for tok-1 and two for tok-2: its 10 seconds are less than the margin, so its lifetime
  // is 0 and the second request finds nothing fresh.
  EXPECT_EQ(az.runs().size(), 3u);
}

TEST(AzureAuth, ConcurrentRequestsShareOneToolRun) {
  FakeAz az;
  az.print_token("shared", 3600);
  AzureAuth auth(std::nullopt, std::nullopt, "r");
  boost::asio::io_context ctx;
  // Both requests run on one context. Whichever comes second waits on the fetch lock while the
  // tool runs, then finds the token on its second look at the cache.
  auto a = boost::asio::co_spawn(ctx, auth.get_token(), boost::asio::use_future);
  auto b = boost::asio::co_spawn(ctx, auth.get_token(), boost::asio::use_future);
  // Returns as soon as no work is left; the 20 seconds are only an upper limit.
  ctx.run_for(std::chrono::seconds(20));
  EXPECT_EQ(a.get().value().token_value, "shared");
  EXPECT_EQ(b.get().value().token_value, "shared");
  EXPECT_EQ(az.runs().size(), 1u);
}

TEST(AzureAuth, ToolFailuresAreTokenExchangeErrors) {
  struct Case {
    std::string out;
    std::string starts_with;
  };
  // In order: an expiry given as a string, a negative one, a missing one, and text after the
  // closing brace.
  const Case cases[] = {
      {R"({"accessToken":"a","tokenType":"Bearer","expires_on":"17"})", "Token exchange failed: Invalid token response: "},
      {R"({"accessToken":"a","tokenType":"Bearer","expires_on":-1})", "Token exchange failed: Invalid token response: "},
      {R"({"accessToken":"a","tokenType":"Bearer"})", "Token exchange failed: Invalid token response: "},
      {R"({"accessToken":"a","tokenType":"Bearer","expires_on":1} x)", "Token exchange failed: Invalid token response: "},
  };
  for (const auto& c : cases) {
    FakeAz az;
    az.print(c.out);
    AzureAuth auth(std::nullopt, std::nullopt, "r");
    auto r = run_task(auth.get_token());
    ASSERT_FALSE(r) << c.out;
    EXPECT_TRUE(r.error().display().starts_with(c.starts_with)) << c.out << " -> " << r.error().display();
  }
  {
    FakeAz az;
    // An empty "err" file still makes the script exit with 3, since only its existence is tested.
    // The error text is then empty and just the prefix is shown.
    az.fail_with("");
    auto r = run_task(AzureAuth(std::nullopt, std::nullopt, "r").get_token());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Token exchange failed: ");
  }
  {
    FakeAz az;
    // The byte 0xFF is never valid in UTF-8 and comes back as the replacement character U+FFFD,
    // the bytes EF BF BD.
    az.fail_with("Please run 'az login'\xff");
    auto r = run_task(AzureAuth(std::nullopt, std::nullopt, "r").get_token());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Please run 'az login'\xEF\xBF\xBD");
  }
  {
    // No "az" can be found on this PATH, so the launch itself fails, as opposed to the tool
    // reporting an error.
    scoped_env::ScopedEnv empty_path("PATH", "/nonexistent");
    auto r = run_task(AzureAuth(std::nullopt, std::nullopt, "r").get_token());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("Failed to execute Azure CLI: ")) << r.error().text;
  }
}

TEST(AzureAuth, CacheLifetime) {
  EXPECT_EQ(cache_lifetime(1000 + 3600, 1000), std::chrono::seconds(3570));
  EXPECT_EQ(cache_lifetime(1000 + 29, 1000), std::chrono::seconds(0));
  // An expiry already in the past gives zero instead of wrapping around.
  EXPECT_EQ(cache_lifetime(10, 1000), std::chrono::seconds(0));
}

}  // namespace
}  // namespace tovan::azure_auth

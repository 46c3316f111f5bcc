/*
 * Starts extension servers for sessions and checks what comes back, through four calls: loading
 * everything a session has recorded, starting one extension for a session, adding one to an
 * agent's manager, and starting one on a bare manager. Most of the servers are shell commands that
 * append to a log file and exit without a handshake, so their starts fail but leave an ordered
 * trace on disk. The tests compare that trace, the returned results and the stored session record.
 * Coroutines are driven to completion with block_on before their results are checked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include <tovan/agent/extension_loading.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/extension/enabled_extensions_state.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::ElementsAre;

class ExtensionLoading : public AgentFixture {};

TEST_F(ExtensionLoading, FailuresAreReportedByNameAndTheRestStillLoad) {
  auto agent = make_agent();
  auto id = new_session();
  // "dev" is already running in the fixture; "broken" cannot start.
  std::vector<extension::ExtensionConfig> recorded = {
      extension::StdioExtension{.name = "broken", .cmd = (folder.path() / "no-such-server").string()},
      extension::StdioExtension{.name = "dev", .cmd = "c"},
  };
  // The typed list is turned into keyed entries and then copied into a JSON object, because
  // update_session takes the session record's own type. The same copy runs in reverse below when
  // the record is read back.
  extension::ExtensionData entries;
  extension::EnabledExtensionsState::to_extension_data(recorded, entries);
  session_record::ExtensionData data = session_record::ExtensionData::object();
  for (const auto& [key, value] : entries) {
    data[key] = value;
  }
  ASSERT_TRUE(runtime.block_on(sessions->update_session(id).extension_data(data).apply()));
  auto session = runtime.block_on(sessions->get_session(id, false)).value();

  auto results = runtime.block_on(load_extensions_from_session(agent, session));
  ASSERT_EQ(results.size(), 2u);
  // Results keep the recorded order, so index 0 is the failure and index 1 shows that loading went
  // on past it.
  EXPECT_EQ(results[0].name, "broken");
  EXPECT_FALSE(results[0].success);
  ASSERT_TRUE(results[0].error);
  EXPECT_FALSE(results[0].error->empty());
  EXPECT_EQ(results[1].name, "dev");
  EXPECT_TRUE(results[1].success);

  // What loaded is recorded on the session.
  auto after = runtime.block_on(sessions->get_session(id, false)).value();
  extension::ExtensionData stored_entries;
  for (const auto& [key, value] : after.extension_data.items()) {
    stored_entries.emplace(key, value);
  }
  // The predicate accepts whatever it is asked about, so it cannot be what removes "broken" from
  // the restored list.
  auto state = extension::EnabledExtensionsState::from_extension_data(stored_entries,
                                                                       [](std::string_view) { return true; });
  ASSERT_TRUE(state);
  ASSERT_EQ(state->extensions.size(), 1u);
  EXPECT_EQ(state->extensions[0].name(), "dev");
}

// A server that logs its start and end to `log` and exits without a handshake.
extension::ExtensionConfig logging_server(const std::filesystem::path& log, const std::string& name) {
  // The sleep leaves a gap between the two lines: if two starts overlapped, the second "start"
  // would land before the first "end". The quotes keep a log path with spaces as one shell word.
  auto line = fmt::format("echo start {0} >> '{1}'; sleep 0.3; echo end {0} >> '{1}'", name, log.string());
  return extension::StdioExtension{.name = name, .cmd = "sh", .args = {"-c", line}};
}

// A file that does not exist gives an empty list, because the stream fails to open and the first
// getline stops the loop.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(ExtensionLoading, StartsOfOneAgentWaitForTheContainerLock) {
  auto agent = make_agent();
  auto id = new_session();
  auto log = folder.path() / "starts.log";
  auto both = [&]() -> async::Task<std::vector<ExtensionLoadResult>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [tx, rx] = async::make_unbounded_channel<ExtensionLoadResult>();
    for (const char* name : {"a", "b"}) {
      // The spawned lambda captures nothing and takes all it needs as parameters. Parameters are
      // kept in the coroutine frame, while captures would die with the temporary closure at the
      // end of this statement.
      async::spawn(ex, [](std::shared_ptr<Agent> agent, extension::ExtensionConfig config, std::string id,
                          async::Sender<ExtensionLoadResult> out) -> async::Task<void> {
        (void)out.try_send(co_await load_extension_for_session(agent, std::move(config), std::move(id)));
      }(agent, logging_server(log, name), id, tx));
    }
    std::vector<ExtensionLoadResult> got;
    // Two receives match the two spawned starts. Results come in the order the starts finish, so
    // the checks below label failures by name and not by index.
    for (int i = 0; i < 2; ++i) got.push_back(std::move(*co_await rx.receive()));
    co_return got;
  };
  auto results = runtime.block_on(both());
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) {
    EXPECT_FALSE(r.success) << r.name;
    EXPECT_TRUE(r.error && !r.error->empty()) << r.name;
  }
  // One start ends before the other begins.
  auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), 4u);
  // "start " is six characters long, so "start b" yields "b". Either start may win the lock, so
  // the expected order is built from whichever came first.
  std::string first = lines[0].substr(6);
  std::string second = first == "a" ? "b" : "a";
  EXPECT_THAT(lines, ElementsAre("start " + first, "end " + first, "start " + second, "end " + second));
  // Both starts failed, and the lock must still have been given back.
  EXPECT_FALSE(agent->container().held());

  // The container id set on the agent is what the next start reads.
  runtime.block_on(agent->container().set("c-1"));
  EXPECT_EQ(runtime.block_on(agent->container().get()), "c-1");
}

TEST_F(ExtensionLoading, AStartForASessionThatCannotBeLoadedFailsAsASetupError) {
  auto agent = make_agent();
  // No session "nope" exists, so the lookup fails before the command is launched; the absent log
  // file below shows that the shell did not run.
  auto added = runtime.block_on(add_extension_to_manager(*agent, logging_server(folder.path() / "x.log", "x"), "nope"));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().kind(), extension_manager::ExtensionError::Kind::setup);
  EXPECT_THAT(added.error().display(),
              ::testing::StartsWith("error during extension setup: Failed to get session 'nope': "));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "x.log"));

  // The same failure through the session-level call comes back as a result and not as an error
  // value. It carries the configured name unchanged, capital and space included, and the same
  // display text.
  auto result = runtime.block_on(load_extension_for_session(agent, logging_server(folder.path() / "x.log", "My X"), "nope"));
  EXPECT_EQ(result.name, "My X");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, added.error().display());
}

TEST_F(ExtensionLoading, TheCommandLineStepStartsOnTheManagerItIsGiven) {
  auto manager = extension_manager::ExtensionManager::create();
  auto log = folder.path() / "cli.log";
  // No session is created here, yet the server is launched: this path does not look up "s" the way
  // the agent path does.
  auto failed = runtime.block_on(
      load_extension_into_manager(logging_server(log, "a"), "s", folder.path(), std::nullopt, manager));
  EXPECT_EQ(failed.name, "a");
  EXPECT_FALSE(failed.success);
  EXPECT_TRUE(failed.error && !failed.error->empty());
  // Both lines are present as soon as block_on returns, so the call does not report the failure
  // before the server has written its last line.
  EXPECT_THAT(lines_of(log), ElementsAre("start a", "end a"));
}

TEST_F(ExtensionLoading, NothingRecordedLoadsNothing) {
  auto agent = make_agent();
  auto session = runtime.block_on(sessions->get_session(new_session(), false)).value();
  // The result is an empty list, not an entry with an error, when the session has no recorded
  // extensions.
  EXPECT_TRUE(runtime.block_on(load_extensions_from_session(agent, session)).empty());
}

}  // namespace
}  // namespace tovan::agent::testing

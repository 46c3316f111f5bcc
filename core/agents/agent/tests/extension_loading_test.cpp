/*
 * Checks that extensions recorded on a session are loaded one by one, that a failure does not stop
 * the rest, and that the session is then rewritten with what loaded. The first test stores a list
 * through the session manager, loads from the re-read session, and reads the stored list back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent/extension_loading.hpp>
#include <tovan/extension/enabled_extensions_state.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

class ExtensionLoading : public AgentFixture {};

TEST_F(ExtensionLoading, FailuresAreReportedByNameAndTheRestStillLoad) {
  auto agent = make_agent();
  auto id = new_session();
  // "dev" is already running in the fixture; "broken" cannot start.
  std::vector<extension::ExtensionConfig> recorded = {
      extension::StdioExtension{.name = "broken", .cmd = (folder.path() / "no-such-server").string()},
      extension::StdioExtension{.name = "dev", .cmd = "c"},
  };
  extension::ExtensionData entries;
  // The list is encoded into extension entries first, then copied key by key into the session's
  // own JSON object, the form update_session takes.
  extension::EnabledExtensionsState::to_extension_data(recorded, entries);
  session::ExtensionData data = session::ExtensionData::object();
  for (const auto& [key, value] : entries) {
    data[key] = value;
  }
  ASSERT_TRUE(runtime.block_on(sessions->update_session(id).extension_data(data).apply()));
  // Read back after the update so that the loader works from the stored record.
  auto session = runtime.block_on(sessions->get_session(id, false)).value();

  auto results = runtime.block_on(load_extensions_from_session(agent, session));
  // One result comes back for each recorded extension, in recorded order, so the index tells which
  // is which.
  ASSERT_EQ(results.size(), 2u);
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
  // The predicate accepts every name, so nothing is filtered here and a missing entry can only
  // mean it was not stored.
  auto state = extension::EnabledExtensionsState::from_extension_data(stored_entries,
                                                                       [](std::string_view) { return true; });
  ASSERT_TRUE(state);
  // "broken" is gone from the record, so two recorded extensions have become one.
  ASSERT_EQ(state->extensions.size(), 1u);
  EXPECT_EQ(state->extensions[0].name(), "dev");
}

TEST_F(ExtensionLoading, NothingRecordedLoadsNothing) {
  auto agent = make_agent();
  // A new session has no extension entries, and that gives an empty result list, not an error.
  auto session = runtime.block_on(sessions->get_session(new_session(), false)).value();
  EXPECT_TRUE(runtime.block_on(load_extensions_from_session(agent, session)).empty());
}

}  // namespace
}  // namespace tovan::agent::testing

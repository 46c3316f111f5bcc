/*
 * Checks how a session's list of enabled extensions is read, saved and trimmed, and how the
 * agent's mode is stored with the session. The list lives in the session's extension data under a
 * versioned key, next to entries of other owners that must survive. Pure reading is tested on JSON
 * built in place; the rest goes through a real agent and session store, and each check reads the
 * session again from the store. Extension changes touch both the running manager and the stored
 * record, so the tests look at both sides.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <tovan/agent/session_extension_state.hpp>
#include <tovan/config/config.hpp>
#include <tovan/sqlite/connection.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> names(const std::vector<extension::ExtensionConfig>& configs) {
  std::vector<std::string> out;
  for (const auto& c : configs) {
    out.push_back(c.name());
  }
  return out;
}

// Puts an unrelated entry beside the extension list, so that a write which replaces the whole
// object instead of one key shows up in a comparison.
session_record::ExtensionData recorded(const std::string& extensions_json) {
  auto data = session_record::ExtensionData::object();
  data["other_state.v1"] = 7;
  data["enabled_extensions.v0"] = conversation::Json::parse(extensions_json);
  return data;
}

// Of the platform entries, "Developer" is known and stays, while "Retired Thing" is dropped
// without failing the read. The other types pass through, the order is kept and the extra key
// "ignored" does no harm.
TEST(SessionExtensionState, RecordedListIsReadBackWithUnknownPlatformEntriesDropped) {
  auto listed = session_enabled_extensions(recorded(R"({"extensions":[
      {"type":"stdio","name":"first","cmd":"a","args":[]},
      {"type":"platform","name":"Retired Thing"},
      {"type":"platform","name":"Developer"},
      {"type":"builtin","name":"last"}], "ignored": 1})"));
  ASSERT_TRUE(listed);
  EXPECT_THAT(names(*listed), ElementsAre("first", "Developer", "last"));

  // An empty list is a record of its own; a missing or broken one is no record.
  auto empty = session_enabled_extensions(recorded(R"({"extensions":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(session_enabled_extensions(recorded(R"({"other":[]})")));
  // The key must carry its version: the same list under plain "enabled_extensions" is not found.
  auto unversioned = session_record::ExtensionData::object();
  unversioned["enabled_extensions"] = conversation::Json::parse(R"({"extensions":[]})");
  EXPECT_FALSE(session_enabled_extensions(unversioned));
}

// The first entry gives no name and takes its key, "first"; the third has a name that wins over
// its key. The second is disabled and left out.
TEST(SessionExtensionState, ConfiguredListHoldsTheEnabledEntriesInFileOrder) {
  auto folder = os::TempFolder::create().value();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the config is loaded from the folder.
  std::ofstream(folder.path() / "config.yaml") << R"(extensions:
  first: {enabled: true, type: builtin}
  second: {enabled: false, type: builtin, name: second}
  third: {enabled: true, type: stdio, name: Third One, cmd: x, args: []}
)";
  auto config = config::Config::for_folder(folder.path(), os::process_environment());
  EXPECT_THAT(names(configured_enabled_extensions(*config)), ElementsAre("first", "Third One"));
}

// Pairs a stored extension list, written by session_with, with the manager's live state. The agent
// fixture begins with the extension "dev" loaded, whatever a session's record says, so a test can
// make the two agree or differ.
class ExtensionRemoval : public AgentFixture {
protected:
  std::string session_with(const std::string& extensions_json) {
    auto id = new_session();
    EXPECT_TRUE(runtime.block_on(sessions->update_session(id).extension_data(recorded(extensions_json)).apply()));
    return id;
  }
  bool dev_loaded() { return runtime.block_on(extensions->is_extension_enabled("dev")); }
  session_record::ExtensionData data_of(const std::string& id) {
    return runtime.block_on(sessions->get_session(id, false)).value().extension_data;
  }
};

TEST_F(ExtensionRemoval, RecordedKeyIsStoppedAndTheRestRecorded) {
  auto agent = make_agent();
  auto id = session_with(R"({"extensions":[{"type":"stdio","name":"dev","cmd":"c","args":[]}]})");
  // The result has two layers: the outer one tells whether the operation worked, the inner bool
  // whether something was removed.
  auto removed = runtime.block_on(remove_session_extension(*agent, "dev", id));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(dev_loaded());
  // The record now lists what the manager still has; other states are kept.
  auto data = data_of(id);
  EXPECT_EQ(data["enabled_extensions.v0"], conversation::Json::parse(R"({"extensions":[]})"));
  EXPECT_EQ(data["other_state.v1"], 7);
}

// The session's record, not the manager, decides what may be removed. In the first session "dev"
// is loaded but not recorded, which gives a plain false and leaves it running. In the second,
// "dev" and "Dev" reduce to the same key, so the request is ambiguous and fails before the manager
// or the record changes.
TEST_F(ExtensionRemoval, UnrecordedOrDuplicatedKeysRemoveNothing) {
  auto agent = make_agent();
  auto elsewhere = session_with(R"({"extensions":[{"type":"builtin","name":"memory"}]})");
  auto removed = runtime.block_on(remove_session_extension(*agent, "dev", elsewhere));
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  EXPECT_TRUE(dev_loaded());

  auto twice = session_with(R"({"extensions":[{"type":"stdio","name":"dev","cmd":"c","args":[]},
                                              {"type":"stdio","name":"Dev","cmd":"d","args":[]}]})");
  auto duplicate = runtime.block_on(remove_session_extension(*agent, "dev", twice));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message(), "Duplicate session extension key 'dev'");
  EXPECT_TRUE(dev_loaded());
  EXPECT_EQ(data_of(twice), recorded(R"({"extensions":[{"type":"stdio","name":"dev","cmd":"c","args":[]},
                                              {"type":"stdio","name":"Dev","cmd":"d","args":[]}]})"));
}

// The list is taken from the manager, so a new session ends up with "dev". Persisting again with
// nothing changed must leave the data identical.
TEST_F(ExtensionRemoval, PersistingRecordsTheLoadedExtensions) {
  auto agent = make_agent();
  auto id = new_session();
  ASSERT_TRUE(runtime.block_on(persist_extension_state(*agent, id)));
  auto first = data_of(id);
  ASSERT_TRUE(runtime.block_on(persist_extension_state(*agent, id)));
  EXPECT_EQ(data_of(id), first);
  auto listed = session_enabled_extensions(first);
  ASSERT_TRUE(listed);
  EXPECT_THAT(names(*listed), ElementsAre("dev"));
}

// The same entries in another order are the state already stored: nothing is written,
// so the list keeps its first order; a changed list is written.
TEST_F(ExtensionRemoval, SavingTheSameEntriesInAnotherOrderKeepsTheStoredList) {
  auto agent = make_agent();
  auto id = new_session();
  const extension::ExtensionConfig a = extension::StdioExtension{.name = "alpha", .cmd = "a"};
  const extension::ExtensionConfig b = extension::StdioExtension{.name = "beta", .cmd = "b"};
  // Neither name is loaded in the manager; what gets stored is the list passed in.
  ASSERT_TRUE(runtime.block_on(save_extension_state(*agent, {a, b}, id)));
  ASSERT_TRUE(runtime.block_on(save_extension_state(*agent, {b, a}, id)));
  auto listed = session_enabled_extensions(data_of(id));
  ASSERT_TRUE(listed);
  EXPECT_THAT(names(*listed), ElementsAre("alpha", "beta"));

  ASSERT_TRUE(runtime.block_on(save_extension_state(*agent, {b}, id)));
  listed = session_enabled_extensions(data_of(id));
  ASSERT_TRUE(listed);
  EXPECT_THAT(names(*listed), ElementsAre("beta"));
}

// A mode applied again is stored only when it changes; a mode the user sets is stored
// even when the session has it already, so the session counts as updated.
TEST_F(ExtensionRemoval, AModeAppliedAgainIsStoredOnlyWhenItChanges) {
  auto agent = make_agent();
  auto id = new_session(provider::TovanMode::Chat);
  auto row = [&] { return runtime.block_on(sessions->get_session(id, false)).value(); };
  // A second connection to the same database file, used to set the timestamp behind the store's
  // back.
  auto db = sqlite::Connection::open(folder.path() / "data" / "sessions" / "sessions.db", sqlite::OpenOptions{});
  ASSERT_TRUE(db) << db.error().message;
  // Moves updated_at far into the past, so any later write shows as a newer time without waiting
  // for the clock to tick. The update has no WHERE and touches every session. A failed ASSERT in
  // here leaves only the lambda, not the test.
  auto age = [&] {
    auto aged = (*db)->execute_batch("UPDATE sessions SET updated_at = '2000-01-01 00:00:00'");
    ASSERT_TRUE(aged) << aged.error().message;
  };
  age();
  const auto old = row().updated_at;
  ASSERT_TRUE(runtime.block_on(agent->update_tovan_mode(provider::TovanMode::Chat, id, Agent::ModeWrite::WhenChanged)));
  EXPECT_EQ(row().updated_at, old);
  // Same mode, but without WhenChanged: the write happens anyway and moves the timestamp.
  ASSERT_TRUE(runtime.block_on(agent->update_tovan_mode(provider::TovanMode::Chat, id)));
  EXPECT_GT(row().updated_at, old);
  EXPECT_EQ(row().tovan_mode, provider::TovanMode::Chat);
  // Each mode differs from the one before it (Chat, Approve, Auto), so both writes go through. The
  // row is aged again each time, or the previous round's timestamp would satisfy the check.
  for (auto mode : {provider::TovanMode::Approve, provider::TovanMode::Auto}) {
    age();
    ASSERT_TRUE(runtime.block_on(agent->update_tovan_mode(mode, id, Agent::ModeWrite::WhenChanged)));
    EXPECT_EQ(row().tovan_mode, mode);
    EXPECT_GT(row().updated_at, old);
    EXPECT_EQ(agent->tovan_mode(), mode);
  }
}

// A mode that cannot be stored says why; the agent keeps it all the same.
TEST_F(ExtensionRemoval, AModeThatCannotBeStoredKeepsItsCause) {
  auto agent = make_agent();
  auto refused = runtime.block_on(agent->update_tovan_mode(provider::TovanMode::Approve, "no-such-session"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Failed to persist tovan_mode to session");
  // message() gives just the outermost text; display_chain() appends the cause after a colon.
  EXPECT_EQ(refused.error().display_chain(), "Failed to persist tovan_mode to session: Session not found: no-such-session");
  EXPECT_EQ(agent->tovan_mode(), provider::TovanMode::Approve);
}

// Adds nothing of its own; it gives the tests for adding a separate suite name while sharing the
// helpers.
class ExtensionAdding : public ExtensionRemoval {};

TEST_F(ExtensionAdding, AFailedStartIsReportedAndNothingRecorded) {
  auto agent = make_agent();
  auto id = new_session();
  auto before = data_of(id);
  auto broken = runtime.block_on(
      add_extension(*agent, extension::StdioExtension{.name = "broken", .cmd = (folder.path() / "nothing").string()}, id));
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().message().empty());
  EXPECT_EQ(data_of(id), before);
  EXPECT_FALSE(runtime.block_on(extensions->is_extension_enabled("broken")));

  // Here the session lookup fails. Only the start of the message is compared, which leaves the
  // wording of the underlying cause free.
  auto unknown = runtime.block_on(add_extension(*agent, extension::StdioExtension{.name = "x", .cmd = "c"}, "nope"));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message().starts_with("error during extension setup: Failed to get session 'nope': "))
      << unknown.error().message();
}

}  // namespace
}  // namespace tovan::agent::testing

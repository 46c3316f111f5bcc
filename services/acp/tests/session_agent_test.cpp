// Finding and making the agents of sessions on one connection.
#include <tovan/acp/session_agent.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/session/session_manager.hpp>

#include "server_fixture.hpp"

namespace tovan::acp::server {
namespace {

using testing::parse;

// Checks how a server agent finds the agent of a session, brings one up from the store, and
// refuses sessions it must not serve. stored_session() writes a record straight into the store,
// and lookup() asks the server directly instead of sending a message. A stored session is brought
// up only once a client is attached, so tests that need this call attach() first. After that the
// server's session table answers, and it also remembers which sessions were closed.
class SessionAgentTest : public testing::ServerFixture {
protected:
  std::string stored_session() {
    auto made = runtime.block_on(server->session_manager->create_session(folder.path(), "s", session_record::SessionType::Acp,
                                                                         session_record::TovanMode::Auto));
    if (!made) throw std::runtime_error(made.error().message);
    return made->id;
  }
  std::expected<std::shared_ptr<agent::Agent>, acp_protocol::Error> lookup(const std::string& id) {
    return runtime.block_on(server->get_session_agent(id));
  }
  void attach() {
    connect();
    // Waiting for the answer means the client's name is known to the server before the next
    // lookup.
    ASSERT_TRUE(ask(1, "initialize", parse(R"({"protocolVersion":1,"clientInfo":{"name":"zed","version":"0.9"}})")));
  }
};

TEST_F(SessionAgentTest, UnknownClosedAndUnattachedSessionsAreNotFound) {
  const std::string id = stored_session();
  // Before any message no client is attached, so a stored session is not brought up.
  auto early = lookup(id);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), (acp_protocol::Error{-32002, "Resource not found", Json("Session not found: " + id)}));
  // The refused lookup must leave no entry behind in the table.
  EXPECT_EQ(server->sessions->size(), 0U);

  attach();
  auto unknown = lookup("no-such-session");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), (acp_protocol::Error{-32002, "Resource not found", Json("Session not found: no-such-session")}));

  // A closed session stays refused although its record and, here, its agent remain.
  ASSERT_TRUE(lookup(id));
  server->sessions->close(id);
  // The entry is still there after closing, so the refusal below comes from the closed mark and
  // not from a missing agent.
  ASSERT_TRUE(server->sessions->contains(id));
  auto closed = lookup(id);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, -32002);
  EXPECT_EQ(closed.error().data, Json("Session not found: " + id));
}

TEST_F(SessionAgentTest, AStoredSessionIsBroughtUpOnceWithTheClientsProfile) {
  const std::string id = stored_session();
  attach();
  auto first = lookup(id);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE((*first)->client_profile());
  EXPECT_EQ((*first)->client_profile()->client_name, "zed");
  EXPECT_EQ(server->sessions->find(id).agent, *first);

  // Later lookups come from the table, even when the store no longer has the session.
  ASSERT_TRUE(runtime.block_on(server->session_manager->delete_session(id)));
  auto second = lookup(id);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
}

TEST_F(SessionAgentTest, RegisteringAgainReplacesTheAgent) {
  attach();
  auto a = agent::Agent::create({.sessions = server->session_manager});
  auto b = agent::Agent::create({.sessions = server->session_manager});
  runtime.block_on(server->register_session_agent("s1", a));
  runtime.block_on(server->register_session_agent("s1", b));
  EXPECT_EQ(server->sessions->size(), 1U);
  EXPECT_EQ(lookup("s1").value(), b);
  // The test's own handle is the last one left, so replacing the agent released every reference
  // the server held to the old one.
  EXPECT_EQ(a.use_count(), 1);
}

TEST(SessionAgentErrors, AuthenticationAnywhereInTheChainIsRecognised) {
  // The added context hides the cause behind another message, so the check has to walk the chain.
  // The two cases below show that the whole text must match, not just its beginning.
  EXPECT_TRUE(is_auth_required(tovan::Error("Authentication required").context("Failed to start the provider")));
  EXPECT_FALSE(is_auth_required(tovan::Error("Authentication error: bad key")));
  EXPECT_FALSE(is_auth_required(tovan::Error("Authentication required: token")));
}

}  // namespace
}  // namespace tovan::acp::server

/*
 * Checks how the agent's reserved keys are recognised, written into and read back from a request's
 * metadata object. The key test comes first, because injection and lookup both depend on the same
 * case-blind match. The expected values also pin down the order of entries and the handling of
 * null metadata.
 */
#include <gtest/gtest.h>

#include <tovan/mcp_client/agent_meta.hpp>

namespace tovan::mcp_client {
namespace {

TEST(AgentMeta, ReservedKeysIgnoreAsciiCaseOnly) {
  EXPECT_TRUE(is_agent_meta_key("agent-session-id"));
  EXPECT_TRUE(is_agent_meta_key("AGENT-Working-Dir"));
  EXPECT_TRUE(is_agent_meta_key("agent-tool-call-request-ID"));
  // One extra letter, or a space or underscore in place of a hyphen, makes an ordinary key.
  EXPECT_FALSE(is_agent_meta_key("agent-session-idx"));
  EXPECT_FALSE(is_agent_meta_key("agent session id"));
  EXPECT_FALSE(is_agent_meta_key("agent_session_id"));
}

TEST(AgentMeta, InjectionReplacesReservedKeysAndAppendsInOrder) {
  struct Case {
    const char* name;
    Json before;
    std::string session;
    std::optional<std::string> dir;
    std::optional<std::string> call;
    Json after;
  };
  // A null "before" must come out as an object. In the second case "Agent-Session-Id" is removed
  // and the new key goes to the end, so "x" moves up to first place.
  const Case cases[] = {
      {"session alone", Json(), "s1", std::nullopt, std::nullopt, Json{{"agent-session-id", "s1"}}},
      {"old key in other case goes, other entry stays first",
       Json{{"Agent-Session-Id", "old"}, {"x", 1}}, "s2", std::nullopt, std::nullopt,
       Json{{"x", 1}, {"agent-session-id", "s2"}}},
      {"empty session removes an earlier one", Json{{"agent-session-id", "old"}}, "", std::nullopt, std::nullopt,
       Json::object()},
      {"empty folder adds nothing", Json(), "s", std::string(""), std::nullopt, Json{{"agent-session-id", "s"}}},
      {"all three in order", Json{{"progressToken", 3}}, "s", std::string("/w"), std::string("t"),
       Json{{"progressToken", 3}, {"agent-session-id", "s"}, {"agent-working-dir", "/w"},
             {"agent-tool-call-request-id", "t"}}},
      {"look-alike keys stay", Json{{"agent-session-idx", 1}}, "", std::nullopt, std::nullopt,
       Json{{"agent-session-idx", 1}}},
  };
  for (const auto& c : cases) {
    // The views point into strings owned by the cases array, which outlives the call.
    std::optional<std::string_view> dir = c.dir ? std::optional<std::string_view>(*c.dir) : std::nullopt;
    std::optional<std::string_view> call = c.call ? std::optional<std::string_view>(*c.call) : std::nullopt;
    auto got = inject_agent_meta(c.before, c.session, dir, call);
    // Comparing the dumped text makes the order of the keys count too.
    EXPECT_EQ(got.dump(), c.after.dump()) << c.name;
  }
}

TEST(AgentMeta, FindMetaTextStopsAtFirstMatchingKey) {
  EXPECT_EQ(find_meta_text(Json{{"AGENT-SESSION-ID", "a"}, {"agent-session-id", "b"}}, "agent-session-id"), "a");
  // The first match holds a number, so the result is empty; the search does not go on to the
  // usable "b".
  EXPECT_EQ(find_meta_text(Json{{"agent-session-id", 5}, {"Agent-Session-Id", "b"}}, "agent-session-id"),
            std::nullopt);
  EXPECT_EQ(find_meta_text(Json(), "agent-session-id"), std::nullopt);
}

}  // namespace
}  // namespace tovan::mcp_client

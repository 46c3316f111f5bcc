// The program's own methods reach a client only through the rows added to its server's
// table: a server built without them knows its own methods alone.
#include <gtest/gtest.h>

#include <tovan/acp_methods/method_rows.hpp>

#include "../../acp/tests/server_fixture.hpp"

namespace tovan::acp_methods::testing {
namespace {

using acp::server::testing::parse;
using acp::server::testing::ServerFixture;

// Data defaults to absent, which is what "Method not found" carries, so the comparison also fails
// if such an answer gains data.
acp_protocol::Error error(int code, std::string message, std::optional<Json> data = std::nullopt) {
  return acp_protocol::Error{code, std::move(message), std::move(data)};
}

class MethodRowsTest : public ServerFixture {};

TEST_F(MethodRowsTest, AServerAnswersTheProgramsMethodsOnlyOnceTheyAreAdded) {
  const auto search = parse(R"({"query":"q"})");
  const std::string method = "_tovan/unstable/local-inference/huggingface/search";
  connect();
  EXPECT_EQ(ask(1, method, search), std::unexpected(error(-32601, "Method not found")));
  // This method is answered before any rows are added: the complaint about the empty prompt shows
  // that the request got past the method lookup.
  EXPECT_EQ(ask(2, "_tovan/unstable/session/steer", parse(R"({"sessionId":"s","prompt":[],"expectedRunId":"r"})")),
            std::unexpected(error(-32602, "Invalid params", Json("prompt must not be empty"))));

  // The first server is taken down before its table is replaced, and the new table is in place
  // before the next server is made.
  TearDown();
  methods = program_methods().value();
  server = make_server();
  connect();
  EXPECT_EQ(ask(3, method, search), std::unexpected(error(-32602, "Invalid params", Json("Local inference not enabled"))));
  // Near misses: an unknown name under a known group, an unknown name without a group, and a known
  // name with one capital letter, since names are case-sensitive.
  for (const char* unknown : {"_tovan/unstable/recipes/nope", "_tovan/unstable/nope", "_tovan/unstable/Recipes/list"}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(ask(4, unknown, parse("{}")), std::unexpected(error(-32601, "Method not found")));
  }
}

TEST(MethodRows, ATableTakesEachNameOnce) {
  acp::server::MethodTable table;
  const std::size_t own = table.size();
  ASSERT_TRUE(register_methods(table));
  // Counted relative to the table's own rows, so the figure changes only with the number of added
  // methods.
  EXPECT_EQ(table.size(), own + 107);
  ASSERT_NE(table.find("_tovan/unstable/recipes/list"), nullptr);
  EXPECT_EQ(table.find("_tovan/unstable/recipes/list")->method, "_tovan/unstable/recipes/list");

  auto again = register_methods(table);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().display().find("it is in the table already"), std::string::npos) << again.error().display();
  // The refused second attempt leaves the size as it was.
  EXPECT_EQ(table.size(), own + 107);
}

}  // namespace
}  // namespace tovan::acp_methods::testing

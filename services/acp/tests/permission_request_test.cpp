// The permission request of a tool confirmation and how the client's answer maps.
#include <gtest/gtest.h>

#include <tovan/acp/permission_request.hpp>
#include <tovan/json/json.hpp>

#include "parsed_json.hpp"

namespace tovan::acp::server {
namespace {

using conversation::Permission;

using testing::parse;

// Compares the permission request sent to the client with its exact JSON text, then feeds possible
// client answers back through the reverse mapping. The two directions meet in the option ids: the
// four offered in the request are the ones that map to a lasting or one-time permission. Whatever
// else comes back, an error included, ends as a cancel. Nothing is shared between the two tests,
// and no connection is needed.
TEST(PermissionRequest, DescribesTheCallWithFourFixedOptions) {
  conversation::ToolConfirmation confirmation{"t1", "developer__shell", parse(R"({"command":"rm x"})"), std::nullopt};
  const std::string options =
      R"("options":[{"optionId":"allow_always","name":"allow_always","kind":"allow_always"},)"
      R"({"optionId":"allow_once","name":"allow_once","kind":"allow_once"},)"
      R"({"optionId":"reject_once","name":"reject_once","kind":"reject_once"},)"
      R"({"optionId":"reject_always","name":"reject_always","kind":"reject_always"}]})";
  // The comparison is on text, so member order counts too. The title is built from the tool name
  // and the command: "developer__shell" with "rm x" gives "developer: shell · rm x".
  EXPECT_EQ(json::write(permission_request_params("s1", confirmation)),
            R"({"sessionId":"s1","toolCall":{"toolCallId":"t1","title":"developer: shell · rm x","kind":"other",)"
            R"("status":"pending","rawInput":{"command":"rm x"}},)" +
                options);
  // Only a confirmation with a prompt gets a "content" member; the text expected above, without a
  // prompt, has none.
  confirmation.prompt = "Really?";
  EXPECT_EQ(json::write(permission_request_params("s1", confirmation)["toolCall"]["content"]),
            R"([{"type":"content","content":{"type":"text","text":"Really?"}}])");
}

TEST(PermissionRequest, AnswersMapToPermissionsAnythingElseCancels) {
  struct Case {
    std::expected<Json, acp_protocol::Error> answer;
    Permission expected;
  };
  // The id is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
  auto selected = [](const char* id) {
    return parse(std::string(R"({"outcome":{"outcome":"selected","optionId":")") + id + R"("}})");
  };
  const Case cases[] = {
      {selected("allow_once"), Permission::AllowOnce},
      {selected("allow_always"), Permission::AlwaysAllow},
      {selected("reject_once"), Permission::DenyOnce},
      {selected("reject_always"), Permission::AlwaysDeny},
      {selected("Allow_once"), Permission::Cancel},
      {selected("maybe"), Permission::Cancel},
      {parse(R"({"outcome":{"outcome":"cancelled"}})"), Permission::Cancel},
      {parse(R"({})"), Permission::Cancel},
      {std::unexpected(acp_protocol::internal_error(Json("connection closed"))), Permission::Cancel},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(permission_from_answer(c.answer), c.expected) << (c.answer ? json::write(*c.answer) : "error");
  }
}

}  // namespace
}  // namespace tovan::acp::server

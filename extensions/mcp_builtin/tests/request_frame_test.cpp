/*
 * Checks handle_request directly, without a transport, against a small server whose tools each
 * produce one kind of outcome. The ask helper builds a request from a method and JSON text, and
 * the tests compare the written result or error with the exact expected text. The revision that
 * shapes an answer comes from the request's _meta or from the Connection, so the tests vary both.
 */
#include <gtest/gtest.h>

#include <tovan/json/json.hpp>
#include <tovan/mcp_builtin/request_frame.hpp>

namespace tovan::mcp_builtin {
namespace {

struct EchoParams {
  std::string text;
  bool loud = false;
  // The reads return plain values, and a missing or mistyped field comes out as an error from
  // finish. With both fields absent the error names text, the one read first. Unknown fields are
  // ignored, as the case with "more" shows.
  static json::Result<EchoParams> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct EchoParams");
    EchoParams out;
    out.text = r.required<std::string>("text");
    // Required in spite of the member's default value: a call without loud is refused.
    out.loud = r.required<bool>("loud");
    return r.finish(std::move(out));
  }
};

Json schema() { return json::parse(R"({"type":"object"})").value(); }

BuiltinServer test_server() {
  BuiltinServer s;
  s.name = "tovan-test";
  s.instructions = "Be kind.";
  // The reply joins three parts, so text "hi", loud true and a working directory "/w" in the
  // call's meta give "hi!/w".
  s.tools.add_tool<EchoParams>("echo", "Echoes", schema(), [](EchoParams p, const ToolCall& call) -> ToolOutcome {
    return text_result(p.text + (p.loud ? "!" : "") + call.meta.value("agent-working-dir", ""));
  });
  // The code -32002 reaches old-revision clients unchanged, while a request with the new _meta
  // gets -32602 with the same message.
  s.tools.add(Json{{"name", "broken"}}, [](const ToolCall&) -> ToolOutcome {
    return std::unexpected(ErrorObject{-32002, "gone", {}});
  });
  // The message holds the phrase used for bad arguments, but not at its start. It must therefore
  // stay a protocol error, where echo's argument failures become results with isError true.
  s.tools.add(Json{{"name", "almost"}}, [](const ToolCall&) -> ToolOutcome {
    return std::unexpected(ErrorObject{-32602, "x failed to deserialize parameters: y", {}});
  });
  // Asks the client for more input, which only a request of the new revision can receive.
  s.tools.add(Json{{"name", "asking"}}, [](const ToolCall&) -> ToolOutcome {
    return Json{{"resultType", "input_required"}, {"requestState", "1"}};
  });
  s.tools.add(Json{{"name", "hidden"}}, [](const ToolCall&) -> ToolOutcome { return text_result("no"); });
  // A disabled tool is left out of tools/list, and calling it gives the same "tool not found" as
  // an unknown name.
  s.tools.disable("hidden");
  return s;
}


// An empty params string leaves params absent, which is not the same as passing an empty object.
std::expected<Json, ErrorObject> ask(const BuiltinServer& s, Connection& c, std::string method, std::string params) {
  mcp::Request request{1, std::move(method), std::nullopt};
  if (!params.empty()) request.params = json::parse(params).value();
  return handle_request(s, c, request);
}

// A bare member without outer braces, so that with_meta can join it to other members. It holds
// both fields that a new-revision request must have.
constexpr const char* new_meta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

// The body "name":"asking" gives {"name":"asking","_meta":{...}}; an empty body adds no comma.
std::string with_meta(std::string body) { return "{" + body + (body.empty() ? "" : ",") + new_meta + "}"; }

TEST(RequestFrame, InitializeAgreesOnlyOnRevisionsOlderThanPerRequest) {
  const auto s = test_server();
  // 2026-07-28 is a supported revision, yet asking for it here gives 2025-11-25, because that
  // revision is negotiated per request. Unknown revisions, later or earlier, get the same answer.
  for (auto [asked, agreed] : std::vector<std::pair<std::string, std::string>>{{"2025-06-18", "2025-06-18"},
                                                                               {"2024-11-05", "2024-11-05"},
                                                                               {"2026-07-28", "2025-11-25"},
                                                                               {"2099-01-01", "2025-11-25"},
                                                                               {"1999-12-31", "2025-11-25"}}) {
    Connection c;
    auto got = ask(s, c, "initialize",
                   R"({"protocolVersion":")" + asked + R"(","capabilities":{},"clientInfo":{"name":"c","version":"1"}})");
    ASSERT_TRUE(got) << asked;
    EXPECT_EQ(json::write(*got), R"({"protocolVersion":")" + agreed +
                                     R"(","capabilities":{"tools":{}},"serverInfo":{"name":"tovan-test","version":"1.51.0"},"instructions":"Be kind."})")
        << asked;
  }
}

TEST(RequestFrame, AnswersEveryMethodForOldAndNewRevisions) {
  const auto s = test_server();
  // The expected text is either the result as JSON or "error", the code, the quoted message and,
  // if present, the data.
  struct Case {
    std::string method, params, expected;
  };
  // Many methods appear with and without the new _meta. With it, results gain resultType, the tool
  // list also gains ttlMs and cacheScope, and ping is no longer a known method. The revision is
  // checked before the other fields: 2026-07-29 without capabilities gives the unsupported version
  // error, not the missing field one. A wrong type deep inside the capabilities, such as
  // listChanged given as "yes", is reported as the whole clientCapabilities field.
  const std::vector<Case> cases{
      {"ping", "", R"({})"},
      {"ping", with_meta(""), R"(error -32601 "ping")"},
      {"tools/list", "", R"({"tools":[{"name":"almost"},{"name":"asking"},{"name":"broken"},{"name":"echo","description":"Echoes","inputSchema":{"type":"object"}}]})"},
      {"tools/list", with_meta(""), R"({"tools":[{"name":"almost"},{"name":"asking"},{"name":"broken"},{"name":"echo","description":"Echoes","inputSchema":{"type":"object"}}],"ttlMs":0,"cacheScope":"public","resultType":"complete"})"},
      {"tools/call", R"({"name":"echo","arguments":{"text":"hi","loud":true,"more":1},"_meta":{"agent-working-dir":"/w"}})",
       R"({"content":[{"type":"text","text":"hi!/w"}],"isError":false})"},
      {"tools/call", R"({"name":"echo","arguments":{"text":"hi"}})",
       R"({"content":[{"type":"text","text":"failed to deserialize parameters: missing field `loud`"}],"isError":true})"},
      {"tools/call", R"({"name":"echo","arguments":{"text":"hi","loud":"true"}})",
       R"({"content":[{"type":"text","text":"failed to deserialize parameters: invalid type: string \"true\", expected a boolean"}],"isError":true})"},
      {"tools/call", R"({"name":"echo"})",
       R"({"content":[{"type":"text","text":"failed to deserialize parameters: missing field `text`"}],"isError":true})"},
      {"tools/call", R"({"name":"ECHO"})", R"(error -32602 "tool not found")"},
      {"tools/call", R"({"name":"hidden"})", R"(error -32602 "tool not found")"},
      {"tools/call", R"({"name":"almost"})", R"(error -32602 "x failed to deserialize parameters: y")"},
      {"tools/call", R"({"name":"broken"})", R"(error -32002 "gone")"},
      // An older client cannot answer the server's questions.
      {"tools/call", R"({"name":"asking"})",
       R"(error -32600 "InputRequiredResult requires negotiated protocol version 2026-07-28 or newer")"},
      {"tools/call", with_meta(R"("name":"asking")"), R"({"resultType":"input_required","requestState":"1"})"},
      {"tools/call", with_meta(R"("name":"broken")"), R"(error -32602 "gone")"},
      {"tools/call", with_meta(R"("name":"echo","arguments":{"text":"a","loud":false})"),
       R"({"content":[{"type":"text","text":"a"}],"isError":false,"resultType":"complete"})"},
      {"prompts/list", "", R"({"prompts":[]})"},
      {"resources/list", "", R"({"resources":[]})"},
      {"resources/templates/list", with_meta(""), R"({"resourceTemplates":[],"resultType":"complete"})"},
      {"completion/complete", "", R"({"completion":{"values":[]}})"},
      {"resources/read", R"({"uri":"x"})", R"(error -32601 "resources/read")"},
      {"resources/subscribe", with_meta(""), R"(error -32601 "resources/subscribe")"},
      {"prompts/get", "", R"(error -32601 "prompts/get")"},
      {"logging/setLevel", "", R"(error -32601 "logging/setLevel")"},
      {"tasks/cancel", "", R"(error -32601 "tasks/cancel")"},
      {"no/such", "", R"(error -32601 "no/such")"},
      {"server/discover", "",
       R"(error -32602 "request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities")"},
      {"server/discover", with_meta(""),
       R"({"supportedVersions":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"],"capabilities":{"tools":{}},"instructions":"Be kind.","ttlMs":0,"cacheScope":"private","_meta":{"io.modelcontextprotocol/serverInfo":{"name":"tovan-test","version":"1.51.0"}},"resultType":"complete"})"},
      {"tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}})",
       R"(error -32602 "request _meta is missing or has malformed required fields: io.modelcontextprotocol/clientCapabilities")"},
      {"tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{"roots":{"listChanged":"yes"}}}})",
       R"(error -32602 "request _meta is missing or has malformed required fields: io.modelcontextprotocol/clientCapabilities")"},
      {"tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-29"}})",
       R"(error -32022 "Unsupported protocol version" {"requested":"2026-07-29","supported":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"]})"},
      // A revision given as a number counts as absent: an old-revision request.
      {"ping", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":20260728}})", R"({})"},
  };
  for (const auto& c : cases) {
    // A fresh connection with nothing agreed, so the request alone decides the revision.
    Connection conn;
    auto got = ask(s, conn, c.method, c.params);
    std::string shown;
    if (got) {
      shown = json::write(*got);
    } else {
      // Writing the message as JSON adds the quotes and escapes that the expected texts contain.
      shown = "error " + std::to_string(got.error().code) + " " + json::write(Json(got.error().message));
      if (got.error().data) shown += " " + json::write(*got.error().data);
    }
    EXPECT_EQ(shown, c.expected) << c.method << " " << c.params;
  }
}

TEST(RequestFrame, TheConnectionsRevisionDecidesRequestsWithoutMeta) {
  const auto s = test_server();
  // A connection opened per request serves a request without "_meta" as an old one.
  Connection per_request;
  // This is the state serve_connection sets when a request other than initialize opens the
  // connection.
  per_request.set_per_request();
  auto listed = ask(s, per_request, "tools/list", "");
  ASSERT_TRUE(listed);
  // Both fields belong to new-revision answers, so their absence shows that the old form was used.
  EXPECT_FALSE(listed->contains("ttlMs"));
  EXPECT_FALSE(listed->contains("resultType"));

  Connection initialized;
  mcp::InitializeRequestParams params;
  params.protocol_version = "2025-03-26";
  // The record is set directly, as the runner does after an initialize. The ping that follows must
  // succeed, since an old revision was agreed.
  initialized.set_initialize(params);
  auto pinged = ask(s, initialized, "ping", "");
  ASSERT_TRUE(pinged);
  EXPECT_EQ(json::write(*pinged), "{}");
}

TEST(RequestFrame, ResourcesAnswerFromTheServerTableAndUnknownUrisAreInvalidRequests) {
  auto s = test_server();
  // The first function gives the list, the second reads one URI and returns nullopt for one it
  // does not know. Without a table, as in the cases above, resources/list is empty and
  // resources/read is an unknown method.
  s.resources = ResourceTable{
      [] { return json::parse(R"([{"uri":"ui://t/a","name":"A"}])").value(); },
      [](std::string_view uri) -> std::optional<Json> {
        if (uri != "ui://t/a") return std::nullopt;
        return json::parse(R"({"contents":[{"uri":"ui://t/a","text":"page"}]})").value();
      }};
  Connection c;
  EXPECT_EQ(json::write(ask(s, c, "resources/list", "").value()), R"({"resources":[{"uri":"ui://t/a","name":"A"}]})");
  EXPECT_EQ(json::write(ask(s, c, "resources/read", R"({"uri":"ui://t/a"})").value()),
            R"({"contents":[{"uri":"ui://t/a","text":"page"}]})");
  // Differs from the known URI only in the case of the last letter, so the lookup must be exact.
  auto unknown = ask(s, c, "resources/read", R"({"uri":"ui://t/A"})");
  ASSERT_FALSE(unknown);
  // The whole error is compared, so it must carry no data as well as the right code and message.
  EXPECT_EQ(unknown.error(), (ErrorObject{-32600, "Unknown resource URI: ui://t/A", {}}));
}

}  // namespace
}  // namespace tovan::mcp_builtin

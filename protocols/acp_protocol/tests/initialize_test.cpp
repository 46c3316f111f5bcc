/*
 * Checks how the parameters of the initialize and authenticate requests are decoded and how the
 * initialize answer is encoded. Most tests parse a literal, pass it through decode_params, and
 * look at either the decoded fields or the error. The errors are compared down to their text and
 * attached data, so a change of wording in the decoder shows up here.
 */
#include <gtest/gtest.h>

#include <tovan/acp_protocol/initialize.hpp>
#include <tovan/acp_protocol/params.hpp>

namespace tovan::acp_protocol {
namespace {

// Wraps the value in an optional because decode_params also accepts absent parameters. The
// literals must be valid JSON.
std::optional<Json> params(std::string_view text) { return json::parse(text).value(); }

TEST(InitializeRequestTest, ProtocolVersionIsAnU16AndFailuresCarryTheDecoderText) {
  // With a version the decode must succeed and error is unused; without one it must fail with
  // exactly that text.
  struct Case {
    std::string_view params;
    std::optional<std::uint16_t> version;
    std::string_view error;
  };
  // The range is tested at its edges: 0 and 65535 are read, while -1 and 65536 are refused. A
  // fraction or a string is a wrong type rather than a wrong value, and the last two cases show
  // that fs and terminal are strict too.
  const Case cases[] = {
      {R"({"protocolVersion":1})", 1, ""},
      {R"({"protocolVersion":0})", 0, ""},
      {R"({"protocolVersion":65535})", 65535, ""},
      {R"({"protocolVersion":65536})", std::nullopt, "invalid value: integer `65536`, expected u16"},
      {R"({"protocolVersion":-1})", std::nullopt, "invalid value: integer `-1`, expected u16"},
      {R"({"protocolVersion":1.5})", std::nullopt, "invalid type: floating point `1.5`, expected u16"},
      {R"({"protocolVersion":"1"})", std::nullopt, "invalid type: string \"1\", expected u16"},
      {R"({})", std::nullopt, "missing field `protocolVersion`"},
      {R"({"protocolVersion":1,"clientCapabilities":{"fs":"x"}})", std::nullopt,
       "invalid type: string \"x\", expected struct FileSystemCapabilities"},
      {R"({"protocolVersion":1,"clientCapabilities":{"terminal":"yes"}})", std::nullopt,
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto p = params(c.params);
    auto r = decode_params<InitializeRequest>(p);
    if (c.version) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r->protocol_version, *c.version);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, -32602);
    EXPECT_EQ(r.error().message, "Invalid params");
    // The data repeats the parameters as they were sent, next to the decoder's text and the phase
    // in which it failed.
    Json data = Json::object();
    data["error"] = std::string(c.error);
    data["json"] = *p;
    data["phase"] = "deserialization";
    EXPECT_EQ(*r.error().data, data);
  }
}

// Leaving the parameters out is reported as a null where a struct was expected, not as a missing
// field, and the echoed json is null as well.
TEST(InitializeRequestTest, AbsentParamsAreNull) {
  auto r = decode_params<InitializeRequest>(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().data->at("error"), "invalid type: null, expected struct InitializeRequest");
  EXPECT_TRUE(r.error().data->at("json").is_null());
}

// Optional parts of the wrong shape don't fail the request; each is dropped alone, and terminal
// beside them is still read. This differs from fs and terminal themselves, where a wrong type is
// an error.
TEST(InitializeRequestTest, HintsThatDoNotReadCountAsAbsent) {
  auto r = decode_params<InitializeRequest>(params(R"({
    "protocolVersion": 1,
    "clientInfo": {"name": "ed"},
    "_meta": [1],
    "clientCapabilities": {"elicitation": {"form": 3}, "session": 1, "_meta": "x", "terminal": true}
  })"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(r->client_info);  // no version
  EXPECT_FALSE(r->meta);
  EXPECT_FALSE(r->client_capabilities.elicitation);
  EXPECT_FALSE(r->client_capabilities.session);
  EXPECT_FALSE(r->client_capabilities.meta);
  EXPECT_TRUE(r->client_capabilities.terminal);
}

TEST(InitializeRequestTest, FullRequestReadsAndEncodesBack) {
  auto p = params(R"({
    "protocolVersion": 7,
    "clientInfo": {"name": "ed", "title": "Ed", "version": "2.1"},
    "_meta": {"tovan/useLoginShellPath": true},
    "clientCapabilities": {
      "fs": {"readTextFile": true, "writeTextFile": false, "_meta": {"k": 1}},
      "terminal": true,
      "elicitation": {"form": {}},
      "_meta": {"tovan": {"customNotifications": true}}
    }
  })");
  auto r = decode_params<InitializeRequest>(p);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->protocol_version, 7);
  ASSERT_TRUE(r->client_info);
  EXPECT_EQ(r->client_info->name, "ed");
  EXPECT_EQ(r->client_info->version, "2.1");
  EXPECT_TRUE(r->client_capabilities.fs.read_text_file);
  EXPECT_EQ(r->client_capabilities.fs.meta, params(R"({"k":1})"));
  ASSERT_TRUE(r->client_capabilities.elicitation);
  // An empty object is enough to announce form support; url was not given and stays unset.
  EXPECT_TRUE(r->client_capabilities.elicitation->form);
  EXPECT_FALSE(r->client_capabilities.elicitation->url);

  // Encoding and decoding again must give an equal request, so a field lost or renamed on one side
  // only would show, as far as the comparison covers it.
  std::optional<Json> again = r->to_value();
  auto back = decode_params<InitializeRequest>(again);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *r);
}

// Compares the written text, so key order matters too. Unset optionals such as the title vanish,
// but the prompt and mcp flags are written as false and auth as an empty object.
TEST(InitializeResponseTest, EncodesOnlyWhatIsSet) {
  InitializeResponse answer;
  answer.protocol_version = 3;
  answer.agent_capabilities.load_session = true;
  answer.agent_capabilities.session_capabilities.list = Json::object();
  answer.auth_methods.push_back(AuthMethod{"m", "M", std::nullopt, std::nullopt});
  answer.agent_info = Implementation{"a", std::nullopt, "1", std::nullopt};
  EXPECT_EQ(json::write(answer.to_value()),
            R"({"protocolVersion":3,"agentCapabilities":{"loadSession":true,)"
            R"("promptCapabilities":{"image":false,"audio":false,"embeddedContext":false},)"
            R"("mcpCapabilities":{"http":false,"sse":false},"sessionCapabilities":{"list":{}},"auth":{}},)"
            R"("authMethods":[{"id":"m","name":"M"}],"agentInfo":{"name":"a","version":"1"}})");
}

TEST(AuthenticateRequestTest, NeedsAMethodId) {
  EXPECT_TRUE(decode_params<AuthenticateRequest>(params(R"({"methodId":"x"})")));
  // A similar key is no substitute: "method" is passed over and the missing field is named.
  auto r = decode_params<AuthenticateRequest>(params(R"({"method":"x"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().data->at("error"), "missing field `methodId`");
}

}  // namespace
}  // namespace tovan::acp_protocol

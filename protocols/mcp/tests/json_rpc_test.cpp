/*
 * Pins down the JSON-RPC layer and the MCP records built on it. The decode tests fix which message
 * type a text becomes and whether a refusal counts as syntax or shape; the encode test fixes the
 * bytes sent and that they decode to an equal message. The ServiceError tests hold the exact
 * display and debug texts, and the record tests check that results of one kind are not read as
 * another.
 */
#include <gtest/gtest.h>

#include <tovan/mcp/json_rpc.hpp>
#include <tovan/mcp/records.hpp>
#include <tovan/mcp/service_error.hpp>

namespace tovan::mcp {
namespace {

// The members present decide the type: a method with an id is a Request, a method without one a
// Notification, `result` makes a Response and `error` an ErrorResponse.
TEST(JsonRpcDecode, MessageShapes) {
  auto req = decode_message(R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"cursor":"c"}})");
  ASSERT_TRUE(req);
  auto& r = std::get<Request>(*req);
  EXPECT_EQ(r.id, RequestId(7));
  EXPECT_EQ(r.method, "tools/list");
  EXPECT_EQ((*r.params)["cursor"], "c");

  // A request's params of another kind are kept for its method's decoder to refuse.
  for (const char* params : {"[1,\"a\"]", "5", "\"x\"", "true"}) {
    auto odd = decode_message(std::string(R"({"jsonrpc":"2.0","id":8,"method":"m","params":)") + params + "}");
    ASSERT_TRUE(odd) << params;
    const auto& o = std::get<Request>(*odd);
    EXPECT_EQ(o.id, RequestId(8)) << params;
    // Writing the params back must give the very text that was sent, which shows the odd value was
    // kept and not converted.
    EXPECT_EQ(json::write(*o.params), params);
  }
  // A null `params` decodes as if the member were absent, so handlers have a single empty case to
  // deal with.
  auto null_params = decode_message(R"({"jsonrpc":"2.0","id":9,"method":"m","params":null})");
  ASSERT_TRUE(null_params);
  EXPECT_FALSE(std::get<Request>(*null_params).params);

  auto note = decode_message(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  ASSERT_TRUE(note);
  EXPECT_FALSE(std::get<Notification>(*note).params);

  auto res = decode_message(R"({"jsonrpc":"2.0","id":"x","result":{}})");
  ASSERT_TRUE(res);
  // The id here is text, where the request above had a number; RequestId holds either.
  EXPECT_EQ(std::get<Response>(*res).id, RequestId(std::string("x")));

  // An error may answer a message whose id could not be read, so a null id is accepted and decodes
  // to an empty one. `data` is kept as sent, here a list.
  auto err = decode_message(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"m","data":[1]}})");
  ASSERT_TRUE(err);
  const auto& e = std::get<ErrorResponse>(*err);
  EXPECT_FALSE(e.id);
  EXPECT_EQ(e.error.code, -32601);
  EXPECT_EQ(*e.error.data, Json::array({1}));
}

// The difference matters to StreamTransport: a shape error is answered as an invalid request,
// while a syntax error gets a parse error or is dropped. Text cut off before its closing brace is
// syntax; whole JSON with a wrong version, a fractional id or a result without an id is shape. A
// notification's params must not be a list or a number, although a request's may, since a
// notification has no reply in which its method could refuse them.
TEST(JsonRpcDecode, RefusalsAreShapeOrSyntax) {
  struct Case {
    const char* text;
    DecodeError::Kind kind;
  };
  const Case cases[] = {
      {"not json", DecodeError::Kind::syntax},
      {R"({"jsonrpc":"2.0","id":1)", DecodeError::Kind::syntax},
      {R"({"hello":1})", DecodeError::Kind::shape},
      {R"({"jsonrpc":"1.0","id":1,"method":"x"})", DecodeError::Kind::shape},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"x"})", DecodeError::Kind::shape},
      {R"({"jsonrpc":"2.0","method":"x","params":[1]})", DecodeError::Kind::shape},
      {R"({"jsonrpc":"2.0","method":"x","params":5})", DecodeError::Kind::shape},
      {R"({"jsonrpc":"2.0","result":{}})", DecodeError::Kind::shape},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":"x","message":"m"}})", DecodeError::Kind::shape},
      {"[1,2]", DecodeError::Kind::shape},
  };
  for (const auto& c : cases) {
    auto got = decode_message(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().kind, c.kind) << c.text;
  }
}

// The id is the text "42" and must stay quoted: sent back as a number it would not match the id
// the peer is waiting for. The absent params leave no member behind, not even a null.
TEST(JsonRpcEncode, RoundTripKeepsIdKindAndOmitsAbsentMembers) {
  Message m = Request{RequestId(std::string("42")), "ping", std::nullopt};
  EXPECT_EQ(encode(m), R"({"jsonrpc":"2.0","id":"42","method":"ping"})");
  // An error without a request id still names one: null.
  Message e = ErrorResponse{std::nullopt, ErrorObject{-32600, "Invalid request", std::nullopt}};
  EXPECT_EQ(encode(e), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})");
  auto back = decode_message(encode(m));
  ASSERT_TRUE(back);
  // Compares whole messages, so the variant's alternative, the id's kind and the missing params
  // must all survive the trip.
  EXPECT_EQ(*back, m);
}

// These texts reach people through display() and to_error(), so a change of wording shows up here.
// The missing pieces are covered too: no cause leaves "Transport closed" bare, and no reason
// prints <unknown>.
TEST(ServiceErrorText, DisplayTexts) {
  using namespace std::chrono_literals;
  EXPECT_EQ(ServiceError::transport_closed().display(), "Transport closed");
  EXPECT_EQ(ServiceError::unexpected_response().display(), "Unexpected response type");
  EXPECT_EQ(ServiceError::cancelled().display(), "task cancelled for reason <unknown>");
  // 30s has no nanosecond remainder and so no decimal point, while 250ms takes the path that trims
  // trailing zeros.
  EXPECT_EQ(ServiceError::timeout(30s).display(), "request timeout after PT30S");
  EXPECT_EQ(ServiceError::timeout(250ms).display(), "request timeout after PT0.25S");
  EXPECT_EQ(ServiceError::input_rounds_exceeded(10).display(),
            "input_required did not complete within 10 MRTR rounds");
  EXPECT_EQ(ServiceError::lagged(16).display(), "subscription consumer lagged behind its 16-message buffer");
  EXPECT_EQ(ServiceError::mcp(ErrorObject{-32602, "bad", std::nullopt}).display(),
            R"(Mcp error: {"code":-32602,"message":"bad"})");
  EXPECT_EQ(ServiceError::transport_send("t", TransportError{TransportError::Kind::io, "Broken pipe", {}}).display(),
            "Transport send error: Transport [t] error: Broken pipe");
}

// Each kind names itself, and the texts inside are quoted so a message cannot pass for a field.
TEST(ServiceErrorText, DebugFormsNameTheKindAndItsFields) {
  using namespace std::chrono_literals;
  // The message with quotes in it must come out escaped. The Http and Io rows also guard the table
  // of kind names, which is indexed by enumerator value: a reordered enum would print the wrong
  // name.
  const struct {
    ServiceError error;
    std::string_view debug;
  } cases[] = {
      {ServiceError::mcp(ErrorObject{-32602, "bad \"x\"", std::nullopt}),
       R"(Mcp(ErrorObject { code: -32602, message: "bad \"x\"", data: None }))"},
      {ServiceError::mcp(ErrorObject{-32000, "m", Json{{"k", 1}}}),
       R"(Mcp(ErrorObject { code: -32000, message: "m", data: Some({"k":1}) }))"},
      {ServiceError::transport_closed(), "TransportClosed"},
      {ServiceError::transport_closed(TransportError{TransportError::Kind::http, "502", {}, {}}),
       R"(TransportClosed(TransportError { kind: Http, message: "502" }))"},
      {ServiceError::transport_send("t", TransportError{TransportError::Kind::io, "Broken pipe", {}, {}}),
       R"(TransportSend { transport: "t", error: TransportError { kind: Io, message: "Broken pipe" } })"},
      {ServiceError::cancelled(), "Cancelled { reason: None }"},
      {ServiceError::cancelled("stop"), R"(Cancelled { reason: Some("stop") })"},
      {ServiceError::timeout(250ms), "Timeout { timeout: PT0.25S }"},
      {ServiceError::lagged(16), "Lagged(16)"},
      {ServiceError::input_rounds_exceeded(10), "InputRoundsExceeded { rounds: 10 }"},
      {ServiceError::handshake("no reply"), R"(Handshake("no reply"))"},
      {ServiceError::unexpected_response(), "UnexpectedResponse"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// A result does not say on the wire which kind it is, so the decoder has to refuse one that does
// not fit. Otherwise the answer to another request could pass for a valid but empty result.
TEST(McpRecords, ResultsOfAnotherKindDoNotDecode) {
  auto tools = json::parse(R"({"tools":[{"name":"echo","inputSchema":{"type":"object"}}],"nextCursor":"2"})");
  ASSERT_TRUE(tools);
  auto listed = read_record<ListToolsResult>(*tools);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->tools.at(0).name, "echo");
  EXPECT_EQ(listed->next_cursor, "2");
  EXPECT_FALSE(read_record<CallToolResult>(*tools));
  EXPECT_FALSE(read_record<GetPromptResult>(*tools));

  auto call = json::parse(R"({"content":[{"type":"text","text":"hi"}],"isError":true})");
  auto decoded = read_record<CallToolResult>(*call);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->is_error, true);
  // Writing the record back gives the JSON it was read from, so decoding lost nothing, `isError`
  // included.
  EXPECT_EQ(decoded->to_value(), *call);
  EXPECT_FALSE(read_record<ListToolsResult>(*call));
}

// `content` may be one block or a list, and both end up in the same vector. content_is_list
// remembers which form was sent, since a list of one could not otherwise be told from a single
// block.
TEST(McpRecords, SamplingMessageKeepsSingleVersusList) {
  auto params = json::parse(R"({"messages":[
      {"role":"user","content":{"type":"text","text":"a"}},
      {"role":"assistant","content":[{"type":"image","data":"AA==","mimeType":"image/png"},{"type":"text","text":"b"}]}],
      "systemPrompt":""})");
  auto p = read_record<CreateMessageParams>(*params);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_FALSE(p->messages[0].content_is_list);
  EXPECT_TRUE(p->messages[1].content_is_list);
  EXPECT_EQ(p->messages[1].content.size(), 2u);
  EXPECT_EQ(p->system_prompt, "");
  // Apart from its role this message has the form of the first one above, so it is the role
  // `system` that gets it refused.
  auto bad = json::parse(R"({"messages":[{"role":"system","content":{"type":"text","text":"a"}}]})");
  EXPECT_FALSE(read_record<CreateMessageParams>(*bad));
}

}  // namespace
}  // namespace tovan::mcp

/*
 * Checks two layers of reading an Ollama answer: turning function calls written as XML text into
 * tool requests, and decoding the HTTP event stream with a limit on silence. The first layer is
 * fed hand-made items through provider::stream_of, so no server is needed; the second reads real
 * responses from a loopback server with scripted pauses. In both, drain collects the items and
 * errors into a list, whose length and order show what was passed on at once and what was held
 * back.
 */
#include "tovan/ollama/ollama_stream.hpp"

#include <gtest/gtest.h>

#include "tovan/http/api_client.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

#include "drain_stream.hpp"

namespace tovan::ollama {
namespace {

using namespace std::chrono_literals;
using conversation::Message;
using loopback::Reply;
using loopback::run_task;
using provider::ProviderError;
using provider::StreamItem;
using Result = std::expected<StreamItem, ProviderError>;

// Only the output count is set, which is enough to tell which usage record came through.
provider::ProviderUsage usage_of(int output) {
  provider::ProviderUsage u;
  u.model = "qwen3";
  u.usage.output_tokens = output;
  return u;
}

Result text(std::string t) { return StreamItem{Message::assistant().with_text(std::move(t)), std::nullopt}; }

using openai_compatible::testing::drain;

// An error and an item without a message both read as empty text, so tests that care about the
// difference check the item itself.
std::string text_of(const Result& r) { return r && r->message ? r->message->as_concat_text() : ""; }

TEST(XmlToolCalls, TextNamingAFunctionBecomesToolRequestsAtTheEnd) {
  // The first piece goes out before the marker is seen. From "<function=read_file>" on, text and
  // usage are held until the input ends, which is why five items become two.
  auto out = drain(xml_tool_call_stream(provider::stream_of(
      {text("I will call "), text("<function=read_file>"), text("<parameter=path>a.txt</parameter>"),
       StreamItem{std::nullopt, usage_of(7)}, text("</function>")})));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(text_of(out[0]), "I will call ");
  ASSERT_TRUE(out[1] && out[1]->message);
  const auto& closing = *out[1]->message;
  EXPECT_EQ(closing.role, conversation::Role::Assistant);
  EXPECT_FALSE(closing.id.has_value());
  // The words already passed on are not given again.
  ASSERT_EQ(closing.content.size(), 1u);
  const auto& request = std::get<conversation::ToolRequest>(closing.content[0]);
  ASSERT_TRUE(request.tool_call.has_value());
  EXPECT_EQ(request.tool_call->name, "read_file");
  EXPECT_EQ(request.tool_call->arguments, provider::Json({{"path", "a.txt"}}));
  // The usage held back in xml mode travels with the closing message.
  ASSERT_TRUE(out[1]->usage.has_value());
  EXPECT_EQ(out[1]->usage->usage.output_tokens, 7);

  // Words held back with the marker lead the closing message, trimmed.
  auto held = drain(xml_tool_call_stream(provider::stream_of(
      {text("Sure. "), text("I will call <function=read_file>"), text("</function>")})));
  ASSERT_EQ(held.size(), 2u);
  ASSERT_TRUE(held[1] && held[1]->message);
  ASSERT_EQ(held[1]->message->content.size(), 2u);
  EXPECT_EQ(std::get<conversation::TextContent>(held[1]->message->content[0]).text, "I will call");
  EXPECT_TRUE(std::holds_alternative<conversation::ToolRequest>(held[1]->message->content[1]));
}

TEST(XmlToolCalls, SplitMarkersUnclosedCallsAndOtherItems) {
  // The marker straddles two pieces; the call is never closed; a thinking piece after the
  // switch still passes at once.
  auto thinking = StreamItem{Message::assistant().with_content(conversation::thinking_content("hmm", "")), std::nullopt};
  // "see <funct" holds no full marker yet and goes out. Joined with "ion=x> tail" it does, so the
  // second piece and the usage are held. With no closing tag there is no tool request, and the
  // held text comes back as plain text.
  auto out = drain(xml_tool_call_stream(
      provider::stream_of({text("see <funct"), text("ion=x> tail"), thinking, StreamItem{std::nullopt, usage_of(3)}})));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(text_of(out[0]), "see <funct");
  ASSERT_TRUE(out[1] && out[1]->message);
  EXPECT_TRUE(std::holds_alternative<conversation::ThinkingContent>(out[1]->message->content.at(0)));
  ASSERT_TRUE(out[2] && out[2]->message);
  // Only what was held back: joined to the piece before, the reader has the whole text once.
  EXPECT_EQ(text_of(out[2]), "ion=x> tail");
  ASSERT_TRUE(out[2]->message->id.has_value());
  EXPECT_TRUE(out[2]->message->id->starts_with("msg_"));
  EXPECT_EQ(out[2]->usage->usage.output_tokens, 3);

  // Without the marker everything passes unchanged and nothing is added.
  auto plain = drain(xml_tool_call_stream(provider::stream_of({text("a"), text("b"), StreamItem{std::nullopt, usage_of(1)}})));
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(text_of(plain[1]), "b");
  EXPECT_TRUE(plain[2] && !plain[2]->message && plain[2]->usage);

  // An error ends the stream, also in xml mode, without a closing message.
  auto failed = drain(xml_tool_call_stream(
      provider::stream_of({text("<function=x>"), std::unexpected(ProviderError::network_error("cut"))})));
  // The held "<function=x>" is dropped: the error is the one item that comes out.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_FALSE(failed[0].has_value());
}

// A plain GET is enough, since the reader under test looks at the response and not at the request.
// The client's 30 s is far above the longest script of 5.5 s of pauses, so a stall seen here comes
// from the reader's own limit.
http::HttpResponse fetch(loopback::Server& server) {
  auto client = http::ApiClient::create(server.url("/"), http::NoAuth{}, 30s);
  EXPECT_TRUE(client);
  auto r = run_task(client->api_get(client->request("v1/chat/completions")));
  EXPECT_TRUE(r) << r.error().display();
  return std::move(*r);
}

// The content is put into the JSON without escaping, so it must not hold quotes or backslashes.
// The blank line at the end closes the event.
std::string chunk(std::string_view content) {
  return "data: {\"id\":\"c\",\"model\":\"qwen3\",\"choices\":[{\"delta\":{\"content\":\"" + std::string(content) +
         "\"}}]}\n\n";
}

TEST(OllamaStream, TheFirstLineWaitsAsLongAsItTakesLaterSilenceStalls) {
  loopback::Server server;
  server.reply(Reply(200).header("Content-Type", "text/event-stream").chunk("").pause(1500ms).chunk(chunk("Hel")).pause(
      4000ms).chunk(chunk("lo")));
  // The limit is 1 s. The 1.5 s before the first line is over it and is still accepted; the 4 s
  // after "Hel" is not, so the stream ends in an error and "lo" is never delivered.
  auto out = drain(stream_ollama_response(fetch(server), {}, 1));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(text_of(out[0]), "Hel");
  ASSERT_FALSE(out[1].has_value());
  EXPECT_EQ(out[1].error().kind, provider::ProviderErrorKind::NetworkError);
  EXPECT_EQ(out[1].error().details, "Stream decode error: " + stall_text(1));
  EXPECT_TRUE(out[1].error().details.find("no data received for 1s. This may indicate") != std::string::npos);
}

TEST(OllamaStream, LinesInTimeAnswerAndBadBytesEndTheStream) {
  loopback::Server server;
  // Each gap of 400 ms stays under the limit of 1 s, so no stall is reported.
  server.reply(Reply(200).chunk(chunk("a")).pause(400ms).chunk(chunk("b")).pause(400ms).chunk("data: [DONE]\n\n"));
  auto ok = drain(stream_ollama_response(fetch(server), {}, 1));
  ASSERT_GE(ok.size(), 2u);
  for (const auto& r : ok) EXPECT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(text_of(ok[0]) + text_of(ok[1]), "ab");

  // The bytes ff fe are not valid UTF-8. What came before them is delivered, then the error ends
  // the stream and "b" does not appear. The limit of 5 s keeps a stall from being mistaken for the
  // decoding error.
  server.reply(Reply(200).chunk(chunk("a")).chunk("data: \xff\xfe\n\n").chunk(chunk("b")));
  auto bad = drain(stream_ollama_response(fetch(server), {}, 5));
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(text_of(bad[0]), "a");
  ASSERT_FALSE(bad[1].has_value());
  EXPECT_EQ(bad[1].error().kind, provider::ProviderErrorKind::NetworkError);
  EXPECT_TRUE(bad[1].error().details.starts_with("Stream decode error: ")) << bad[1].error().details;
}

}  // namespace
}  // namespace tovan::ollama

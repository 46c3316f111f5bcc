// The payloads that describe tool calls: titles, the "tool_call" of a request and the
// "tool_call_update" of its response.
#include <gtest/gtest.h>

#include <tovan/acp_protocol/tool_call_payloads.hpp>
#include <tovan/json/json.hpp>

#include "parsed_json.hpp"

namespace tovan::acp_protocol {
namespace {

using conversation::CallToolRequestParams;
using conversation::CallToolResult;
using conversation::Message;
using conversation::ToolRequest;
using conversation::ToolResponse;

using testing::parse;

// The id is "t1", the same one result() uses, so a response built there answers this request. The
// metadata goes in the last field, from which the title summary is read.
ToolRequest call(std::string name, std::optional<Json> arguments = std::nullopt,
                 std::optional<Json> tool_meta = std::nullopt) {
  CallToolRequestParams params;
  params.name = std::move(name);
  params.arguments = std::move(arguments);
  return ToolRequest{"t1", params, std::nullopt, std::move(tool_meta)};
}

using Items = std::vector<conversation::McpContent>;

// Left-out arguments stay absent in the result, which is not the same as false or an empty object.
// The call itself always succeeded, even with is_error true; a failed call holds an ErrorData
// instead.
ToolResponse result(Items content, std::optional<Json> meta = std::nullopt,
                    std::optional<bool> is_error = std::nullopt, std::optional<Json> structured = std::nullopt) {
  CallToolResult r;
  r.content = std::move(content);
  r.meta = std::move(meta);
  r.is_error = is_error;
  r.structured_content = std::move(structured);
  return ToolResponse{"t1", r, std::nullopt};
}

TEST(ToolCallLabel, BaseFromTheNameAndTheFirstTellingArgument) {
  // The two lengths sit on either side of the limit: 60 characters stay whole, while 61 are cut to
  // the first 54, followed by three dots and the ellipsis character.
  const std::string sixty(60, 'a');
  const std::string sixty_one(61, 'b');
  struct Case {
    const char* name;
    std::optional<std::string> arguments;
    std::string expected;
  };
  // The first "__" turns into ": " and each later underscore into a space, so "a__b__c" gives "a:
  // b  c" with two spaces. A path beats a command whichever comes first in the object, an empty
  // text is passed over for the next key, and null or a number is shown as its JSON text. Only the
  // first line of a value is kept, with an ellipsis when text follows it; a newline at the very
  // end adds none.
  const Case cases[] = {
      {"read", std::nullopt, "read"},
      {"list_dir_files", std::nullopt, "list dir files"},
      {"developer__text_editor", std::nullopt, "developer: text editor"},
      {"a__b__c", std::nullopt, "a: b  c"},
      {"__x", std::nullopt, ": x"},
      {"dev__run", "[1]", "dev: run"},
      {"developer__shell", R"({"path":"p","command":"ls -la"})", "developer: shell · ls -la"},
      {"dev__run", R"({"command":"ls","path":"p"})", "dev: run · p"},
      {"dev__run", R"({"path":"","file":"f.txt"})", "dev: run · f.txt"},
      {"dev__run", R"({"path":null})", "dev: run · null"},
      {"dev__run", R"({"path":12})", "dev: run · 12"},
      {"dev__run", R"({"other":1})", "dev: run"},
      {"x", R"({"path":")" + sixty + R"("})", "x · " + sixty},
      {"x", R"({"path":")" + sixty_one + R"("})", "x · " + std::string(54, 'b') + "...\u2026"},
      {"x", R"({"path":"one\ntwo"})", "x · one\u2026"},
      {"x", R"({"path":"one\n"})", "x · one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Json> args;
    if (c.arguments) args = parse(*c.arguments);
    // A null pointer stands for a call without arguments, which leaves the label as the name
    // alone.
    EXPECT_EQ(tool_call_label(c.name, args ? &*args : nullptr), c.expected);
  }
}

TEST(ToolCallPayload, CallsCarryNamesAndMessageMetaErrorsOnlyTheMessageMeta) {
  Message message = Message::assistant();
  message.created = 3;
  message.id = "m1";
  auto with_args = call("developer__shell", parse(R"({"command":"ls"})"));
  // Comparing the written text pins the order of the members as well as their values.
  EXPECT_EQ(json::write(build_tool_call(with_args, message, false)),
            R"({"sessionUpdate":"tool_call","toolCallId":"t1","title":"developer: shell · ls","kind":"other",)"
            R"("status":"pending","rawInput":{"command":"ls"},"_meta":{"tovan":{"toolCall":)"
            R"({"toolName":"developer__shell","extensionName":"developer"},"created":3,"messageId":"m1"}}})");

  // Without "__" in the name there is no extension to report, so extensionName is left out.
  auto plain = call("ls");
  EXPECT_EQ(json::write(build_tool_call(plain, message, false)["_meta"]),
            R"({"tovan":{"toolCall":{"toolName":"ls"},"created":3,"messageId":"m1"}})");

  // This request holds an error where the call would be, so there is neither a tool name nor
  // arguments to show. Its metadata does hold a title, which must stay unused while the last
  // argument of build_tool_call is false.
  ToolRequest failed{"t2", std::unexpected(conversation::ErrorData{-32602, "bad json", std::nullopt}), std::nullopt,
                     parse(R"({"tovan.toolSummary.title":"fixing the parser"})")};
  auto error_call = build_tool_call(failed, message, false);
  EXPECT_EQ(error_call["title"], "error");
  EXPECT_FALSE(error_call.contains("rawInput"));
  EXPECT_EQ(json::write(error_call["_meta"]), R"({"tovan":{"created":3,"messageId":"m1"}})");
  // With labels on, a text title replaces the label, also for an error request.
  EXPECT_EQ(build_tool_call(failed, message, true)["title"], "fixing the parser");
  // The title here is the number 7, not a text, so the label made from the name stays even with
  // labels on.
  auto not_text = call("ls", std::nullopt, parse(R"({"tovan.toolSummary.title":7})"));
  EXPECT_EQ(build_tool_call(not_text, message, true)["title"], "ls");
}

TEST(ToolCallPayload, UpdateFieldsByResultKindAwarenessAndReplay) {
  const Items text = {conversation::TextContent{"ok", std::nullopt, std::nullopt}};
  // The flag counts only as the JSON value true; the "aware as text" case below gives the string
  // "true" and is treated like an ordinary result.
  const Json aware = parse(R"({"_tovan/acp-aware":true,"tool_locations":[{"path":"/a","line":3}]})");
  auto write = call("developer__write", parse(R"({"path":"/w.txt"})"));
  // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold. The line is dropped but
  // the path is still reported.
  auto read_far = call("developer__read", parse(R"({"path":"/r.txt","line":4294967296})"));
  // The name begins with the same letters as "developer" but belongs to another extension, so its
  // path must not become a location.
  auto lookalike = call("developerx__write", parse(R"({"path":"/w.txt"})"));
  // The request may be null, and then locations can come only from the result's metadata. The
  // pointers refer to the locals above, which outlive the table.
  struct Case {
    const char* name;
    ToolResponse response;
    const ToolRequest* request;
    bool replay;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", result(text), nullptr, false,
       R"({"status":"completed","content":[{"type":"content","content":{"type":"text","text":"ok"}}]})"},
      {"aware live", result(text, aware, std::nullopt, parse(R"({"n":1})")), nullptr, false,
       R"({"status":"completed","rawOutput":{"n":1}})"},
      {"aware replay", result(text, aware), nullptr, true,
       R"({"status":"completed","content":[{"type":"content","content":{"type":"text","text":"ok"}}]})"},
      {"aware error live", result(text, aware, true), nullptr, false,
       R"({"status":"failed","content":[{"type":"content","content":{"type":"text","text":"ok"}}]})"},
      {"aware as text", result(text, parse(R"({"_tovan/acp-aware":"true","tool_locations":[{"path":"/a","line":3}]})")),
       nullptr, false,
       R"({"status":"completed","content":[{"type":"content","content":{"type":"text","text":"ok"}}],)"
       R"("locations":[{"path":"/a","line":3}]})"},
      {"audio only", result({conversation::AudioContent{"AA", "audio/wav", std::nullopt, std::nullopt}}), nullptr, false,
       R"({"status":"completed","content":[]})"},
      {"resource", result({conversation::EmbeddedResource{conversation::TextResourceContents{"file:///x", "text/plain", "t", std::nullopt},
                                               std::nullopt, std::nullopt}}),
       nullptr, false,
       R"({"status":"completed","content":[{"type":"content","content":{"type":"resource",)"
       R"("resource":{"uri":"file:///x","mimeType":"text/plain","text":"t"}}}]})"},
      {"developer write", result(text), &write, false,
       R"({"status":"completed","content":[{"type":"content","content":{"type":"text","text":"ok"}}],)"
       R"("locations":[{"path":"/w.txt","line":1}]})"},
      {"read line too big", result({}), &read_far, false, R"({"status":"completed","content":[],"locations":[{"path":"/r.txt"}]})"},
      {"not the developer", result({}), &lookalike, false, R"({"status":"completed","content":[]})"},
      {"unusable tool_locations fall back", result({}, parse(R"({"tool_locations":[{"line":2},"x"]})")), &write, false,
       R"({"status":"completed","content":[],"locations":[{"path":"/w.txt","line":1}]})"},
      {"tool_locations not an array", result({}, parse(R"({"tool_locations":{"path":"/a"}})")), nullptr, false,
       R"({"status":"completed","content":[]})"},
      {"location lines", result({}, parse(R"({"tool_locations":[{"path":"/a","line":12.0},{"path":"/b","line":-1},{"path":"","line":0}]})")),
       nullptr, false, R"({"status":"completed","content":[],"locations":[{"path":"/a"},{"path":"/b"},{"path":"","line":0}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::write(build_tool_call_update_fields(c.response, c.request, c.replay)), c.expected);
  }

  // A failed call has no result to take content from, so the error's message becomes the one text
  // item and the status is "failed". The location still comes from the request.
  ToolResponse failed{"t1", std::unexpected(conversation::ErrorData{-32603, "boom", std::nullopt}), std::nullopt};
  EXPECT_EQ(json::write(build_tool_call_update(failed, &write, false)),
            R"({"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"failed",)"
            R"("content":[{"type":"content","content":{"type":"text","text":"boom"}}],"locations":[{"path":"/w.txt","line":1}]})");
}

TEST(ToolCallPayload, UpdateMetaCopiesTheResultsOwnUpdateMeta) {
  // The value under the special key moves unchanged below "tovan"; metadata without that key gives
  // nothing, just like no metadata.
  EXPECT_EQ(tool_update_meta(result({}, parse(R"({"__tovan_tool_update_meta":{"k":[1]}})"))),
            parse(R"({"tovan":{"k":[1]}})"));
  EXPECT_EQ(tool_update_meta(result({}, parse(R"({"other":1})"))), std::nullopt);
  EXPECT_EQ(tool_update_meta(result({})), std::nullopt);
  // The copied value needn't be an object: the plain text "x" arrives as it is.
  auto update = build_tool_call_update(result({}, parse(R"({"__tovan_tool_update_meta":"x"})")), nullptr, false);
  EXPECT_EQ(json::write(update),
            R"({"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"completed","content":[],"_meta":{"tovan":"x"}})");
}

}  // namespace
}  // namespace tovan::acp_protocol

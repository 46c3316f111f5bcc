/*
 * Checks how a Google answer is turned into message content and token counts. Each part goes as
 * parsed JSON through part_to_content, together with an optional signature that the caller keeps
 * between parts, and describe flattens the outcome into one string to compare with a table. Usage
 * numbers go through get_usage and are compared in the same table style. Both tests also install a
 * log sink that writes into a local vector, and put an empty sink back before they look at what
 * was logged.
 */
#include <gtest/gtest.h>

#include <regex>

#include "tovan/wire_formats/google.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::wire_formats::google {

using namespace tovan::provider;

namespace {

using namespace tovan::conversation;

// An absent item gives "none", so a part that was skipped can be told from a part with empty text,
// which would give "text()".
std::string describe(const std::optional<MessageContent>& item) {
  if (!item) return "none";
  if (const auto* t = std::get_if<TextContent>(&*item)) return "text(" + t->text + ")";
  if (const auto* t = std::get_if<ThinkingContent>(&*item)) return "think(" + t->thinking + "|" + t->signature + ")";
  if (const auto* t = std::get_if<ToolRequest>(&*item)) {
    std::string out = "tool(" + t->id + ":";
    if (t->tool_call) {
      // Absent arguments print as "-" and an empty object as "{}", because the cases below need
      // the difference: "args":null becomes an empty object, while a call with no args key keeps
      // none.
      out += t->tool_call->name + (t->tool_call->arguments ? compact(*t->tool_call->arguments) : "-");
    } else {
      out += "error " + std::to_string(t->tool_call.error().code) + " " + t->tool_call.error().message;
    }
    return out + (t->metadata ? " " + compact(*t->metadata) : "") + ")";
  }
  return "other";
}

TEST(GoogleAnswers, PartsCarrySignaturesAlongTheAnswer) {
  std::vector<std::string> warned;
  set_log_sink([&](LogLevel level, std::string_view target, std::string_view message) {
    if (level == LogLevel::Warn && target == "tovan_provider_types::formats::google") warned.emplace_back(message);
  });
  struct Case {
    const char* part;
    const char* expected;
  };
  // One answer, in order: the signature of the third part reaches the later call; a call
  // refused for its name carries none.
  const Case cases[] = {
      {R"({"text":"plain","thought":"yes"})", "text(plain)"},
      {R"({"text":"hmm","thought":true})", "think(hmm|)"},
      {R"({"text":"signed","thoughtSignature":"s1"})", "text(signed)"},
      {R"({"functionCall":{"id":"c1","name":"get_weather","args":{"city":"Oslo"}}})",
       R"(tool(c1:get_weather{"city":"Oslo"} {"thoughtSignature":"s1"}))"},
      {R"({"functionCall":{"id":"c2","name":"own","args":null},"thoughtSignature":"s2"})",
       R"(tool(c2:own{} {"thoughtSignature":"s2"}))"},
      {R"({"text":"deep","thought":true,"thoughtSignature":"s3"})", "think(deep|s3)"},
      {R"({"functionCall":{"id":"","name":"noargs"}})", R"(tool(:noargs- {"thoughtSignature":"s3"}))"},
      {R"({"functionCall":{"id":"c4","name":"get weather"}})",
       "tool(c4:error -32600 The provided function name 'get weather' had invalid characters, it must match this "
       "regex [a-zA-Z0-9_-]+)"},
      {R"({"functionCall":{"id":"c5"}})",
       "tool(c5:error -32600 The provided function name '' had invalid characters, it must match this regex "
       "[a-zA-Z0-9_-]+)"},
      {R"({"text":""})", "none"},
      {R"({"text":5})", "none"},
      {R"({"inlineData":{"mimeType":"image/png","data":"x"}})", "none"},
      {R"("just a string")", "none"},
  };
  // Lives outside the loop because each case sees what the earlier ones left. The call with the
  // empty id gets s3 from the part just before it, not the older s1, so moving rows of the table
  // changes the expected metadata.
  std::optional<std::string> signature;
  for (const auto& c : cases) {
    EXPECT_EQ(describe(part_to_content(Json::parse(c.part), signature)), c.expected) << c.part;
  }
  // The sink writes into the local vector by reference, so it has to go before the test can
  // return, which a failing ASSERT does at once.
  set_log_sink({});
  // Only the part with the number 5 as its text warns; the empty text, the inline data and the
  // bare string are skipped without a warning.
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_EQ(warned[0], "Google response part has 'text' field but it's not a string: 5");

  // Without any signature in the answer a call has no metadata; a missing id is a UUID.
  std::optional<std::string> fresh;
  auto item = part_to_content(Json::parse(R"({"functionCall":{"name":"f"}})"), fresh);
  ASSERT_TRUE(item && std::holds_alternative<ToolRequest>(*item));
  const auto& request = std::get<ToolRequest>(*item);
  EXPECT_FALSE(request.metadata);
  EXPECT_FALSE(request.tool_call->arguments);
  // Only a missing id is filled in; the case with an empty id above kept it empty. The 4 that
  // opens the third group is the version digit of a random UUID.
  EXPECT_TRUE(std::regex_match(request.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << request.id;
}

TEST(GoogleAnswers, UsageCounts) {
  struct Case {
    const char* answer;
    const char* expected;  // input/output/total/cache read, "-" for absent
  };
  // Output is candidates plus thoughts, 5 + 7 = 12, and the total is input plus output, 22, unless
  // the answer brings its own, like 30. Fractions, negative numbers and strings count as absent.
  // The sum stops at 2147483647 instead of overflowing, while 4294967301, which is 2^32 + 5, keeps
  // only its low 32 bits and gives 5.
  const Case cases[] = {
      {R"({"usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":5,"thoughtsTokenCount":7}})", "10/12/22/-"},
      {R"({"usageMetadata":{"promptTokenCount":10,"totalTokenCount":30}})", "10/-/30/-"},
      {R"({"usageMetadata":{"candidatesTokenCount":3,"cachedContentTokenCount":4}})", "-/3/3/4"},
      {R"({"usageMetadata":{"promptTokenCount":2.5,"candidatesTokenCount":-1,"thoughtsTokenCount":"2"}})", "-/-/-/-"},
      {R"({"usageMetadata":{"promptTokenCount":2147483647,"candidatesTokenCount":1}})", "2147483647/1/2147483647/-"},
      {R"({"usageMetadata":{"promptTokenCount":4294967301}})", "5/-/5/-"},
      {R"({"usageMetadata":[1]})", "-/-/-/-"},
      {R"({"candidates":[]})", "-/-/-/-"},
  };
  const auto n = [](const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
  for (const auto& c : cases) {
    const Usage u = get_usage(Json::parse(c.answer));
    EXPECT_EQ(n(u.input_tokens) + "/" + n(u.output_tokens) + "/" + n(u.total_tokens) + "/" + n(u.cache_read_input_tokens),
              c.expected)
        << c.answer;
    EXPECT_FALSE(u.cache_write_input_tokens);
  }
  // Missing usage is no error for the caller: the last case above simply gets absent counts, and
  // the trace it leaves is one debug record.
  std::vector<std::string> debug;
  set_log_sink([&](LogLevel level, std::string_view, std::string_view message) {
    if (level == LogLevel::Debug) debug.emplace_back(message);
  });
  (void)get_usage(Json::parse(R"({"candidates":[]})"));
  set_log_sink({});
  ASSERT_EQ(debug.size(), 1U);
  EXPECT_EQ(debug[0], "Failed to get usage data: Usage data error: No usage data found in response");
}

}  // namespace
}  // namespace tovan::wire_formats::google

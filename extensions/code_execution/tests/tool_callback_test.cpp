/*
 * Checks how a tool's result becomes the value a script receives, and how an error object becomes
 * one line of text. A content array goes through result() into callback_value, and the dumped JSON
 * is compared, which keeps the number 42 apart from a string of digits. The error texts are
 * compared directly.
 */
#include "tovan/code_execution/tool_callback.hpp"

#include <gtest/gtest.h>

namespace tovan::code_execution {
namespace {

mcp::CallToolResult result(std::string_view content, bool is_error = false) {
  mcp::CallToolResult r;
  r.content = Json::parse(content);
  r.is_error = is_error;
  return r;
}

TEST(CallbackValue, TextsForTheModelAsJsonOrAsOneString) {
  struct Case {
    std::string_view content;
    std::string_view value;
  };
  // Text blocks are joined with a newline and then tried as JSON: the blocks "{" and "}" become an
  // empty object, while "hello" does not parse and stays a string. A block whose audience names
  // only the user is dropped, but an empty or missing audience keeps it. An image alone yields the
  // empty string.
  const Case cases[] = {
      {R"([{"type":"text","text":"42"}])", "42"},
      {R"([{"type":"text","text":"hello"}])", R"("hello")"},
      {R"([{"type":"text","text":"{"},{"type":"text","text":"}"}])", "{}"},
      {R"([{"type":"image","data":"AA==","mimeType":"image/png"}])", R"("")"},
      {R"([{"type":"text","text":"secret","annotations":{"audience":["user"]}},{"type":"text","text":"[1]"}])", "[1]"},
      {R"([{"type":"text","text":"a","annotations":{"audience":["user","assistant"]}},)"
       R"({"type":"text","text":"b","annotations":{"audience":[]}},{"type":"text","text":"c","annotations":{}}])",
       R"("a\nb\nc")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(callback_value(result(c.content)).dump(), c.value) << c.content;
  }
  // A result flagged as an error still reaches the script as a value.
  EXPECT_EQ(callback_value(result(R"([{"type":"text","text":"boom"}])", true)), Json("boom"));
}

TEST(ErrorObjectText, CodeMessageAndDataWhenThereIsAny) {
  EXPECT_EQ(error_object_text({-32602, "Tool 'x' not found", std::nullopt}), "-32602: Tool 'x' not found");
  EXPECT_EQ(error_object_text({7, "bad", Json{{"k", 1}}}), R"(7: bad({"k":1}))");
}

}  // namespace
}  // namespace tovan::code_execution

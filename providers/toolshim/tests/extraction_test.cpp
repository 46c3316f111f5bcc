/*
 * Tests how tool calls are dug out of a model's text: resolving names, reading token-marked
 * entries and inline JSON, turning a simple script into a shell call, and removing the markup
 * afterwards. Small helpers build the offered tools and the marked text, and the parsers' results
 * are compared directly. Each test makes its own tools, so the tests share no state and can run in
 * any order.
 */
#include "tovan/toolshim/extraction.hpp"

#include <gtest/gtest.h>

namespace tovan::toolshim {
namespace {

using provider::compact;

using conversation::Message;
using conversation::TextContent;

// Only the names matter to these tests, so description and schema are left empty.
Tools tools(std::initializer_list<const char*> names) {
  Tools out;
  for (const char* n : names) out.push_back({n, std::nullopt, Json::object()});
  return out;
}

// The arguments are inserted as raw text, so a test can pass broken JSON.
std::string entry(std::string_view header, std::string_view args) {
  return "<|tool_call_begin|>" + std::string(header) + "<|tool_call_argument_begin|>" + std::string(args) +
         "<|tool_call_end|>";
}

// The section wrapper is optional for the parser: several tests below pass bare entries.
std::string section(const std::string& entries) {
  return "<|tool_calls_section_begin|>" + entries + "<|tool_calls_section_end|>";
}

TEST(ResolveToolName, Candidates) {
  const auto offered = tools({"developer__shell", "a__read", "b__read", "dev__x__y"});
  EXPECT_EQ(resolve_tool_name("functions.shell:0", offered), "developer__shell");
  EXPECT_EQ(resolve_tool_name("developer.shell", offered), "developer__shell");
  // "read" is a suffix of both a__read and b__read, so neither is chosen, while "a.read" below
  // becomes "a__read" and matches exactly.
  EXPECT_EQ(resolve_tool_name("read", offered), std::nullopt);
  EXPECT_EQ(resolve_tool_name("a__read", offered), "a__read");
  EXPECT_EQ(resolve_tool_name("a.read", offered), "a__read");
  // Both dots turn into double underscores, which gives an exact match before the last part "y" is
  // tried as a suffix.
  EXPECT_EQ(resolve_tool_name("dev.x.y", offered), "dev__x__y");
  EXPECT_EQ(resolve_tool_name("nothing", offered), std::nullopt);
  EXPECT_EQ(tool_name_key("functions.Execute_Code:1"), "execute_code");
}

TEST(TokenCalls, EntriesInOrder) {
  const auto offered = tools({"developer__shell", "developer__read"});
  auto r = parse_token_tool_calls(section(entry("functions.shell:0", R"({"command": "ls"})")), offered);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0], (ShimToolCall{"developer__shell", Json::parse(R"({"command":"ls"})")}));
  EXPECT_FALSE(r.unresolved_code_call);

  // No argument marker: the header ends at the first brace.
  auto brace = parse_token_tool_calls("<|tool_call_begin|>functions.read:1 {\"path\": \"a\"}<|tool_call_end|>", offered);
  ASSERT_EQ(brace.calls.size(), 1u);
  EXPECT_EQ(brace.calls[0].name, "developer__read");

  // The first entry names no offered tool and the second has an array as arguments. Both are
  // dropped without stopping the third, whose invalid escape is repaired.
  auto mixed = parse_token_tool_calls(entry("unknown", "{}") + entry("functions.read", "[1]") +
                                          entry("shell", R"({"command": "a\d"})"),
                                      offered);
  ASSERT_EQ(mixed.calls.size(), 1u);
  EXPECT_EQ(mixed.calls[0].arguments["command"], "a\\d");  // repaired escape
}

TEST(TokenCalls, CodeCallBecomesShellCall) {
  const auto offered = tools({"developer__shell"});
  // Going through compact escapes the quotes of the script, so it arrives as one valid JSON
  // string.
  auto code = [&](const std::string& c) {
    Json args = Json::object();
    args["code"] = c;
    return parse_token_tool_calls(entry("functions.execute_code:0", compact(args)), offered);
  };
  // The assignment and the console.log around the single shell call do not prevent the conversion.
  auto one = code("const r = await developer.shell({command: 'git status'}); console.log(r);");
  ASSERT_EQ(one.calls.size(), 1u);
  EXPECT_EQ(one.calls[0], (ShimToolCall{"developer__shell", Json::parse(R"({"command":"git status"})")}));
  EXPECT_FALSE(one.unresolved_code_call);
  auto quoted_key = code("developer.shell({\"command\": \"ls -la\"})");
  ASSERT_EQ(quoted_key.calls.size(), 1u);
  EXPECT_EQ(quoted_key.calls[0].arguments["command"], "ls -la");
  // Each script breaks the simple form in one way: two calls, a second argument, an extra key, a
  // template literal, or a missing end. None may yield a guessed command; the flag is set instead.
  for (const char* bad : {"developer.shell({command: 'a'}); developer.shell({command: 'b'});",
                          "developer.shell({command: 'a'}, 2)", "developer.shell({command: 'a', cwd: '/'})",
                          "developer.shell({command: `ls`})", "developer.shell({command: 'a'"}) {
    auto r = code(bad);
    EXPECT_TRUE(r.calls.empty()) << bad;
    EXPECT_TRUE(r.unresolved_code_call) << bad;
  }
  // An offered execute_code tool is called as it is.
  auto with_tool = parse_token_tool_calls(entry("execute_code", R"({"code":"x"})"), tools({"code__execute_code"}));
  ASSERT_EQ(with_tool.calls.size(), 1u);
  EXPECT_EQ(with_tool.calls[0].name, "code__execute_code");
}

TEST(JsonCalls, ScansBalancedObjects) {
  const auto offered = tools({"developer__shell"});
  // The prose and the second object yield no call. The brace inside the string "}" must not be
  // taken for the end of that object.
  auto r = scan_json_tool_calls(R"(using tool: {"name": "developer__shell", "arguments": {"command": "pwd"}} then {"x": "}"})",
                                offered);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].arguments["command"], "pwd");
  // Three rejections: a tool not on offer, arguments that are a string, and an outer object that
  // is never closed.
  EXPECT_TRUE(scan_json_tool_calls(R"({"name": "other", "arguments": {}})", offered).empty());
  EXPECT_TRUE(scan_json_tool_calls(R"({"name": "developer__shell", "arguments": "ls"})", offered).empty());
  EXPECT_TRUE(scan_json_tool_calls(R"({"name": "developer__shell", "arguments": {})", offered).empty());
}

TEST(Markup, StrippingAndCleanUp) {
  // The spaces on both sides of the removed section stay, hence two in a row. An unclosed section
  // takes the rest of the text with it, and a stray marker becomes a space so that "a" and "b" do
  // not join.
  EXPECT_EQ(strip_tool_call_markup("before " + section(entry("f", "{}")) + " after"), "before  after");
  EXPECT_EQ(strip_tool_call_markup("keep <|tool_calls_section_begin|> lost"), "keep");
  EXPECT_EQ(strip_tool_call_markup("a<|tool_call_end|>b"), "a b");
  Message m = Message::assistant().with_text(section(entry("functions.shell:0", "{}"))).with_text("  ");
  EXPECT_TRUE(strip_token_sections(m).content.empty());
  // The lead-in is recognised in capitals too, and the item is dropped although no tool list is
  // consulted.
  Message j = Message::assistant().with_text(R"(Using Tool: {"name": "x", "arguments": {}})").with_text("ok");
  auto dropped = drop_json_call_text(j);
  ASSERT_EQ(dropped.content.size(), 1u);
  EXPECT_EQ(std::get<TextContent>(dropped.content[0]).text, "ok");
  Message plain = Message::assistant().with_text(" plain ").with_text(" ");
  EXPECT_EQ(scrub_tool_call_markup(plain), plain);  // nothing handled, blank item stays
  // Once a marker has been removed, the blank second item goes as well, unlike in the unmarked
  // message above.
  Message marked = Message::assistant().with_text("x <|tool_call_end|>").with_text(" ");
  auto scrubbed = scrub_tool_call_markup(marked);
  ASSERT_EQ(scrubbed.content.size(), 1u);
  EXPECT_EQ(std::get<TextContent>(scrubbed.content[0]).text, "x");
}

TEST(MissingCodeTool, Tests) {
  const auto offered = tools({"developer__shell"});
  EXPECT_TRUE(text_names_missing_code_tool("call functions.execute_code:0 now", offered));
  // The offered name ends in "__execute_code", so the written name resolves and nothing is
  // missing.
  EXPECT_FALSE(text_names_missing_code_tool("call execute_code", tools({"code__execute_code"})));
  EXPECT_TRUE(json_names_missing_code_tool(Json::parse(R"({"a":[{"name":"execute"}]})"), offered));
  EXPECT_TRUE(embedded_json_names_missing_code_tool(R"(junk {"name": "execute_code"} more)", offered));
  // The brace opens no readable value, so the rest is checked as plain words. In the next case 1
  // and "x" are read as JSON values and skipped.
  EXPECT_TRUE(embedded_json_names_missing_code_tool(R"({bad execute_code)", offered));
  EXPECT_FALSE(embedded_json_names_missing_code_tool(R"(1 "x" {"name": "shell"})", offered));
  // Unterminated entry naming a missing code tool.
  auto r = parse_token_tool_calls("<|tool_call_begin|>functions.execute_code:0 <|tool_call_argument_begin|>{\"code\":", offered);
  EXPECT_TRUE(r.unresolved_code_call);
  // A backslash simply gives way to the character after it: \n becomes the letter n, not a line
  // break. The two cases below fail because the closing quote is escaped or of the other kind.
  EXPECT_EQ(unquote_script_string(R"('a\nb\\')"), std::optional<std::string>("anb\\"));
  EXPECT_FALSE(unquote_script_string(R"('a\')"));
  EXPECT_FALSE(unquote_script_string("'a\""));
}

}  // namespace
}  // namespace tovan::toolshim

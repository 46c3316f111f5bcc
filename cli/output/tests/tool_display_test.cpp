/*
 * Checks the exact text shown for tool calls, their arguments and their results. Most tests build
 * a request or response with the small helpers, render it on a fresh thread and compare what the
 * Terminal captured. The Terminal must exist before that thread starts, since it supplies the
 * settings the renderers read; its first argument separates a terminal from redirected output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "terminal_fixture.hpp"
#include "tovan/output/full_tool_output.hpp"
#include "tovan/output/tool_arguments.hpp"
#include "tovan/output/tool_request.hpp"
#include "tovan/output/tool_result.hpp"

namespace tovan::output {
namespace {

using conversation::Annotations;
using conversation::CallToolRequestParams;
using conversation::CallToolResult;
using conversation::ErrorData;
using conversation::Json;
using conversation::Role;
using conversation::TextContent;
using conversation::ToolRequest;
using conversation::ToolResponse;
using testing::on_fresh_thread;
using testing::Terminal;

// Joined from strings because the rule character takes several bytes in UTF-8, so it cannot be
// repeated as a single char.
const std::string kRule = [] {
  std::string r;
  for (int i = 0; i < 40; ++i) r += "─";
  return r;
}();

ToolRequest call(std::string name, std::optional<Json> args) {
  return ToolRequest{"id", CallToolRequestParams{{}, std::move(name), std::move(args), {}, {}}, {}, {}};
}

// The name splits at its first double underscore: a__b__c is tool b__c of extension a. The header
// puts the tool first, and code_execution appears as Code Mode.
TEST(ToolRequestTest, HeaderAndLayoutsByName) {
  Terminal term(false);
  on_fresh_thread([&] {
    render_tool_request(call("developer__shell", Json{{"command", "ls"}}), Theme::Ansi, false);
    // Adds nothing to the expected output: four calls, three blocks.
    render_tool_request(call("load", Json{{"x", 1}}), Theme::Ansi, false);
    render_tool_request(call("code_execution__execute_typescript", Json{{"code", "x"}}), Theme::Ansi, false);
    render_tool_request(call("a__b__c", std::nullopt), Theme::Ansi, false);
  });
  EXPECT_EQ(term.out(), "\n  " + kRule + "\n  ▸ shell developer\n    command: ls\n\n" +  //
                            "\n  " + kRule + "\n  ▸ execute_typescript Code Mode\n    code: x\n\n" +  //
                            "\n  " + kRule + "\n  ▸ b__c a\n\n");
}

TEST(ToolRequestTest, FileDelegationAndTodoLayouts) {
  Terminal term(false);
  const std::string long_text(101, 'i');
  on_fresh_thread([&] {
    // A path that is not a string gets no path line and is not listed among the other arguments
    // either.
    render_tool_request(call("edit", Json{{"path", 3}, {"old", "a"}}), Theme::Ansi, false);
    render_tool_request(call("write", Json{{"path", "/p/f"}, {"content", "x"}}), Theme::Ansi, false);
    // The 101 characters of instructions become 97 plus three dots, 100 in all. The numeric source
    // is dropped, while parameters and n use the general argument layout.
    render_tool_request(
        call("delegate", Json{{"instructions", long_text}, {"source", 5}, {"parameters", {{"k", true}}}, {"n", 1}}),
        Theme::Ansi, false);
    render_tool_request(call("todo__write", Json{{"content", "a\nb"}, {"other", 1}}), Theme::Ansi, false);
  });
  const std::string header = "\n  " + kRule + "\n  ▸ ";
  EXPECT_EQ(term.out(), header + "edit\n    old: a\n\n" +                               //
                            header + "write\n    path /p/f\n    content: x\n\n" +       //
                            header + "delegate\n    instructions " + std::string(97, 'i') +
                            "...\n    parameters:\n        k: true\n    n: 1\n\n" +  //
                            header + "write todo\n    content a\nb\n\n");
}

TEST(ToolRequestTest, ToolGraphAndInvalidCalls) {
  Terminal term(false);
  // The header counts all three entries, but the string gets no row and row numbers run over the
  // objects. Dependencies are zero-based and shown plus one: 0 and 2 become 1 and 3, while -1, "x"
  // and 1.5 are left out.
  const Json graph = Json::array({"skip", Json{{"tool", "dev__shell"}, {"description", "list"}, {"depends_on", {0, 2, -1, "x", 1.5}}},
                                  Json{{"depends_on", {}}}});
  on_fresh_thread([&] {
    render_tool_request(call("execute_code", Json{{"tool_graph", graph}, {"code", "run()"}}), Theme::Ansi, true);
    render_tool_request(call("execute_code", Json{{"tool_graph", Json::array({Json::object()})}}), Theme::Ansi, false);
    // An error in place of a call prints without header or closing line feed; the line feed that
    // opens the next block ends its line.
    render_tool_request(ToolRequest{"id", std::unexpected(ErrorData{-32602, "bad", Json{{"a", 1}}}), {}, {}},
                        Theme::Ansi, false);
    // The label keeps what follows the last underscore of the id, here 123; solo has none and is
    // shown whole.
    render_subagent_tool_call("task_abc_123", "dev__shell", Json{{"c", "ls"}}, false);
    render_subagent_tool_call("solo", "code_execution__execute_typescript", Json{{"tool_graph", graph}}, false);
  });
  EXPECT_EQ(term.out(),
            "\n  ▸ execute 3 tool calls\n    1. dev__shell list (uses 1, 3)\n    2. unknown \nrun()\n\n"
            "\n  ▸ execute 1 tool call\n    1. unknown \n\n"
            "-32602: bad({\"a\":1})"
            "\n  ▸ [subagent:123] shell | dev\n    c: ls\n\n"
            "\n  ▸ [subagent:solo] execute_typescript 3 tool calls\n    1. dev__shell list (uses 1, 3)\n"
            "    2. unknown \n\n");
}

TEST(ToolArgumentsTest, TreeLayoutAndWidthCut) {
  Terminal term(true, {{"NO_COLOR", ""}, {"HOME", "/home/u"}});
  term.width = 80;
  on_fresh_thread([&] {
    // Scalars in a list share one line, while a list holding an object gets a dash per item. Keys
    // keep the order given.
    print_arguments(Json{{"list", {"a", "b"}}, {"mixed", Json::array({1, Json{{"x", nullptr}}})}, {"empty", Json::array()},
                         {"obj", Json::object()}},
                    1, false);
    // The prefix takes 13 columns, so 67 characters fill the 80 exactly and stay whole. Of the 100
    // below, 64 remain, since 13 + 64 + 3 is 80.
    print_argument_value("    command: ", Json(std::string(67, 'a')), false);
    print_argument_value("    command: ", Json(std::string(100, 'b')), false);
    print_argument_value(std::string(78, ' '), Json("abcdef"), false);
    print_argument_value("    command: ", Json(std::string(100, 'c')), true);
  });
  EXPECT_EQ(term.out(), "    list: a, b\n    mixed:\n        - 1\n        - \n            x: null\n    empty: \n    obj:\n" +
                            std::string("    command: ") + std::string(67, 'a') + "\n    command: " +
                            std::string(64, 'b') + "...\n" + std::string(78, ' ') + "...\n    command: " +
                            std::string(100, 'c') + "\n");
}

TEST(ToolArgumentsTest, ShortenPath) {
  Terminal term(false, {{"HOME", "/home/u"}});
  EXPECT_EQ(shorten_path("/home/u", false), "~/");
  EXPECT_EQ(shorten_path("/home/u/a.txt", false), "~/a.txt");
  const std::string longp = "/srv/alpha/beta/gamma/delta/epsilon/zeta/eta/theta/iota/file.txt";
  // Each part but the last two shrinks to its first letter; the flag set to true turns this off.
  EXPECT_EQ(shorten_path(longp, false), "/s/a/b/g/d/e/z/e/t/iota/file.txt");
  EXPECT_EQ(shorten_path(longp, true), longp);
  // At 75 characters it is longer than the path shortened above, but it has no forward slash to
  // split at.
  const std::string windows = "C:\\" + std::string(70, 'w') + "\\x";
  EXPECT_EQ(shorten_path(windows, false), windows);
}

ToolResponse result(std::vector<conversation::McpContent> items) {
  return ToolResponse{"id", CallToolResult{{}, std::move(items), {}, {}, {}}, {}};
}

// With neither priority nor audience the text carries no annotations at all, which the filter
// treats differently from priority 0.
TextContent text(std::string t, std::optional<float> priority, std::optional<std::vector<Role>> audience = {}) {
  std::optional<Annotations> a;
  if (priority || audience) a = Annotations{audience, priority, {}};
  return TextContent{std::move(t), {}, a};
}

std::string numbered(int n) {
  std::string t;
  for (int i = 1; i <= n; ++i) t += "line" + std::to_string(i) + "\n";
  return t;
}

TEST(ToolResultTest, AudienceAndPriorityFilter) {
  Terminal term(true, {{"NO_COLOR", ""}});
  on_fresh_thread([] {
    // The default minimum lets 0 through but hides a negative or absent priority. An audience,
    // when given, must include the user, and an empty text adds no line.
    render_tool_response(result({text("none", std::nullopt), text("zero", 0.0f), text("neg", -0.1f),
                                 text("asst", 1.0f, std::vector{Role::Assistant}),
                                 text("user", 1.0f, std::vector{Role::User}), text("", 1.0f)}),
                         false);
  });
  EXPECT_EQ(term.out(), "    zero\n    user\n");

  Terminal raised(true, {{"NO_COLOR", ""}, {"TOVAN_CLI_MIN_PRIORITY", "0.5"}});
  // The minimum is inclusive: 0.5 passes at 0.5.
  on_fresh_thread([] { render_tool_response(result({text("half", 0.5f), text("low", 0.4f)}), false); });
  EXPECT_EQ(raised.out(), "    half\n");
}

TEST(ToolResultTest, LongTextsShowAWindow) {
  Terminal term(true, {{"NO_COLOR", ""}});
  on_fresh_thread([] {
    // Of 25 lines the first ten and the last ten show, hiding 5; the 20 lines rendered further
    // down show whole.
    render_tool_response(result({text(numbered(25), 1.0f)}), false);
    render_tool_response(result({text("a\x1b[31mred\x1b[0m\r\n50%\r100%\n", 1.0f)}), false);
  });
  std::string expected;
  for (int i = 1; i <= 10; ++i) expected += "    line" + std::to_string(i) + "\n";
  expected += "    ... (5 lines hidden, /toggle to show all)\n";
  for (int i = 16; i <= 25; ++i) expected += "    line" + std::to_string(i) + "\n";
  // A tool's colours and carriage returns show; a line ends at its line feed.
  expected += "    a\\e[31mred\\e[0m\n    50%^M100%\n";
  EXPECT_EQ(term.out(), expected);

  // Drops the earlier output, so the count below covers just 20 lines, the switch's announcement
  // and 30 uncut lines.
  term.clear();
  on_fresh_thread([] {
    render_tool_response(result({text(numbered(20), 1.0f)}), false);
    switch_full_tool_output();
    render_tool_response(result({text(numbered(30), 1.0f)}), false);
  });
  const std::string whole = term.out();
  EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 20 + 1 + 30);
  EXPECT_EQ(whole.find("hidden"), std::string::npos);
}

TEST(ToolResultTest, RedirectedErrorAndDebugForms) {
  Terminal term(false);
  on_fresh_thread([] {
    render_tool_response(result({text("raw\x1b[1m\r\n\x07", 1.0f)}), false);
    // Json{1} is a one-element array, hence [1]. The redirected text before it got no indent or
    // added line feed, so the error starts right after ^G.
    render_tool_response(ToolResponse{"id", std::unexpected(ErrorData{-1, "boom", Json{1}}), {}}, false);
    // The debug form prints a text without a priority, which the normal form hides.
    render_tool_response(result({text("t", std::nullopt)}), true);
  });
  EXPECT_EQ(term.out(),
            "raw\\e[1m\n^G    -1: boom([1])\n"
            "Text(\n    TextContent {\n        text: \"t\",\n        meta: None,\n        annotations: None,\n    },\n)\n");
}

TEST(FullToolOutputTest, SwitchStartsFromSetting) {
  {
    Terminal term(false, {{"TOVAN_SHOW_FULL_OUTPUT", "true"}});
    on_fresh_thread([] { switch_full_tool_output(); });
    EXPECT_EQ(term.out(), "✓ Full tool output disabled - tool parameters will be truncated to fit terminal width\n");
  }
  // A value that is not a boolean counts as off, so the first switch enables full output.
  Terminal term(false, {{"TOVAN_SHOW_FULL_OUTPUT", "maybe"}});
  on_fresh_thread([] {
    switch_full_tool_output();
    EXPECT_TRUE(full_tool_output());
    switch_full_tool_output();
  });
  EXPECT_EQ(term.out(),
            "✓ Full tool output enabled - tool parameters will no longer be truncated\n"
            "✓ Full tool output disabled - tool parameters will be truncated to fit terminal width\n");
  // The switch is not stored: no configuration file appears.
  EXPECT_FALSE(std::filesystem::exists(term.config().writable_path()));
}

}  // namespace
}  // namespace tovan::output

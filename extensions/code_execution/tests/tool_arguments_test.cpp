/*
 * Checks how the JSON arguments of the script and shell tools are decoded, and what the error text
 * says when they are malformed. The tests feed JSON to read_execute_arguments and
 * read_bash_command and look at either the decoded value or the message. Decoding is strict about
 * types but ignores unknown fields and does not judge whether a tool graph makes sense.
 */
#include "tovan/code_execution/tool_arguments.hpp"

#include <gtest/gtest.h>

namespace tovan::code_execution {
namespace {

Json parse(std::string_view text) { return Json::parse(text); }

TEST(ExecuteArguments, GraphsAreDecodedButNeverChecked) {
  struct Case {
    std::string_view arguments;
    std::size_t nodes;
    std::string_view code;
  };
  // A missing code or tool_graph reads as empty. A node may be an object or an array of its fields
  // in order, where the third, depends_on, may be left out. Indices such as 7 in a graph of two
  // nodes are kept as given.
  const Case cases[] = {
      {R"({})", 0, ""},
      {R"({"code":"x","other":1})", 0, "x"},
      // Out-of-range, self and cyclic indices are the model's business.
      {R"({"code":"y","tool_graph":[{"tool":"a/b","description":"d","depends_on":[7,0]},{"tool":"c/d","description":"e","depends_on":[1],"extra":true}]})",
       2, "y"},
      {R"({"tool_graph":[["a/b","two elements"],["c/d","three",[0]]]})", 2, ""},
  };
  for (const auto& c : cases) {
    auto read = read_execute_arguments(parse(c.arguments));
    ASSERT_TRUE(read.has_value()) << c.arguments << ": " << read.error();
    EXPECT_EQ(read->tool_graph.size(), c.nodes);
    EXPECT_EQ(read->code, c.code);
  }
  auto read = read_execute_arguments(parse(R"({"tool_graph":[{"tool":"a/b","description":"d","depends_on":[7,0]}]})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->tool_graph[0].tool, "a/b");
  EXPECT_EQ(read->tool_graph[0].depends_on, (std::vector<std::uint64_t>{7, 0}));
  auto pair = read_execute_arguments(parse(R"({"tool_graph":[["a/b","d"]]})"));
  ASSERT_TRUE(pair);
  EXPECT_TRUE(pair->tool_graph[0].depends_on.empty());
}

TEST(ExecuteArguments, MalformedArgumentsNameTheProblem) {
  struct Case {
    std::string_view arguments;
    std::string_view says;
  };
  // Most rows look for a fragment of the message, not the full text. Array nodes need two or three
  // elements, so none, one or four are refused. Indices are unsigned integers, so -1 and 1.5 fail,
  // and the message repeats the offending value.
  const Case cases[] = {
      {R"({"code":5})", "invalid type: integer `5`, expected a string"},
      {R"({"tool_graph":{}})", "expected a sequence"},
      {R"({"tool_graph":[{"tool":"a/b"}]})", "missing field `description`"},
      {R"({"tool_graph":[{"tool":"a/b","description":"d","depends_on":[-1]}]})", "-1"},
      {R"({"tool_graph":[{"tool":"a/b","description":"d","depends_on":[1.5]}]})", "1.5"},
      {R"({"tool_graph":[["a/b"]]})", "struct ToolGraphNode with 3 elements"},
      {R"({"tool_graph":[[]]})", "struct ToolGraphNode with 3 elements"},
      {R"({"tool_graph":[["a","b",[],"d"]]})", "4"},
      {R"("text")", "expected struct ExecuteWithToolGraph"},
  };
  for (const auto& c : cases) {
    auto read = read_execute_arguments(parse(c.arguments));
    ASSERT_FALSE(read.has_value()) << c.arguments;
    EXPECT_NE(read.error().find(c.says), std::string::npos) << c.arguments << " gave " << read.error();
  }
}

TEST(BashArguments, CommandDefaultsToEmptyAndMustBeText) {
  EXPECT_EQ(read_bash_command(parse(R"({})")).value(), "");
  EXPECT_EQ(read_bash_command(parse(R"({"command":"ls -la","x":1})")).value(), "ls -la");
  EXPECT_EQ(read_bash_command(parse(R"({"command":5})")).error(), "invalid type: integer `5`, expected a string");
  // An explicit null is not the same as a missing command: it is an error, while {} gives the
  // empty string.
  EXPECT_EQ(read_bash_command(parse(R"({"command":null})")).error().rfind("invalid type: null", 0), 0u);
}

}  // namespace
}  // namespace tovan::code_execution

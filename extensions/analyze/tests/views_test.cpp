// The three views and the call graph behind the focus view, from records built by hand,
// and the size check on the answer.
#include <gtest/gtest.h>

#include <tovan/analyze/analyze_extension.hpp>
#include <tovan/code_analysis/call_graph.hpp>
#include <tovan/code_analysis/views.hpp>

namespace tovan::analyze {
namespace {

// Fills a record as the parser would, so the views and the graph can be tested without source
// files or a parser.
code_analysis::FileAnalysis record(std::string path, std::string_view language, std::uint64_t lines,
                    std::vector<code_analysis::FunctionInfo> functions = {}, std::vector<code_analysis::ClassInfo> classes = {},
                    std::vector<code_analysis::CallInfo> calls = {}) {
  code_analysis::FileAnalysis r;
  r.path = std::move(path);
  r.language = language;
  r.line_count = lines;
  r.functions = std::move(functions);
  r.classes = std::move(classes);
  r.calls = std::move(calls);
  return r;
}

// Free functions without a class or a signature, given as name and line of definition.
std::vector<code_analysis::FunctionInfo> functions(std::initializer_list<std::pair<const char*, std::uint64_t>> list) {
  std::vector<code_analysis::FunctionInfo> out;
  for (auto [name, line] : list) out.push_back({name, std::nullopt, std::nullopt, line});
  return out;
}

// The totals are sums over the records: 20 + 100 + 30 = 150 lines, 1 + 6 + 2 = 9 functions, 2
// classes. Rust has 120 of the 150 lines, which is 80%. In the tree folders come before files at
// each level, so util/ precedes lib.rs, and the class count is left out where it is zero.
TEST(DirectoryOverview, TotalsLanguagesAndTree) {
  std::vector<code_analysis::FileAnalysis> files;
  files.push_back(record("/r/build.rs", "rust", 20, functions({{"main", 1}})));
  files.push_back(record("/r/src/lib.rs", "rust", 100, functions({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}}),
                         {{"P", std::nullopt, 1}, {"Q", std::nullopt, 2}}));
  files.push_back(record("/r/src/util/strings.py", "python", 30, functions({{"x", 1}, {"y", 2}})));
  EXPECT_EQ(code_analysis::render_directory_overview(files, "/r", 3, 3),
            "3 files, 150L, 9F, 2C (depth=3)\n"
            "rust 80% | python 20%\n"
            "\n"
            "src/\n"
            "  util/\n"
            "    strings.py [30L, 2F]\n"
            "  lib.rs [100L, 6F, 2C]\n"
            "build.rs [20L, 1F]\n");
}

TEST(DirectoryOverview, EdgeCases) {
  struct Case {
    std::vector<code_analysis::FileAnalysis> files;
    std::uint32_t depth;
    // Files collected before parsing. When it exceeds the number of records, the difference is
    // reported as skipped.
    std::size_t found;
    const char* text;
  };
  std::vector<Case> cases;
  // Depth 0 is worded as unlimited, and two files found with no record give the skip line.
  cases.push_back({{}, 0, 2, "0 files, 0L, 0F, 0C (unlimited)\n(2 files skipped: no parser)\n\n"});
  // With nothing found there is neither a skip line nor a language line. In the next case found is
  // 1 for two records, and no skip line may appear either; languages there are ordered by share,
  // files by name.
  cases.push_back({{}, 1, 0, "0 files, 0L, 0F, 0C (depth=1)\n\n"});
  // 29 of 100 lines give 28%, so the percents add up to 99.
  cases.push_back({{record("/r/a.go", "go", 29), record("/r/b.rb", "ruby", 71)}, 2, 1,
                   "2 files, 100L, 0F, 0C (depth=2)\nruby 71% | go 28%\n\na.go [29L, 0F]\nb.rb [71L, 0F]\n"});
  // No lines anywhere: no language line; folders first, each kind in byte order; files
  // outside the root count but are not drawn.
  cases.push_back({{record("/r/b.py", "python", 0), record("/r/Z/c.py", "python", 0), record("/r/a/d.py", "python", 0),
                    record("/r/B.py", "python", 0), record("/elsewhere/e.py", "python", 0)},
                   3, 5, "5 files, 0L, 0F, 0C (depth=3)\n\nZ/\n  c.py [0L, 0F]\na/\n  d.py [0L, 0F]\nB.py [0L, 0F]\nb.py [0L, 0F]\n"});
  for (const auto& c : cases) {
    EXPECT_EQ(code_analysis::render_directory_overview(c.files, "/r", c.depth, c.found), c.text);
  }
}

// main calls parse and run, run calls parse, parse calls lex and peek.
std::vector<code_analysis::FileAnalysis> example_files() {
  std::vector<code_analysis::FileAnalysis> files;
  // The qualified callee "lex::peek" has to reach the plain definition peek in lex.rs.
  files.push_back(record("/p/src/lib.rs", "rust", 20, functions({{"parse", 10}}), {},
                         {{"parse", "lex", 11}, {"parse", "lex::peek", 12}}));
  files.push_back(record("/p/src/main.rs", "rust", 30, functions({{"main", 4}, {"run", 22}}), {},
                         {{"main", "parse", 5}, {"main", "run", 6}, {"run", "parse", 23}}));
  files.push_back(record("/p/src/lex.rs", "rust", 12, functions({{"lex", 3}, {"peek", 9}})));
  // These two files hold no functions; they only bring the number of files to five.
  files.push_back(record("/p/a.rs", "rust", 1));
  files.push_back(record("/p/b.rs", "rust", 1));
  return files;
}

// The 4 refs of parse are its two callers, main and run, and its two callees, lex and peek. At
// depth 2 the chain through run goes on to main, so it is not also listed ending at run. The two
// outgoing chains share their start and have one step each, so they are grouped under it.
TEST(FocusView, ChainsInBothDirections) {
  const auto graph = code_analysis::CallGraph::build(example_files());
  EXPECT_EQ(code_analysis::render_focus("parse", graph, 2, 5, "/p"),
            "FOCUS: parse (1 defs, 4 refs)\n"
            "\n"
            "DEF src/lib.rs:parse:10\n"
            "\n"
            "IN:\n"
            "  src/lib.rs:parse:10 \u2192 src/main.rs:main:4\n"
            "  src/lib.rs:parse:10 \u2192 src/main.rs:run:22 \u2192 src/main.rs:main:4\n"
            "\n"
            "OUT:\n"
            "  src/lib.rs:parse:10\n"
            "    \u2192 src/lex.rs:lex:3\n"
            "    \u2192 src/lex.rs:peek:9\n"
            "\n"
            "5 files analyzed\n");
  // Depth 0 leaves both chain sections out, while the header still counts the references.
  EXPECT_EQ(code_analysis::render_focus("parse", graph, 0, 5, "/p"),
            "FOCUS: parse (1 defs, 4 refs)\n\nDEF src/lib.rs:parse:10\n\n5 files analyzed\n");
  // The lookup is case-sensitive, so "Parse" does not find parse.
  EXPECT_EQ(code_analysis::render_focus("Parse", graph, 2, 5, "/p"), "Symbol 'Parse' not found in 5 analyzed files.\n");
  // Nodes outside the root are shown whole.
  EXPECT_EQ(code_analysis::render_focus("peek", graph, 1, 5, "/p/src/x"),
            "FOCUS: peek (1 defs, 1 refs)\n\nDEF /p/src/lex.rs:peek:9\n\nIN:\n"
            "  /p/src/lex.rs:peek:9 \u2192 /p/src/lib.rs:parse:10\n\n5 files analyzed\n");
}

// Covers a function that calls itself, the separate section for callers in tests, and when chains
// are grouped. The 5 refs of f are four callers (f, g, h, check) and one callee, f itself, so the
// self-call counts once in each direction.
TEST(FocusView, SelfCallsTestsAndGrouping) {
  std::vector<code_analysis::FileAnalysis> files;
  files.push_back(record("/p/f.py", "python", 9, functions({{"f", 1}, {"g", 5}, {"h", 7}}), {},
                         {{"f", "f", 2}, {"g", "f", 6}, {"h", "f", 8}}));
  // The name check says nothing of tests; this caller is sorted into the test section by its path.
  files.push_back(record("/p/tests/t.py", "python", 3, functions({{"check", 1}}), {}, {{"check", "f", 2}}));
  // The reverse case: the path is ordinary and the name test_f marks the function as a test. It
  // calls g, so it is reached from f only at depth 2 or more.
  files.push_back(record("/p/u.py", "python", 3, functions({{"test_f", 1}}), {}, {{"test_f", "g", 2}}));
  const auto graph = code_analysis::CallGraph::build(files);
  // At depth 1 the three ordinary callers are one step away and are grouped under f. The single
  // test caller stays on one line, and test_f is out of reach.
  EXPECT_EQ(code_analysis::render_focus("f", graph, 1, 3, "/p"),
            "FOCUS: f (1 defs, 5 refs)\n\nDEF f.py:f:1\n\n"
            "IN:\n  f.py:f:1\n    \u2192 f.py:f:1\n    \u2192 f.py:g:5\n    \u2192 f.py:h:7\n\n"
            "IN (tests):\n  f.py:f:1 \u2192 tests/t.py:check:1\n\n"
            "OUT:\n  f.py:f:1 \u2192 f.py:f:1\n\n3 files analyzed\n");
  // Deeper: a path extends past the self-call to nodes not yet on it, chains reaching a
  // test function move to the test section, and chains of other lengths never group.
  EXPECT_EQ(code_analysis::render_focus("f", graph, 3, 3, "/p"),
            "FOCUS: f (1 defs, 5 refs)\n\nDEF f.py:f:1\n\n"
            "IN:\n  f.py:f:1 \u2192 f.py:f:1 \u2192 f.py:h:7\n  f.py:f:1 \u2192 f.py:h:7\n\n"
            "IN (tests):\n"
            "  f.py:f:1 \u2192 f.py:f:1 \u2192 f.py:g:5 \u2192 u.py:test_f:1\n"
            "  f.py:f:1 \u2192 f.py:f:1 \u2192 tests/t.py:check:1\n"
            "  f.py:f:1 \u2192 f.py:g:5 \u2192 u.py:test_f:1\n"
            "  f.py:f:1 \u2192 tests/t.py:check:1\n\n"
            "OUT:\n  f.py:f:1 \u2192 f.py:f:1\n\n3 files analyzed\n");
}

// A callee defined in the caller's own file resolves there; otherwise it resolves to each
// definition of that name in files of the same language.
TEST(CallGraph, CallsResolveToTheNearestDefinitionInTheFileElseSameLanguage) {
  std::vector<code_analysis::FileAnalysis> files;
  files.push_back(record("/p/a.rs", "rust", 40, functions({{"new", 3}, {"new", 30}, {"make", 20}}), {},
                         {{"make", "Foo::new", 25}, {"nothing", "helper", 1}, {"make", "shared", 21}}));
  // The name shared is missing from a.rs, so both Rust definitions become callees of make, while
  // the Python one in d.py must not.
  files.push_back(record("/p/b.rs", "rust", 5, functions({{"shared", 2}})));
  files.push_back(record("/p/c.rs", "rust", 5, functions({{"shared", 4}})));
  files.push_back(record("/p/d.py", "python", 5, functions({{"shared", 1}})));
  // The languages "typescript" and "tsx" count as different, so this call does not reach the
  // widget in f.tsx.
  files.push_back(record("/p/e.ts", "typescript", 5, {}, {}, {{"<module>", "widget", 1}}));
  files.push_back(record("/p/f.tsx", "tsx", 5, functions({{"widget", 1}})));
  const auto g = code_analysis::CallGraph::build(files);
  const code_analysis::SymbolNode make{"/p/a.rs", "make", 20};
  const auto& called = g.callees.at(make).items();
  // An assertion that ends the test, since the lines below index three elements.
  ASSERT_EQ(called.size(), 3u);
  EXPECT_EQ(called[0], (code_analysis::SymbolNode{"/p/a.rs", "new", 30}));
  EXPECT_EQ(called[1], (code_analysis::SymbolNode{"/p/b.rs", "shared", 2}));
  EXPECT_EQ(called[2], (code_analysis::SymbolNode{"/p/c.rs", "shared", 4}));
  // A symbol without callers has no entry in the map at all, rather than an empty one.
  EXPECT_FALSE(g.callers.contains(code_analysis::SymbolNode{"/p/f.tsx", "widget", 1}));
  EXPECT_FALSE(g.callers.contains(code_analysis::SymbolNode{"/p/d.py", "shared", 1}));
  // A call before its caller's first definition belongs to the file's module node.
  std::vector<code_analysis::FileAnalysis> early;
  early.push_back(record("/p/m.py", "python", 9, functions({{"g", 1}, {"f", 5}}), {}, {{"f", "g", 2}}));
  const auto e = code_analysis::CallGraph::build(early);
  EXPECT_TRUE(e.callers.at(code_analysis::SymbolNode{"/p/m.py", "g", 1}).contains(code_analysis::SymbolNode{"/p/m.py", "<module>", 0}));
}

TEST(CallGraph, ChainSearchIsBounded) {
  // A line of 40 functions, each calling the next: a search never runs past 32 steps.
  std::vector<code_analysis::FunctionInfo> fns;
  std::vector<code_analysis::CallInfo> calls;
  for (std::uint64_t i = 0; i < 40; ++i) {
    fns.push_back({"f" + std::to_string(i), std::nullopt, std::nullopt, i * 2 + 1});
    calls.push_back({"f" + std::to_string(i), "f" + std::to_string(i + 1), i * 2 + 2});
  }
  std::vector<code_analysis::FileAnalysis> files{record("/p/l.go", "go", 80, fns, {}, calls)};
  const auto g = code_analysis::CallGraph::build(files);
  // A depth of 100 is more than the 39 steps available, so only the built-in bound can cut the
  // chain short.
  const auto chains = g.outgoing_chains("f0", 100);
  ASSERT_EQ(chains.size(), 1u);
  // The start and 32 steps make 33 nodes.
  EXPECT_EQ(chains[0].size(), 33u);
  // A star of 3000 callers stops at 2000 chains.
  std::vector<code_analysis::FunctionInfo> star{{"hub", std::nullopt, std::nullopt, 1}};
  std::vector<code_analysis::CallInfo> in;
  // Each caller is defined and calls hub on the same line, i + 2, which still counts as a call
  // from within that caller.
  for (std::uint64_t i = 0; i < 3000; ++i) {
    star.push_back({"c" + std::to_string(i), std::nullopt, std::nullopt, i + 2});
    in.push_back({"c" + std::to_string(i), "hub", i + 2});
  }
  std::vector<code_analysis::FileAnalysis> wide{record("/p/s.go", "go", 3002, star, {}, in)};
  EXPECT_EQ(code_analysis::CallGraph::build(wide).incoming_chains("hub", 2).size(), 2000u);
}

// The header counts, the class, function and import lines, and the thresholds that change their
// form.
TEST(FileDetails, HeaderSectionsAndCallCounts) {
  code_analysis::FileAnalysis r = record("/w/src/point.py", "python", 120, {}, {{"Point", "(Base)", 12}, {"Empty", std::nullopt, 40}});
  r.functions = {{"new", "Point", "(x: int)->Point", 13}, {"main", std::nullopt, std::nullopt, 40},
                 {"three", std::nullopt, "()", 50}};
  // The number of an import is shown only above one: "utils(3)" but plain "os".
  r.imports = {{"utils", 3}, {"os", 1}};
  // Two calls to "new" and two to "Point::new" add up to 4 for the same function, which passes the
  // threshold of three and gives the mark with 4.
  for (int i = 0; i < 4; ++i) r.calls.push_back({"main", i % 2 ? "Point::new" : "new", 41});
  // Three calls are not more than three, so this function stays unmarked.
  for (int i = 0; i < 3; ++i) r.calls.push_back({"main", "three", 42});
  EXPECT_EQ(code_analysis::render_file_details(r, "/w"),
            "src/point.py [120L, 3F, 2C]\n\n"
            "C: Point:12(Base) Empty:40\n"
            "F: Point.new(x: int)->Point:13\u20224 main:40 three():50\n"
            "I: utils(3); os\n");
  // Empty sections vanish and so does the class count, but the function count is printed even at
  // zero.
  code_analysis::FileAnalysis bare = record("/w/a.rs", "rust", 0);
  EXPECT_EQ(code_analysis::render_file_details(bare, "/w"), "a.rs [0L, 0F]\n\n");
  code_analysis::FileAnalysis many = record("/w/m.go", "go", 11);
  // Eleven entries are past what fits on one line, so each gets a line of its own.
  for (std::uint64_t i = 1; i <= 11; ++i) many.classes.push_back({"T" + std::to_string(i), std::nullopt, i});
  std::string want = "m.go [11L, 0F, 11C]\n\nC:\n";
  for (int i = 1; i <= 11; ++i) want += "  T" + std::to_string(i) + ":" + std::to_string(i) + "\n";
  EXPECT_EQ(code_analysis::render_file_details(many, "/w"), want);
  // Ten entries are the most that still share one line; together with the case above this fixes
  // the boundary.
  many.classes.pop_back();
  EXPECT_EQ(code_analysis::render_file_details(many, "/w"),
            "m.go [11L, 0F, 10C]\n\nC: T1:1 T2:2 T3:3 T4:4 T5:5 T6:6 T7:7 T8:8 T9:9 T10:10\n");
}

// The cases lie on both sides of the limit, and force lifts it. The last text has 50000
// characters, but its final letter takes two bytes in UTF-8, so it is refused.
TEST(FinishOutput, TheLimitCountsBytes) {
  // One string serves both refused cases because each text is 50001 bytes long.
  const std::string warning =
      "Output too large (50001 chars, limit 50000). Use `force: true` to override, or narrow scope with "
      "max_depth/focus.";
  struct Case {
    std::string text;
    bool force;
    bool is_error;
  };
  const Case cases[] = {
      {std::string(50000, 'a'), false, false},
      {std::string(50001, 'a'), false, true},
      {std::string(50001, 'a'), true, false},
      {std::string(49999, 'a') + "\u00e9", false, true},  // 49999 characters, 50001 bytes
  };
  for (const auto& c : cases) {
    const auto result = finish_output(c.text, c.force);
    // Ends the test before content[0] is read from an empty list.
    ASSERT_EQ(result.content.size(), 1u);
    EXPECT_EQ(result.is_error, c.is_error);
    EXPECT_EQ(result.content[0]["text"], c.is_error ? warning : c.text);
  }
}

}  // namespace
}  // namespace tovan::analyze

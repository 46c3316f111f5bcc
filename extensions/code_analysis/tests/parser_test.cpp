// One small source per language through the parser, each record compared whole, and the
// rules that decide which files are analysed at all.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <tovan/code_analysis/parser.hpp>

namespace tovan::code_analysis {
namespace {

// The record in one line per entry: F functions, C classes, I imports, K calls.
std::string dump(const FileAnalysis& r) {
  // An absent optional value prints as `-`. Entries keep the order of the record, so comparing
  // dumps also checks order. The path is left out and has to be compared separately.
  std::string out = fmt::format("{} {}\n", r.language, r.line_count);
  for (const auto& f : r.functions) {
    out += fmt::format("F {} {} {} {}\n", f.name, f.parent.value_or("-"), f.signature.value_or("-"), f.line);
  }
  for (const auto& c : r.classes) out += fmt::format("C {} {} {}\n", c.name, c.detail.value_or("-"), c.line);
  for (const auto& i : r.imports) out += fmt::format("I {} {}\n", i.module, i.count);
  for (const auto& c : r.calls) out += fmt::format("K {} {} {}\n", c.caller, c.callee, c.line);
  return out;
}

// The extension in `name` selects the language, and `record` is the exact text `dump` must return,
// including the final newline.
struct Sample {
  const char* name;
  const char* source;
  const char* record;
};

// Some results are easy to misread. Two fields are listed by name but the seven of `Big` become
// `{7f}`. Repeated Python imports of `os` fold into one entry with count 2. Calls outside a
// function have `<module>` as caller. In the JavaScript sample, `h` has no function entry although
// it appears as the caller of `baz`.
const Sample kSamples[] = {
    {"a.rs",
     "use std::collections::{HashMap, HashSet};\npub use crate::x;\nstruct Point { x: i32, y: i32 }\nimpl Point {\n"
     "  fn new(x: i32) -> Self { Point::helper(); HashMap::new(); println!(\"a\"); x.len() }\n}\n"
     "impl std::fmt::Display for Point {}\ntrait T {}\nenum E { A }\nfn top() {}\nstruct Big { a: u8, b: u8, c: u8, d: "
     "u8, e: u8, f: u8, g: u8 }\n",
     "rust 11\nF new Point (x: i32)->Self 5\nF top - - 10\nC Point {x,y} 3\nC Point (impl) 4\n"
     "C Point (impl std::fmt::Display) 7\nC T - 8\nC E - 9\nC Big {7f} 11\nI std::collections 1\nI pub use crate::x 1\n"
     "K new Point::helper 5\nK new HashMap::new 5\nK new println 5\nK new len 5\n"},
    {"a.py",
     "import os\nfrom os.path import join\nimport os\nclass A(B, C):\n  @dec\n  def f(self) -> float:\n"
     "    return g(1)\nprint(1)\n",
     "python 8\nF f A (self)->float 6\nC A (B, C) 4\nI os 2\nI os.path 1\nK <module> dec 5\nK f g 7\n"
     "K <module> print 8\n"},
    {"a.js",
     "import React, { useState } from 'react';\nclass A extends B { m() { foo(); } }\nconst f = () => bar();\n"
     "const h = function() { baz(); };\nfunction* gen() { new Q(); }\n",
     "javascript 5\nF m A - 2\nF f - - 3\nF gen - - 5\nC A (B) 2\nI react 1\nK m foo 2\nK f bar 3\nK h baz 4\n"
     "K gen Q 5\n"},
    {"a.ts",
     "import { x } from \"./x\";\ninterface I extends J {}\n"
     "class A extends B implements C { m(a: number): string { return this.q(a); } }\n",
     "typescript 3\nF m A (a: number)->string 3\nC I (J) 2\nC A (B) 3\nI ./x 1\nK m q 3\n"},
    {"a.tsx", "const C = (p: P) => <div>{go()}</div>;\n", "tsx 1\nF C - - 1\nK C go 1\n"},
    {"a.go",
     "package main\nimport \"fmt\"\ntype Server struct { Name string\n Base }\n"
     "func (s *Server) Run() { fmt.Println(s) }\nfunc main() { run() }\n",
     "go 6\nF Run Server (s *Server) 5\nF main - - 6\nC Server {Name,Base} 3\nI fmt 1\nK Run Println 5\n"
     "K main run 6\n"},
    {"A.java",
     "import java.util.List;\nclass A extends Base { int a; int b, c; void m() { foo(); new B(); } A() {} }\n"
     "interface I {}\nenum E { X }\n",
     "java 4\nF m A - 2\nF A A - 2\nC A (Base) {a,b} 2\nC I - 3\nC E - 4\nI java.util.List 1\nK m foo 2\nK m B 2\n"},
    {"a.kt",
     "import kotlin.io.println\nclass A : B() { val x = 1\n fun f(a: Int): Int { println(a); return g.h(a) } }\n"
     "object O {}\n",
     "kotlin 4\nF f A (a: Int) 3\nC A (B) 2\nC O - 4\nI kotlin.io.println 1\nK f println 3\nK f g 3\nK f h 3\n"},
    // The class query does not compile against this grammar, so Swift lists no types.
    {"a.swift",
     "import Foundation\nclass Foo: Bar { init(x: Int) { go() }\n deinit { }\n func f() -> Int { return a.b() } }\n"
     "protocol P {}\nlet v = Foo()\n",
     "swift 6\nF f Foo ()->Int 4\nF init Foo - 2\nF deinit Foo - 3\nI Foundation 1\nK init go 2\nK f b 4\n"
     "K <module> Foo 6\n"},
    {"a.rb",
     "require 'json'\nrequire_relative \"lib/tool\"\nload 'x.rb'\nputs 'hi'\nmodule M\n class A < B\n  def f\n"
     "   File.open(1)\n  end\n  def self.g; end\n end\nend\n",
     "ruby 12\nF f A - 7\nF g A - 10\nC M - 5\nC A (B) 6\nI json 1\nI lib/tool 1\nI x.rb 1\nK <module> require 1\n"
     "K <module> require_relative 2\nK <module> load 3\nK <module> puts 4\nK f File 8\nK f open 8\n"},
};

TEST(Parser, EachLanguageGivesItsRecord) {
  for (const auto& s : kSamples) {
    auto record = parse_source(s.name, s.source);
    // A fatal check, since the next line dereferences the record; it ends the whole test, so later
    // samples are not tried after a failure here.
    ASSERT_TRUE(record) << s.name;
    EXPECT_EQ(dump(*record), s.record) << s.name;
    EXPECT_EQ(record->path, s.name);
  }
}

TEST(Parser, TheExtensionAloneChoosesTheLanguage) {
  // An empty language means that no record is expected. The match is case-sensitive, so `MAIN.RS`
  // is refused; a bare `.rs` counts as a name without an extension; and only the last extension
  // matters, so `archive.tar.rs` is Rust.
  const std::pair<const char*, const char*> cases[] = {
      {"MAIN.RS", ""},           {"Makefile", ""},         {".rs", ""},          {"dir/..", ""},
      {"archive.tar.rs", "rust"}, {"a.pyi", "python"},     {"a.mjs", "javascript"}, {"a.cjs", "javascript"},
      {"a.jsx", "javascript"},    {"b.kts", "kotlin"},     {"Rakefile.rake", "ruby"}, {"x.gemspec", "ruby"},
      {"a.tsx", "tsx"},           {"a.ts", "typescript"},  {"a.txt", ""},
  };
  for (const auto& [name, language] : cases) {
    // The same text goes in for every name, so a difference in the outcome can come only from the
    // name.
    auto record = parse_source(name, "x\n");
    if (*language == '\0') {
      EXPECT_FALSE(record) << name;
    } else {
      ASSERT_TRUE(record) << name;
      EXPECT_EQ(record->language, language) << name;
    }
  }
}

TEST(Parser, TextThatIsNotUtf8IsRejectedAndEmptyTextIsAnEmptyRecord) {
  // The bytes 0xFF and 0xFE never occur in valid UTF-8, so the whole source is refused even though
  // they sit inside a string literal.
  EXPECT_FALSE(parse_source("a.py", std::string_view("x = '\xff\xfe'\n")));
  auto empty = parse_source("a.py", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(dump(*empty), "python 0\n");
  // A last line without a line break still counts, while a final break does not start another
  // line; `\r\n` is a single break. So `a\r\nb` and `a\r\nb\r\n` both have 2 lines.
  EXPECT_EQ(count_text_lines("a\r\nb"), 2u);
  EXPECT_EQ(count_text_lines("a\r\nb\r\n"), 2u);
  EXPECT_EQ(count_text_lines("\n\n"), 2u);
}

TEST(Parser, SignaturesAreShortened) {
  // Parameter texts of 60 and 61 bytes, return types of 30 and 31 bytes, and one whose
  // cut would split a two-byte character.
  const std::string rest = ": int, b: int, c: int, d: int, e: int, f: int)";
  // The opening parenthesis is one byte and `rest` is 46, so 13 letters of padding bring the text
  // to exactly 60 bytes. The padding is the first parameter's name, which makes six parameters in
  // all.
  const std::string params60 = "(" + std::string(59 - rest.size(), 'a') + rest;
  const std::string params61 = "(" + std::string(60 - rest.size(), 'a') + rest;
  const std::string type30 = "T" + std::string(29, 'x');
  // One byte over the limit of 30: the expected text keeps the first 27 bytes and adds three dots,
  // which makes 30 again.
  const std::string type31 = "T" + std::string(30, 'x');
  std::string accents;
  // Each character takes two bytes in UTF-8, so sixteen of them and the two quotes make 34 bytes,
  // past the limit for a return type.
  for (int i = 0; i < 16; ++i) accents += "\u00e9";
  // Guards the padding arithmetic: if `rest` is edited without keeping the sizes, the test stops
  // here and not at a misleading signature mismatch.
  ASSERT_EQ(params60.size(), 60u);
  const std::pair<std::string, std::string> cases[] = {
      {"def f" + params61 + ": pass\n", "(6 args)"},
      {"def f" + params60 + ": pass\n", params60},
      {"def f() -> " + type30 + ": pass\n", "()->" + type30},
      {"def f() -> " + type31 + ": pass\n", "()->" + type31.substr(0, 27) + "..."},
      {"def f() -> \"" + accents + "\": pass\n", "()->\"" + accents.substr(0, 26) + "..."},
      {"def f(): pass\n", "-"},
  };
  for (const auto& [source, signature] : cases) {
    auto record = parse_source("s.py", source);
    // Both conditions are needed before `functions[0]` is read below. The source is printed on
    // failure because the cases share one file name.
    ASSERT_TRUE(record && record->functions.size() == 1) << source;
    // The last case has neither parameters nor a return type and yields `-`, whereas empty
    // parentheses are kept once a return type follows them.
    EXPECT_EQ(record->functions[0].signature.value_or("-"), signature) << source;
  }
}

TEST(Parser, QueryPredicatesAreEvaluated) {
  // Only calls whose name matches exactly count as imports, so `puts` and `required` are left out.
  // The two `require 'a'` lines merge into one entry with count 2, and `load` works with double
  // quotes too.
  auto record = parse_source("a.rb", "puts 'x'\nrequire 'a'\nrequire 'a'\nrequired 'b'\nload \"c\"\n");
  ASSERT_TRUE(record);
  ASSERT_EQ(record->imports.size(), 2u);
  EXPECT_EQ(record->imports[0], (ImportInfo{"a", 2}));
  EXPECT_EQ(record->imports[1], (ImportInfo{"c", 1}));
}

TEST(Parser, DeeplyNestedSourceIsWalkedWithoutRecursion) {
  // Every language's walks run over a tree tens of thousands of levels deep.
  const std::string nested = std::string(30000, '(') + "1" + std::string(30000, ')');
  const std::pair<const char*, std::string> cases[] = {
      {"deep.swift", "class A { init() {} }\nlet x = " + nested + "\n"},
      {"deep.rs", "struct S { a: [u8; " + nested + "] }\n"},
  };
  for (const auto& [name, source] : cases) {
    auto record = parse_source(name, source);
    ASSERT_TRUE(record) << name;
    // Only the Swift source contains `init`, and it is the one with two lines; the comparison adds
    // 1 for it and 0 for the Rust source.
    EXPECT_EQ(record->line_count, 1u + (source.find("init") != std::string::npos)) << name;
  }
  // Index 0 must stay the Swift case. The record is used without a check because the loop above
  // ends the test if this source gives none.
  auto swift = parse_source("deep.swift", cases[0].second);
  ASSERT_EQ(swift->functions.size(), 1u);
  EXPECT_EQ(swift->functions[0].name, "init");
}

TEST(Parser, AParseThatDoesNotEndGivesNoRecord) {
  // Found by fuzzing: the Swift grammar never finishes this text.
  EXPECT_FALSE(parse_source("stuck.swift", "clas{ A: B { initA: B {{ init() { f"));
}

}  // namespace
}  // namespace tovan::code_analysis

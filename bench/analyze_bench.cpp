// The analyze tool's folder overview of a generated tree of 4,000 source files in ten
// languages (40 folders of 100 files, about 60 lines each): the walk, the parsing and the
// rendering, with the parsing spread over the worker pool and on the calling thread alone;
// the call graph of the same tree around one symbol; and one deeply nested call.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tovan/code_analysis/call_graph.hpp"
#include "tovan/code_analysis/collect_files.hpp"
#include "tovan/code_analysis/parse_files.hpp"
#include "tovan/code_analysis/parser.hpp"
#include "tovan/code_analysis/views.hpp"
#include "tovan/os/temp_file.hpp"

namespace {

using namespace tovan;
using code_analysis::collect_files;
namespace fs = std::filesystem;

// Times code analysis from the file walk to the rendered text, and separately the parsing of one
// deeply nested string held in memory. The first call to tree() writes the source files, and the
// folder benchmarks all fetch its root before their loops, so generation is not timed. Each pass
// then walks and parses the same files again, and renders either a folder overview or the
// surroundings of one function.
constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 100;

// Writes six functions that form a chain: for n = 0, f0_0 calls f0_1 and so on up to f0_5, which
// calls f0_6, a name with no definition. The file number in each name keeps it unique in the tree,
// while `helper` is called everywhere and defined nowhere. The case numbers must follow the order
// of kExt in tree(), with 9 falling to the default.
std::string source_for(int language, int n) {
  std::string s;
  const std::string id = std::to_string(n);
  for (int f = 0; f < 6; ++f) {
    const std::string fn = "f" + id + "_" + std::to_string(f);
    const std::string next = "f" + id + "_" + std::to_string(f + 1);
    switch (language) {
      case 0: s += "use std::io;\npub fn " + fn + "(a: i32) -> i32 {\n    let x = " + next + "(a);\n    helper(x);\n    x + 1\n}\n\n"; break;
      case 1: s += "import os\ndef " + fn + "(a):\n    x = " + next + "(a)\n    helper(x)\n    return x\n\n"; break;
      case 2: s += "function " + fn + "(a) {\n  const x = " + next + "(a);\n  helper(x);\n  return x;\n}\n\n"; break;
      case 3: s += "export function " + fn + "(a: number): number {\n  const x = " + next + "(a);\n  helper(x);\n  return x;\n}\n\n"; break;
      case 4: s += "const " + fn + " = (a: number) => {\n  helper(" + next + "(a));\n  return <div>{a}</div>;\n};\n\n"; break;
      case 5: s += "func " + fn + "(a int) int {\n\tx := " + next + "(a)\n\thelper(x)\n\treturn x\n}\n\n"; break;
      case 6: s += "class C" + fn + " {\n  int " + fn + "(int a) {\n    int x = " + next + "(a);\n    helper(x);\n    return x;\n  }\n}\n\n"; break;
      case 7: s += "fun " + fn + "(a: Int): Int {\n    val x = " + next + "(a)\n    helper(x)\n    return x\n}\n\n"; break;
      case 8: s += "func " + fn + "(a: Int) -> Int {\n    let x = " + next + "(a)\n    helper(x)\n    return x\n}\n\n"; break;
      default: s += "require 'json'\ndef " + fn + "(a)\n  x = " + next + "(a)\n  helper(x)\n  x\nend\n\n"; break;
    }
  }
  return s;
}

struct Tree {
  os::TempFolder folder;
  fs::path root;
};

Tree& tree() {
  static Tree* t = [] {
    static const char* kExt[] = {"rs", "py", "js", "ts", "tsx", "go", "java", "kt", "swift", "rb"};
    auto folder = os::TempFolder::create();
    if (!folder) {
      std::fprintf(stderr, "no temporary folder\n");
      std::abort();
    }
    auto* out = new Tree{std::move(*folder), {}};
    out->root = out->folder.path() / "tree";
    for (int d = 0; d < kFolders; ++d) {
      // Eight folders share a package: d = 39 gives pkg4/mod39, so the tree has five packages.
      const fs::path dir = out->root / ("pkg" + std::to_string(d / 8)) / ("mod" + std::to_string(d));
      fs::create_directories(dir);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        // Numbers the files 0 to 3999 across the whole tree. Since n % 10 picks both the extension
        // and the source text, the two agree, and every folder gets ten files of each language.
        const int n = d * kFilesPerFolder + i;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement.
        std::ofstream(dir / ("file" + std::to_string(i) + "." + kExt[n % 10])) << source_for(n % 10, n);
      }
    }
    return out;
  }();
  return *t;
}

void overview(benchmark::State& state, std::size_t threads) {
  const fs::path root = tree().root;
  std::size_t files = 0;
  for (auto _ : state) {
    const auto found = collect_files(root, 0);
    const auto records = code_analysis::parse_files(found, threads);
    auto text = code_analysis::render_directory_overview(records, root, 0, found.size());
    benchmark::DoNotOptimize(text);
    files = records.size();
  }
  state.counters["files"] = static_cast<double>(files);
  // kIsRate divides the total by the elapsed time: 4,000 files over 10 passes in 2 seconds would
  // show as 20,000 files/s.
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_OverviewPooled(benchmark::State& state) { overview(state, 0); }
void BM_OverviewOneThread(benchmark::State& state) { overview(state, 1); }

void BM_FocusPooled(benchmark::State& state) {
  const fs::path root = tree().root;
  for (auto _ : state) {
    const auto records = code_analysis::parse_files(collect_files(root, 0), 0);
    const auto graph = code_analysis::CallGraph::build(records);
    // f0_1 comes from the first Rust file, where f0_0 calls it and it calls f0_2 and `helper`. The
    // graph is still built from all 24,000 generated functions.
    auto text = code_analysis::render_focus("f0_1", graph, 2, records.size(), root);
    benchmark::DoNotOptimize(text);
  }
}

// One call under 16,000 parentheses: finding its caller walks its ancestors once.
void BM_DeeplyNestedCall(benchmark::State& state) {
  const std::string source =
      "fn main() { let x = " + std::string(16000, '(') + "f()" + std::string(16000, ')') + "; }\n";
  for (auto _ : state) {
    auto record = code_analysis::parse_source("deep.rs", source);
    benchmark::DoNotOptimize(record);
  }
}

// Wall time is what makes the pooled and one-thread figures comparable, because CPU time of the
// calling thread leaves out work done on pool threads.
BENCHMARK(BM_OverviewPooled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OverviewOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FocusPooled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeeplyNestedCall)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Reading a headless turn's command line: against the named command's grammar alone, as the
// program does, and against the whole grammar, as help and errors need.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tovan/cli_definition/command_line.hpp"
#include "tovan/cli_definition/parser.hpp"

namespace {

const std::vector<std::string> kTurn = {"tovan", "run", "-t", "hi"};

void BM_ProgramReadsTurnLine(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = tovan::cli_definition::Cli::parse(kTurn);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ProgramReadsTurnLine);

void BM_WholeGrammarReadsTurnLine(benchmark::State& state) {
  for (auto _ : state) {
    const auto definition = tovan::cli_definition::Cli::command_definition();
    auto matches = tovan::cli_definition::grammar::parse(definition, kTurn);
    auto parsed = tovan::cli_definition::Cli::from_matches(*matches);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_WholeGrammarReadsTurnLine);

}  // namespace

BENCHMARK_MAIN();

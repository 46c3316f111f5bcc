// The configuration store on a user file of a typical size (30 settings, 12 extensions,
// 6 providers): a typed read (every read parses and merges the files again), a read the
// environment answers, a whole write cycle, and a secret read through the cache.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "tovan/config/config.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/temp_file.hpp"

namespace {

using namespace tovan;

// Writes one pair of YAML files into a temporary folder and times four operations of a single
// Config object over them. typical_file produces the settings text, Store writes both files and
// opens the configuration, and store() keeps that one instance for the whole process. The
// benchmarks therefore share folder, environment and configuration, and what the write cycle
// stores stays there for whichever benchmark runs after it.
std::string typical_file() {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "SETTING_" + std::to_string(i) + ": value " + std::to_string(i) + "\n";
  text += "TOVAN_TEMPERATURE: 0.7\nextensions:\n";
  for (int i = 0; i < 12; ++i) {
    // The single quotes keep the port a YAML string rather than a number: i = 3 gives '803' and i
    // = 11 gives '8011'.
    text += "  ext" + std::to_string(i) + ": {enabled: true, type: stdio, name: ext" + std::to_string(i) +
            ", cmd: /usr/bin/tool, args: [--serve, --port, '80" + std::to_string(i) +
            "'], envs: {LEVEL: debug}, timeout: 300}\n";
  }
  text += "providers:\n";
  for (int i = 0; i < 6; ++i) {
    text += "  p" + std::to_string(i) + ": {enabled: true, model: model-" + std::to_string(i) + ", configured: true}\n";
  }
  return text;
}

struct Store {
  // Members are destroyed in reverse order, so config goes before the environment and the folder
  // it was built from.
  os::TempFolder folder = std::move(*os::TempFolder::create());
  os::MapEnvironment env;
  std::unique_ptr<config::Config> config;
  Store() {
    // The unnamed stream closes at the end of its statement, so both files are complete before
    // for_folder runs.
    std::ofstream(folder.path() / "config.yaml") << typical_file();
    std::ofstream(folder.path() / "secrets.yaml") << "OPENAI_API_KEY: sk-test\n";
    env.set("FROM_ENV", "42");
    config = config::Config::for_folder(folder.path(), env);
  }
};

Store& store() {
  static Store s;
  return s;
}

void BM_TypedReadFromFiles(benchmark::State& state) {
  auto& c = *store().config;
  for (auto _ : state) benchmark::DoNotOptimize(c.get_param<float>("TOVAN_TEMPERATURE"));
}
BENCHMARK(BM_TypedReadFromFiles);

void BM_TypedReadFromEnvironment(benchmark::State& state) {
  auto& c = *store().config;
  for (auto _ : state) benchmark::DoNotOptimize(c.get_param<int>("from_env"));
}
BENCHMARK(BM_TypedReadFromEnvironment);

void BM_WriteCycle(benchmark::State& state) {
  auto& c = *store().config;
  int i = 0;
  // Counting up gives each write of a run a new value, so none repeats the one before it.
  for (auto _ : state) benchmark::DoNotOptimize(c.set_param("counter", ++i));
}
BENCHMARK(BM_WriteCycle);

void BM_CachedSecretRead(benchmark::State& state) {
  auto& c = *store().config;
  for (auto _ : state) benchmark::DoNotOptimize(c.get_secret<std::string>("OPENAI_API_KEY"));
}
BENCHMARK(BM_CachedSecretRead);

}  // namespace

BENCHMARK_MAIN();

// What a log call costs when the filter keeps it out (the common case in hot paths),
// beside one that is written, with the command line's default filter.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tovan/log/file_layer.hpp"
#include "tovan/log/filter.hpp"
#include "tovan/log/log.hpp"
#include "tovan/log/subscriber.hpp"

namespace {

using namespace tovan;

// Compares log calls that the filter drops with one that reaches a file. default_stack joins a
// file layer and its filter into a subscriber, and Stack installs that as the global one. The
// stack() function creates the Stack on first use and keeps it until the process ends, so a
// benchmark that logs without a context has to call it before its loop.
std::shared_ptr<log::Subscriber> default_stack(const std::filesystem::path& file) {
  auto layer = log::FileLayer::open(file);
  if (!layer) {
    std::fprintf(stderr, "cannot open %s\n", file.c_str());
    std::exit(1);
  }
  log::Subscriber::Builder builder;
  builder.add(std::move(*layer), log::Filter::from_variable(std::nullopt, {"tovan_cli=info"}));
  return builder.build();
}

struct Stack {
  std::filesystem::path file = std::filesystem::temp_directory_path() / "tovan_bench_log.log";
  // Its initialiser reads file, so file must stay declared above it.
  std::shared_ptr<log::Subscriber> subscriber = default_stack(file);
  Stack() { (void)log::install_global(subscriber); }
  ~Stack() { std::filesystem::remove(file); }
};

Stack& stack() {
  static Stack s;
  return s;
}

void FilteredOutMacro(benchmark::State& state) {
  stack();
  int n = 0;
  for (auto _ : state) {
    TOVAN_LOG_DEBUG("tovan::agents::reply", "tool finished", {"tool", std::string("shell")}, {"n", ++n});
  }
}
BENCHMARK(FilteredOutMacro);

void FilteredOutInSpanContext(benchmark::State& state) {
  const log::Context ctx(stack().subscriber);
  // Opened once outside the loop, so only the dropped event is timed and not the span.
  auto span = log::span(ctx, log::Level::info, "tovan::agents::agent", "reply", {{"session.id", "s1"}});
  int n = 0;
  for (auto _ : state) {
    TOVAN_LOG_TRACE_IN(span.context(), "tovan::agents::reply", "chunk", {"n", ++n});
  }
}
BENCHMARK(FilteredOutInSpanContext);

void FilteredOutUnknownTarget(benchmark::State& state) {
  stack();
  for (auto _ : state) {
    // WrittenEvent logs at info as well, so here it is the target that decides, not the level.
    log::info("hyper::client", "connection reused");
  }
}
BENCHMARK(FilteredOutUnknownTarget);

void WrittenEvent(benchmark::State& state) {
  stack();
  int n = 0;
  for (auto _ : state) {
    // The same message and fields as FilteredOutMacro, one level higher, so the difference in time
    // is the cost of writing.
    TOVAN_LOG_INFO("tovan::agents::reply", "tool finished", {"tool", std::string("shell")}, {"n", ++n});
  }
}
BENCHMARK(WrittenEvent);

}  // namespace

BENCHMARK_MAIN();

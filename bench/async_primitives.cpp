// Throughput of the async primitives on a multi-threaded runtime: items per second
// through a channel and through an event stream, each hop a real task switch.
#include <tovan/async/channel.hpp>
#include <tovan/async/event_stream.hpp>
#include <tovan/async/runtime.hpp>

#include <benchmark/benchmark.h>

namespace {

using namespace tovan::async;
using tovan::Result;

// Sends 10,000 integers from one coroutine to another and reports items per second, by channel and
// by event stream. For the channel, a spawned fill() sends while drain() receives, and the loop in
// drain() ends once the stream of items does. For the event stream, numbers() yields into a sink
// and pull_all() asks for the next item until none is left.
Task<void> fill(Sender<int> tx, int count) {
  for (int i = 0; i < count; ++i) {
    co_await tx.send(i);
  }
}

Task<long> drain(Receiver<int> rx) {
  long sum = 0;
  while (auto item = co_await rx.receive()) {
    sum += *item;
  }
  co_return sum;
}

Task<long> through_channel(std::size_t capacity, int count) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [tx, rx] = make_channel<int>(capacity);
  // The producer is spawned, not awaited: 10,000 items do not fit in a capacity of 1 or 64, so it
  // needs the receiver running beside it.
  spawn(ex, fill(std::move(tx), count));
  long sum = co_await drain(std::move(rx));
  co_return sum;
}

void BM_ChannelSendReceive(benchmark::State& state) {
  Runtime runtime(RuntimeOptions{.worker_threads = static_cast<std::size_t>(state.range(1))});
  const int count = 10000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(runtime.block_on(through_channel(static_cast<std::size_t>(state.range(0)), count)));
  }
  state.SetItemsProcessed(state.iterations() * count);
}
// Gives four runs: capacity 1 or 64, each with 1 or 4 worker threads.
BENCHMARK(BM_ChannelSendReceive)->ArgsProduct({{1, 64}, {1, 4}})->UseRealTime();

Task<Result<void>> numbers(EventSink<int> out, int count) {
  for (int i = 0; i < count; ++i) {
    co_await out.yield(i);
  }
  co_return Result<void>{};
}

Task<long> pull_all(EventStream<int> stream) {
  long sum = 0;
  while (auto item = co_await stream.next()) {
    // Each item is itself a result, and one holding an error adds 0 to the sum.
    sum += item->value_or(0);
  }
  co_return sum;
}

void BM_EventStreamPull(benchmark::State& state) {
  Runtime runtime(RuntimeOptions{.worker_threads = 4});
  const int count = 10000;
  for (auto _ : state) {
    auto stream = EventStream<int>::spawn(runtime.executor(), numbers, count);
    benchmark::DoNotOptimize(runtime.block_on(pull_all(std::move(stream))));
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_EventStreamPull)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

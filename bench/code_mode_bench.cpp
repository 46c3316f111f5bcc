// Code-mode runs: stripping TypeScript, and a whole run of a script that makes two tool
// calls (strip, fresh engine, both calls answered on the agent's runtime, output text).
// Also the cost of loading the stripper bundle, which is why one engine keeps it loaded.
#include <tovan/async/runtime.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/code_mode/run.hpp>

#include <benchmark/benchmark.h>

#include <quickjs.h>

#include <chrono>

namespace tovan::code_mode::detail {
// Times type stripping, the loading of the stripper's script into a new QuickJS engine, and a
// whole script run with two tool calls. For the whole run, a RuntimeInstance describes the
// functions the script may call, and a CallbackRegistry holds their answers under keys such as
// developer__shell, made of the namespace, two underscores and the name. Those answers are spawned
// on the same runtime that the benchmark blocks on.
std::string_view stripper_script();
}

namespace {

using namespace tovan;
using namespace tovan::code_mode;

// The interface, the annotations, `as` and `satisfies` are TypeScript syntax that the stripper has
// to remove. The second call takes its path from the first answer, so the calls run in turn, and
// the answer to `shell` needs a `files` array.
constexpr std::string_view kScript = R"(
interface ListResult { files: string[] }
async function run(): Promise<{ count: number; first: string }> {
  const listing = (await Developer.shell({ command: "ls" })) as ListResult;
  const read = await Developer.textEditor({ path: listing.files[0], command: "view" }) satisfies unknown;
  console.log("read", typeof read);
  return { count: listing.files.length, first: listing.files[0] };
}
)";

RuntimeInstance two_function_instance() {
  RuntimeInstance instance;
  const auto schema = Json::parse(
      R"({"type":"object","properties":{"command":{"type":"string"},"path":{"type":"string"}},"required":["command"]})");
  (void)instance.register_function({"shell", "developer", "Run a command", schema, std::nullopt});
  (void)instance.register_function({"text_editor", "developer", "View or edit a file", schema, std::nullopt});
  return instance;
}

// Answers on the agent's runtime, as the extension's callbacks do.
ToolCallback answering(async::Executor ex, Json answer) {
  return [ex, answer](std::optional<Json>, CallbackDone done) {
    // The callback and answer are passed as parameters, not captured. A coroutine keeps its
    // parameters in its own frame, whereas captures would live in this local lambda, which is gone
    // once the outer callback returns.
    auto task = [](CallbackDone d, Json a) -> async::Task<void> {
      d(std::move(a));
      co_return;
    };
    async::spawn(ex, task(std::move(done), answer), "bench-callback");
  };
}

void BM_StripTypeScript(benchmark::State& state) {
  RunControl control;
  for (auto _ : state) {
    auto js = strip_typescript(kScript, control);
    benchmark::DoNotOptimize(js);
  }
}
BENCHMARK(BM_StripTypeScript)->Unit(benchmark::kMicrosecond);

void BM_LoadStripperBundle(benchmark::State& state) {
  // JS_Eval needs a zero byte after the script, which a string_view does not promise, hence the
  // copy into a string.
  const std::string script(detail::stripper_script());
  for (auto _ : state) {
    JSRuntime* rt = JS_NewRuntime();
    JSContext* ctx = JS_NewContext(rt);
    JSValue r = JS_Eval(ctx, script.c_str(), script.size(), "<stripper>", JS_EVAL_TYPE_GLOBAL);
    benchmark::DoNotOptimize(JS_IsException(r));
    // Teardown runs in reverse order of creation: the value needs its context, and the context
    // needs its runtime.
    JS_FreeValue(ctx, r);
    JS_FreeContext(ctx);
    JS_FreeRuntime(rt);
  }
  state.counters["bundle_bytes"] = static_cast<double>(script.size());
}
BENCHMARK(BM_LoadStripperBundle)->Unit(benchmark::kMillisecond);

void BM_ExecuteTypescriptTwoCalls(benchmark::State& state) {
  async::Runtime runtime(async::RuntimeOptions{.worker_threads = 4});
  const RuntimeInstance instance = two_function_instance();
  auto callbacks = std::make_shared<CallbackRegistry>();
  (void)callbacks->register_callback("developer__shell",
      answering(runtime.executor(), Json{{"files", Json::array({"a.txt", "b.txt"})}}));
  (void)callbacks->register_callback("developer__text_editor", answering(runtime.executor(), Json("hello")));
  for (auto _ : state) {
    async::CancellationSource call;
    // Rebuilt for each pass, since the run below consumes it by move.
    auto op = typescript_operation(instance, std::string(kScript), callbacks, Disclosure::catalog);
    auto out = runtime.block_on(
        run_code_execution<ExecutionOutput>(std::move(op), std::chrono::seconds(300), call.token(), call.child()));
    if (!out || !out->success) {
      state.SkipWithError("the script failed");
      // SkipWithError does not end a range-based benchmark loop by itself, so the break is needed.
      break;
    }
    benchmark::DoNotOptimize(format_execution_output(*out));
  }
}
BENCHMARK(BM_ExecuteTypescriptTwoCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

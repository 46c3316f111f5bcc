/*
 * Tests the script engine end to end: return values, console capture, script failures, tool
 * callbacks, stops, resource limits and default exports of modules. Most cases go through run_ok,
 * which expects an output even when the script fails. A script's own failure shows as success
 * being false with text on stderr, while an interrupted or stuck run gives a RuntimeError instead.
 */
#include <tovan/code_mode/execution.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace tovan::code_mode {
namespace {

// Answers every call from a thread of its own, as the agent's runtime would.
class Answerer {
public:
  // Joining waits for answers still on their way, as destroying a joinable thread would end the
  // process.
  ~Answerer() {
    for (auto& t : threads_) {
      t.join();
    }
  }
  // The returned callback keeps a pointer to this object, so the Answerer must outlive the
  // registry that holds it.
  ToolCallback callback(std::function<CallbackResult(const std::optional<Json>&)> answer) {
    return [this, answer = std::move(answer)](std::optional<Json> args, CallbackDone done) {
      std::lock_guard lock(mutex_);
      {
        std::lock_guard seen(seen_mutex_);
        // Recorded before the thread is started, because args is moved into it below.
        seen_.push_back(args);
      }
      threads_.emplace_back([answer, args = std::move(args), done = std::move(done)] {
        // The delay makes it likely that the answer arrives after the callback has returned, so
        // the script really has to wait for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done(answer(args));
      });
    };
  }
  // Returns a copy made under the lock, so the caller can read it while other calls still come in.
  std::vector<std::optional<Json>> seen() {
    std::lock_guard lock(seen_mutex_);
    return seen_;
  }

private:
  // Guards threads_, while seen_mutex_ guards seen_ alone.
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::mutex seen_mutex_;
  std::vector<std::optional<Json>> seen_;
};

// The functions take no declared input and have no output schema, so scripts call them as untyped
// tools that return any.
RuntimeInstance instance_with(std::initializer_list<std::pair<const char*, const char*>> functions) {
  RuntimeInstance instance;
  for (const auto& [ns, name] : functions) {
    EXPECT_TRUE(instance.register_function({name, std::string(ns), std::nullopt, Json::object(), std::nullopt}));
  }
  return instance;
}

// Fails the test only if the engine gives no output at all; whether the script succeeded is left
// to the caller. The empty output returned in that case lets the test go on to its other checks.
ExecutionOutput run_ok(const std::string& code, const CallbackRegistry& callbacks = CallbackRegistry(),
    const RuntimeInstance& instance = RuntimeInstance(), Disclosure disclosure = Disclosure::catalog) {
  RunControl control;
  auto out = execute_typescript(instance, code, callbacks, disclosure, control);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().text());
  return out ? *out : ExecutionOutput{};
}

TEST(ExecuteTypescript, ReturnValuesOfRunAndOfTheScript) {
  struct Case {
    const char* code;
    const char* json;  // nullptr: no value
  };
  // The value comes from run() if the script has one, else from a default exported function or the
  // last expression. A run() without a return and a script that ends in a declaration give no
  // value. A Map has no enumerable properties of its own, so it turns into {}.
  const Case cases[] = {
      {"async function run(): Promise<number> { return 40 + 2; }", "42"},
      {"const run = async () => ({ a: [1, 'two'] as const });", R"({"a":[1,"two"]})"},
      {"function run() { return 'plain'; }", R"("plain")"},
      {"interface P { x: number }\nconst p = { x: 3 } satisfies P;\np.x * 2", "6"},
      {"enum Color { Red, Green }\nasync function run() { return Color.Green; }", "1"},
      {"async function run() { console.log('nothing back'); }", nullptr},
      {"type T = string; let v: T = 'x';", nullptr},
      {"export async function run(): Promise<string> { return 'exported'; }", R"("exported")"},
      {"export default async function (): Promise<number> { return 5; }", "5"},
      {"async function run() { await null; return Promise.resolve(new Map()); }", "{}"},
      {"const xs = [1, 2, 3];\n[xs.at(-1), 'abc'.at(-1), xs.findLast((x) => x < 3), xs.findLastIndex((x) => x > 5),"
       " Object.hasOwn({ a: 1 }, 'a'), structuredClone({ a: [1] })]",
          R"([3, "c", 2, -1, true, {"a": [1]}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto out = run_ok(c.code);
    EXPECT_TRUE(out.success) << out.stderr_text;
    if (c.json == nullptr) {
      EXPECT_FALSE(out.return_value.has_value());
    } else {
      ASSERT_TRUE(out.return_value.has_value());
      EXPECT_EQ(*out.return_value, Json::parse(c.json));
    }
  }
}

// log and info go to stdout, warn and error to stderr. Arguments are joined by spaces, and objects
// are printed as JSON with an indent of two.
TEST(ExecuteTypescript, CapturesConsoleStreams) {
  auto out = run_ok(
      "async function run() { console.log('a', 1, { k: true }); console.info('i'); console.warn('w');"
      " console.error(new Error('bad')); return 'done'; }");
  EXPECT_EQ(out.stdout_text, "a 1 {\n  \"k\": true\n}\ni\n");
  // The first 11 characters cover "w", the newline and "Error: ba"; what follows the message is
  // left open.
  EXPECT_EQ(out.stderr_text.substr(0, 11), "w\nError: ba");
  EXPECT_TRUE(out.success);
}

TEST(ExecuteTypescript, ConsoleOutputIsCappedPerStream) {
  // Each line is 1023 characters and a newline, so 10000 of them make 10240000 bytes, more than
  // the cap of 8388608. The script itself must still run to its end.
  auto out = run_ok("const line = 'x'.repeat(1023); for (let i = 0; i < 10000; i++) console.log(line); 'end'");
  EXPECT_TRUE(out.success);
  // The extra 32 bytes leave room for the truncation marker, which is 20 bytes long.
  EXPECT_LE(out.stdout_text.size(), (8u << 20) + 32u);
  EXPECT_TRUE(out.stdout_text.ends_with("\n[output truncated]\n"));
  EXPECT_EQ(out.return_value, Json("end"));
}

TEST(ExecuteTypescript, ThrownErrorsAndSyntaxErrorsFailTheOutputOnly) {
  struct Case {
    const char* code;
    const char* in_stderr;
  };
  // Covers a throw, a rejected promise, a syntax error, a thrown string, endless recursion and an
  // import that can't be resolved. All of them must leave an output with success false, not a
  // RuntimeError.
  const Case cases[] = {
      {"async function run() { console.log('before'); throw new TypeError('boom'); }", "TypeError: boom"},
      {"async function run() { await Promise.reject(new Error('later')); }", "Error: later"},
      {"null.x;", "TypeError"},
      {"const x: number = ;", "SyntaxError"},
      {"function run() { throw 'text'; }", "Uncaught text"},
      {"function f(n: number): number { return f(n + 1) + 1; }\nf(0);", "stack overflow"},
      {"import fs from 'fs';\nasync function run() { return fs.readFileSync('/etc/passwd'); }", "Cannot find module 'fs'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto out = run_ok(c.code);
    EXPECT_FALSE(out.success);
    EXPECT_NE(out.stderr_text.find(c.in_stderr), std::string::npos) << out.stderr_text;
    EXPECT_FALSE(out.return_value.has_value());
  }
  // What was printed before the throw is kept.
  EXPECT_EQ(run_ok("async function run() { console.log('before'); throw new Error('x'); }").stdout_text, "before\n");
}

TEST(ExecuteTypescript, CallbacksRunConcurrentlyAndAnswerAsValues) {
  Answerer answerer;
  CallbackRegistry callbacks;
  // Callbacks are registered under the original names joined by two underscores, while the script
  // calls the same tool as Developer.shell.
  ASSERT_TRUE(callbacks.register_callback("developer__shell", answerer.callback([](const auto& args) -> CallbackResult {
    return Json{{"echo", args ? *args : Json("absent")}};
  })));
  ASSERT_TRUE(callbacks.register_callback("web__search", answerer.callback([](const auto&) -> CallbackResult {
    return std::unexpected(std::string("Dispatch error: -32602: no such tool"));
  })));
  auto instance = instance_with({{"developer", "shell"}, {"web", "search"}});
  // The string argument is not an object, so it reaches the callback as no arguments and is
  // answered with "absent". The error from Web.search becomes a thrown Error whose message is the
  // callback's text, unchanged.
  auto out = run_ok(R"(
    async function run() {
      const [a, b] = await Promise.all([Developer.shell({ command: "ls" }), Developer.shell("not an object")]);
      let failure = "";
      try { await Web.search({ q: 1 }); } catch (e) { failure = (e as Error).message; }
      return { a, b, failure };
    })",
      callbacks, instance);
  EXPECT_TRUE(out.success) << out.stderr_text;
  ASSERT_TRUE(out.return_value);
  EXPECT_EQ(*out.return_value, Json::parse(R"({"a":{"echo":{"command":"ls"}},"b":{"echo":"absent"},
      "failure":"Dispatch error: -32602: no such tool"})"));
  // Two shell calls and one search.
  EXPECT_EQ(answerer.seen().size(), 3u);
}

// With Disclosure::sidecar the namespaces are not defined in the script, hence typeof Developer is
// "undefined". Tools are reached through invoke by their full identifier, and an unknown one
// rejects with an error the script can catch.
TEST(ExecuteTypescript, SidecarReachesFunctionsThroughInvoke) {
  Answerer answerer;
  CallbackRegistry callbacks;
  ASSERT_TRUE(callbacks.register_callback("developer__shell",
      answerer.callback([](const auto& args) -> CallbackResult { return args ? (*args)["n"] : Json(); })));
  auto instance = instance_with({{"developer", "shell"}});
  auto out = run_ok(
      "async function run() { const n = await invoke({ name: 'developer__shell', arguments: { n: 7 } });"
      " let missing = ''; try { await invoke({ name: 'nope', arguments: {} }); } catch (e) { missing = e.message; }"
      " return [n, typeof Developer, missing]; }",
      callbacks, instance, Disclosure::sidecar);
  ASSERT_TRUE(out.return_value) << out.stderr_text;
  EXPECT_EQ(*out.return_value, Json::parse(R"([7, "undefined", "Unknown function: nope"])"));
}

// The loop never returns to the engine's job queue, so the stop has to break into running code. It
// comes from another thread after 200 ms.
TEST(ExecuteTypescript, StopEndsAScriptThatNeverYields) {
  RunControl control;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    control.request_stop();
  });
  auto out = execute_typescript(RuntimeInstance(), "let i = 0; while (true) { i++; }", CallbackRegistry(),
      Disclosure::catalog, control);
  // Joined before the assertions, because a failing ASSERT leaves the function and a thread still
  // joinable would then end the process.
  stopper.join();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(), "Execution error: interrupted");
}

// Each string holds about 1 MiB and the limit is 32 MiB, so the loop soon runs out. Adding the
// length makes every string a new one. The script fails, but the engine still gives an output.
TEST(ExecuteTypescript, AllocationBeyondTheLimitFailsTheScript) {
  RunControl control;
  auto out = execute_typescript(RuntimeInstance(),
      "const hoard: string[] = []; while (true) { hoard.push('x'.repeat(1 << 20) + hoard.length); }",
      CallbackRegistry(), Disclosure::catalog, control, EngineLimits{.memory_bytes = 32u << 20});
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->success);
  EXPECT_NE(out->stderr_text.find("out of memory"), std::string::npos) << out->stderr_text;
}

TEST(ExecuteTypescript, DeeplyNestedSourceFailsWithoutCrashing) {
  // 20000 open parentheses drive a recursive parser very deep. The test asks only for a failure
  // with some message, not for its wording.
  const std::string code = std::string(20000, '(') + "1" + std::string(20000, ')');
  auto out = run_ok(code);
  EXPECT_FALSE(out.success);
  EXPECT_FALSE(out.stderr_text.empty());
}

// No tool call is pending, so nothing could ever settle the promise. The engine must notice this
// and return an error instead of waiting forever.
TEST(ExecuteTypescript, APromiseNothingCanSettleIsAnExecutionError) {
  RunControl control;
  auto out = execute_typescript(RuntimeInstance(), "async function run() { await new Promise(() => {}); }",
      CallbackRegistry(), Disclosure::catalog, control);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, RuntimeError::Kind::execution);
}

TEST(ExecuteModule, ReadsTheDefaultExport) {
  struct Case {
    const char* source;
    bool success;
    const char* json;  // nullptr: absent
  };
  // A promise is awaited before it is read. A module without a default export succeeds with no
  // value, while a throw or an unknown import fails it. The last case runs a command in the Shell
  // class that modules find as a global.
  const Case cases[] = {
      {"export default { stdout: 'x', exitCode: 2 };", true, R"({"stdout":"x","exitCode":2})"},
      {"export default Promise.resolve([1, 2]);", true, "[1,2]"},
      {"export const other = 1;", true, nullptr},
      {"export default (() => { throw new Error('no'); })();", false, nullptr},
      {"import x from 'fs'; export default x;", false, nullptr},
      {"export default new Shell({ '/a.txt': 'hi' }, '/').exec('cat a.txt');", true,
          R"({"stdout":"hi","stderr":"","exitCode":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // A fresh control per case, since a stop request is never taken back.
    RunControl control;
    auto out = execute_module(c.source, control);
    ASSERT_TRUE(out.has_value()) << out.error().text();
    EXPECT_EQ(out->success, c.success) << out->stderr_text;
    if (c.json == nullptr) {
      EXPECT_FALSE(out->default_export.has_value());
    } else {
      ASSERT_TRUE(out->default_export.has_value());
      EXPECT_EQ(*out->default_export, Json::parse(c.json));
    }
    if (!c.success) {
      EXPECT_FALSE(out->stderr_text.empty());
    }
  }
}

// The text's own final newline stays and the template adds its own, hence the blank lines after
// "line" and "warn". A default output counts as failed and shows null as its value.
TEST(ExecutionOutputText, FormatsTheAnswer) {
  ExecutionOutput out{"line\n", "warn\n", Json{{"a", 1}}, true};
  EXPECT_EQ(format_execution_output(out),
      "Code Executed Successfully: true\n\n# Return Value\n```json\n{\n  \"a\": 1\n}\n```\n\n# STDOUT\nline\n\n\n# STDERR\n"
      "warn\n\n");
  EXPECT_EQ(format_execution_output(ExecutionOutput{}),
      "Code Executed Successfully: false\n\n# Return Value\n```json\nnull\n```\n\n# STDOUT\n\n\n# STDERR\n\n");
}

}  // namespace
}  // namespace tovan::code_mode

/*
 * Runs TypeScript scripts and JavaScript modules to completion, each in a fresh `Engine`. Both
 * paths load the prelude, evaluate the source, hand the resulting value to `settle` and convert
 * what it yields to JSON. An exception thrown by the evaluated source comes back as an ordinary
 * outcome with text for standard error, while a stop, a failed start or a promise that cannot
 * settle comes back as a `RuntimeError`. A stop also surfaces as an exception in QuickJS, so the
 * code asks the control before blaming the script.
 */
#include <tovan/code_mode/execution.hpp>

#include "engine.hpp"

#include "tovan/base/try.hpp"

namespace tovan::code_mode {
namespace {

using detail::Engine;

const RuntimeError kInterrupted{RuntimeError::Kind::execution, "interrupted"};
const RuntimeError kNoEngine{RuntimeError::Kind::execution, "the JavaScript engine could not be created"};

// Takes the pending exception: standard error text, or the stop when the run was stopped.
std::expected<void, RuntimeError> record_exception(Engine& engine) {
  JSContext* ctx = engine.context();
  JSValue ex = JS_GetException(ctx);
  if (engine.stopped()) {
    JS_FreeValue(ctx, ex);
    return std::unexpected(kInterrupted);
  }
  engine.stderr_text() += detail::describe_exception(ctx, ex);
  JS_FreeValue(ctx, ex);
  return {};
}

// `JS_Eval` needs a terminating zero after the source, which a `string_view` does not promise,
// hence the copy.
JSValue eval_global(JSContext* ctx, std::string_view source, const char* name) {
  const std::string text(source);
  return JS_Eval(ctx, text.c_str(), text.size(), name, JS_EVAL_TYPE_GLOBAL);
}

// Makes the instance's functions reachable: `Ns.fn(input)`, or `invoke({ name, arguments })`.
bool install_functions(Engine& engine, const RuntimeInstance& instance, Disclosure disclosure) {
  Json list = Json::array();
  // Each entry is a triple of namespace name, function name and identifier, so the installer gets
  // both the script-side names and the id to call with.
  for (const auto& [ns, fn] : instance.functions()) {
    list.push_back(Json::array({ns->ts_name, fn->ts_name, fn->identifier()}));
  }
  JSContext* ctx = engine.context();
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue install = JS_GetPropertyStr(ctx, global, "__tovanInstall");
  JSValue args[2] = {JS_NewBool(ctx, disclosure == Disclosure::sidecar), detail::from_json(ctx, list)};
  JSValue r = JS_Call(ctx, install, global, 2, args);
  // `JS_Call` borrows its arguments, so the list is freed here. The boolean in `args[0]` is not
  // reference-counted and needs no free.
  JS_FreeValue(ctx, args[1]);
  JS_FreeValue(ctx, install);
  JS_FreeValue(ctx, global);
  const bool ok = !JS_IsException(r);
  JS_FreeValue(ctx, r);
  return ok;
}

}  // namespace

std::expected<ExecutionOutput, RuntimeError> execute_typescript(const RuntimeInstance& instance,
    std::string_view code, const CallbackRegistry& callbacks, Disclosure disclosure, RunControl& control,
    EngineLimits limits) {
  ExecutionOutput output;
  // Types are stripped before an engine exists, so a syntax error costs no runtime. Such an error
  // is returned as output, not as a `RuntimeError`.
  auto js = strip_typescript(code, control);
  if (!js) {
    if (control.stop_requested()) {
      return std::unexpected(kInterrupted);
    }
    output.stderr_text = js.error() + "\n";
    return output;
  }
  Engine engine(control, &callbacks, limits);
  JSContext* ctx = engine.context();
  if (ctx == nullptr) {
    return std::unexpected(kNoEngine);
  }
  // Scripts reach tools, not the SDK shell: only modules load it.
  if (!engine.load_prelude(false) || !install_functions(engine, instance, disclosure)) {
    // A stop that lands while the prelude loads is the caller's stop, not a broken start.
    if (control.stop_requested()) return std::unexpected(kInterrupted);
    return std::unexpected(RuntimeError{RuntimeError::Kind::execution, "start-up failed: " + engine.stderr_text()});
  }
  // Moves the captured text out of the engine, so it must come last, after everything that still
  // appends to standard error.
  auto finish = [&](bool success) {
    output.success = success;
    output.stdout_text = std::move(engine.stdout_text());
    output.stderr_text = std::move(engine.stderr_text());
    return output;
  };
  JSValue completion = eval_global(ctx, *js, "script.ts");
  if (JS_IsException(completion)) {
    TOVAN_TRY_VOID(record_exception(engine));
    return finish(false);
  }
  // `run` may be a function declaration, a top-level const or an export.
  JSValue run = eval_global(ctx,
      "typeof run === 'function' ? run : typeof exports.run === 'function' ? exports.run"
      " : typeof exports.default === 'function' ? exports.default : undefined",
      "<entry>");
  if (JS_IsException(run)) {
    JS_FreeValue(ctx, completion);
    TOVAN_TRY_VOID(record_exception(engine));
    return finish(false);
  }
  // Without a `run` function the script's own completion value is the result, so a script that is
  // just `1 + 2` returns 3. With one, the completion value is dropped and the call's return value,
  // possibly a promise, takes its place. The lookup is evaluated as code because a top-level const
  // is not a property of the global object.
  JSValue result = completion;
  if (JS_IsFunction(ctx, run)) {
    JS_FreeValue(ctx, completion);
    result = JS_Call(ctx, run, JS_UNDEFINED, 0, nullptr);
  }
  JS_FreeValue(ctx, run);
  if (JS_IsException(result)) {
    TOVAN_TRY_VOID(record_exception(engine));
    return finish(false);
  }
  // `settle` consumes `result`, so it is not freed on either path. The settled value belongs to
  // this function and is freed after its conversion.
  TOVAN_TRY(auto settled, engine.settle(result));
  if (settled.ok) {
    output.return_value = detail::to_json(ctx, settled.value);
  } else {
    engine.stderr_text() += detail::describe_exception(ctx, settled.value);
  }
  JS_FreeValue(ctx, settled.value);
  return finish(settled.ok);
}

std::expected<ModuleOutcome, RuntimeError> execute_module(std::string_view module_source, RunControl& control,
    EngineLimits limits) {
  ModuleOutcome outcome;
  // With no callback registry, every host call a module makes is rejected as an unknown function.
  Engine engine(control, nullptr, limits);
  JSContext* ctx = engine.context();
  if (ctx == nullptr) {
    return std::unexpected(kNoEngine);
  }
  if (!engine.load_prelude(true)) {
    if (control.stop_requested()) return std::unexpected(kInterrupted);
    return std::unexpected(RuntimeError{RuntimeError::Kind::execution, "start-up failed: " + engine.stderr_text()});
  }
  // For use while an exception is pending: a stop leaves as an error, anything else becomes an
  // unsuccessful outcome holding the exception text.
  auto failed = [&]() -> std::expected<ModuleOutcome, RuntimeError> {
    TOVAN_TRY_VOID(record_exception(engine));
    outcome.success = false;
    outcome.stderr_text = std::move(engine.stderr_text());
    return outcome;
  };
  const std::string text(module_source);
  // Compiled under the name "main" and evaluated separately, so that the reader module below can
  // import the loaded module by that name. `JS_EvalFunction` takes over the reference to `module`.
  JSValue module = JS_Eval(ctx, text.c_str(), text.size(), "main", JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_COMPILE_ONLY);
  if (JS_IsException(module)) {
    return failed();
  }
  JSValue evaluated = JS_EvalFunction(ctx, module);
  if (JS_IsException(evaluated)) {
    return failed();
  }
  JS_FreeValue(ctx, evaluated);
  // Evaluating a module does not hand back its exports, so a second module imports them and parks
  // the namespace on the global object, where C++ can read it.
  const std::string reader = "import * as ns from 'main'; globalThis.__tovanExports = ns;";
  JSValue read = JS_Eval(ctx, reader.c_str(), reader.size(), "<exports>", JS_EVAL_TYPE_MODULE);
  if (JS_IsException(read)) {
    return failed();
  }
  JS_FreeValue(ctx, read);
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ns = JS_GetPropertyStr(ctx, global, "__tovanExports");
  // A module without a default export gives undefined here. That still settles as a success, and
  // `default_export` stays absent because `to_json` returns nullopt for undefined.
  JSValue exported = JS_GetPropertyStr(ctx, ns, "default");
  JS_FreeValue(ctx, ns);
  JS_FreeValue(ctx, global);
  TOVAN_TRY(auto settled, engine.settle(exported));
  if (settled.ok) {
    outcome.success = true;
    outcome.default_export = detail::to_json(ctx, settled.value);
  } else {
    engine.stderr_text() += detail::describe_exception(ctx, settled.value);
  }
  JS_FreeValue(ctx, settled.value);
  outcome.stderr_text = std::move(engine.stderr_text());
  return outcome;
}

}  // namespace tovan::code_mode

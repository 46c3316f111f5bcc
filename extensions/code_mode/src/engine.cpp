/*
 * Runs script code in a QuickJS context and connects it to asynchronous host callbacks. Scripts
 * reach the host through two C functions that the constructor puts on the global object: one
 * collects output, the other starts a callback and returns a promise. Callback results wait in a
 * mutex-guarded inbox until the event loop in `settle` resolves the promises from it, so posting a
 * result does not touch the context. The prelude has to be loaded before `settle`, which calls a
 * global function that the constructor does not define. A stop reaches running code through the
 * interrupt handler and the regular-expression hook.
 */
#include "engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

namespace tovan::code_mode::detail {
namespace {

// Console output beyond this much per stream is dropped; the host's memory is not the
// script's to fill.
constexpr std::size_t kMaxStreamBytes = 8u << 20;

// Consumes `value`, so a caller that merely borrows it must duplicate it first, as
// `describe_exception` does. If the conversion throws, the pending exception is cleared and the
// result is empty; left pending, it could surface in an unrelated call.
std::string take_string(JSContext* ctx, JSValue value) {
  std::string out;
  std::size_t len = 0;
  const char* text = JS_ToCStringLen(ctx, &len, value);
  if (text != nullptr) {
    out.assign(text, len);
    JS_FreeCString(ctx, text);
  } else {
    JS_FreeValue(ctx, JS_GetException(ctx));
  }
  JS_FreeValue(ctx, value);
  return out;
}

// The opaque was stored as a `Poller*`, so the cast back from `void*` has to name that same type
// before going down to `Engine`.
Engine* engine_of(JSContext* ctx) { return static_cast<Engine*>(static_cast<Poller*>(JS_GetContextOpaque(ctx))); }

}  // namespace

// An Error gives its text, a newline and its `stack`; any other thrown value gets a prefix, so
// `throw 42` gives "Uncaught 42". The text ends in a newline so that further reports can be
// appended directly.
std::string describe_exception(JSContext* ctx, JSValueConst exception) {
  std::string text = take_string(ctx, JS_DupValue(ctx, exception));
  if (JS_IsError(ctx, exception)) {
    JSValue stack = JS_GetPropertyStr(ctx, exception, "stack");
    if (JS_IsString(stack)) {
      std::string trace = take_string(ctx, stack);
      if (!trace.empty()) {
        text += "\n" + trace;
      }
    } else {
      JS_FreeValue(ctx, stack);
    }
  } else {
    text = "Uncaught " + text;
  }
  if (text.empty() || text.back() != '\n') {
    text += '\n';
  }
  return text;
}

// Goes through text: QuickJS stringifies, then the host parses. A cyclic object makes the first
// step throw, and that exception is dropped here; a function stringifies to undefined. Both come
// back as nullopt.
std::optional<Json> to_json(JSContext* ctx, JSValueConst value) {
  JSValue text = JS_JSONStringify(ctx, value, JS_UNDEFINED, JS_UNDEFINED);
  if (JS_IsException(text)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return std::nullopt;
  }
  if (JS_IsUndefined(text)) {
    return std::nullopt;
  }
  std::string s = take_string(ctx, text);
  Json parsed = Json::parse(s, nullptr, false);
  if (parsed.is_discarded()) {
    return std::nullopt;
  }
  return parsed;
}

// Invalid UTF-8 is replaced because `dump` would otherwise throw. The caller owns the result and
// must check it for an exception.
JSValue from_json(JSContext* ctx, const Json& value) {
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return JS_ParseJSON(ctx, text.c_str(), text.size(), "<json>");
}

Engine::Engine(RunControl& control, const CallbackRegistry* callbacks, EngineLimits limits)
    : control_(control), callbacks_(callbacks) {
  rt_ = JS_NewRuntime();
  if (rt_ == nullptr) {
    return;
  }
  JS_SetMemoryLimit(rt_, limits.memory_bytes);
  JS_SetMaxStackSize(rt_, limits.stack_bytes);
  JS_SetInterruptHandler(rt_, &Engine::interrupt, this);
  ctx_ = JS_NewContext(rt_);
  if (ctx_ == nullptr) {
    // With both pointers null, the destructor skips its frees and `context()` tells the caller
    // that construction failed.
    JS_FreeRuntime(rt_);
    rt_ = nullptr;
    return;
  }
  JS_SetContextOpaque(ctx_, static_cast<Poller*>(this));
  inbox_ = std::make_shared<Inbox>();
  inbox_->control = &control_;
  JSValue global = JS_GetGlobalObject(ctx_);
  JS_SetPropertyStr(ctx_, global, "__tovanCall", JS_NewCFunction(ctx_, &Engine::host_call, "__tovanCall", 2));
  JS_SetPropertyStr(ctx_, global, "__tovanWrite", JS_NewCFunction(ctx_, &Engine::host_write, "__tovanWrite", 2));
  JS_FreeValue(ctx_, global);
}

Engine::~Engine() {
  if (inbox_) {
    // A callback may outlive the engine and still hold the inbox. Closing it under the lock makes
    // a late `done` return before it uses `control`, which may no longer exist.
    std::lock_guard lock(inbox_->mutex);
    inbox_->closed = true;
    inbox_->results.clear();
  }
  if (ctx_ != nullptr) {
    // The stored functions hold references into the context, so they are released first, then the
    // context, and the runtime last.
    for (auto& [id, call] : pending_) {
      JS_FreeValue(ctx_, call.resolve);
      JS_FreeValue(ctx_, call.reject);
    }
    JS_FreeValue(ctx_, settled_value_);
    JS_FreeContext(ctx_);
  }
  if (rt_ != nullptr) {
    JS_FreeRuntime(rt_);
  }
}

// The runtime's opaque is an `Engine*`, unlike the context's `Poller*`. A nonzero return makes
// QuickJS abort the running script.
int Engine::interrupt(JSRuntime* /*rt*/, void* opaque) {
  return static_cast<Engine*>(opaque)->control_.poll() ? 1 : 0;
}

bool Engine::load_prelude(bool with_shell) {
  for (std::string_view script : {prelude_script(), with_shell ? shell_script() : std::string_view()}) {
    if (script.empty()) {
      continue;
    }
    const std::string text(script);
    JSValue r = JS_Eval(ctx_, text.c_str(), text.size(), "<prelude>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(r)) {
      JSValue ex = JS_GetException(ctx_);
      err_ += describe_exception(ctx_, ex);
      JS_FreeValue(ctx_, ex);
      return false;
    }
    JS_FreeValue(ctx_, r);
  }
  return true;
}

JSValue Engine::host_write(JSContext* ctx, JSValueConst /*self*/, int argc, JSValueConst* argv) {
  auto* self = engine_of(ctx);
  int stream = 1;
  if (argc < 2 || JS_ToInt32(ctx, &stream, argv[0]) < 0) {
    return JS_EXCEPTION;
  }
  std::size_t len = 0;
  const char* text = JS_ToCStringLen(ctx, &len, argv[1]);
  if (text == nullptr) {
    return JS_EXCEPTION;
  }
  std::string& target = stream == 2 ? self->err_ : self->out_;
  // With 8388600 bytes held, a 20-byte write adds 8 bytes and then the marker. The marker takes
  // the size past the cap, so later writes fail this test and the marker appears once per stream.
  if (target.size() < kMaxStreamBytes) {
    target.append(text, std::min(len, kMaxStreamBytes - target.size()));
    if (target.size() >= kMaxStreamBytes) {
      target += "\n[output truncated]\n";
    }
  }
  JS_FreeCString(ctx, text);
  return JS_UNDEFINED;
}

JSValue Engine::host_call(JSContext* ctx, JSValueConst /*self*/, int argc, JSValueConst* argv) {
  auto* self = engine_of(ctx);
  if (argc < 1) {
    return JS_ThrowTypeError(ctx, "missing function id");
  }
  std::size_t len = 0;
  const char* id_text = JS_ToCStringLen(ctx, &len, argv[0]);
  if (id_text == nullptr) {
    return JS_EXCEPTION;
  }
  std::string id(id_text, len);
  JS_FreeCString(ctx, id_text);

  // Only a plain object becomes the call's arguments; anything else calls without.
  std::optional<Json> arguments;
  if (argc > 1 && JS_IsObject(argv[1]) && !JS_IsArray(ctx, argv[1]) && !JS_IsFunction(ctx, argv[1])) {
    arguments = to_json(ctx, argv[1]);
    if (arguments && !arguments->is_object()) {
      arguments.reset();
    }
  }

  // `funcs` receives the resolve and reject functions. Their references move into `pending_`, and
  // from there either `deliver_results` or the destructor frees them.
  JSValue funcs[2];
  JSValue promise = JS_NewPromiseCapability(ctx, funcs);
  if (JS_IsException(promise)) {
    return promise;
  }
  const std::uint64_t call = ++self->next_call_;
  self->pending_.emplace(call, PendingCall{funcs[0], funcs[1]});

  std::shared_ptr<Inbox> inbox = self->inbox_;
  // Captures the inbox and the call number but no JavaScript value, so a callback may finish on
  // another thread. `notify` runs under the lock so that the engine cannot close the inbox between
  // the check and the use of `control`.
  CallbackDone done = [inbox, call](CallbackResult result) {
    std::lock_guard lock(inbox->mutex);
    if (inbox->closed) {
      return;
    }
    inbox->results.emplace_back(call, std::move(result));
    inbox->control->notify();
  };
  std::optional<ToolCallback> callback = self->callbacks_ != nullptr ? self->callbacks_->find(id) : std::nullopt;
  if (!callback || !*callback) {
    // An unknown function or a throwing callback is posted like any other result, so the script
    // sees a rejected promise instead of a synchronous throw. If a callback reports a result and
    // then throws, the second post finds no pending entry and is skipped.
    done(std::unexpected(fmt::format("Unknown function: {}", id)));
    return promise;
  }
  try {
    (*callback)(std::move(arguments), done);
  } catch (const std::exception& e) {
    done(std::unexpected(fmt::format("Callback failed: {}", e.what())));
  } catch (...) {
    done(std::unexpected(std::string("Callback failed")));
  }
  return promise;
}

JSValue Engine::host_settled(JSContext* ctx, JSValueConst /*self*/, int argc, JSValueConst* argv, int magic,
    JSValue* /*data*/) {
  auto* self = engine_of(ctx);
  // `magic` tells the two registrations apart: 1 for fulfilled, 2 for rejected. The first call
  // wins, so a later one cannot overwrite, and leak, the stored value.
  if (self->settled_state_ == 0) {
    self->settled_state_ = magic;
    self->settled_value_ = argc > 0 ? JS_DupValue(ctx, argv[0]) : JS_UNDEFINED;
  }
  return JS_UNDEFINED;
}

bool Engine::run_jobs() {
  for (;;) {
    JSContext* job_ctx = nullptr;
    const int r = JS_ExecutePendingJob(rt_, &job_ctx);
    if (r == 0) {
      return true;
    }
    if (r < 0) {
      JSValue ex = JS_GetException(job_ctx);
      // A stop ends the loop with false. Any other failed job is written to standard error and the
      // remaining jobs still run.
      if (control_.stop_requested()) {
        JS_FreeValue(job_ctx, ex);
        return false;
      }
      err_ += describe_exception(job_ctx, ex);
      JS_FreeValue(job_ctx, ex);
    }
  }
}

std::size_t Engine::deliver_results() {
  std::deque<std::pair<std::uint64_t, CallbackResult>> results;
  {
    // The queue is swapped out so that the lock is not held while QuickJS runs and callbacks can
    // keep posting.
    std::lock_guard lock(inbox_->mutex);
    results.swap(inbox_->results);
  }
  for (auto& [call, result] : results) {
    auto it = pending_.find(call);
    if (it == pending_.end()) {
      continue;
    }
    PendingCall pending = it->second;
    pending_.erase(it);
    JSValue arg;
    JSValue target;
    if (result) {
      arg = from_json(ctx_, *result);
      target = pending.resolve;
    } else {
      arg = JS_NewError(ctx_);
      JS_SetPropertyStr(ctx_, arg, "message", JS_NewStringLen(ctx_, result.error().data(), result.error().size()));
      target = pending.reject;
    }
    // If the result could not be built as a JavaScript value, the call is rejected with that
    // exception, so the script does not wait forever.
    if (JS_IsException(arg)) {
      arg = JS_GetException(ctx_);
      target = pending.reject;
    }
    JSValue r = JS_Call(ctx_, target, JS_UNDEFINED, 1, &arg);
    if (JS_IsException(r)) {
      JS_FreeValue(ctx_, JS_GetException(ctx_));
    }
    JS_FreeValue(ctx_, r);
    JS_FreeValue(ctx_, arg);
    JS_FreeValue(ctx_, pending.resolve);
    JS_FreeValue(ctx_, pending.reject);
  }
  return results.size();
}

// Consumes `value` and alternates between running jobs and delivering results until one of the two
// `host_settled` functions has fired. `settled_state_` is not reset afterwards, so an engine can
// settle one value in its lifetime.
std::expected<Engine::Settled, RuntimeError> Engine::settle(JSValue value) {
  const RuntimeError interrupted{RuntimeError::Kind::execution, "interrupted"};
  JSValue global = JS_GetGlobalObject(ctx_);
  JSValue settle_fn = JS_GetPropertyStr(ctx_, global, "__tovanSettle");
  JSValue args[3] = {value, JS_NewCFunctionData(ctx_, &Engine::host_settled, 1, 1, 0, nullptr),
      JS_NewCFunctionData(ctx_, &Engine::host_settled, 1, 2, 0, nullptr)};
  JSValue r = JS_Call(ctx_, settle_fn, global, 3, args);
  for (JSValue& a : args) {
    JS_FreeValue(ctx_, a);
  }
  JS_FreeValue(ctx_, settle_fn);
  JS_FreeValue(ctx_, global);
  if (JS_IsException(r)) {
    JSValue ex = JS_GetException(ctx_);
    if (control_.stop_requested()) {
      JS_FreeValue(ctx_, ex);
      return std::unexpected(interrupted);
    }
    return Settled{false, ex};
  }
  JS_FreeValue(ctx_, r);
  for (;;) {
    if (!run_jobs()) {
      return std::unexpected(interrupted);
    }
    if (settled_state_ != 0) {
      Settled out{settled_state_ == 1, settled_value_};
      // Ownership moves to the caller; clearing the member keeps the destructor from freeing the
      // value a second time.
      settled_value_ = JS_UNDEFINED;
      return out;
    }
    if (control_.poll()) {
      return std::unexpected(interrupted);
    }
    // Read before the inbox is drained, so that a result posted after the drain counts as a change
    // and is not slept through.
    const std::uint64_t seen = control_.generation();
    if (deliver_results() > 0) {
      continue;
    }
    // No job is left, nothing was delivered and no host call is open, so waiting longer could not
    // settle the promise.
    if (pending_.empty()) {
      return std::unexpected(RuntimeError{RuntimeError::Kind::execution,
          "the script waits for a promise that nothing can settle"});
    }
    // The wait is cut into slices of at most 250 ms, so `poll` is consulted regularly even when no
    // callback reports.
    const auto wake = std::min(control_.deadline(), std::chrono::steady_clock::now() + std::chrono::milliseconds(250));
    control_.wait_for_change(seen, wake);
  }
}

}  // namespace tovan::code_mode::detail

// Called by the patched regular-expression matcher with the context running it.
extern "C" int lre_tovan_interrupted(void* opaque) {
  // The matcher passes its context here. A null context or opaque counts as not stopped, so
  // matching goes on.
  auto* ctx = static_cast<JSContext*>(opaque);
  auto* poller = ctx != nullptr ? static_cast<tovan::code_mode::detail::Poller*>(JS_GetContextOpaque(ctx)) : nullptr;
  return poller != nullptr && poller->should_stop() ? 1 : 0;
}

/*
 * Strips the types from TypeScript by calling a JavaScript function in a QuickJS engine that the
 * whole process shares. strip_typescript creates the engine on first use, and a mutex lets one
 * strip run at a time. While the function runs, current_ points to the caller's RunControl, which
 * the interrupt handler polls to end the strip.
 */
#include <tovan/code_mode/execution.hpp>

#include "engine.hpp"

#include <mutex>

namespace tovan::code_mode {
namespace detail {
std::string_view stripper_script();
}
namespace {

// The bundled stripper is large to parse, so one engine holding it serves the process;
// strips take turns on it. A strip is stopped with the run that asked for it.
class Stripper final : public detail::Poller {
public:
  // Failures don't throw: strip_ stays undefined, and strip() reports that with any load error
  // kept here.
  Stripper() {
    rt_ = JS_NewRuntime();
    if (rt_ == nullptr) {
      return;
    }
    // 512u << 20 bytes is 512 MiB.
    JS_SetMemoryLimit(rt_, 512u << 20);
    JS_SetInterruptHandler(rt_, &Stripper::interrupt, this);
    ctx_ = JS_NewContext(rt_);
    if (ctx_ == nullptr) {
      return;
    }
    // Cast to Poller first, because a void pointer must be read back as the very type it was
    // stored from.
    JS_SetContextOpaque(ctx_, static_cast<detail::Poller*>(this));
    const std::string script(detail::stripper_script());
    JSValue r = JS_Eval(ctx_, script.c_str(), script.size(), "<stripper>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(r)) {
      JSValue ex = JS_GetException(ctx_);
      load_error_ = detail::describe_exception(ctx_, ex);
      JS_FreeValue(ctx_, ex);
      return;
    }
    JS_FreeValue(ctx_, r);
    JSValue global = JS_GetGlobalObject(ctx_);
    strip_ = JS_GetPropertyStr(ctx_, global, "__tovanStripTypes");
    JS_FreeValue(ctx_, global);
  }
  ~Stripper() override {
    // QuickJS needs this order: values first, then their context, then the runtime.
    if (ctx_ != nullptr) {
      JS_FreeValue(ctx_, strip_);
      JS_FreeContext(ctx_);
    }
    if (rt_ != nullptr) {
      JS_FreeRuntime(rt_);
    }
  }
  Stripper(const Stripper&) = delete;
  Stripper& operator=(const Stripper&) = delete;

  std::expected<std::string, std::string> strip(std::string_view code, RunControl& control) {
    std::lock_guard lock(mutex_);
    if (!JS_IsFunction(ctx_, strip_)) {
      return std::unexpected("TypeScript stripper unavailable: " + load_error_);
    }
    current_ = &control;
    // Each caller's thread has its own stack.
    JS_UpdateStackTop(rt_);
    JSValue arg = JS_NewStringLen(ctx_, code.data(), code.size());
    JSValue r = JS_Call(ctx_, strip_, JS_UNDEFINED, 1, &arg);
    JS_FreeValue(ctx_, arg);
    // The control belongs to the caller and may be gone after this call, so the pointer must not
    // stay. With it null, should_stop() is false.
    current_ = nullptr;
    std::expected<std::string, std::string> out;
    if (JS_IsException(r)) {
      JSValue ex = JS_GetException(ctx_);
      // Code can throw any value, not just an Error. The duplicate gives both branches a reference
      // of their own, so message and ex can each be freed.
      JSValue message = JS_IsError(ctx_, ex) ? JS_GetPropertyStr(ctx_, ex, "message") : JS_DupValue(ctx_, ex);
      std::size_t len = 0;
      const char* text = JS_ToCStringLen(ctx_, &len, message);
      out = std::unexpected("SyntaxError: " + (text != nullptr ? std::string(text, len) : std::string("unknown")));
      if (text != nullptr) {
        JS_FreeCString(ctx_, text);
      } else {
        // The failed conversion left an exception pending; it is taken and freed so that it can't
        // leak into the next strip.
        JS_FreeValue(ctx_, JS_GetException(ctx_));
      }
      JS_FreeValue(ctx_, message);
      JS_FreeValue(ctx_, ex);
    } else {
      std::size_t len = 0;
      const char* text = JS_ToCStringLen(ctx_, &len, r);
      if (text != nullptr) {
        out = std::string(text, len);
        JS_FreeCString(ctx_, text);
      } else {
        JS_FreeValue(ctx_, JS_GetException(ctx_));
        out = std::unexpected(std::string("SyntaxError: stripped text unreadable"));
      }
    }
    JS_FreeValue(ctx_, r);
    // Frees reference cycles now, so that they don't count against the memory limit of later
    // strips.
    JS_RunGC(rt_);
    return out;
  }

  bool should_stop() override { return current_ != nullptr && current_->poll(); }

private:
  // A nonzero return makes QuickJS abort the running script.
  static int interrupt(JSRuntime* /*rt*/, void* opaque) { return static_cast<Stripper*>(opaque)->should_stop() ? 1 : 0; }

  std::mutex mutex_;
  JSRuntime* rt_ = nullptr;
  JSContext* ctx_ = nullptr;
  JSValue strip_ = JS_UNDEFINED;
  std::string load_error_;
  RunControl* current_ = nullptr;
};

}  // namespace

std::expected<std::string, std::string> strip_typescript(std::string_view code, RunControl& control) {
  // C++ runs this initialisation once even if several threads arrive together; the others wait for
  // it.
  static Stripper stripper;
  return stripper.strip(code, control);
}

}  // namespace tovan::code_mode

#pragma once
// One QuickJS runtime and context for one execution: memory limit, interrupt handler,
// the start-up script, captured console output, script-to-host calls and the event
// loop that waits for them.

#include <tovan/code_mode/callback_registry.hpp>
#include <tovan/code_mode/execution.hpp>
#include <tovan/code_mode/run_control.hpp>

#include <quickjs.h>

// QuickJS's value macros expand to C compound literals, which clang flags in C++ at
// every use in the files including this one.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wc99-extensions"
#pragma clang diagnostic ignored "-Wc99-designator"
#endif

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovan::code_mode::detail {

std::string_view prelude_script();
std::string_view shell_script();

// The script's failure, as text for standard error ("TypeError: x is not a function\n    at ...").
std::string describe_exception(JSContext* ctx, JSValueConst exception);
// JSON.stringify of the value; absent for undefined and for what JSON cannot hold.
std::optional<Json> to_json(JSContext* ctx, JSValueConst value);
JSValue from_json(JSContext* ctx, const Json& value);

// What every context's opaque points at, so the regular-expression matcher can ask
// whether its run was stopped.
class Poller {
public:
  virtual ~Poller() = default;
  virtual bool should_stop() = 0;
};

class Engine final : public Poller {
public:
  // `callbacks` may be null: no host function is reachable then.
  Engine(RunControl& control, const CallbackRegistry* callbacks, EngineLimits limits);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Null when the engine could not be built (no memory).
  [[nodiscard]] JSContext* context() const { return ctx_; }
  std::string& stdout_text() { return out_; }
  std::string& stderr_text() { return err_; }

  // Evaluates the start-up script, with the shell interpreter when asked; false (with
  // standard error) when it failed.
  bool load_prelude(bool with_shell);

  struct Settled {
    bool ok = false;
    JSValue value = JS_UNDEFINED;  // owned by the caller
  };
  // Runs jobs and waits for host calls until `value` (a promise or a plain value,
  // consumed) settles. Unexpected when the run was stopped or nothing is left that could
  // settle it.
  std::expected<Settled, RuntimeError> settle(JSValue value);

  // Whether the last failure came from the run being stopped rather than the script.
  [[nodiscard]] bool stopped() const { return control_.stop_requested(); }
  bool should_stop() override { return control_.poll(); }

private:
  struct Inbox {
    std::mutex mutex;
    bool closed = false;
    RunControl* control = nullptr;
    std::deque<std::pair<std::uint64_t, CallbackResult>> results;
  };
  struct PendingCall {
    JSValue resolve;
    JSValue reject;
  };

  static JSValue host_call(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
  static JSValue host_write(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
  static JSValue host_settled(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic,
      JSValue* data);
  static int interrupt(JSRuntime* rt, void* opaque);

  bool run_jobs();
  std::size_t deliver_results();

  RunControl& control_;
  const CallbackRegistry* callbacks_;
  JSRuntime* rt_ = nullptr;
  JSContext* ctx_ = nullptr;
  std::string out_;
  std::string err_;
  std::shared_ptr<Inbox> inbox_;
  std::map<std::uint64_t, PendingCall> pending_;
  std::uint64_t next_call_ = 0;
  // The outcome the settle callbacks recorded.
  int settled_state_ = 0;  // 0 pending, 1 fulfilled, 2 rejected
  JSValue settled_value_ = JS_UNDEFINED;
};

}  // namespace tovan::code_mode::detail

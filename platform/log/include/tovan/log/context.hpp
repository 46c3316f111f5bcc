#pragma once
// Span context is a value, not thread state. A `Context` names the subscriber and the
// innermost open span; code passes it down (or a coroutine keeps it in its frame), so the
// context survives suspension and resumption on any thread. Opening a span from a context
// yields a `Span` whose `context()` is handed to the work inside it:
//
//   Task<void> reply(log::Context ctx) {
//     auto span = log::span(ctx, log::Level::info, "tovan::agents::agent", "reply");
//     co_await stream(span.context());      // events there carry "reply" as their span
//     span.record("trace_output", text);
//   }
//
// A default `Context{}` means the process-wide subscriber outside any span; that is what
// the calls without a context use.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "tovan/log/field.hpp"

namespace tovan::log {

class Subscriber;
class SpanRecord;

class Context {
public:
  // The installed process-wide subscriber, no span.
  Context() = default;
  // A given subscriber (tests, embedded stacks), no span.
  explicit Context(std::shared_ptr<Subscriber> subscriber) : subscriber_(std::move(subscriber)) {}

  // The subscriber that receives this context's records; null when none is installed.
  [[nodiscard]] Subscriber* subscriber() const;
  // The innermost open span; null outside spans.
  [[nodiscard]] const SpanRecord* span() const { return span_.get(); }

private:
  friend class Subscriber;
  friend class Span;

  std::shared_ptr<Subscriber> subscriber_;  // null: the process-wide one
  std::shared_ptr<SpanRecord> span_;
};

// A handle to a span. Copies share the span; it closes when every handle and every
// context inside it is gone. A span no layer wanted is disabled: its context is its
// parent's, so children attach to the nearest span that is open.
class Span {
public:
  Span() = default;
  explicit Span(Context parent) : context_(std::move(parent)) {}

  [[nodiscard]] const Context& context() const { return context_; }
  [[nodiscard]] bool is_enabled() const { return enabled_; }
  // 0 when disabled.
  [[nodiscard]] std::uint64_t id() const;

  // Sets declared fields; a name the span did not declare when it opened is dropped.
  void record(std::initializer_list<Field> values);
  template <class T>
  void record(std::string_view name, T&& value) {
    if (enabled_) {
      record({Field(name, std::forward<T>(value))});
    }
  }

private:
  friend class Subscriber;

  Context context_;
  bool enabled_ = false;
};

}  // namespace tovan::log

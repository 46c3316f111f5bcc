#pragma once
// A layer receives the events and spans its filter admits. The subscriber calls it on the
// emitting thread, so every callback must be thread-safe and quick; a layer with slow work
// (network export) copies what it needs and hands it off.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tovan/base/time.hpp"
#include "tovan/log/field.hpp"
#include "tovan/log/level.hpp"
#include "tovan/log/span_record.hpp"

namespace tovan::log {

enum class Kind { event, span };

struct Metadata {
  Kind kind;
  Level level;
  std::string_view target;
  std::string_view name;  // the span's name; empty for events
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
  SystemTime time;
};

// The spans one layer admitted around a point, found by walking up from the innermost
// open span and skipping the spans that layer did not admit.
class Scope {
public:
  Scope(const SpanRecord* start, std::size_t layer) : start_(start), layer_(layer) {}

  [[nodiscard]] const SpanRecord* innermost() const { return climb(start_); }
  // The next admitted span above `span`, or null.
  [[nodiscard]] const SpanRecord* enclosing(const SpanRecord& span) const { return climb(span.parent()); }
  [[nodiscard]] std::vector<const SpanRecord*> outermost_first() const;
  [[nodiscard]] bool empty() const { return innermost() == nullptr; }

private:
  const SpanRecord* climb(const SpanRecord* s) const {
    while (s != nullptr && !s->admitted_by(layer_)) {
      s = s->parent();
    }
    return s;
  }

  const SpanRecord* start_;
  std::size_t layer_;
};

class Layer {
public:
  virtual ~Layer() = default;

  // A test of the layer's own, after the filter in front of it has passed the record.
  [[nodiscard]] virtual bool interested(const Metadata&) const { return true; }
  // `parents` starts at the span's enclosing span.
  virtual void on_new_span(const SpanRecord& /*span*/, const Scope& /*parents*/) {}
  // Values recorded on an admitted span after it opened (declared names only).
  virtual void on_record(const SpanRecord& /*span*/, std::span<const Field> /*values*/) {}
  virtual void on_event(const Event& /*event*/, const Scope& /*scope*/) {}
  virtual void on_close(const SpanRecord& /*span*/) {}
};

}  // namespace tovan::log

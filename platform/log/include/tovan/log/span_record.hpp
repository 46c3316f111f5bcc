#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tovan/log/field.hpp"
#include "tovan/log/level.hpp"

namespace tovan::log {

class Subscriber;

// One open span as the subscriber's registry keeps it: identity, the fields declared when
// it opened (recorded later in place), its enclosing span and which layers admitted it.
// It closes, telling those layers, when the last handle or child lets go of it.
class SpanRecord {
  struct Key {
    explicit Key() = default;
  };

public:
  SpanRecord(Key, std::uint64_t id, std::string name, std::string target, Level level,
             std::vector<SpanField> fields, std::shared_ptr<SpanRecord> parent,
             std::shared_ptr<const Subscriber> subscriber, std::uint64_t layers);
  SpanRecord(const SpanRecord&) = delete;
  SpanRecord& operator=(const SpanRecord&) = delete;
  ~SpanRecord();

  // Unique within the process, never 0.
  [[nodiscard]] std::uint64_t id() const { return id_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::string& target() const { return target_; }
  [[nodiscard]] Level level() const { return level_; }
  // The enclosing span whatever the layers decided; null at the top.
  [[nodiscard]] const SpanRecord* parent() const { return parent_.get(); }
  [[nodiscard]] bool admitted_by(std::size_t layer) const { return (layers_ >> layer) & 1u; }

  // A copy of the fields in declared order; fields not yet recorded hold Empty.
  [[nodiscard]] std::vector<SpanField> fields() const;

  // Calls f(name, value) for each recorded field in declared order, under the span's lock:
  // keep f short and never log from it.
  template <class F>
  void visit_recorded(F&& f) const {
    std::lock_guard lock(mutex_);
    for (const auto& field : fields_) {
      if (!std::holds_alternative<Empty>(field.value)) {
        f(field.name, field.value);
      }
    }
  }

private:
  friend class Subscriber;

  std::uint64_t id_;
  std::string name_;
  std::string target_;
  Level level_;
  mutable std::mutex mutex_;
  std::vector<SpanField> fields_;
  std::shared_ptr<SpanRecord> parent_;
  std::shared_ptr<const Subscriber> subscriber_;
  std::uint64_t layers_;
};

}  // namespace tovan::log

#include "tovan/log/span_record.hpp"

#include <algorithm>

#include "tovan/log/layer.hpp"
#include "tovan/log/subscriber.hpp"

namespace tovan::log {

SpanRecord::SpanRecord(Key, std::uint64_t id, std::string name, std::string target, Level level,
                       std::vector<SpanField> fields, std::shared_ptr<SpanRecord> parent,
                       std::shared_ptr<const Subscriber> subscriber, std::uint64_t layers)
    : id_(id),
      name_(std::move(name)),
      target_(std::move(target)),
      level_(level),
      fields_(std::move(fields)),
      parent_(std::move(parent)),
      subscriber_(std::move(subscriber)),
      layers_(layers) {}

SpanRecord::~SpanRecord() {
  // Runs before the members go, so the layers still see the whole span; the parent is
  // released afterwards, so children close before their parents.
  if (subscriber_) {
    subscriber_->close(*this);
  }
}

std::vector<SpanField> SpanRecord::fields() const {
  std::lock_guard lock(mutex_);
  return fields_;
}

std::vector<const SpanRecord*> Scope::outermost_first() const {
  std::vector<const SpanRecord*> out;
  for (const SpanRecord* s = innermost(); s != nullptr; s = enclosing(*s)) {
    out.push_back(s);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace tovan::log

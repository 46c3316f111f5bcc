/*
 * A table of open spans by id under one mutex; its entries are weak, so being listed does not keep
 * a span open.
 */
#include "tovan/log/span_registry.hpp"

#include "tovan/log/span_record.hpp"

namespace tovan::log {

void SpanRegistry::insert(const std::shared_ptr<SpanRecord>& span) {
  std::lock_guard lock(mutex_);
  open_.emplace(span->id(), span);
}

void SpanRegistry::erase(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  open_.erase(id);
}

std::shared_ptr<const SpanRecord> SpanRegistry::find(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(id);
  // Also null for a span that is being destroyed but not yet erased.
  return it == open_.end() ? nullptr : it->second.lock();
}

std::size_t SpanRegistry::open_count() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

}  // namespace tovan::log

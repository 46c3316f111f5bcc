#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tovan::log {

class SpanRecord;

// Hands out span ids and finds open spans by id (for layers that keep ids, not records).
class SpanRegistry {
public:
  [[nodiscard]] std::uint64_t next_id() { return next_.fetch_add(1, std::memory_order_relaxed); }

  void insert(const std::shared_ptr<SpanRecord>& span);
  void erase(std::uint64_t id);
  // Null when the span has closed.
  [[nodiscard]] std::shared_ptr<const SpanRecord> find(std::uint64_t id) const;
  [[nodiscard]] std::size_t open_count() const;

private:
  std::atomic<std::uint64_t> next_{1};
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::weak_ptr<SpanRecord>> open_;
};

}  // namespace tovan::log

#pragma once
// A cell set at most once, shared across threads without a lock: the first writer wins,
// a writer that finds the cell set (or being set at that moment) gives up at once and
// its value is dropped, and readers never wait: they see nothing or the final value.
//
//   SetOnce<bool> terminal;
//   terminal.set(true);           // true: this call set it
//   bool on = terminal.get_or(false);

#include <atomic>
#include <optional>
#include <utility>

namespace tovan::async {

template <class T>
class SetOnce {
public:
  SetOnce() = default;
  SetOnce(const SetOnce&) = delete;
  SetOnce& operator=(const SetOnce&) = delete;

  // True when this call stored the value.
  bool set(T value) {
    int expected = empty;
    if (!state_.compare_exchange_strong(expected, setting, std::memory_order_acq_rel)) return false;
    value_.emplace(std::move(value));
    state_.store(ready, std::memory_order_release);
    return true;
  }

  [[nodiscard]] bool is_set() const { return state_.load(std::memory_order_acquire) == ready; }
  // The value, or null while unset.
  [[nodiscard]] const T* get() const { return is_set() ? &*value_ : nullptr; }
  [[nodiscard]] std::optional<T> value() const { return is_set() ? value_ : std::nullopt; }
  [[nodiscard]] T get_or(T fallback) const { return is_set() ? *value_ : std::move(fallback); }

private:
  static constexpr int empty = 0;
  static constexpr int setting = 1;
  static constexpr int ready = 2;
  std::atomic<int> state_{empty};
  std::optional<T> value_;
};

}  // namespace tovan::async

#pragma once

namespace tovan::os {

// While it lives, what this thread allocates comes from a heap of its own, apart from the
// blocks of requests and turns. For tables built once and kept for the process's life: a
// block of them left among a busy spell's freed blocks would keep that page resident
// after the spell. Only what the thread itself allocates, synchronously, in the scope;
// freeing works from anywhere as usual. Without jemalloc it changes nothing.
class LongLivedHeap {
public:
  LongLivedHeap();
  ~LongLivedHeap();
  LongLivedHeap(const LongLivedHeap&) = delete;
  LongLivedHeap& operator=(const LongLivedHeap&) = delete;

  // Whether this scope's allocations go to the separate heap.
  [[nodiscard]] bool apart() const { return switched_; }

private:
  unsigned previous_ = 0;
  bool switched_ = false;
};

}  // namespace tovan::os

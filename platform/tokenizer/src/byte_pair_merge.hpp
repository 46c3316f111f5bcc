#pragma once
// The merge step of byte-pair encoding for one piece: starting from single bytes, the
// adjacent pair with the lowest rank is merged, the leftmost one on a tie, until no pair
// has a rank. Short pieces use a flat array; long ones a heap over a linked list, so a
// piece of n bytes costs O(n log n) rather than O(n^2).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <queue>
#include <vector>

#include "rank_table.hpp"

namespace tovan::tokenizer {

inline constexpr std::size_t kFlatMergeLimit = 128;

// Calls `emit(rank)` for each token of `piece`, in order.
template <class Emit>
void merge_flat(const RankTable& table, const unsigned char* piece, std::size_t n, Emit&& emit) {
  constexpr std::uint32_t kNone = RankTable::kNone;
  struct Part {
    std::uint32_t start;
    std::uint32_t rank;  // of the bytes from this part's start to the start of the part after next
  };
  std::array<Part, kFlatMergeLimit + 1> parts;
  std::size_t len = n + 1;
  for (std::size_t i = 0; i < len; ++i) parts[i] = Part{static_cast<std::uint32_t>(i), kNone};
  for (std::size_t i = 0; i + 2 < len; ++i) parts[i].rank = table.find(piece + i, 2);

  auto rank_after = [&](std::size_t i) -> std::uint32_t {
    if (i + 3 < len) {
      return table.find(piece + parts[i].start, parts[i + 3].start - parts[i].start);
    }
    return kNone;
  };

  for (;;) {
    std::uint32_t best = kNone;
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < len; ++i) {
      if (parts[i].rank < best) {
        best = parts[i].rank;
        at = i;
      }
    }
    if (best == kNone) break;
    parts[at].rank = rank_after(at);
    if (at > 0) parts[at - 1].rank = rank_after(at - 1);
    std::copy(parts.begin() + at + 2, parts.begin() + len, parts.begin() + at + 1);
    --len;
  }
  for (std::size_t i = 0; i + 1 < len; ++i) {
    emit(table.find(piece + parts[i].start, parts[i + 1].start - parts[i].start));
  }
}

template <class Emit>
void merge_heap(const RankTable& table, const unsigned char* piece, std::size_t n, Emit&& emit) {
  constexpr std::uint32_t kNone = RankTable::kNone;
  constexpr std::uint32_t kEnd = 0xFFFFFFFFu;
  struct Node {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t prev;
    std::uint32_t next;
    std::uint32_t version;
  };
  struct Candidate {
    std::uint32_t rank;
    std::uint32_t start;  // of the left node, which is also its index
    std::uint32_t version;
    bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : start > o.start; }
  };

  std::vector<Node> nodes(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    nodes[i] = Node{i, i + 1, i == 0 ? kEnd : i - 1, i + 1 < n ? i + 1 : kEnd, 0};
  }
  std::vector<Candidate> storage;
  storage.reserve(n);
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> heap(std::greater<>{}, std::move(storage));
  auto push_pair = [&](std::uint32_t left) {
    const Node& l = nodes[left];
    if (l.next == kEnd) return;
    const std::uint32_t rank = table.find(piece + l.start, nodes[l.next].end - l.start);
    if (rank != kNone) heap.push(Candidate{rank, left, l.version});
  };
  for (std::uint32_t i = 0; i + 1 < n; ++i) push_pair(i);

  while (!heap.empty()) {
    const Candidate c = heap.top();
    heap.pop();
    Node& left = nodes[c.start];
    // Stale: the left node merged into its neighbour, or its extent or right neighbour changed.
    if (left.version != c.version || left.next == kEnd) continue;
    Node& right = nodes[left.next];
    left.end = right.end;
    left.next = right.next;
    if (right.next != kEnd) nodes[right.next].prev = c.start;
    right.version = kEnd;  // never matches a candidate again
    ++left.version;
    push_pair(c.start);
    if (left.prev != kEnd) {
      ++nodes[left.prev].version;
      push_pair(left.prev);
    }
  }
  for (std::uint32_t i = 0; i != kEnd; i = nodes[i].next) {
    emit(table.find(piece + nodes[i].start, nodes[i].end - nodes[i].start));
  }
}

// The longest run merged as one: the heap merge keeps some 40 bytes per byte of its
// piece, so a run of one character class as long as a whole prompt is merged in stretches
// of this size. Ordinary text has no piece near it; a longer one may differ from the
// reference by a token at each seam.
inline constexpr std::size_t kMaxMergedRun = 64 * 1024;

// One piece: a single token when the whole piece has a rank, else the merge.
template <class Emit>
void encode_piece(const RankTable& table, const unsigned char* piece, std::size_t n, Emit&& emit) {
  if (n == 0) return;
  while (n > kMaxMergedRun) {
    merge_heap(table, piece, kMaxMergedRun, emit);
    piece += kMaxMergedRun;
    n -= kMaxMergedRun;
  }
  if (const std::uint32_t whole = table.find(piece, n); whole != RankTable::kNone) {
    emit(whole);
    return;
  }
  if (n <= kFlatMergeLimit) {
    merge_flat(table, piece, n, emit);
  } else {
    merge_heap(table, piece, n, emit);
  }
}

}  // namespace tovan::tokenizer

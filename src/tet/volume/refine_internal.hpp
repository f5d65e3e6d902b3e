#pragma once
// The queue of the refinement's bad tetrahedra, and the refinement with a switch for tests.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/cast.hpp"
#include "tet/volume/refine.hpp"

namespace tolvex::tet::volume {

// The bad tetrahedra, greatest ratio first (IEEE total order), the greater slot first
// among equal ratios. It holds every bad tetrahedron ever made, most of them gone or
// refused by the time they come up, so one heap over all of them would spend its time in
// cache misses: entries go instead into buckets by the top bits of their ratio (sign,
// exponent and eight mantissa bits, so the buckets follow the order of the ratios), each a
// small binary heap, and only the top bucket is ever popped.
class BadQueue {
 public:
  struct Entry {
    std::int64_t key;  // total order key of the ratio
    std::uint32_t slot;
  };
  bool empty() const { return count_ == 0; }
  void push(double ratio, std::uint32_t slot) {
    const Entry e{tolvex::total_key(ratio), slot};
    const std::size_t b = bucket_of(e.key);
    auto& heap = buckets_[b];
    heap.push_back(e);
    std::push_heap(heap.begin(), heap.end(), Below{});
    top_ = std::max(top_, b);
    ++count_;
  }
  Entry pop() {
    while (buckets_[top_].empty()) --top_;
    auto& heap = buckets_[top_];
    std::pop_heap(heap.begin(), heap.end(), Below{});
    const Entry e = heap.back();
    heap.pop_back();
    --count_;
    return e;
  }
  // The slot that comes up next, when it is in the top bucket (for prefetching).
  std::optional<std::uint32_t> peek() const {
    const auto& heap = buckets_[top_];
    if (heap.empty()) return std::nullopt;
    return heap.front().slot;
  }

 private:
  // Ratios from 0.5 (below every bad one) to 2^64 get buckets of their own; the rest share
  // the first or the last.
  static constexpr std::int64_t kShift = 44;
  static constexpr std::int64_t kLow = std::bit_cast<std::int64_t>(0.5) >> kShift;
  static constexpr std::int64_t kHigh = std::bit_cast<std::int64_t>(0x1p64) >> kShift;
  static std::size_t bucket_of(std::int64_t key) {
    return static_cast<std::size_t>(std::clamp(key >> kShift, kLow, kHigh) - kLow);
  }
  // A function object rather than a function, so that the heap operations inline it.
  struct Below {
    bool operator()(const Entry& a, const Entry& b) const { return a.key != b.key ? a.key < b.key : a.slot < b.slot; }
  };
  std::vector<std::vector<Entry>> buckets_ = std::vector<std::vector<Entry>>(kHigh - kLow + 1);
  std::size_t top_ = 0;
  std::size_t count_ = 0;
};

// `refine`, which remembers refusals (see Mesh::remember_refusal), or the same without
// that memory, which must give the same result.
Refined refine_remembering(std::span<const Tet4> tets, std::span<const Point> points,
                           std::span<const std::array<std::uint32_t, 3>> faces, std::span<const std::uint32_t> beyond,
                           const DomainTree& tree, double cap, std::uint64_t limit, bool remember);

}  // namespace tolvex::tet::volume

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
// exponent and eight mantissa bits, so the buckets follow the order of the ratios), and
// only the top bucket is ever popped. A bucket is a plain list until it comes to the top;
// then it is sorted once and popped from its end, and the few entries that arrive in it
// after that wait in a small heap beside it. The sorted run also shows the entries that
// come up next, which the refinement asks for ahead of time.
class BadQueue {
 public:
  struct Entry {
    std::int64_t key;  // total order key of the ratio
    std::uint32_t slot;
  };
  // packed: sort a bucket as single words where it can (see sort_packed); off, every
  // bucket takes the sort of entries, which orders them the same.
  explicit BadQueue(bool packed = true) : packed_(packed) {}
  bool empty() const { return count_ == 0; }
  void push(double ratio, std::uint32_t slot) {
    const Entry e{tolvex::total_key(ratio), slot};
    const std::size_t b = bucket_of(e.key);
    if (active_ && b == *active_) {
      late_.push_back(e);
      std::push_heap(late_.begin(), late_.end(), Below{});
    } else {
      buckets_[b].push_back(e);
      top_ = std::max(top_, b);
    }
    ++count_;
  }
  Entry pop() {
    // A bucket above the active one has filled, or the active one is spent.
    if (!active_ || top_ > *active_ || (run_.empty() && late_.empty())) activate();
    --count_;
    if (!late_.empty() && (run_.empty() || Below{}(run_.back(), late_.front()))) {
      std::pop_heap(late_.begin(), late_.end(), Below{});
      const Entry e = late_.back();
      late_.pop_back();
      return e;
    }
    const Entry e = run_.back();
    run_.pop_back();
    return e;
  }
  // The slot of the entry `ahead` places behind the next one in the active bucket's
  // sorted run, if there is one: what will most likely come up then (for prefetching).
  std::optional<std::uint32_t> peek(std::size_t ahead = 0) const {
    if (ahead >= run_.size()) return std::nullopt;
    return run_[run_.size() - 1 - ahead].slot;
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
  // A function object rather than a function, so that the sort and the heap inline it.
  struct Below {
    bool operator()(const Entry& a, const Entry& b) const { return a.key != b.key ? a.key < b.key : a.slot < b.slot; }
  };
  // Makes the highest non-empty bucket the active one, handing back what is left of the
  // one active before.
  void activate() {
    if (active_) {
      auto& back = buckets_[*active_];
      back.insert(back.end(), run_.begin(), run_.end());
      back.insert(back.end(), late_.begin(), late_.end());
      run_.clear();
      late_.clear();
    }
    while (buckets_[top_].empty()) --top_;
    active_ = top_;
    run_.swap(buckets_[top_]);
    if (!packed_ || !sort_packed()) std::sort(run_.begin(), run_.end(), Below{});
  }
  // The entries of one bucket share the top bits of their keys (but for the first and the
  // last bucket, which gather the rest), so while the slots fit the bits below, each entry
  // packs into one word whose order is that of (key, slot): sorting words spares the sort
  // its two-part comparison. False, with the run as it was, when some entry does not fit.
  bool sort_packed() {
    constexpr int kSlotBits = 64 - kShift;
    constexpr std::uint64_t kLowMask = (std::uint64_t{1} << kShift) - 1;
    constexpr std::uint64_t kSlotMask = (std::uint64_t{1} << kSlotBits) - 1;
    if (run_.empty()) return true;
    const std::int64_t high = run_.front().key >> kShift;
    words_.resize(run_.size());
    for (std::size_t i = 0; i < run_.size(); ++i) {
      const Entry& e = run_[i];
      if ((e.key >> kShift) != high || e.slot > kSlotMask) return false;
      words_[i] = (static_cast<std::uint64_t>(e.key) & kLowMask) << kSlotBits | e.slot;
    }
    std::sort(words_.begin(), words_.end());
    const auto top = static_cast<std::uint64_t>(high) << kShift;
    for (std::size_t i = 0; i < run_.size(); ++i) {
      run_[i] = {static_cast<std::int64_t>(top | words_[i] >> kSlotBits),
                 static_cast<std::uint32_t>(words_[i] & kSlotMask)};
    }
    return true;
  }
  std::vector<std::vector<Entry>> buckets_ = std::vector<std::vector<Entry>>(kHigh - kLow + 1);
  // The highest bucket that may be non-empty; never below the active one.
  std::size_t top_ = 0;
  std::optional<std::size_t> active_;
  std::vector<Entry> run_;   // the active bucket's entries, ascending
  std::vector<Entry> late_;  // those pushed into it since, a heap
  std::size_t count_ = 0;
  bool packed_ = true;
  std::vector<std::uint64_t> words_;  // scratch of sort_packed
};

// `refine`, which remembers refusals (see Mesh::remember_refusal), or the same without
// that memory, which must give the same result.
Refined refine_remembering(std::span<const Tet4> tets, std::span<const Point> points,
                           std::span<const std::array<std::uint32_t, 3>> faces, std::span<const std::uint32_t> beyond,
                           const DomainTree& tree, double cap, std::uint64_t limit, bool remember,
                           Tagged tagged = {});

}  // namespace tolvex::tet::volume

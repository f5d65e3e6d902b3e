#pragma once
// Private helpers of the bounding-volume hierarchy; never included from outside src/geom.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvex::geom::detail {

// Small explicit stack: 64 entries inline cover every tree the build makes for less than
// 2^24 items, and it grows on the heap beyond that instead of overflowing.
class NodeStack {
 public:
  void push(std::uint32_t v) {
    if (size_ < inline_.size()) {
      inline_[size_] = v;
    } else {
      spill_.push_back(v);
    }
    ++size_;
  }
  std::uint32_t pop() {
    --size_;
    if (size_ < inline_.size()) return inline_[size_];
    const std::uint32_t v = spill_.back();
    spill_.pop_back();
    return v;
  }
  bool empty() const { return size_ == 0; }

 private:
  std::array<std::uint32_t, 64> inline_{};
  std::vector<std::uint32_t> spill_;
  std::size_t size_ = 0;
};

}  // namespace tolvex::geom::detail

#pragma once
// Disjoint sets over the ids 0 … n − 1 (Tarjan 1975), with path compression.

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "platform/checked.hpp"

namespace tolvex {

class UnionFind {
 public:
  explicit UnionFind(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::uint32_t{0}); }

  std::size_t size() const { return parent_.size(); }

  // The root of x's set; every id on the way is hung straight under it.
  std::uint32_t find(std::uint32_t x) {
    std::uint32_t r = x;
    while (checked(parent_, r) != r) r = parent_[r];
    while (parent_[x] != r) {
      const std::uint32_t up = parent_[x];
      parent_[x] = r;
      x = up;
    }
    return r;
  }

  // Hangs the root of `from`'s set under the root of `into`'s set; false when they were
  // one set already.
  bool join_into(std::uint32_t from, std::uint32_t into) {
    const std::uint32_t rf = find(from);
    const std::uint32_t ri = find(into);
    if (rf == ri) return false;
    parent_[rf] = ri;
    return true;
  }

  // Joins the two sets under the smaller root, so that every set's root is its least id
  // whatever the order of the joins.
  bool join_low(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ra = find(a);
    const std::uint32_t rb = find(b);
    if (ra == rb) return false;
    if (ra < rb) {
      parent_[rb] = ra;
    } else {
      parent_[ra] = rb;
    }
    return true;
  }

 private:
  std::vector<std::uint32_t> parent_;
};

}  // namespace tolvex

#pragma once
// Disjoint sets over the ids 0 … n − 1 (Tarjan 1975), with path compression.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <utility>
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

// Disjoint sets that many threads may join at once. Every link hangs a larger root under
// a smaller one, so a parent never exceeds its child and, once the joins are done, every
// set's root is its least id: the sets and their roots do not depend on the order of the
// joins nor on the threads (Anderson and Woll 1991, linking by index). Finds halve their
// path (Tarjan and van Leeuwen 1984): a non-root's parent only moves up its own path.
class ConcurrentUnionFind {
 public:
  explicit ConcurrentUnionFind(std::size_t n) : n_(n), parent_(std::make_unique<std::atomic<std::uint32_t>[]>(n)) {
    for (std::size_t i = 0; i < n; ++i) parent_[i].store(static_cast<std::uint32_t>(i), std::memory_order_relaxed);
  }

  std::size_t size() const { return n_; }

  // The root of x's set at some moment during the call; after the joins, its least id.
  std::uint32_t find(std::uint32_t x) {
    if (x >= n_) index_out_of_range(n_, x);
    for (;;) {
      const std::uint32_t up = parent_[x].load(std::memory_order_relaxed);
      if (up == x) return x;
      const std::uint32_t top = parent_[up].load(std::memory_order_relaxed);
      // Only a root's parent is ever swapped (by join_low): x is no root, so writing an
      // ancestor of x over its parent keeps every path.
      if (top != up) parent_[x].store(top, std::memory_order_relaxed);
      x = top;
    }
  }

  // Joins the sets of a and b, the larger root hung under the smaller; false when they
  // were one set already. Safe alongside other joins and finds.
  bool join_low(std::uint32_t a, std::uint32_t b) {
    for (;;) {
      a = find(a);
      b = find(b);
      if (a == b) return false;
      if (b < a) std::swap(a, b);
      std::uint32_t expected = b;
      if (parent_[b].compare_exchange_strong(expected, a, std::memory_order_acq_rel, std::memory_order_relaxed))
        return true;
    }
  }

 private:
  std::size_t n_;
  std::unique_ptr<std::atomic<std::uint32_t>[]> parent_;
};

}  // namespace tolvex

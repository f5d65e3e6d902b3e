#pragma once
// The store of exact points that gives one index per distinct position: an explicit point
// and an implicit point at exactly the same place share an index. Points are bucketed by
// their nearest doubles (exactly coincident points always round alike), so a new point
// is compared exactly only with the few stored points that round to the same doubles.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exact/point.hpp"
#include "platform/chain_table.hpp"

namespace tolvex::csg {

// The bit patterns of a point's nearest doubles, -0.0 folded onto +0.0.
using RoundedKey = std::array<std::uint64_t, 3>;

struct RoundedKeyHash {
  std::size_t operator()(const RoundedKey& k) const noexcept;
};

class VertexPool {
 public:
  // The index of a stored point equal to or exactly coinciding with p, else the index at
  // which p is appended. Throws InternalError("valid point") for a point without position.
  std::size_t insert(exact::Point3 p);
  // The same for a caller that already holds p's nearest doubles (`approx` must be
  // p.approx()): p is copied only when it is appended.
  std::size_t insert(const exact::Point3& p, const exact::Vec3& approx);

  const std::vector<exact::Point3>& points() const { return points_; }
  std::size_t size() const { return points_.size(); }
  // Moves the points out; the pool is left empty.
  std::vector<exact::Point3> take_points();

 private:
  std::vector<exact::Point3> points_;
  // Every point under its key, its number its index in points_.
  ChainTable<std::uint64_t> buckets_;
};

// The key of a point's nearest doubles.
RoundedKey rounded_key(const exact::Vec3& approx);

}  // namespace tolvex::csg

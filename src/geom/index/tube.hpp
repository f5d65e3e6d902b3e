#pragma once
// The exact geometry of a tube wall: its centre polyline, indexed segment by segment.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geom/index/bvh.hpp"

namespace tolvex::geom {

class TubePath {
 public:
  using P3 = std::array<double, 3>;

  struct Hit {
    P3 point;
    std::size_t segment = 0;
  };

  // Throws tolvex::InternalError "tube path needs at least 2 nodes" for a shorter list.
  explicit TubePath(std::vector<P3> nodes);

  // Nearest point on the whole polyline and its segment.
  Hit closest_with_segment(const P3& q) const;
  // Local walk from segment `hint` (clamped to the last one) to neighbouring segments while
  // they are strictly nearer; it stops at a local minimum of the distance.
  Hit closest_near(const P3& q, std::size_t hint) const;

  const std::vector<P3>& nodes() const { return nodes_; }
  const Bvh& bvh() const { return bvh_; }

 private:
  std::vector<P3> nodes_;
  Bvh bvh_;
};

// Projection of q onto the segment [a, b]: the point and its squared distance to q.
struct SegmentProjection {
  std::array<double, 3> point;
  double d2 = 0.0;
};
SegmentProjection project_on_segment(const std::array<double, 3>& q, const std::array<double, 3>& a,
                                     const std::array<double, 3>& b);

}  // namespace tolvex::geom

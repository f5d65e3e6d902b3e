/*
 * Finds the nearest point on a polyline to a query point. The constructor gives each segment a
 * bounding box and midpoint and builds a Bvh over them. closest_with_segment searches that Bvh
 * using exact squared segment distances. closest_near walks only to neighbouring segments from a
 * hint. Both use project_on_segment.
 */
#include "geom/index/tube.hpp"

#include <algorithm>
#include <cmath>

#include "platform/cast.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {

SegmentProjection project_on_segment(const std::array<double, 3>& q, const std::array<double, 3>& a,
                                     const std::array<double, 3>& b) {
  const std::array<double, 3> d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  double t = 0.0;
  // A zero-length segment keeps t at 0, so its projection is a itself.
  if (len2 > 0.0) {
    // t is q's orthogonal parameter along a→b, clamped to the segment; e.g. a=(0,0,0), b=(2,0,0),
    // q=(3,1,0) gives t=6/4=1.5→1, point (2,0,0), d2=1.
    t = ((q[0] - a[0]) * d[0] + (q[1] - a[1]) * d[1] + (q[2] - a[2]) * d[2]) / len2;
    t = std::clamp(t, 0.0, 1.0);
  }
  SegmentProjection r;
  r.point = {a[0] + d[0] * t, a[1] + d[1] * t, a[2] + d[2] * t};
  const double ex = r.point[0] - q[0], ey = r.point[1] - q[1], ez = r.point[2] - q[2];
  r.d2 = ex * ex + ey * ey + ez * ez;
  return r;
}

TubePath::TubePath(std::vector<P3> nodes) : nodes_(std::move(nodes)) {
  if (nodes_.size() < 2) throw InternalError("tube path needs at least 2 nodes");
  // Segment i runs from node i to node i+1, so there are size−1 segments.
  const std::size_t n = nodes_.size() - 1;
  std::vector<Box> boxes(n);
  std::vector<P3> mids(n);
  for (std::size_t i = 0; i < n; ++i) {
    const P3& a = nodes_[i];
    const P3& b = nodes_[i + 1];
    for (int k = 0; k < 3; ++k) {
      boxes[i].min[k] = std::fmin(a[k], b[k]);
      boxes[i].max[k] = std::fmax(a[k], b[k]);
      mids[i][k] = (a[k] + b[k]) * 0.5;
    }
  }
  bvh_ = Bvh::build(std::move(boxes), mids);
}

TubePath::Hit TubePath::closest_with_segment(const P3& q) const {
  const Bvh::Best best = bvh_.nearest(q, [&](std::uint32_t i) { return project_on_segment(q, nodes_[i], nodes_[i + 1]).d2; });
  // If the Bvh reports nothing, segment 0 is used.
  const std::size_t s = best.found ? best.item : 0;
  return {project_on_segment(q, nodes_[s], nodes_[s + 1]).point, s};
}

TubePath::Hit TubePath::closest_near(const P3& q, std::size_t hint) const {
  // The constructor guarantees at least two nodes, so this index is never negative.
  const std::size_t last = nodes_.size() - 2;
  std::size_t s = std::min(hint, last);
  SegmentProjection cur = project_on_segment(q, nodes_[s], nodes_[s + 1]);
  while (true) {
    const bool has_prev = s > 0;
    const bool has_next = s < last;
    if (!has_prev && !has_next) break;
    std::size_t cand = 0;
    SegmentProjection cp;
    if (has_prev && has_next) {
      const SegmentProjection prev = project_on_segment(q, nodes_[s - 1], nodes_[s]);
      const SegmentProjection next = project_on_segment(q, nodes_[s + 1], nodes_[s + 2]);
      // Unless next is ordered strictly before prev, the previous segment is the candidate.
      if (tolvex::total_less(next.d2, prev.d2)) {
        cand = s + 1;
        cp = next;
      } else {
        cand = s - 1;
        cp = prev;
      }
    } else if (has_prev) {
      cand = s - 1;
      cp = project_on_segment(q, nodes_[s - 1], nodes_[s]);
    } else {
      cand = s + 1;
      cp = project_on_segment(q, nodes_[s + 1], nodes_[s + 2]);
    }
    // Only a strictly smaller distance moves the walk, so ties or NaN end it and it cannot cycle.
    if (!(cp.d2 < cur.d2)) break;
    s = cand;
    cur = cp;
  }
  return {cur.point, s};
}

}  // namespace tolvex::geom

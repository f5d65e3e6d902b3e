#pragma once
// The facet index: a bounding-volume hierarchy over triangles in space answering
// branch-and-bound queries (nearest facet, capped distance, graded minimum, smallest target
// within a radius), and Targets, one value per facet with the smallest value under every
// node for pruning. Read-only once built; queries run on many threads at once.

#include <array>
#include <cstdint>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geom/index/bvh.hpp"

namespace tolvex::brep {

using Triangle = std::array<std::array<double, 3>, 3>;

// Squared distance from p to the triangle (a, b, c) by the Voronoi regions of its corners,
// sides and interior (Ericson 2005, Real-Time Collision Detection, 5.1.5). A triangle
// (a, b, a) measures the distance to the segment ab.
double point_tri_dist2(const std::array<double, 3>& p, const Triangle& t);

class Targets;

// The distance from p along the unit direction d at which the ray crosses triangle t
// (Moller and Trumbore 1997), in doubles; none when it misses, runs parallel, or crosses
// behind p.
std::optional<double> crossing_along(const std::array<double, 3>& p, const std::array<double, 3>& d, const Triangle& t);

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

class FacetBvh {
 public:
  static FacetBvh build(std::span<const Triangle> triangles);

  const std::vector<Triangle>& triangles() const { return triangles_; }
  const geom::Bvh& bvh() const { return bvh_; }

  struct Hit {
    std::uint32_t facet = 0;
    double value = 0.0;  // a distance, a graded value or a target, by query
  };

  // The nearest facet the filter accepts (asked before the facet is measured), with its
  // distance; the filter runs on the calling thread only.
  template <class Accept>
  std::optional<Hit> nearest_where(const std::array<double, 3>& p, Accept&& accept) const {
    const geom::Bvh::Best best = bvh_.nearest(p, [&](std::uint32_t id) {
      return accept(id) ? point_tri_dist2(p, triangles_[id]) : kInfinity;
    });
    if (!best.found) return std::nullopt;
    return Hit{best.item, std::sqrt(best.value)};
  }
  std::optional<Hit> nearest(const std::array<double, 3>& p) const;
  // The first facet the filter accepts that the segment from p along the unit direction d,
  // `reach` long, passes through, with the distance along it to the crossing; the filter
  // runs on the calling thread only.
  template <class Accept>
  std::optional<Hit> first_along(const std::array<double, 3>& p, const std::array<double, 3>& d, double reach,
                                 Accept&& accept) const {
    std::vector<std::uint32_t> near;
    bvh_.along_segment(p, {p[0] + reach * d[0], p[1] + reach * d[1], p[2] + reach * d[2]}, near, 0.0);
    std::optional<Hit> first;
    for (const std::uint32_t id : near) {
      if (!accept(id)) continue;
      const auto at = crossing_along(p, d, triangles_[id]);
      if (at && *at <= reach && (!first || *at < first->value)) first = Hit{id, *at};
    }
    return first;
  }
  // The distance to the nearest facet, or the cut-off when no facet lies strictly nearer.
  double nearest_dist_within(const std::array<double, 3>& p, double cutoff) const;
  // The facet minimising target + grade × distance among values below the cap.
  std::optional<Hit> graded_min_within(const Targets& targets, const std::array<double, 3>& p, double grade,
                                       double cap) const;
  // The facet with the smallest target among those within the radius of p.
  std::optional<Hit> min_target_within(const Targets& targets, const std::array<double, 3>& p, double radius) const;

 private:
  std::vector<Triangle> triangles_;
  geom::Bvh bvh_;
};

class Targets {
 public:
  // One value per facet of `index`; throws tolvex::InternalError "one value per facet"
  // when the counts differ.
  Targets(const FacetBvh& index, std::vector<double> values);
  Targets(const std::shared_ptr<const FacetBvh>& index, std::vector<double> values) : Targets(*index, std::move(values)) {}

  const std::vector<double>& values() const { return values_; }
  const std::vector<double>& node_minima() const { return node_min_; }

 private:
  std::vector<double> values_;
  std::vector<double> node_min_;
};

}  // namespace tolvex::brep

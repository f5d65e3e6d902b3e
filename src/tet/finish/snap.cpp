#include <algorithm>
#include <cmath>

#include "platform/checked.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"
#include "tet/finish/finish.hpp"
#include "tet/finish/improve.hpp"
#include "tet/finish/parallel_internal.hpp"
#include "tet/measures.hpp"

namespace tolvex::tet::finish {

void classify_surface_points(Complex& complex) {
  // Per point: no face seen yet, the one label of all its faces, or a conflict. Labels
  // are face ids, below both markers.
  constexpr std::uint32_t kUnset = kNoId;
  constexpr std::uint32_t kConflict = kNoId - 1;
  std::vector<std::uint32_t> label(complex.points.size(), kUnset);
  for (const Face& f : complex.faces) {
    const bool unlabelled = f.label == kNoId || f.label == kNoId - 1;
    for (std::uint32_t v : f.vertices) {
      std::uint32_t& l = checked(label, v);
      if (unlabelled) {
        l = kConflict;
      } else if (l == kUnset) {
        l = f.label;
      } else if (l != f.label) {
        l = kConflict;
      }
    }
  }
  for (std::size_t v = 0; v < label.size(); ++v) {
    PointClass& pc = checked(complex.point_class, v);
    if (label[v] != kUnset && label[v] != kConflict && pc.kind == PointClass::Interior) pc = PointClass::face(label[v]);
  }
}

std::vector<std::uint32_t> Improver::snap(std::span<const std::uint32_t> vertices) {
  const Complex& c = *complex_;
  // Every projection reads the positions from before the pass; the checks below see the
  // moves made earlier in it.
  const std::vector<std::optional<Point>> targets = parallel_map(vertices.size(), [&](std::size_t i) {
    const std::uint32_t v = vertices[i];
    return project_from(checked(c.point_class, v), checked(c.points, v), v);
  });
  constexpr double kSteps[] = {1.0, 0.5, 0.25, 0.125, 0.0625};
  constexpr int kNone = -1;
  auto along = [](const Point& p, const Point& target, double t) {
    return Point{p[0] + (target[0] - p[0]) * t, p[1] + (target[1] - p[1]) * t, p[2] + (target[2] - p[2]) * t};
  };
  // The first step whose trial keeps every tetrahedron of the star positive and at least
  // as good as the worse of its worst one and 10 degrees, or none; the whole way for an
  // empty star.
  auto decide = [&](std::uint32_t v, const Point& target, std::span<const std::uint32_t> tets) {
    if (tets.empty()) return 0;
    const Point p = c.points[v];
    double q0 = quality_[tets.front()];
    for (std::uint32_t t : tets) q0 = std::fmin(q0, quality_[t]);
    const double floor = std::fmin(q0, 10.0);
    for (int s = 0; s < static_cast<int>(std::size(kSteps)); ++s) {
      const Point trial = along(p, target, kSteps[s]);
      bool ok = true;
      double smallest = 0.0;
      for (std::size_t k = 0; k < tets.size() && ok; ++k) {
        const auto q = corners_with(tets[k], v, trial);
        ok = orient3d(q[0].data(), q[1].data(), q[2].data(), q[3].data()) > 0.0;
        const double m = tet_min_dihedral(q[0], q[1], q[2], q[3]);
        smallest = k == 0 ? m : std::fmin(smallest, m);
      }
      if (ok && smallest >= floor) return s;
    }
    return kNone;
  };
  // The trials of every point are made on the pool against the positions from before the
  // pass. Moves change only a point and the qualities of its star, so a trial stays good
  // unless a corner of its star has moved since; those are made again in order.
  const std::vector<std::uint32_t> moving = ascending_where(vertices.size(), [&](std::size_t i) {
    return targets[i] && c.points[vertices[i]] != *targets[i];
  });
  struct Trial {
    std::vector<std::uint32_t> tets;
    int step = kNone;
  };
  const std::vector<Trial> trials = parallel_map(moving.size(), [&](std::size_t j) {
    const std::uint32_t v = vertices[moving[j]];
    Trial trial{live_tets(v)};
    trial.step = decide(v, *targets[moving[j]], trial.tets);
    return trial;
  });
  std::vector<bool> moved(c.points.size(), false);
  std::vector<std::uint32_t> left;
  // Edge points first, so that face points settle against edges already on their curves.
  for (const bool edge_pass : {true, false}) {
    for (std::size_t j = 0; j < moving.size(); ++j) {
      const std::uint32_t v = vertices[moving[j]];
      if ((c.point_class[v].kind == PointClass::Edge) != edge_pass) continue;
      const Point p = c.points[v];
      const Point& target = *targets[moving[j]];
      // Only a point listed twice can have moved itself; it reached its target then.
      if (p == target) continue;
      std::vector<std::uint32_t> fresh;
      const std::vector<std::uint32_t>& tets = moved[v] ? (fresh = live_tets(v)) : trials[j].tets;
      const bool stale = moved[v] || std::ranges::any_of(tets, [&](std::uint32_t t) {
        return std::ranges::any_of(c.tets[t], [&](std::uint32_t w) { return moved[w]; });
      });
      const int step = stale ? decide(v, target, tets) : trials[j].step;
      if (step == kNone) {
        left.push_back(v);
        continue;
      }
      commit_move(v, tets, along(p, target, kSteps[step]));
      moved[v] = true;
      if (step > 0 && !tets.empty()) left.push_back(v);
    }
  }
  return left;
}

}  // namespace tolvex::tet::finish

#include <algorithm>
#include <cmath>

#include "platform/checked.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"
#include "tet/finish/finish.hpp"
#include "tet/finish/improve.hpp"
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
  std::vector<std::uint32_t> left;
  constexpr double kSteps[] = {1.0, 0.5, 0.25, 0.125, 0.0625};
  // Edge points first, so that face points settle against edges already on their curves.
  for (const bool edge_pass : {true, false}) {
    for (std::size_t i = 0; i < vertices.size(); ++i) {
      const std::uint32_t v = vertices[i];
      if ((c.point_class[v].kind == PointClass::Edge) != edge_pass) continue;
      if (!targets[i]) continue;
      const Point p = c.points[v];
      const Point& target = *targets[i];
      if (p == target) continue;
      const std::vector<std::uint32_t> tets = live_tets(v);
      auto along = [&](double t) {
        return Point{p[0] + (target[0] - p[0]) * t, p[1] + (target[1] - p[1]) * t, p[2] + (target[2] - p[2]) * t};
      };
      if (tets.empty()) {
        commit_move(v, {}, along(1.0));
        continue;
      }
      double q0 = quality_[tets.front()];
      for (std::uint32_t t : tets) q0 = std::fmin(q0, quality_[t]);
      const double floor = std::fmin(q0, 10.0);
      bool moved = false;
      for (const double step : kSteps) {
        const Point trial = along(step);
        bool ok = true;
        double smallest = 0.0;
        for (std::size_t k = 0; k < tets.size() && ok; ++k) {
          const auto q = corners_with(tets[k], v, trial);
          ok = orient3d(q[0].data(), q[1].data(), q[2].data(), q[3].data()) > 0.0;
          const double m = tet_min_dihedral(q[0], q[1], q[2], q[3]);
          smallest = k == 0 ? m : std::fmin(smallest, m);
        }
        if (!ok || !(smallest >= floor)) continue;
        commit_move(v, tets, trial);
        if (step < 1.0) left.push_back(v);
        moved = true;
        break;
      }
      if (!moved) left.push_back(v);
    }
  }
  return left;
}

}  // namespace tolvex::tet::finish

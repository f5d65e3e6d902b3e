#include <algorithm>
#include <cmath>
#include <limits>

#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"
#include "tet/finish/improve.hpp"
#include "tet/measures.hpp"

namespace tolvex::tet::finish {

namespace {

using geom::vec::add;
using geom::vec::cross;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

constexpr double kGain = 0.001;  // degrees a move must win to count

}  // namespace

std::optional<Point> Improver::face_foot(const std::array<std::uint32_t, 3>& vertices, std::uint32_t label,
                                         const Point& m) const {
  const PointClass entity = PointClass::face(label);
  for (std::uint32_t w : vertices) {
    if (checked(complex_->point_class, w) == entity) return project_from(entity, m, w);
  }
  return shape_->project(entity, m);
}

double Improver::fan_min_angle(std::span<const std::uint32_t> fan, std::uint32_t v, const Point& p) const {
  double smallest = std::numeric_limits<double>::infinity();
  for (std::uint32_t f : fan) {
    std::array<Point, 3> q;
    const auto& fv = complex_->faces[f].vertices;
    for (int i = 0; i < 3; ++i) q[i] = fv[i] == v ? p : complex_->points[fv[i]];
    smallest = std::fmin(smallest, tri_min_angle(q[0], q[1], q[2]));
  }
  return smallest;
}

double Improver::fan_max_gap(std::span<const std::uint32_t> fan, std::uint32_t v, const Point& p) const {
  double largest = 0.0;
  for (std::uint32_t f : fan) {
    const Face& face = complex_->faces[f];
    std::array<Point, 3> q;
    for (int i = 0; i < 3; ++i) q[i] = face.vertices[i] == v ? p : complex_->points[face.vertices[i]];
    const Point m = scale(add(add(q[0], q[1]), q[2]), 1.0 / 3.0);
    if (const auto foot = face_foot(face.vertices, face.label, m)) largest = std::fmax(largest, norm(sub(m, *foot)));
  }
  return largest;
}

std::optional<Point> Improver::plan_relax(std::uint32_t v, double threshold) const {
  const Complex& c = *complex_;
  if (is_pinned(v)) return std::nullopt;
  std::vector<std::uint32_t> fan;
  for (std::uint32_t f : checked(faces_of_, v)) {
    if (face_alive_[f]) fan.push_back(f);
  }
  if (fan.size() < 3) return std::nullopt;
  const PointClass pc = c.point_class[v];
  if (!shape_->smooth(pc)) return std::nullopt;
  const Point p = c.points[v];
  Point goal;
  if (mobility_[v] == Mobility::OnFace) {
    Point sum{};
    double weight = 0.0;
    for (std::uint32_t f : fan) {
      const auto& fv = c.faces[f].vertices;
      const Point& a = c.points[fv[0]];
      const Point& b = c.points[fv[1]];
      const Point& d = c.points[fv[2]];
      const double w = norm(cross(sub(b, a), sub(d, a)));
      sum = add(sum, scale(scale(add(add(a, b), d), 1.0 / 3.0), w));
      weight += w;
    }
    if (!(weight > 0.0)) return std::nullopt;
    goal = scale(sum, 1.0 / weight);
  } else {
    const auto it = edge_neighbours_.find(v);
    if (pc.kind != PointClass::Edge || it == edge_neighbours_.end() || it->second.size() != 2) return std::nullopt;
    goal = scale(add(c.points[it->second[0]], c.points[it->second[1]]), 0.5);
  }
  const double q0 = fan_min_angle(fan, v, p);
  const double d0 = fan_max_gap(fan, v, p);
  const std::vector<std::uint32_t> tets = live_tets(v);
  for (const double s : {1.0, 0.5, 0.25}) {
    const Point trial{p[0] + s * (goal[0] - p[0]), p[1] + s * (goal[1] - p[1]), p[2] + s * (goal[2] - p[2])};
    const std::optional<Point> placed = project_from(pc, trial, v);
    // A failed projection ends the search: smaller steps lie on the same failing side.
    if (!placed) return std::nullopt;
    if (!(fan_min_angle(fan, v, *placed) > q0 + kGain) || !(fan_max_gap(fan, v, *placed) <= d0)) continue;
    bool ok = true;
    double sum_new = 0.0;
    double sum_old = 0.0;
    for (std::uint32_t t : tets) {
      const auto q = corners_with(t, v, *placed);
      if (!(orient3d(q[0].data(), q[1].data(), q[2].data(), q[3].data()) > 0.0)) {
        ok = false;
        break;
      }
      // A tetrahedron may lose quality down to the threshold; one already below it may
      // not lose any.
      const double m = tet_min_dihedral(q[0], q[1], q[2], q[3]);
      if (m < std::fmin(quality_[t], threshold)) {
        ok = false;
        break;
      }
      sum_new += m;
      sum_old += quality_[t];
    }
    if (!ok || sum_new < sum_old) continue;
    if (!star_quality(v, {}, *placed, 0.0)) continue;
    return placed;
  }
  return std::nullopt;
}

std::size_t Improver::relax_surface(double threshold) {
  const Complex& c = *complex_;
  std::vector<std::uint32_t> candidates;
  for (std::size_t v = 0; v < faces_of_.size(); ++v) {
    if (!faces_of_[v].empty()) candidates.push_back(static_cast<std::uint32_t>(v));
  }
  // The round in which a point's neighbourhood last changed; a plan made before that is
  // made again, unless no point it reads has moved since: its own point, the corners of its
  // tetrahedra, the vertices of its boundary faces and its edge neighbours (the plan would
  // come out the same).
  std::vector<std::uint32_t> stamp(c.points.size(), 0);
  std::vector<std::uint32_t> moved(c.points.size(), 0);
  auto reads_moved = [&](std::uint32_t v, std::span<const std::uint32_t> tets, std::uint32_t r) {
    auto hit = [&](std::uint32_t w) { return moved[w] == r; };
    if (hit(v)) return true;
    for (std::uint32_t t : tets) {
      if (std::ranges::any_of(c.tets[t], hit)) return true;
    }
    for (std::uint32_t f : faces_of_[v]) {
      if (std::ranges::any_of(c.faces[f].vertices, hit)) return true;
    }
    const auto it = edge_neighbours_.find(v);
    return it != edge_neighbours_.end() && std::ranges::any_of(it->second, hit);
  };
  std::size_t total = 0;
  for (std::uint32_t r = 1; r <= 2; ++r) {
    const std::vector<std::optional<Point>> targets =
        parallel_map(candidates.size(), [&](std::size_t i) { return plan_relax(candidates[i], threshold); });
    std::size_t committed = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (!targets[i]) continue;
      const std::uint32_t v = candidates[i];
      const std::vector<std::uint32_t> tets = live_tets(v);
      std::optional<Point> target = targets[i];
      const bool stale = std::ranges::any_of(tets, [&](std::uint32_t t) {
        return std::ranges::any_of(c.tets[t], [&](std::uint32_t w) { return stamp[w] == r; });
      });
      if (stale && reads_moved(v, tets, r)) {
        target = plan_relax(v, threshold);
        if (!target) continue;
      }
      commit_move(v, tets, *target);
      moved[v] = r;
      for (std::uint32_t t : tets) {
        for (std::uint32_t w : c.tets[t]) stamp[w] = r;
      }
      ++committed;
    }
    total += committed;
    if (committed == 0) break;
  }
  return total;
}

}  // namespace tolvex::tet::finish

#include <algorithm>
#include <cmath>
#include <limits>

#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"
#include "tet/finish/improve.hpp"
#include "tet/finish/parallel_internal.hpp"
#include "tet/measures.hpp"

namespace tolvex::tet::finish {

namespace {

using geom::vec::add;
using geom::vec::cross;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

constexpr double kGain = 0.001;  // degrees a move must win to count
// Fewer candidates with a target than this settle one after another: waves would not pay.
constexpr std::size_t kMinWaves = 64;

}  // namespace

std::optional<Point> Improver::face_foot(const std::array<std::uint32_t, 3>& vertices, std::uint32_t label,
                                         const Point& m) const {
  const PointClass entity = PointClass::face(label);
  for (std::uint32_t w : vertices) {
    if (checked(complex_->point_class, w) == entity) return project_from(entity, m, w);
  }
  return shape_->project(entity, m);
}

double Improver::fan_min_angle(std::span<const std::uint32_t> fan, std::uint32_t v, const Point& p,
                               double floor) const {
  double smallest = std::numeric_limits<double>::infinity();
  for (std::uint32_t f : fan) {
    std::array<Point, 3> q;
    const auto& fv = complex_->faces[f].vertices;
    for (int i = 0; i < 3; ++i) q[i] = fv[i] == v ? p : complex_->points[fv[i]];
    smallest = std::fmin(smallest, tri_min_angle(q[0], q[1], q[2]));
    if (smallest <= floor) break;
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
  std::vector<double> qualities;
  return plan_relax(v, threshold, qualities);
}

std::optional<Point> Improver::plan_relax(std::uint32_t v, double threshold, std::vector<double>& qualities) const {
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
  // The gap of the fan and the tetrahedra around v are asked for only once a trial wins
  // on angle: most candidates have none that does.
  std::optional<double> d0;
  std::optional<std::vector<std::uint32_t>> star;
  for (const double s : {1.0, 0.5, 0.25}) {
    const Point trial{p[0] + s * (goal[0] - p[0]), p[1] + s * (goal[1] - p[1]), p[2] + s * (goal[2] - p[2])};
    const std::optional<Point> placed = project_from(pc, trial, v);
    // A failed projection ends the search: smaller steps lie on the same failing side.
    if (!placed) return std::nullopt;
    if (!(fan_min_angle(fan, v, *placed, q0 + kGain) > q0 + kGain)) continue;
    if (!d0) d0 = fan_max_gap(fan, v, p);
    if (!(fan_max_gap(fan, v, *placed) <= *d0)) continue;
    if (!star) star = live_tets(v);
    const std::vector<std::uint32_t>& tets = *star;
    bool ok = true;
    double sum_new = 0.0;
    double sum_old = 0.0;
    qualities.clear();
    qualities.reserve(tets.size());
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
      qualities.push_back(m);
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
  const std::vector<std::uint32_t> candidates =
      ascending_where(faces_of_.size(), [&](std::size_t v) { return !faces_of_[v].empty(); });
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
  // The body of the loop for candidate i without the marks: answers whether v moved.
  // A plan is made again only when a point it read has moved, and the tetrahedra around
  // a point stay the same through the relaxation: the qualities a plan measured at its
  // target are those of the tetrahedra once the point is there.
  auto settle = [&](std::size_t i, const std::optional<Point>& planned, std::vector<double>& qualities,
                    std::span<const std::uint32_t> tets, std::uint32_t r) {
    const std::uint32_t v = candidates[i];
    std::optional<Point> target = planned;
    const bool stale = std::ranges::any_of(tets, [&](std::uint32_t t) {
      return std::ranges::any_of(c.tets[t], [&](std::uint32_t w) { return stamp[w] == r; });
    });
    if (stale && reads_moved(v, tets, r)) {
      target = plan_relax(v, threshold, qualities);
      if (!target) return false;
    }
    // A point across a groove shares no tetrahedron with v and may have moved since.
    if (crosses_groove(v, *target)) return false;
    if (qualities.size() == tets.size()) {
      move_point(v, tets, *target, qualities);
    } else {
      move_point(v, tets, *target);
    }
    moved[v] = r;
    for (std::uint32_t t : tets) {
      for (std::uint32_t w : c.tets[t]) stamp[w] = r;
    }
    return true;
  };
  std::size_t total = 0;
  for (std::uint32_t r = 1; r <= 2; ++r) {
    std::vector<std::vector<double>> qualities(candidates.size());
    const std::vector<std::optional<Point>> targets = parallel_map(candidates.size(), [&](std::size_t i) {
      auto target = plan_relax(candidates[i], threshold, qualities[i]);
      if (!target) std::vector<double>().swap(qualities[i]);
      return target;
    });
    std::vector<std::uint32_t> items;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (targets[i]) items.push_back(static_cast<std::uint32_t>(i));
    }
    std::size_t committed = 0;
    if (pool_concurrency() > 1 && items.size() >= kMinWaves) {
      committed = relax_in_waves(items, [&](std::size_t i, std::span<const std::uint32_t> tets) {
        return settle(i, targets[i], qualities[i], tets, r);
      }, candidates);
    } else {
      for (const std::uint32_t i : items) {
        const std::vector<std::uint32_t> tets = live_tets(candidates[i]);
        if (!settle(i, targets[i], qualities[i], tets, r)) continue;
        commit_marks(candidates[i], tets);
        ++committed;
      }
    }
    total += committed;
    if (committed == 0) break;
  }
  return total;
}

template <class Settle>
std::size_t Improver::relax_in_waves(std::span<const std::uint32_t> items, Settle&& settle,
                                     std::span<const std::uint32_t> candidates) {
  // Settling a candidate reads and writes only what belongs to its neighbourhood: its
  // point, the corners of its tetrahedra, the vertices of its boundary faces and its edge
  // neighbours (and the tetrahedra among them). Two candidates whose neighbourhoods are
  // disjoint do not see each other; a candidate's wave is one more than the last wave of
  // an earlier one that shares a point of its neighbourhood, so the candidates of a wave
  // settle side by side and each sees exactly what it would see one after another.
  const Complex& c = *complex_;
  const std::size_t m = items.size();
  std::vector<std::vector<std::uint32_t>> stars(m);
  std::vector<std::vector<std::uint32_t>> around(m);
  parallel_for(m, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) {
      const std::uint32_t v = candidates[items[k]];
      stars[k] = live_tets(v);
      std::vector<std::uint32_t>& near = around[k];
      near.push_back(v);
      for (std::uint32_t t : stars[k]) near.insert(near.end(), c.tets[t].begin(), c.tets[t].end());
      for (std::uint32_t f : faces_of_[v]) near.insert(near.end(), c.faces[f].vertices.begin(), c.faces[f].vertices.end());
      if (const auto it = edge_neighbours_.find(v); it != edge_neighbours_.end())
        near.insert(near.end(), it->second.begin(), it->second.end());
      groove_points(v, near);
    }
  }, 256);
  std::vector<std::uint32_t> last(c.points.size(), 0);  // the last wave, counted from 1
  std::vector<std::uint32_t> wave(m);
  std::uint32_t waves = 0;
  for (std::size_t k = 0; k < m; ++k) {
    std::uint32_t w = 0;
    for (std::uint32_t x : around[k]) w = std::max(w, last[x]);
    ++w;
    for (std::uint32_t x : around[k]) last[x] = w;
    wave[k] = w - 1;
    waves = std::max(waves, w);
  }
  std::vector<std::uint8_t> settled(m, 0);
  run_in_waves(wave, waves, [&](std::uint32_t k) { settled[k] = settle(items[k], stars[k]) ? 1 : 0; });
  std::vector<std::uint32_t> done;
  for (std::size_t k = 0; k < m; ++k) {
    if (settled[k]) done.push_back(static_cast<std::uint32_t>(k));
  }
  commit_marks_in_order(done, [&](std::uint32_t k) { return candidates[items[k]]; },
                        [&](std::uint32_t k) -> std::span<const std::uint32_t> { return stars[k]; });
  return done.size();
}

}  // namespace tolvex::tet::finish

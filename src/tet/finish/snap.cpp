#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "platform/checked.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"
#include "tet/finish/finish.hpp"
#include "tet/finish/improve.hpp"
#include "tet/finish/parallel_internal.hpp"
#include "tet/measures.hpp"

namespace tolvex::tet::finish {

namespace {

// Fewer moving points than this are snapped one after another: the waves would not pay.
constexpr std::size_t kMinWaves = 64;
// Fractions of the way towards a neighbour on its edge at which a point left off its
// curve looks for another foot: up to half, so that it never passes the neighbour.
constexpr double kSlideSteps[] = {0.0625, 0.125, 0.1875, 0.25, 0.3125, 0.375, 0.4375, 0.5};

}  // namespace

void classify_surface_points(Complex& complex) {
  // Per point: no face seen yet, the one label of all its faces, or a conflict. Labels
  // are face ids, below both markers.
  constexpr std::uint32_t kUnset = kNoId;
  constexpr std::uint32_t kConflict = kNoId - 1;
  const std::size_t n = complex.points.size();
  std::vector<std::uint32_t> label(n, kUnset);
  // Joining a label into a point's is order-free (unset, then one label, then a conflict
  // for good), so the faces are taken on the pool in any order.
  const auto& faces = complex.faces;
  parallel_for(faces.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const Face& f = faces[i];
      const bool unlabelled = f.label == kNoId || f.label == kNoId - 1;
      const std::uint32_t join = unlabelled ? kConflict : f.label;
      for (std::uint32_t v : f.vertices) {
        std::atomic_ref<std::uint32_t> l(checked(label, v));
        std::uint32_t old = l.load(std::memory_order_relaxed);
        while (old != kConflict && old != join) {
          const std::uint32_t next = old == kUnset ? join : kConflict;
          if (l.compare_exchange_weak(old, next, std::memory_order_relaxed)) break;
        }
      }
    }
  }, kChunk);
  // A short list of classes fails where the first point without one is.
  if (complex.point_class.size() < n) checked(complex.point_class, complex.point_class.size());
  parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t v = b; v < e; ++v) {
      PointClass& pc = complex.point_class[v];
      if (label[v] != kUnset && label[v] != kConflict && pc.kind == PointClass::Interior) pc = PointClass::face(label[v]);
    }
  }, kChunk);
}

std::vector<std::uint32_t> Improver::snap(std::span<const std::uint32_t> vertices) {
  const Complex& c = *complex_;
  // Every projection reads the positions from before the pass; the checks below see the
  // moves made earlier in it.
  const std::vector<std::optional<Point>> targets = parallel_map(vertices.size(), [&](std::size_t i) {
    const std::uint32_t v = vertices[i];
    return project_from(checked(c.point_class, v), checked(c.points, v), v);
  });
  // The points that will try to move, in the order they are handled: edge points first,
  // so that face points settle against edges already on their curves.
  std::vector<std::uint32_t> order;
  for (const bool edge_pass : {true, false}) {
    const std::vector<std::uint32_t> pass = ascending_where(vertices.size(), [&](std::size_t i) {
      const std::uint32_t v = vertices[i];
      return (c.point_class[v].kind == PointClass::Edge) == edge_pass && targets[i] && !(c.points[v] == *targets[i]);
    });
    order.insert(order.end(), pass.begin(), pass.end());
  }
  if (pool_concurrency() > 1 && order.size() >= kMinWaves) {
    if (auto left = snap_in_waves(vertices, targets, order)) return std::move(*left);
  }
  std::vector<std::uint32_t> left;
  for (const std::uint32_t i : order) {
    const std::uint32_t v = vertices[i];
    const std::vector<std::uint32_t> tets = live_tets(v);
    switch (snap_one(v, tets, *targets[i])) {
      case SnapOutcome::All:
        commit_marks(v, tets);
        break;
      case SnapOutcome::Part:
        commit_marks(v, tets);
        left.push_back(v);
        break;
      case SnapOutcome::None:
        left.push_back(v);
        break;
      case SnapOutcome::Same:  // moved there as listed before
        break;
    }
  }
  return left;
}

Improver::SnapOutcome Improver::snap_one(std::uint32_t v, std::span<const std::uint32_t> tets, const Point& target) {
  constexpr double kSteps[] = {1.0, 0.5, 0.25, 0.125, 0.0625};
  const Point p = complex_->points[v];
  if (p == target) return SnapOutcome::Same;
  auto along = [&](double t) {
    return Point{p[0] + (target[0] - p[0]) * t, p[1] + (target[1] - p[1]) * t, p[2] + (target[2] - p[2]) * t};
  };
  if (tets.empty()) {
    move_point(v, {}, along(1.0));
    return SnapOutcome::All;
  }
  double q0 = quality_[tets.front()];
  for (std::uint32_t t : tets) q0 = std::fmin(q0, quality_[t]);
  const double floor = std::fmin(q0, 10.0);
  // The qualities at the trial that wins are those the move records.
  std::vector<double> qualities(tets.size());
  for (const double step : kSteps) {
    const Point trial = along(step);
    bool ok = true;
    double smallest = 0.0;
    for (std::size_t k = 0; k < tets.size() && ok; ++k) {
      const auto q = corners_with(tets[k], v, trial);
      ok = orient3d(q[0].data(), q[1].data(), q[2].data(), q[3].data()) > 0.0;
      if (!ok) break;
      const double m = tet_min_dihedral(q[0], q[1], q[2], q[3]);
      qualities[k] = m;
      smallest = k == 0 ? m : std::fmin(smallest, m);
      // The smallest only falls (a NaN, which it passes over, aside): the trial has lost.
      if (!std::isnan(smallest) && !(smallest >= floor)) ok = false;
    }
    if (!ok || !(smallest >= floor)) continue;
    move_point(v, tets, trial, qualities);
    return step < 1.0 ? SnapOutcome::Part : SnapOutcome::All;
  }
  return SnapOutcome::None;
}

std::vector<std::uint32_t> Improver::slide_onto_curves(std::span<const std::uint32_t> vertices) {
  // A point of an edge is left off its curve when every step towards its foot lowers a
  // tetrahedron too far: a sliver it spans with a point a hair away flattens as the point
  // moves across (where a crossing meets a rim at a shallow angle, the rim's samples lie
  // close beside the crossing's). Any point of the curve puts it on the model, and one
  // further from that neighbour widens the sliver instead.
  const Complex& c = *complex_;
  std::vector<std::uint32_t> left;
  for (const std::uint32_t v : vertices) {
    const PointClass pc = checked(c.point_class, v);
    const auto near = edge_neighbours_.find(v);
    if (pc.kind != PointClass::Edge || mobility_[v] != Mobility::OnEdge || near == edge_neighbours_.end()) {
      left.push_back(v);
      continue;
    }
    const std::vector<std::uint32_t> tets = live_tets(v);
    // Not even as far as snapping's floor: a point that slides makes no tetrahedron
    // around it worse than the worst one there now.
    double floor = std::numeric_limits<double>::infinity();
    for (const std::uint32_t t : tets) floor = std::fmin(floor, quality_[t]);
    const Point p = c.points[v];
    std::optional<Point> best;
    double best_q = -std::numeric_limits<double>::infinity();
    for (const std::uint32_t u : near->second) {
      const Point& w = c.points[u];
      for (const double f : kSlideSteps) {
        const Point trial{p[0] + (w[0] - p[0]) * f, p[1] + (w[1] - p[1]) * f, p[2] + (w[2] - p[2]) * f};
        const std::optional<Point> on = shape_->project(pc, trial);
        if (!on) continue;
        const std::optional<double> q = star_quality(v, tets, *on, floor);
        if (q && *q > best_q) {
          best = on;
          best_q = *q;
        }
      }
    }
    if (!best) {
      left.push_back(v);
      continue;
    }
    move_point(v, tets, *best);
    commit_marks(v, tets);
  }
  return left;
}

std::optional<std::vector<std::uint32_t>> Improver::snap_in_waves(std::span<const std::uint32_t> vertices,
                                                                  std::span<const std::optional<Point>> targets,
                                                                  std::span<const std::uint32_t> order) {
  // A point's trial reads only the points and qualities of its own tetrahedra, and its
  // move writes only its own point and their qualities. So a point depends only on the
  // points before it in the order that share a tetrahedron with it; points of one wave
  // (one more than the deepest wave among those) share none and may move side by side,
  // each seeing exactly the moves it would see one after another. The marks of the moves
  // are made afterwards in the order, as one after another makes them.
  const Complex& c = *complex_;
  const std::size_t m = order.size();
  std::vector<std::uint32_t> rank(c.points.size(), kNoId);
  for (std::size_t r = 0; r < m; ++r) {
    std::uint32_t& at = rank[vertices[order[r]]];
    if (at != kNoId) return std::nullopt;  // a point listed twice sees its own move
    at = static_cast<std::uint32_t>(r);
  }
  std::vector<std::vector<std::uint32_t>> stars(m);
  std::vector<std::uint32_t> wave(m, 0);
  // The deepest wave before a point is known once its predecessors have theirs; a point's
  // predecessors are gathered on the pool and the waves counted in order.
  std::vector<std::vector<std::uint32_t>> before(m);
  parallel_for(m, [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) {
      const std::uint32_t v = vertices[order[r]];
      stars[r] = live_tets(v);
      std::vector<std::uint32_t>& pred = before[r];
      for (std::uint32_t t : stars[r]) {
        for (std::uint32_t w : c.tets[t]) {
          const std::uint32_t rw = rank[w];
          if (rw < r) pred.push_back(rw);
        }
      }
    }
  }, 256);
  std::uint32_t waves = 0;
  for (std::size_t r = 0; r < m; ++r) {
    std::uint32_t level = 0;
    for (std::uint32_t p : before[r]) level = std::max(level, wave[p] + 1);
    wave[r] = level;
    waves = std::max(waves, level + 1);
  }
  std::vector<SnapOutcome> outcome(m, SnapOutcome::None);
  run_in_waves(wave, waves, [&](std::uint32_t r) {
    outcome[r] = snap_one(vertices[order[r]], stars[r], *targets[order[r]]);
  });
  std::vector<std::uint32_t> moved;
  std::vector<std::uint32_t> left;
  for (std::size_t r = 0; r < m; ++r) {
    const std::uint32_t v = vertices[order[r]];
    if (outcome[r] == SnapOutcome::All || outcome[r] == SnapOutcome::Part) moved.push_back(static_cast<std::uint32_t>(r));
    if (outcome[r] == SnapOutcome::Part || outcome[r] == SnapOutcome::None) left.push_back(v);
  }
  commit_marks_in_order(moved, [&](std::uint32_t r) { return vertices[order[r]]; },
                        [&](std::uint32_t r) -> std::span<const std::uint32_t> { return stars[r]; });
  return left;
}

}  // namespace tolvex::tet::finish

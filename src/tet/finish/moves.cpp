// Vertex moves: a small search over trial positions around a vertex, on its model entity,
// for the one that raises the worst dihedral angle of its star the most (a pattern search
// in the spirit of Freitag and Ollivier-Gooch 1997).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "csg/arrange.hpp"
#include "csg/selfcheck.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/checked.hpp"
#include "platform/predicates.hpp"
#include "tet/finish/improve.hpp"
#include "tet/measures.hpp"

namespace tolvex::tet::finish {

namespace {

using geom::vec::add;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

constexpr double kGain = 0.001;       // degrees a move must win
constexpr double kBridge = 0.1;       // centroid gap over longest side that tears a triangle off
constexpr std::size_t kMaxStar = 512;  // larger stars are not moved
// Share of a region's volume by which moves of boundary points may change it in all.
constexpr double kDrift = 0.005;
constexpr double kTiny = 2.2250738585072014e-308;  // the smallest positive normal double
// Two faces of different model faces that meet along an edge segment at an angle below
// this (the cosine of 30 degrees between their half-planes) make a groove there.
constexpr double kGrooveCos = 0.8660254037844387;

// Unit vectors to the twelve vertices of a regular icosahedron: a = 1 / sqrt(1 + g^2),
// b = g / sqrt(1 + g^2) with g the golden ratio.
constexpr double kA = 0.5257311121191336;
constexpr double kB = 0.8506508083520399;
constexpr std::array<Point, 12> kIcosahedron{{{-kA, kB, 0},
                                              {kA, kB, 0},
                                              {-kA, -kB, 0},
                                              {kA, -kB, 0},
                                              {0, -kA, kB},
                                              {0, kA, kB},
                                              {0, -kA, -kB},
                                              {0, kA, -kB},
                                              {kB, 0, -kA},
                                              {kB, 0, kA},
                                              {-kB, 0, -kA},
                                              {-kB, 0, kA}}};

}  // namespace

std::optional<Point> Improver::place(std::uint32_t v, const Point& point) const {
  switch (checked(mobility_, v)) {
    case Mobility::Fixed:
      return std::nullopt;
    case Mobility::Interior:
      return point;
    case Mobility::OnFace:
      return project_from(complex_->point_class[v], point, v);
    case Mobility::OnEdge:
      return shape_->project(complex_->point_class[v], point);
  }
  return std::nullopt;
}

double Improver::bridge_ratio(const std::array<std::uint32_t, 3>& vertices, std::uint32_t label,
                              const std::array<Point, 3>& tri) const {
  const Point m = scale(add(add(tri[0], tri[1]), tri[2]), 1.0 / 3.0);
  const auto foot = face_foot(vertices, label, m);
  const double d = foot ? norm(sub(m, *foot)) : 0.0;
  double longest = std::fmax(norm(sub(tri[0], tri[1])), norm(sub(tri[1], tri[2])));
  longest = std::fmax(longest, norm(sub(tri[2], tri[0])));
  if (!(longest >= kTiny)) longest = kTiny;
  return d / longest;
}

std::vector<std::pair<std::uint32_t, double>> Improver::volume_change(std::span<const std::uint32_t> star,
                                                                       std::uint32_t v, const Point& p) const {
  const Complex& c = *complex_;
  // Finished tetrahedra are orient3d-positive: their volume is minus the usual signed one.
  auto volume = [](const std::array<Point, 4>& q) {
    return -dot(sub(q[1], q[0]), cross(sub(q[2], q[0]), sub(q[3], q[0]))) / 6.0;
  };
  std::vector<std::pair<std::uint32_t, double>> out;
  for (std::uint32_t t : star) {
    const auto& k = c.tets[t];
    const std::array<Point, 4> old{c.points[k[0]], c.points[k[1]], c.points[k[2]], c.points[k[3]]};
    const double dv = volume(corners_with(t, v, p)) - volume(old);
    const std::uint32_t r = c.tet_regions[t];
    auto it = std::ranges::find_if(out, [&](const auto& e) { return e.first == r; });
    if (it == out.end()) {
      out.emplace_back(r, dv);
    } else {
      it->second += dv;
    }
  }
  return out;
}

void Improver::note_volumes() {
  const Complex& c = *complex_;
  region_volume_.clear();
  for (std::uint32_t t = 0; t < c.tets.size(); ++t) {
    if (!tet_alive_[t]) continue;
    const std::uint32_t r = c.tet_regions[t];
    if (r >= region_volume_.size()) region_volume_.resize(std::size_t{r} + 1, 0.0);
    const auto& k = c.tets[t];
    const Point& a = c.points[k[0]];
    region_volume_[r] -= dot(sub(c.points[k[1]], a), cross(sub(c.points[k[2]], a), sub(c.points[k[3]], a))) / 6.0;
  }
  region_drift_.assign(region_volume_.size(), 0.0);
}

std::optional<Plan> Improver::plan_move(std::uint32_t v) const {
  if (checked(mobility_, v) == Mobility::Fixed) return std::nullopt;
  // Found stuck, and nothing around v has changed since.
  const Stamp& s = stamps_[v];
  if (s.stuck_seq != 0 && s.stuck_seq >= s.change_seq) return std::nullopt;
  // Searched in vain, and nothing around v has changed since: the many bad tetrahedra
  // around a point each ask for its move, round after round, and on curved faces every
  // trial position costs a projection.
  std::atomic_ref<std::uint64_t> idle(checked(idle_seq_, v));
  if (idle.load(std::memory_order_relaxed) == s.change_seq) return std::nullopt;
  std::optional<Plan> plan = search_move(v);
  if (!plan) idle.store(s.change_seq, std::memory_order_relaxed);
  return plan;
}

std::optional<Plan> Improver::search_move(std::uint32_t v) const {
  const Complex& c = *complex_;
  const Mobility mob = mobility_[v];
  std::vector<std::uint32_t> star = live_tets(v);
  if (star.empty() || star.size() > kMaxStar) return std::nullopt;
  std::stable_sort(star.begin(), star.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return total_less(quality_[a], quality_[b]); });
  const double q0 = quality_[star.front()];
  const Point p = c.points[v];
  double h = std::numeric_limits<double>::infinity();
  for (std::uint32_t t : star) {
    for (std::uint32_t w : c.tets[t]) {
      if (w != v) h = std::fmin(h, norm(sub(c.points[w], p)));
    }
  }
  const PointClass pc = c.point_class[v];
  std::vector<Point> directions;
  if (mob == Mobility::OnEdge) {
    if (const auto it = edge_neighbours_.find(v); it != edge_neighbours_.end()) {
      for (std::uint32_t u : it->second) {
        const Point d = sub(c.points[u], p);
        double len = norm(d);
        if (!(len >= kTiny)) len = kTiny;
        directions.push_back(scale(d, 1.0 / len));
      }
    }
  } else {
    directions.assign(kIcosahedron.begin(), kIcosahedron.end());
  }
  double best = q0;
  Point target = p;
  for (const double step : {0.3 * h, 0.15 * h, 0.05 * h}) {
    for (const Point& d : directions) {
      const Point trial{p[0] + step * d[0], p[1] + step * d[1], p[2] + step * d[2]};
      // Edge points search along the edge's sample polyline; the exact curve is found
      // once, for the winner.
      const std::optional<Point> placed = mob == Mobility::OnEdge ? shape_->project_near(pc, trial) : place(v, trial);
      if (!placed) continue;
      if (const auto m = star_quality(v, star, *placed, best)) {
        best = *m;
        target = *placed;
      }
    }
    if (best > q0 + kGain) break;
  }
  if (!(best > q0 + kGain)) return std::nullopt;
  if (mob == Mobility::OnEdge) {
    const auto exact = place(v, target);
    if (!exact || !star_quality(v, star, *exact, q0 + kGain)) return std::nullopt;
    target = *exact;
  }
  if (mob == Mobility::OnFace || mob == Mobility::OnEdge) {
    for (std::uint32_t f : faces_of_[v]) {
      if (!face_alive_[f]) continue;
      const Face& face = c.faces[f];
      std::array<Point, 3> before;
      std::array<Point, 3> after;
      for (int i = 0; i < 3; ++i) {
        before[i] = c.points[face.vertices[i]];
        after[i] = face.vertices[i] == v ? target : before[i];
      }
      const double r_new = bridge_ratio(face.vertices, face.label, after);
      if (r_new > kBridge && r_new > bridge_ratio(face.vertices, face.label, before)) return std::nullopt;
    }
    // Slid along a curved face, a point widens some of its triangles, whose chords then sag
    // further off the face, within the bridge ratio above: a wall a loose pin's width from
    // another, its triangles drawn ever wider move by move, came to cut through the pin.
    // Where chords are held, a move may not draw v's triangles further off their faces
    // than the furthest of them stood, as relaxation never does.
    if (hold_chords_) {
      std::vector<std::uint32_t> fan;
      for (const std::uint32_t f : faces_of_[v]) {
        if (face_alive_[f]) fan.push_back(f);
      }
      if (!(fan_max_gap(fan, v, target) <= fan_max_gap(fan, v, p))) return std::nullopt;
    }
    // Slid along a curved face, a point bends the chords of its triangles and changes the
    // volume of the regions on the face, each move by little. In a wall far thinner than
    // its triangles are wide the changes all went one way: moves repeated round after
    // round drew the triangles ever wider until their chords cut deep into the wall and
    // the region grew by a third. A move may take no region's volume further from where
    // it stood before any move than a small share of it.
    for (const auto& [r, dv] : volume_change(star, v, target)) {
      if (r >= region_volume_.size()) continue;
      const double drift = region_drift_[r] + dv;
      if (std::fabs(drift) > kDrift * region_volume_[r] && std::fabs(drift) > std::fabs(region_drift_[r]))
        return std::nullopt;
    }
  }
  Plan::Move move{v, target, {}};
  move.tets.reserve(star.size());
  for (std::uint32_t t : star) {
    const auto q = corners_with(t, v, target);
    move.tets.emplace_back(t, tet_min_dihedral(q[0], q[1], q[2], q[3]));
  }
  return Plan{std::move(move)};
}

std::optional<double> Improver::star_quality(std::uint32_t v, std::span<const std::uint32_t> tets,
                                             const Point& position, double threshold) const {
  double smallest = std::numeric_limits<double>::infinity();
  for (std::uint32_t t : tets) {
    const auto q = corners_with(t, v, position);
    if (!(orient3d(q[0].data(), q[1].data(), q[2].data(), q[3].data()) > 0.0)) return std::nullopt;
    const double m = tet_min_dihedral(q[0], q[1], q[2], q[3]);
    if (!(m > threshold)) return std::nullopt;
    smallest = std::fmin(smallest, m);
  }
  // No boundary triangle of v may turn over, whatever the tetrahedra say: a face without
  // a tetrahedron behind it (a sheet outside every solid) has only this test.
  const Complex& c = *complex_;
  for (std::uint32_t f : checked(faces_of_, v)) {
    if (!face_alive_[f]) continue;
    const auto& fv = c.faces[f].vertices;
    const Point& a = c.points[fv[0]];
    const Point& b = c.points[fv[1]];
    const Point& d = c.points[fv[2]];
    const Point& a2 = fv[0] == v ? position : a;
    const Point& b2 = fv[1] == v ? position : b;
    const Point& d2 = fv[2] == v ? position : d;
    if (!(dot(cross(sub(b, a), sub(d, a)), cross(sub(b2, a2), sub(d2, a2))) > 0.0)) return std::nullopt;
  }
  if (folds(v, position) || crosses_groove(v, position)) return std::nullopt;
  return smallest;
}

bool Improver::folds(std::uint32_t v, const Point& position) const {
  // A triangle held against its own normal before each move may still turn a little
  // further every move: on a curved face, where triangles already stand at an angle, points
  // walked by many moves stood triangles on edge and folded the face's mesh back over
  // itself, out of reach of the tetrahedra's tests, so that its walls came to cross.
  // Neighbours on one face held against each other cannot.
  if (!hold_folds_) return false;
  const Complex& c = *complex_;
  std::vector<std::uint32_t> labels;
  for (const std::uint32_t f : checked(faces_of_, v)) {
    if (face_alive_[f] && c.faces[f].label != kNoId) labels.push_back(c.faces[f].label);
  }
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  std::vector<std::array<std::uint32_t, 3>> fan;
  for (const std::uint32_t label : labels) {
    fan.clear();
    for (const std::uint32_t f : faces_of_[v]) {
      if (face_alive_[f] && c.faces[f].label == label) fan.push_back(c.faces[f].vertices);
    }
    const double now = least_cosine(fan, label, {}, v, position);
    if (now < 0.0 && now < least_cosine(fan, label, {}, v, c.points[v])) return true;
  }
  return false;
}

namespace {

// Whether two faces are walls of different model faces of one region with the outside
// on their other side: nothing but the outside stands between them, where a groove of
// the outside runs in between. Faces of two regions that meet so keep tetrahedra of one
// of them between their walls, and a region pressed through another across a gap
// between them is refused, or meshed again across the gap, as a whole.
bool walls_of_one_region(const Face& f, const Face& g) {
  const auto outside_of = [](const Face& x) -> std::uint32_t {
    if (x.regions[0] == 0 && x.regions[1] != 0) return x.regions[1];
    if (x.regions[1] == 0 && x.regions[0] != 0) return x.regions[0];
    return 0;
  };
  const std::uint32_t r = outside_of(f);
  return r != 0 && r == outside_of(g) && f.label != g.label;
}

}  // namespace

void Improver::find_grooves() {
  const Complex& c = *complex_;
  const std::size_t n = c.points.size();
  near_groove_.assign(n, false);
  std::vector<std::uint32_t> ends;
  for (const auto& s : c.edge_segments) {
    const std::uint32_t a = s[0];
    const std::uint32_t b = s[1];
    if (a >= n || b >= n) continue;
    // The apex of each face on the segment, with the face.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> apexes;
    for (const std::uint32_t f : faces_of_[a]) {
      const auto& k = c.faces[f].vertices;
      if (std::ranges::find(k, b) == k.end()) continue;
      for (const std::uint32_t w : k) {
        if (w != a && w != b) apexes.emplace_back(w, f);
      }
    }
    const Point u = sub(c.points[b], c.points[a]);
    const double uu = dot(u, u);
    if (!(uu > 0.0)) continue;
    // The apex's direction from the segment's line, across it.
    auto across = [&](std::uint32_t w) {
      const Point d = sub(c.points[w], c.points[a]);
      return sub(d, scale(u, dot(d, u) / uu));
    };
    bool sharp = false;
    for (std::size_t i = 0; i < apexes.size() && !sharp; ++i) {
      for (std::size_t j = i + 1; j < apexes.size() && !sharp; ++j) {
        if (!walls_of_one_region(c.faces[apexes[i].second], c.faces[apexes[j].second])) continue;
        const Point x = across(apexes[i].first);
        const Point y = across(apexes[j].first);
        const double l = norm(x) * norm(y);
        sharp = l > 0.0 && dot(x, y) > kGrooveCos * l;
      }
    }
    if (sharp) {
      ends.push_back(a);
      ends.push_back(b);
    }
  }
  for (const std::uint32_t e : ends) {
    for (const std::uint32_t f : faces_of_[e]) {
      for (const std::uint32_t w : c.faces[f].vertices) near_groove_[w] = true;
    }
  }
}

void Improver::groove_points(std::uint32_t v, std::vector<std::uint32_t>& out) const {
  if (!checked(near_groove_, v)) return;
  const Complex& c = *complex_;
  for (const std::uint32_t f : faces_of_[v]) {
    if (!face_alive_[f]) continue;
    for (const std::uint32_t w : c.faces[f].vertices) {
      for (const std::uint32_t g : faces_of_[w]) {
        if (face_alive_[g]) out.insert(out.end(), c.faces[g].vertices.begin(), c.faces[g].vertices.end());
      }
    }
  }
}

bool Improver::crosses_groove(std::uint32_t v, const Point& position) const {
  if (!checked(near_groove_, v)) return false;
  const Complex& c = *complex_;
  std::vector<std::uint32_t> fan;
  for (const std::uint32_t f : faces_of_[v]) {
    if (face_alive_[f]) fan.push_back(f);
  }
  // The pairs of a face of the fan and a face of another model face on one of its corners.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (const std::uint32_t f : fan) {
    for (const std::uint32_t w : c.faces[f].vertices) {
      for (const std::uint32_t g : faces_of_[w]) {
        if (g != f && face_alive_[g] && walls_of_one_region(c.faces[f], c.faces[g])) pairs.emplace_back(f, g);
      }
    }
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  auto tri = [&](std::uint32_t f, bool moved) {
    const auto& k = c.faces[f].vertices;
    auto at = [&](std::uint32_t w) -> const Point& { return moved && w == v ? position : c.points[w]; };
    return csg::Tri{at(k[0]), at(k[1]), at(k[2])};
  };
  for (const auto& [f, g] : pairs) {
    const csg::Tri x = tri(f, true);
    const csg::Tri y = tri(g, true);
    if (!csg::boxes_meet(csg::tri_box(x), csg::tri_box(y)) || !csg::meet_improperly(c.faces[f].vertices, x, c.faces[g].vertices, y)) continue;
    // A pair that crossed before may go on crossing: the move does not make it.
    if (!csg::meet_improperly(c.faces[f].vertices, tri(f, false), c.faces[g].vertices, tri(g, false))) return true;
  }
  return false;
}

double Improver::least_cosine(std::span<const std::array<std::uint32_t, 3>> tris, std::uint32_t label,
                              std::span<const std::uint32_t> gone, std::uint32_t moved, const Point& position) const {
  const Complex& c = *complex_;
  auto at = [&](std::uint32_t w) -> const Point& { return w == moved ? position : c.points[w]; };
  auto normal_of = [&](const std::array<std::uint32_t, 3>& k) {
    const Point& a = at(k[0]);
    return cross(sub(at(k[1]), a), sub(at(k[2]), a));
  };
  auto has = [](const std::array<std::uint32_t, 3>& k, std::uint32_t w) { return std::ranges::find(k, w) != k.end(); };
  double least = 1.0;
  for (const auto& tri : tris) {
    const Point n = normal_of(tri);
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t a = tri[i];
      const std::uint32_t b = tri[(i + 1) % 3];
      std::optional<std::array<std::uint32_t, 3>> across;
      for (const auto& other : tris) {
        if (&other != &tri && has(other, a) && has(other, b)) across = other;
      }
      if (!across) {
        // The one other live face of the model face on the edge; none where the edge is
        // on more (a sheet's edge on the face) or on none.
        bool one = true;
        for (const std::uint32_t g : checked(faces_of_, a)) {
          if (!face_alive_[g] || c.faces[g].label != label || std::ranges::find(gone, g) != gone.end()) continue;
          const auto& k = c.faces[g].vertices;
          if (!has(k, b) || std::ranges::is_permutation(k, tri)) continue;
          one = !across;
          across = k;
          if (!one) break;
        }
        if (!one) continue;
      }
      if (!across) continue;
      const auto& k = *across;
      // Turned alike, the neighbour runs the shared edge b -> a.
      const auto ia = static_cast<std::size_t>(std::ranges::find(k, a) - k.begin());
      const double turn = k[(ia + 1) % 3] == b ? -1.0 : 1.0;
      const Point m = normal_of(k);
      const double l = norm(n) * norm(m);
      if (l > 0.0) least = std::fmin(least, turn * dot(n, m) / l);
    }
  }
  return least;
}

}  // namespace tolvex::tet::finish

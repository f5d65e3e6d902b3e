// The apex of an open face: the kept Delaunay tetrahedron's where it still fits, else the
// first valid point in in-sphere order among the vertices of nearby cavities or among the
// nearest points of the region, refined by the circumsphere of that first choice; and the
// Steiner point along the face's inward normal when no existing point fits.

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "tet/predicates.hpp"
#include "tet/predicates_internal.hpp"
#include "tet/volume/cdt.hpp"

namespace tolvex::tet::volume {
namespace {

using predicates::orient_inline;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Squared distance from g to a box (zero inside it).
double box_distance2(const points::Node& node, const Point& g) {
  double s = 0;
  for (int k = 0; k < 3; ++k) {
    const double e = std::fmax(std::fmax(node.min[k] - g[k], 0.0), g[k] - node.max[k]);
    s += e * e;
  }
  return s;
}

using geom::vec::dist2;

// A stable merge sort that stays within bounds whatever the comparator does: the in-sphere
// order is a strict weak order for distinct positions, but two candidates at one position
// each count as inside the other's sphere, and std::stable_sort's insertion step may run
// off the range under such a comparator.
template <class Before>
void stable_sort_safe(std::vector<std::uint32_t>& v, Before before) {
  const std::size_t n = v.size();
  if (n < 2) return;
  std::vector<std::uint32_t> buf(n);
  std::vector<std::uint32_t>* src = &v;
  std::vector<std::uint32_t>* dst = &buf;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      std::size_t i = lo, j = mid, o = lo;
      // Take from the right run only when its head comes strictly before the left one's.
      while (i < mid && j < hi) (*dst)[o++] = before((*src)[j], (*src)[i]) ? (*src)[j++] : (*src)[i++];
      while (i < mid) (*dst)[o++] = (*src)[i++];
      while (j < hi) (*dst)[o++] = (*src)[j++];
    }
    std::swap(src, dst);
  }
  if (src != &v) v.swap(buf);
}

}  // namespace

bool Wrap::candidate(const FaceIds& f, std::uint32_t p) const {
  if (p == f[0] || p == f[1] || p == f[2]) return false;
  return orient_inline(at(f[0]), at(f[1]), at(f[2]), at(p)) > 0;
}

void Wrap::sort(const FaceIds& f, std::vector<std::uint32_t>& candidates) const {
  const Point& Pa = at(f[0]);
  const Point& Pb = at(f[1]);
  const Point& Pc = at(f[2]);
  for (std::uint32_t p : candidates) at(p);
  stable_sort_safe(candidates, [&](std::uint32_t x, std::uint32_t y) {
    return x != y && predicates::inside(Pa, Pb, Pc, points_[y], points_[x]);
  });
}

std::optional<std::uint32_t> Wrap::first_valid(const FaceIds& f, std::vector<std::uint32_t>& list) {
  sort(f, list);
  for (std::uint32_t p : list) {
    if (valid(f, p)) return p;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Wrap::apex(const FaceIds& f) {
  if (const auto k = kept_face(f)) {
    // Kept tetrahedra do not overlap one another, so one that is not removed needs no
    // test, unless a tetrahedron made by a search (which may reach beyond the cavity it
    // was made in) lies near it: taking it unseen there could overlap that one.
    if (!removed_[k->tet] && !near_searched(f, k->apex)) return k->apex;
    if (valid(f, k->apex)) return k->apex;
  }
  ++searched_;
  auto d = search(f);
  if (d) mark_searched(f, *d);
  return d;
}

std::optional<std::uint32_t> Wrap::search(const FaceIds& f) {
  // Cavity search: all vertices of the small cavities at F's corners.
  std::vector<std::uint32_t> list;
  bool small = true;
  bool any = false;
  for (std::uint32_t v : f) {
    if (v >= vertex_cavities_.size()) continue;
    for (std::uint32_t c : vertex_cavities_[v]) {
      any = true;
      if (cavities_[c].size() > kCavityLimit) small = false;
    }
  }
  if (any && small) {
    for (std::uint32_t v : f) {
      if (v >= vertex_cavities_.size()) continue;
      for (std::uint32_t c : vertex_cavities_[v]) list.insert(list.end(), cavities_[c].begin(), cavities_[c].end());
    }
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    std::erase_if(list, [&](std::uint32_t p) { return !candidate(f, p); });
    if (auto d = first_valid(f, list)) return d;
  }

  const auto d0 = tree_search(f);
  if (!d0) return std::nullopt;
  return refine_apex(f, *d0);
}

std::optional<std::uint32_t> Wrap::tree_search(const FaceIds& f) {
  const Point& Pa = at(f[0]);
  const Point& Pb = at(f[1]);
  const Point& Pc = at(f[2]);
  Point g;
  for (int k = 0; k < 3; ++k) g[k] = (Pa[k] + Pb[k] + Pc[k]) / 3.0;

  std::vector<std::uint32_t> batch;
  for (std::uint32_t s : steiner_) {
    if (candidate(f, s)) batch.push_back(s);
  }
  // Best first by squared distance from g (IEEE total order), smaller item on ties; an
  // item is 2 node for a tree node and 2 point + 1 for a point.
  struct Item {
    double key;
    std::uint64_t item;
  };
  auto later = [](const Item& x, const Item& y) {
    const int c = tolvex::total_cmp(x.key, y.key);
    return c != 0 ? c > 0 : x.item > y.item;
  };
  std::priority_queue<Item, std::vector<Item>, decltype(later)> heap(later);
  std::size_t batches = 0;
  if (!tree_.nodes.empty()) heap.push({box_distance2(tree_.nodes[0], g), 0});
  for (;;) {
    while (batch.size() < kBatch && !heap.empty()) {
      const Item top = heap.top();
      heap.pop();
      if (top.item & 1) {
        ++work_;
        const auto p = static_cast<std::uint32_t>(top.item >> 1);
        if (candidate(f, p)) batch.push_back(p);
        continue;
      }
      const points::Node& node = tree_.nodes[top.item >> 1];
      if (node.kind == 0) {
        heap.push({box_distance2(tree_.nodes[node.a], g), std::uint64_t{node.a} * 2});
        heap.push({box_distance2(tree_.nodes[node.b], g), std::uint64_t{node.b} * 2});
      } else {
        for (std::uint32_t i = node.a; i < node.b; ++i) {
          const std::uint32_t p = tree_.order[i];
          heap.push({dist2(points_[p], g), std::uint64_t{p} * 2 + 1});
        }
      }
    }
    if (batch.empty()) return std::nullopt;
    if (work_ > budget_) return std::nullopt;
    // A face whose nearest few hundred candidates are all blocked (beside a stretch of the
    // boundary the surface recovery left crossed) would otherwise validate every point of
    // the region in turn, each test against the faces around a tetrahedron that grows
    // with the distance: an impeller's region of 4e5 points spent minutes per such face.
    // A point that far off makes no usable tetrahedron with it; the Steiner point along
    // its normal does.
    if (++batches > kSearchBatches) return std::nullopt;
    if (auto d = first_valid(f, batch)) return d;
    batch.clear();
  }
}

std::uint32_t Wrap::refine_apex(const FaceIds& f, std::uint32_t d0) {
  const Point& Pa = at(f[0]);
  const Point& Pb = at(f[1]);
  const Point& Pc = at(f[2]);
  const Point& Pd = at(d0);
  const Point u{Pb[0] - Pa[0], Pb[1] - Pa[1], Pb[2] - Pa[2]};
  const Point v{Pc[0] - Pa[0], Pc[1] - Pa[1], Pc[2] - Pa[2]};
  const Point w{Pd[0] - Pa[0], Pd[1] - Pa[1], Pd[2] - Pa[2]};
  auto cross = [](const Point& x, const Point& y) {
    return Point{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
  };
  auto dot = [](const Point& x, const Point& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  const Point vw = cross(v, w), wu = cross(w, u), uv = cross(u, v);
  const double den = 2.0 * dot(u, vw);
  const double uu = dot(u, u), vv = dot(v, v), ww = dot(w, w);
  Point centre;
  for (int k = 0; k < 3; ++k) centre[k] = Pa[k] + (uu * vw[k] + vv * wu[k] + ww * uv[k]) / den;
  const double r = std::sqrt(dist2(centre, Pa));
  Point lo{-kInf, -kInf, -kInf}, hi{kInf, kInf, kInf};
  if (den != 0.0 && std::isfinite(r)) {
    const double tol = std::sqrt(uu + vv + ww) * 1e-12 + r * 1e-6;
    for (int k = 0; k < 3; ++k) {
      lo[k] = centre[k] - (r + tol);
      hi[k] = centre[k] + (r + tol);
    }
  }
  std::vector<std::uint32_t> found;
  tree_.in_box(std::span<const Point>(points_.data(), n_), lo, hi, found);
  found.insert(found.end(), steiner_.begin(), steiner_.end());
  std::vector<std::uint32_t> list;
  for (std::uint32_t p : found) {
    if (p != d0 && candidate(f, p) && predicates::inside(Pa, Pb, Pc, Pd, points_[p])) list.push_back(p);
  }
  list.push_back(d0);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  sort(f, list);
  // A first choice nearly in the face's plane has a sphere round half the region: the
  // points in it were validated one by one, each against the faces about a tetrahedron as
  // wide, for minutes per face. Past the tests a search may make, d0 stands.
  const std::size_t tests = std::min(list.size(), kSearchBatches * kBatch);
  bool tested = false;
  for (std::size_t i = 0; i < tests; ++i) {
    if (valid(f, list[i])) return list[i];
    tested = tested || list[i] == d0;
  }
  if (!tested) return d0;
  throw tolvex::InternalError(tolvex::format("cdt: the apex {} of face {:?} is no longer valid", d0,
                                             std::vector<std::uint32_t>(f.begin(), f.end())));
}

std::optional<std::uint32_t> Wrap::steiner_point(const FaceIds& f) {
  const Point Pa = at(f[0]);
  const Point Pb = at(f[1]);
  const Point Pc = at(f[2]);
  if (points_.size() == n_) {
    std::vector<std::uint32_t> face{output_id(f[0]), output_id(f[1]), output_id(f[2])};
    std::vector<std::vector<double>> corners{{Pa.begin(), Pa.end()}, {Pb.begin(), Pb.end()}, {Pc.begin(), Pc.end()}};
    exact::log::event(exact::log::Level::Debug, "volume.cdt",
                      tolvex::format("no apex for open face {} at {}", face, corners));
  }
  if (steiner_.size() >= steiner_limit_) return std::nullopt;
  // A face that needs a Steiner point although a corner of it is one continues that
  // point's chain. Where the front has run into a gap it cannot close, every point only
  // opens smaller faces in the gap that need another in turn: a thin conical shell's fill
  // chained 485 points into one spot over half a minute before a face had no valid try
  // left. The fills that close have needed chains of a few points (nine at most in the
  // parts and tests we mesh) and at most a fifth of their work budget. A long chain alone
  // does not show that a fill is stuck, and giving one up makes the run mesh its surface
  // again. What shows it is a fill that makes next to nothing while it chains: each point
  // in a gap follows a search that found no apex, and it and the faces it opens make a
  // tetrahedron or three. A machined part's fill of 45 000 points chained into the gap
  // between two cones, its last 32 points at 57 000 work per tetrahedron made where the
  // fill had spent 270 per tetrahedron before, and ran on for six seconds to a quarter
  // of its budget. A face past kSteinerChain in a chain is given up when the tetrahedra
  // made since the fill's last kSteinerChain Steiner points began cost more work each than
  // the budget grants a region point, at which rate the fill would spend its budget before
  // it made as many tetrahedra as it has points, and otherwise once the fill has spent a
  // quarter of its budget.
  std::uint32_t chain = 1;
  for (std::uint32_t v : f) {
    if (v >= n_) chain = std::max(chain, chain_[v - n_] + 1);
  }
  if (chain > kSteinerChain) {
    // A corner ends a chain of kSteinerChain points, so as many have been placed.
    bool stuck = false;
    if (steiner_.size() >= kSteinerChain) {
      const Placed& since = placed_[steiner_.size() - kSteinerChain];
      stuck = work_ - since.work > kWorkPerPoint * (made_ - since.made);
    }
    if (stuck || work_ > budget_ / kChainWorkShare) return std::nullopt;
  }
  const Point u{Pb[0] - Pa[0], Pb[1] - Pa[1], Pb[2] - Pa[2]};
  const Point v{Pc[0] - Pa[0], Pc[1] - Pa[1], Pc[2] - Pa[2]};
  const Point N{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double nn = N[0] * N[0] + N[1] * N[1] + N[2] * N[2];
  if (!(nn > 0.0)) return std::nullopt;
  const double len = std::sqrt(nn);
  const double L = std::sqrt(std::fmin(std::fmin(dist2(Pa, Pb), dist2(Pb, Pc)), dist2(Pc, Pa)));
  Point g, m;
  for (int k = 0; k < 3; ++k) {
    g[k] = (Pa[k] + Pb[k] + Pc[k]) / 3.0;
    m[k] = -N[k] / len;
  }
  const auto s = static_cast<std::uint32_t>(points_.size());
  for (int k = 0; k < kSteinerTries; ++k) {
    const double dist = L * 0.5 * std::ldexp(1.0, -k);
    const Point S{g[0] + m[0] * dist, g[1] + m[1] * dist, g[2] + m[2] * dist};
    bool flat = false;
    for (int a = 0; a < 3; ++a) flat = flat || (Pa[a] == S[a] && Pb[a] == S[a] && Pc[a] == S[a]);
    if (flat) continue;
    if (orient_inline(Pa, Pb, Pc, S) <= 0) continue;
    points_.push_back(S);
    if (valid(f, s)) {
      steiner_.push_back(s);
      chain_.push_back(chain);
      placed_.push_back({work_, made_});
      vertex_cavities_.emplace_back();
      mark_searched(f, s);
      return s;
    }
    points_.pop_back();
  }
  return std::nullopt;
}

}  // namespace tolvex::tet::volume

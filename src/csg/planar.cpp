#include "csg/planar.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

#include "csg/arrange_internal.hpp"
#include "csg/planar_internal.hpp"
#include "csg/pool.hpp"
#include "csg/tri_tri.hpp"
#include "exact/expansion.hpp"
#include "exact/interval.hpp"
#include "exact/log.hpp"
#include "exact/order.hpp"
#include "exact/orient.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"

namespace tolvex::csg {

namespace {

using Seg = std::pair<Point3, Point3>;

using exact::HomForms;

bool collinear3(const Point3& a, const Point3& b, const Point3& c) {
  for (Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
    const auto s = exact::orient2d(a, b, c, axis);
    if (!s || *s != Sign::Zero) return false;
  }
  return true;
}

bool collinear_doubles(const Vec3& a, const Vec3& b, const Vec3& c) {
  for (Axis axis : {Axis::X, Axis::Y, Axis::Z})
    if (orient2d_dropped(a, b, c, axis) != Sign::Zero) return false;
  return true;
}

// A candidate pair that meets. A common point that is a corner of either triangle (on
// touching geometry nearly every one) is named by its place, 0 to 2 in triangle i and 3
// to 5 in triangle j; other points lie in their block's list from at on.
struct PairRecord {
  enum class Kind : std::uint8_t { Point, Segment, Coplanar };
  static constexpr std::uint8_t kNoCorner = 6;
  Kind kind;
  std::uint8_t corner = kNoCorner;
  std::uint32_t i, j;
  std::uint32_t at = 0;
};

// The records of one block of pairs and the points they do not name by corner.
struct PairBlock {
  std::vector<PairRecord> records;
  std::vector<Point3> points;
};

// The place of p among the corners of a then b, or kNoCorner.
std::uint8_t corner_of(const Point3& p, const Tri& a, const Tri& b) {
  const Vec3* e = p.explicit_coords();
  if (!e) return PairRecord::kNoCorner;
  const Vec3* corners[6] = {&a.a, &a.b, &a.c, &b.a, &b.b, &b.c};
  for (std::uint8_t k = 0; k < 6; ++k) {
    if (*corners[k] == *e) return k;
  }
  return PairRecord::kNoCorner;
}

const Vec3& corner_at(const Tri& a, const Tri& b, std::uint8_t k) {
  const Vec3* corners[6] = {&a.a, &a.b, &a.c, &b.a, &b.b, &b.c};
  return *corners[k];
}

// Per facet, the cuts made by each partner facet, partners ascending.
using CutMap = std::map<std::uint32_t, std::vector<CutSeg>>;

// What a coplanar partner's boundary adds to a facet.
struct CoplanarItem {
  std::vector<Constraint> constraints;
  std::vector<Point3> points;
};

// The general clip and merge of one boundary edge, for what the sign-based one does not
// cover.
void clip_edge_general(const PlanarInput& x, const Vec3& e0, const Vec3& e1, CoplanarItem& item) {
  std::vector<Seg> pieces;
  for (const Tri& t : x.tris) {
    auto r = clip_coplanar_edge(t, e0, e1);
    if (!r) continue;
    if (Point3::coincides(r->first, r->second)) {
      item.points.push_back(std::move(r->first));
    } else {
      pieces.push_back(std::move(*r));
    }
  }
  for (auto& [u, w] : merge_on_line(Point3(e0), Point3(e1), std::move(pieces)))
    item.constraints.push_back(Constraint::on_line(e0, e1, std::move(u), std::move(w)));
}

// Facets x and y, each flat as detail::flat_facet says, share one plane when y's first
// triangle lies in x's.
bool same_plane(const PlanarInput& x, const PlanarInput& y) {
  const Tri& t = x.tris[0];
  const Tri& u = y.tris[0];
  for (const Vec3* v : {&u.a, &u.b, &u.c}) {
    if (plane_side(t, *v) != Sign::Zero) return false;
  }
  return true;
}

// What clip_boundary asks of facet x alone, worked out once for all its partners: its
// triangles' projections and, for a flat facet, its box.
struct ClipFacet {
  std::vector<std::pair<Axis, Sign>> axes;
  Box6 box{};
};

// The projections of x's triangles (proj holds those already known, in x's order; the
// others are asked, and stop where the general clip's first edge would stop), and x's box
// from its triangles' boxes when it is flat.
ClipFacet clip_facet(const PlanarInput& x, const std::optional<std::pair<Axis, Sign>>* proj, const Box6* boxes,
                     bool flat) {
  ClipFacet c;
  c.axes.reserve(x.tris.size());
  for (std::size_t i = 0; i < x.tris.size(); ++i) c.axes.push_back(proj[i] ? *proj[i] : x.tris[i].projection_axis());
  if (flat) {
    // x's box: an edge off it is off every triangle's box, where the sign-based clip finds
    // nothing (partners that touch at a corner meet only with the edges through it).
    c.box = boxes[0];
    for (std::size_t i = 0; i < x.tris.size(); ++i) {
      const Box6& b = boxes[i];
      for (int d = 0; d < 3; ++d) {
        c.box[d] = std::fmin(c.box[d], b[d]);
        c.box[d + 3] = std::fmax(c.box[d + 3], b[d + 3]);
      }
    }
  }
  return c;
}

// The line-kind constraints and touching points that y's boundary gives x. When both are
// flat (fit) the sign-based clip does the work, else the general one.
CoplanarItem clip_boundary(const PlanarInput& x, const ClipFacet& cx, const PlanarInput& y, bool fit) {
  CoplanarItem item;
  // Partners touching at corners give a few points each.
  item.points.reserve(8);
  const std::vector<std::pair<Axis, Sign>>& axes = cx.axes;
  fit = fit && same_plane(x, y);
  const Box6& box = cx.box;
  auto loop_edges = [&](const std::vector<Vec3>& loop) {
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const Vec3& e0 = loop[k];
      const Vec3& e1 = loop[(k + 1) % loop.size()];
      if (!fit || e0 == e1) {
        clip_edge_general(x, e0, e1, item);
        continue;
      }
      if (!detail::edge_meets_box(e0, e1, box)) continue;
      std::optional<detail::EdgeLine> line;
      std::vector<std::pair<detail::OnLine, detail::OnLine>> pieces;
      for (std::size_t i = 0; i < x.tris.size(); ++i) {
        // Partners that touch at a corner (most of them on box-shaped input) are settled
        // here.
        using detail::QuickClip;
        const QuickClip quick = detail::quick_clip(x.tris[i], axes[i].first, axes[i].second, e0, e1);
        if (quick == QuickClip::Miss) continue;
        if (quick != QuickClip::Unknown) {
          item.points.emplace_back(quick == QuickClip::Corner0 ? e0 : e1);
          continue;
        }
        if (!line) line.emplace(e0, e1, axes[0].first);
        auto r = line->clip(x.tris[i], axes[i].first, axes[i].second);
        if (!r) continue;
        if (line->along(r->first, r->second) == Sign::Zero) {
          item.points.push_back(std::move(r->first.point));
        } else {
          pieces.push_back(std::move(*r));
        }
      }
      if (pieces.empty()) continue;
      for (auto& [u, w] : line->merge(std::move(pieces)))
        item.constraints.push_back(Constraint::on_line(e0, e1, std::move(u.point), std::move(w.point)));
    }
  };
  loop_edges(y.facet.outer());
  for (const auto& hole : y.facet.holes()) loop_edges(hole);
  return item;
}

// A hash of a point's kind and stored doubles, zeros of either sign alike, so that points
// equal by operator== hash alike.
void hash_point(std::uint64_t& h, const Point3& p) {
  auto mix = [&](std::uint64_t w) {
    h ^= w + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
  };
  auto mix_d = [&](double x) { mix(std::bit_cast<std::uint64_t>(x + 0.0)); };
  auto mix_v = [&](const Vec3& v) {
    for (double x : v) mix_d(x);
  };
  mix(static_cast<std::uint64_t>(p.kind()));
  switch (p.kind()) {
    case Point3::Kind::Explicit:
      mix_v(*p.explicit_coords());
      break;
    case Point3::Kind::Lpi:
      for (const Vec3* v : {&p.lpi()->p, &p.lpi()->q, &p.lpi()->r, &p.lpi()->s, &p.lpi()->t}) mix_v(*v);
      break;
    case Point3::Kind::Tpi:
      for (const Vec3& v : p.tpi()->planes) mix_v(v);
      break;
    case Point3::Kind::Centroid:
      for (const Point3& q : p.centroid()->pts) hash_point(h, q);
      break;
    case Point3::Kind::TriParam: {
      const auto* t = p.tri_param();
      mix_v(t->a);
      mix_v(t->b);
      mix_v(t->c);
      mix_d(t->s);
      mix_d(t->t);
      break;
    }
  }
}

// A list of points kept free of repeats (operator==) as it grows. A repeat never enters a
// triangulation's pool, which merges it into whatever took its earlier copy, and it lies
// inside a partner exactly when that copy does; so leaving repeats out changes no result.
class UniquePoints {
 public:
  // Starts from an empty list.
  explicit UniquePoints(std::vector<Point3>& list) : list_(list) { list_.clear(); }
  // Appends p unless the list holds a point equal to it.
  template <class P>
  void add(P&& p) {
    std::uint64_t h = 0;
    hash_point(h, p);
    if (hashes_.size() < kScan) {
      // A short list is scanned: most facets keep a handful of points.
      for (std::size_t k = 0; k < hashes_.size(); ++k) {
        if (hashes_[k] == h && list_[k] == p) return;
      }
    } else {
      if (seen_.empty()) {
        for (std::size_t k = 0; k < hashes_.size(); ++k) seen_.emplace(hashes_[k], k);
      }
      const auto [lo, hi] = seen_.equal_range(h);
      for (auto it = lo; it != hi; ++it) {
        if (list_[it->second] == p) return;
      }
      seen_.emplace(h, list_.size());
    }
    hashes_.push_back(h);
    if (const Vec3* e = p.explicit_coords()) corners_.push_back(*e);
    list_.push_back(std::forward<P>(p));
  }
  // Appends the explicit point v unless the list holds it: a short list's explicit
  // points are compared by their coordinates first, without building or hashing the
  // point (a facet's corner reaches it once from every triangle touching there).
  void add_corner(const Vec3& v) {
    if (corners_.size() < kScan) {
      for (const Vec3& c : corners_) {
        if (c == v) return;
      }
    }
    add(Point3(v));
  }

 private:
  static constexpr std::size_t kScan = 32;
  std::vector<Point3>& list_;
  std::vector<std::uint64_t> hashes_;
  std::unordered_multimap<std::uint64_t, std::size_t> seen_;
  std::vector<Vec3> corners_;  // the coordinates of the explicit points of the list
};

void drop_repeats(std::vector<Point3>& pts) {
  if (pts.size() < 2) return;
  std::vector<Point3> given;
  given.swap(pts);
  UniquePoints unique(pts);
  for (Point3& p : given) {
    if (const Vec3* e = p.explicit_coords()) {
      unique.add_corner(*e);
    } else {
      unique.add(std::move(p));
    }
  }
}

// A box holding a point's exact position, per axis; none when its weight may be zero.
using Box3 = std::array<exact::Interval, 3>;

std::optional<Box3> enclosure(const Point3& p) {
  if (const Vec3* e = p.explicit_coords()) {
    return Box3{exact::Interval::from_f64((*e)[0]), exact::Interval::from_f64((*e)[1]),
                exact::Interval::from_f64((*e)[2])};
  }
  const auto h = p.hom<exact::Interval>();
  if (!h[3].excludes_zero()) return std::nullopt;
  return Box3{exact::Interval::div(h[0], h[3]), exact::Interval::div(h[1], h[3]), exact::Interval::div(h[2], h[3])};
}

// Whether the box lies off the triangle's box in the two coordinates that the axis keeps
// (a NaN bound never counts as off).
bool misses(const Box3& box, const Tri& t, Axis axis) {
  for (const int k : exact::kept_axes(axis)) {
    const double lo = std::min({t.a[k], t.b[k], t.c[k]});
    const double hi = std::max({t.a[k], t.b[k], t.c[k]});
    if (box[k].lo > hi || box[k].hi < lo) return true;
  }
  return false;
}

bool tris_in_one_plane(const std::vector<Tri>& tris) {
  if (tris.empty() || tris[0].is_degenerate()) return false;
  const Tri& t = tris[0];
  for (std::size_t i = 1; i < tris.size(); ++i) {
    for (const Vec3* v : {&tris[i].a, &tris[i].b, &tris[i].c}) {
      if (plane_side(t, *v) != Sign::Zero) return false;
    }
  }
  return true;
}

// The merged cuts of a facet: plane-kind constraints and their ends, partner by partner.
struct MergedCuts {
  std::vector<Constraint> constraints;
  std::vector<Point3> ends;
};

// With both facets flat, every cut between them lies on the line where their two planes
// meet, so the collinear grouping would give one group of all the cuts in order; it is
// taken as that without its exact tests.
MergedCuts merge_cuts(const CutMap& cuts, const std::vector<char>& flat, std::uint32_t f) {
  MergedCuts m;
  for (const auto& [partner, list] : cuts) {
    std::vector<std::vector<CutSeg>> grouped;
    if (!(flat[f] && flat[partner])) grouped = collinear_groups(list);
    const std::size_t count = grouped.empty() ? 1 : grouped.size();
    for (std::size_t k = 0; k < count; ++k) {
      const std::vector<CutSeg>& g = grouped.empty() ? list : grouped[k];
      std::vector<Seg> segs;
      segs.reserve(g.size());
      for (const CutSeg& c : g) segs.emplace_back(c.a, c.b);
      const Tri& carrier = g[0].tri;
      for (auto& [u, w] : merge_on_line(g[0].a, g[0].b, std::move(segs))) {
        m.ends.push_back(u);
        m.ends.push_back(w);
        m.constraints.push_back(Constraint::on_plane(carrier.a, carrier.b, carrier.c, std::move(u), std::move(w)));
      }
    }
  }
  return m;
}

std::expected<FacetTriangulation, ArrangeError> triangulate_input(const PlanarInput& in, std::size_t index,
                                                                  const std::vector<Point3>& extra,
                                                                  const std::vector<Constraint>& constraints,
                                                                  bool coplanar) {
  const auto [axis, orientation] = in.facet.projection_axis();
  const auto& outer = in.facet.outer();
  const std::size_t m = outer.size();
  std::optional<Tri> plane;
  for (std::size_t i = 1; i <= m && !plane; ++i) {
    const Vec3& a = outer[i - 1];
    const Vec3& b = outer[i % m];
    const Vec3& c = outer[(i + 1) % m];
    if (!collinear_doubles(a, b, c)) plane = Tri{a, b, c};
  }
  if (!plane) throw InternalError("planar facet outer loop is fully collinear");
  const std::vector<Tri> seed_tris = in.facet.is_convex() ? in.facet.fan_tris() : in.tris;
  std::vector<Point3> seed_points;
  std::vector<Vec3> seed_coords;
  std::vector<std::array<std::size_t, 3>> seeds;
  seeds.reserve(seed_tris.size());
  // A corner's index is that of its first equal among the corners before it. A facet of a
  // few triangles scans them; a large one (the cap of a cylinder of many segments, fanned
  // out from one corner) files them by their bits (-0 as +0, so equal corners meet).
  const bool filed = seed_tris.size() > 8;
  std::unordered_map<std::array<std::uint64_t, 3>, std::size_t, tolvex::WordsHash> first_of;
  if (filed) first_of.reserve(2 * seed_tris.size() + 2);
  const auto index_of = [&](const Vec3& p) {
    if (!filed) return static_cast<std::size_t>(std::find(seed_coords.begin(), seed_coords.end(), p) - seed_coords.begin());
    const std::array<std::uint64_t, 3> bits{std::bit_cast<std::uint64_t>(p[0] + 0.0),
                                            std::bit_cast<std::uint64_t>(p[1] + 0.0),
                                            std::bit_cast<std::uint64_t>(p[2] + 0.0)};
    const auto [it, fresh] = first_of.try_emplace(bits, seed_coords.size());
    // Equal bits are an equal corner but for a NaN, equal to nothing.
    return !fresh && seed_coords[it->second] == p ? it->second : seed_coords.size();
  };
  for (const Tri& t : seed_tris) {
    std::array<std::size_t, 3> idx{};
    const Vec3* v[3] = {&t.a, &t.b, &t.c};
    for (int k = 0; k < 3; ++k) {
      idx[k] = index_of(*v[k]);
      if (idx[k] == seed_coords.size()) {
        seed_coords.push_back(*v[k]);
        seed_points.emplace_back(*v[k]);
      }
    }
    seeds.push_back(idx);
  }
  auto r = triangulate_seeded(axis, orientation, *plane, std::move(seed_points), std::move(seeds), extra, constraints,
                              coplanar);
  if (!r) return std::unexpected(ArrangeError{std::move(r.error().message), index});
  return std::move(*r);
}

}  // namespace

namespace detail {

namespace {

// Below 2^50 in magnitude, c + 1 differs from c in every coordinate, which the crossing of
// two lines needs to be built; from 2^-200 up (or zero), no product in the adaptive
// predicates underflows, so their signs are exact like those of the general clip.
constexpr double kEdgeLineBound = 0x1p50;
constexpr double kEdgeLineTiny = 0x1p-200;

bool in_range(const Vec3& p) {
  for (double v : p) {
    const double a = std::fabs(v);
    if (!(a < kEdgeLineBound) || (a != 0.0 && a < kEdgeLineTiny)) return false;
  }
  return true;
}

}  // namespace

bool flat_facet(const PlanarInput& in) {
  if (in.tris.empty() || in.tris[0].is_degenerate()) return false;
  std::vector<Vec3> points;
  points.reserve(3 * in.tris.size() + in.facet.outer().size());
  for (const Tri& t : in.tris) points.insert(points.end(), {t.a, t.b, t.c});
  points.insert(points.end(), in.facet.outer().begin(), in.facet.outer().end());
  for (const auto& hole : in.facet.holes()) points.insert(points.end(), hole.begin(), hole.end());
  return fit_for_edge_lines(in.tris[0], points);
}

bool fit_for_edge_lines(const Tri& t0, const std::vector<Vec3>& points) {
  if (!in_range(t0.a) || !in_range(t0.b) || !in_range(t0.c)) return false;
  for (const Vec3& p : points) {
    if (!in_range(p)) return false;
    if (plane_side(t0, p) != Sign::Zero) return false;
  }
  return true;
}

std::vector<PairTri> pair_tris(const std::vector<Tri>& tris, const std::vector<std::optional<std::pair<Axis, Sign>>>& proj) {
  std::vector<PairTri> out(tris.size());
  tolvex::parallel_for(tris.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const Tri& t = tris[i];
      out[i].box = tri_box(t);
      if (!proj[i]) continue;
      const int k = static_cast<int>(proj[i]->first);
      if (t.a[k] == t.b[k] && t.a[k] == t.c[k]) {
        out[i].axis = k;
        out[i].s = proj[i]->second;
      }
    }
  }, 4096);
  // Corner ids of the axis triangles (the only ones the shortcut takes) by first
  // appearance; zeros of either sign alike, as operator== takes them.
  std::unordered_map<RoundedKey, std::uint32_t, RoundedKeyHash> ids;
  ids.reserve(tris.size());
  for (std::size_t i = 0; i < tris.size(); ++i) {
    if (out[i].axis < 0) continue;
    const Vec3* v[3] = {&tris[i].a, &tris[i].b, &tris[i].c};
    for (int k = 0; k < 3; ++k) {
      out[i].id[k] = ids.try_emplace(rounded_key(*v[k]), static_cast<std::uint32_t>(ids.size())).first->second;
    }
  }
  return out;
}

namespace {

// plane_signs(t, u) of an axis triangle t, as plane_signs gives it with t's projection.
inline std::array<Sign, 3> axis_sides(const Tri& t, const PairTri& pt, const Tri& u) {
  const int k = pt.axis;
  const double c = t.a[k];
  const Sign below = pt.s, above = exact::flip(pt.s);
  auto side = [&](const Vec3& q) { return q[k] < c ? below : q[k] > c ? above : Sign::Zero; };
  return {side(u.a), side(u.b), side(u.c)};
}

inline bool all_strict(const std::array<Sign, 3>& s) { return s[0] != Sign::Zero && s[0] == s[1] && s[0] == s[2]; }

inline bool crossing(const std::array<Sign, 3>& s) {
  // Two corners strictly on opposite sides: their product is Negative.
  return s[0] * s[1] == Sign::Negative || s[1] * s[2] == Sign::Negative || s[2] * s[0] == Sign::Negative;
}

// Whether p (in t's plane) lies in the closed t, as contains_coplanar decides it for an
// explicit point.
inline bool contains_explicit(const Tri& t, Axis axis, Sign s, const Vec3& p) {
  const Vec3* v[3] = {&t.a, &t.b, &t.c};
  for (int k = 0; k < 3; ++k) {
    const Sign o = orient2d_dropped_axis_aware(*v[k], *v[(k + 1) % 3], p, axis);
    if (o != Sign::Zero && o != s) return false;
  }
  return true;
}

// The separating-edge search of skip_with_sides for coplanar a and b, with its verdict:
// true when an edge of either has the other triangle's corners off its line on the side
// away from its own triangle (at least one of them), corners on the line allowed only
// where they are shared or are the edge's own. An edge's own third corner lies on the
// side of its triangle's orientation, which the search need not work out; the verdict
// does not depend on the order in which the edges are tried.
bool coplanar_separated(const Tri& a, const PairTri& pa, const Tri& b, const PairTri& pb, const bool shared_b[3], int k,
                        Axis axis) {
  const Vec3* av[3] = {&a.a, &a.b, &a.c};
  const Vec3* bv[3] = {&b.a, &b.b, &b.c};
  if (k == 2) {
    int third_b = 0;
    while (shared_b[third_b]) ++third_b;
    const int iu = (third_b + 1) % 3, iw = (third_b + 2) % 3;
    int third_a = -1;
    for (int i = 0; i < 3; ++i)
      if (!(pa.id[i] == pb.id[iu] || pa.id[i] == pb.id[iw])) third_a = i;
    if (third_a >= 0) {
      const Sign sa = orient2d_dropped_axis_aware(*bv[iu], *bv[iw], *av[third_a], axis);
      const Sign sb = orient2d_dropped_axis_aware(*bv[iu], *bv[iw], *bv[third_b], axis);
      if (sa != Sign::Zero && sb != Sign::Zero && sa != sb) return true;
    }
  }
  bool shared_a[3];
  for (int i = 0; i < 3; ++i) shared_a[i] = pa.id[i] == pb.id[0] || pa.id[i] == pb.id[1] || pa.id[i] == pb.id[2];
  // Each triangle's orientation in the common projection: the side of an edge of it on
  // which its third corner lies.
  const Sign own[2] = {pa.s, static_cast<Axis>(pb.axis) == axis ? pb.s : orient2d_dropped_axis_aware(b.a, b.b, b.c, axis)};
  for (int e = 0; e < 6; ++e) {
    const int owner = e / 3;
    const int i0 = e % 3, i1 = (e + 1) % 3;
    const Vec3* const* ev = owner == 0 ? av : bv;
    const PairTri& pe = owner == 0 ? pa : pb;
    const Vec3* const* verts = owner == 0 ? bv : av;
    const PairTri& pv = owner == 0 ? pb : pa;
    const bool* both = owner == 0 ? shared_b : shared_a;
    bool usable = true, away = false;
    for (int i = 0; i < 3 && usable; ++i) {
      const Sign o = orient2d_dropped_axis_aware(*ev[i0], *ev[i1], *verts[i], axis);
      if (o == Sign::Zero) {
        usable = pv.id[i] == pe.id[i0] || pv.id[i] == pe.id[i1] || both[i];
      } else if (o == own[owner]) {
        usable = false;
      } else {
        away = true;
      }
    }
    if (usable && away) return true;
  }
  return false;
}

// The corners of `from` with a Zero side that lie in the closed `into`, by their places
// (0 to 2), appended to cand.
inline void corners_in(const PairTri& pf, const Vec3* const* from, const std::array<Sign, 3>& signs, const Tri& into,
                       const PairTri& pi, int base, int* cand, int& n) {
  for (int i = 0; i < 3; ++i) {
    if (signs[i] != Sign::Zero) continue;
    const Vec3& v = *from[i];
    if (!point_in_box(v, pi.box)) continue;
    if (pf.id[i] == pi.id[0] || pf.id[i] == pi.id[1] || pf.id[i] == pi.id[2] ||
        contains_explicit(into, static_cast<Axis>(pi.axis), pi.s, v))
      cand[n++] = base + i;
  }
}

}  // namespace

PairVerdict axis_pair(const Tri& a, const PairTri& pa, const Tri& b, const PairTri& pb) {
  using Kind = PairVerdict::Kind;
  if (pa.axis < 0 || pb.axis < 0) return {};
  const std::array<Sign, 3> s = axis_sides(a, pa, b);
  bool shared[3];
  int k = 0;
  for (int i = 0; i < 3; ++i) {
    shared[i] = pb.id[i] == pa.id[0] || pb.id[i] == pa.id[1] || pb.id[i] == pa.id[2];
    k += shared[i] ? 1 : 0;
  }
  if (s[0] == Sign::Zero && s[1] == Sign::Zero && s[2] == Sign::Zero) {
    return {coplanar_separated(a, pa, b, pb, shared, k, static_cast<Axis>(pa.axis)) ? Kind::Nothing : Kind::Coplanar};
  }
  // skip_with_sides's verdicts by the number of shared corners: the unshared corners
  // strictly on one side.
  bool skip = false;
  switch (k) {
    case 0:
      skip = all_strict(s);
      break;
    case 1: {
      Sign un[2];
      int m = 0;
      for (int i = 0; i < 3; ++i)
        if (!shared[i]) un[m++] = s[i];
      skip = un[0] != Sign::Zero && un[0] == un[1];
      break;
    }
    case 2:
      for (int i = 0; i < 3; ++i)
        if (!shared[i]) skip = s[i] != Sign::Zero;
      break;
    default:
      break;
  }
  if (skip || all_strict(s)) return {Kind::Nothing};
  const std::array<Sign, 3> s2 = axis_sides(b, pb, a);
  if (all_strict(s2)) return {Kind::Nothing};
  if (crossing(s) || crossing(s2)) return {};
  // Without crossings the candidates are corners of one triangle in the other's plane and
  // closed triangle: b's in a, then a's in b; places 0 to 2 in a, 3 to 5 in b.
  const Vec3* av[3] = {&a.a, &a.b, &a.c};
  const Vec3* bv[3] = {&b.a, &b.b, &b.c};
  int cand[6];
  int n = 0;
  corners_in(pb, bv, s, a, pa, 3, cand, n);
  corners_in(pa, av, s2, b, pb, 0, cand, n);
  if (n == 0) return {Kind::Nothing};
  auto id_at = [&](int place) { return place < 3 ? pa.id[place] : pb.id[place - 3]; };
  const std::uint32_t first = id_at(cand[0]);
  for (int c = 1; c < n; ++c)
    if (id_at(cand[c]) != first) return {};
  for (std::uint8_t c = 0; c < 6; ++c)
    if (id_at(c) == first) return {Kind::Corner, c};
  throw InternalError("a common corner is a corner");
}

namespace {

// Vec3's operator== without the library's generic loop.
inline bool same_point(const Vec3& p, const Vec3& q) { return p[0] == q[0] && p[1] == q[1] && p[2] == q[2]; }

}  // namespace

QuickClip quick_clip(const Tri& t, Axis axis, Sign s, const Vec3& e0, const Vec3& e1) {
  const Vec3* c[3] = {&t.a, &t.b, &t.c};
  const Sign back = exact::flip(s);
  for (int end = 0; end < 2; ++end) {
    const Vec3& at = end == 0 ? e0 : e1;
    const Vec3& from = end == 0 ? e1 : e0;
    for (int k = 0; k < 3; ++k) {
      if (!same_point(*c[k], at)) continue;
      if (same_point(*c[(k + 1) % 3], from) || same_point(*c[(k + 2) % 3], from)) return QuickClip::Unknown;
      const Sign sp = orient2d_dropped_axis_aware(at, *c[(k + 1) % 3], from, axis);
      const Sign sq = orient2d_dropped_axis_aware(at, *c[(k + 2) % 3], from, axis);
      if (sp == back || sq == s) return end == 0 ? QuickClip::Corner0 : QuickClip::Corner1;
      return QuickClip::Unknown;
    }
  }
  for (int k = 0; k < 3; ++k) {
    if (orient2d_dropped_axis_aware(*c[k], *c[(k + 1) % 3], e0, axis) == back &&
        orient2d_dropped_axis_aware(*c[k], *c[(k + 1) % 3], e1, axis) == back)
      return QuickClip::Miss;
  }
  return QuickClip::Unknown;
}

EdgeLine::EdgeLine(const Vec3& p, const Vec3& q, Axis axis) : p_(p), q_(q), P_(p), Q_(q), axis_(axis) {
  for (int k = 0; k < 3; ++k) {
    lo_[k] = std::min(p[k], q[k]);
    hi_[k] = std::max(p[k], q[k]);
  }
  for (int k = 0; k < 3; ++k) {
    if (p[k] != q[k]) {
      k_ = k;
      dir_ = p[k] < q[k] ? Sign::Positive : Sign::Negative;
      break;
    }
  }
  if (dir_ == Sign::Zero) throw InternalError("an edge line has distinct ends");
}

// Both points lie on the line, so one coordinate in which p and q differ orders them.
Sign EdgeLine::along_explicit(const Vec3& a, const Vec3& b) const {
  const double u = a[k_], w = b[k_];
  return (u < w ? Sign::Positive : u > w ? Sign::Negative : Sign::Zero) * dir_;
}

OnLine EdgeLine::explicit_point(const Vec3& v) const {
  OnLine o;
  o.c0 = v;
  return o;
}

// For a crossing x on the closed segment v w with v on the line of a: x = v + l (w - v)
// with 0 <= l <= 1 and l = 0 exactly when v lies on the edge's line, so f_a(x) = l f_a(w).
std::optional<Sign> EdgeLine::crossing_side(const OnLine& a, const OnLine& b) const {
  const Vec3* v = nullptr;
  const Vec3* w = nullptr;
  if (b.c0 == a.c0 || b.c0 == a.c1) {
    v = &b.c0;
    w = &b.c1;
  } else if (b.c1 == a.c0 || b.c1 == a.c1) {
    v = &b.c1;
    w = &b.c0;
  } else {
    return std::nullopt;
  }
  if (orient(p_, q_, *v) == Sign::Zero) return Sign::Zero;
  return orient(a.c0, a.c1, *w);
}

// f is affine along the edge, zero at a crossing x and changing by the sign rise from p to
// q, so a point y of the line lies after x exactly when f(y) has the sign of rise.
Sign EdgeLine::along(const OnLine& a, const OnLine& b) const {
  if (!a.crossing && !b.crossing) return along_explicit(a.c0, b.c0);
  if (!a.crossing) return exact::flip(orient(b.c0, b.c1, a.c0) * b.rise);
  if (!b.crossing) return orient(a.c0, a.c1, b.c0) * a.rise;
  if (const auto s = crossing_side(a, b)) return *s * a.rise;
  const auto s = exact::cmp_along(P_, Q_, a.point, b.point);
  if (!s) throw InternalError("valid");
  return *s;
}

std::optional<std::pair<OnLine, OnLine>> EdgeLine::clip(const Tri& t, Axis axis, Sign s) const {
  // Every candidate lies on the closed edge and in the closed triangle, so in both boxes.
  for (int k = 0; k < 3; ++k) {
    if (std::max({t.a[k], t.b[k], t.c[k]}) < lo_[k] || std::min({t.a[k], t.b[k], t.c[k]}) > hi_[k])
      return std::nullopt;
  }
  // Candidates in the general clip's order: the ends inside t, then per edge of t the
  // crossing on both segments and the edge's first corner when it lies on the edge; at
  // most two ends and two per edge.
  std::array<OnLine, 8> cand;
  std::size_t count = 0;
  auto push = [&](OnLine&& o) {
    if (count == cand.size()) throw InternalError("at most eight clip candidates");
    cand[count++] = std::move(o);
  };
  const Vec3* v[3] = {&t.a, &t.b, &t.c};
  // The sides of p and q of t's edges, and of t's corners of the edge's line, each worked
  // out once. In t's own projection the former also say whether p and q lie in t, as
  // contains_coplanar's test of the three edges does.
  std::array<Sign, 3> fp{}, fq{}, g{};
  for (int e = 0; e < 3; ++e) {
    fp[e] = orient(*v[e], *v[(e + 1) % 3], p_);
    fq[e] = orient(*v[e], *v[(e + 1) % 3], q_);
    g[e] = orient(p_, q_, *v[e]);
  }
  auto inside = [&](const std::array<Sign, 3>& f) {
    for (const Sign o : f)
      if (o != Sign::Zero && o != s) return false;
    return true;
  };
  if (axis == axis_ ? inside(fp) : t.contains_coplanar(P_, axis, s)) push(explicit_point(p_));
  if (axis == axis_ ? inside(fq) : t.contains_coplanar(Q_, axis, s)) push(explicit_point(q_));
  for (int e = 0; e < 3; ++e) {
    const Vec3& e0 = *v[e];
    const Vec3& e1 = *v[(e + 1) % 3];
    const Sign g0 = g[e];
    const Sign g1 = g[(e + 1) % 3];
    // Not both on the edge's line (then the lines are parallel) and not both strictly on
    // one side: the lines cross, on the closed segment e0 e1.
    if (!(g0 == Sign::Zero && g1 == Sign::Zero) && !(g0 != Sign::Zero && g0 == g1)) {
      const Sign fp0 = fp[e];
      const Sign fq0 = fq[e];
      // Not both strictly on one side: the crossing lies on the closed edge p q too.
      if (!(fp0 != Sign::Zero && fp0 == fq0)) {
        OnLine x;
        x.crossing = true;
        x.c0 = e0;
        x.c1 = e1;
        x.rise = fp0 == Sign::Zero ? fq0 : exact::flip(fp0);
        push(std::move(x));
      }
    }
    // All points lie in one plane, so collinear in the projection is collinear in space.
    if (g0 == Sign::Zero) {
      if (along_explicit(p_, e0) != Sign::Negative && along_explicit(e0, q_) != Sign::Negative)
        push(explicit_point(e0));
    }
  }
  if (count == 0) return std::nullopt;
  std::size_t first = 0, last = 0;
  for (std::size_t c = 1; c < count; ++c) {
    if (along(cand[c], cand[first]) == Sign::Positive) first = c;
    if (along(cand[last], cand[c]) == Sign::Positive) last = c;
  }
  auto build = [&](OnLine& o) {
    if (!o.crossing) {
      o.point = Point3(o.c0);
      return;
    }
    auto x = Point3::lli_coplanar(p_, q_, o.c0, o.c1);
    if (!x) throw InternalError("crossing coplanar lines meet");
    o.point = std::move(*x);
  };
  build(cand[first]);
  if (last != first) build(cand[last]);
  return std::pair<OnLine, OnLine>(cand[first], cand[last]);
}

std::vector<std::pair<OnLine, OnLine>> EdgeLine::merge(std::vector<std::pair<OnLine, OnLine>> pieces) const {
  using Piece = std::pair<OnLine, OnLine>;
  std::vector<Piece> out;
  if (pieces.empty()) return out;
  for (auto& s : pieces)
    if (along(s.first, s.second) != Sign::Positive) std::swap(s.first, s.second);
  std::stable_sort(pieces.begin(), pieces.end(),
                   [&](const Piece& a, const Piece& b) { return along(a.first, b.first) == Sign::Positive; });
  Piece cur = std::move(pieces[0]);
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    Piece& s = pieces[k];
    if (along(cur.second, s.first) == Sign::Positive) {
      out.push_back(std::move(cur));
      cur = std::move(s);
    } else if (along(cur.second, s.second) == Sign::Positive) {
      cur.second = std::move(s.second);
    }
  }
  out.push_back(std::move(cur));
  return out;
}

}  // namespace detail

std::vector<std::vector<CutSeg>> collinear_groups(const std::vector<CutSeg>& cuts) {
  std::vector<std::vector<CutSeg>> groups;
  for (const CutSeg& s : cuts) {
    bool joined = false;
    for (auto& g : groups) {
      if (collinear3(g[0].a, g[0].b, s.a) && collinear3(g[0].a, g[0].b, s.b)) {
        g.push_back(s);
        joined = true;
        break;
      }
    }
    if (!joined) groups.push_back({s});
  }
  return groups;
}

std::vector<Seg> merge_on_line(const Point3& p, const Point3& q, std::vector<Seg> segments) {
  std::vector<Seg> out;
  if (segments.empty()) return out;
  // The ends by index (2k and 2k + 1 for segment k), each with its forms worked out once.
  std::vector<HomForms> forms;
  forms.reserve(2 * segments.size());
  for (const Seg& s : segments) {
    forms.emplace_back(s.first);
    forms.emplace_back(s.second);
  }
  // The merge of cuts spans the line by the first segment's ends: their forms are made.
  const HomForms P = p == segments[0].first ? forms[0] : HomForms(p);
  const HomForms Q = q == segments[0].second ? forms[1] : HomForms(q);
  auto along = [&](std::size_t a, std::size_t b) {
    const auto s = exact::cmp_along(P, Q, forms[a], forms[b]);
    if (!s) throw InternalError("valid");
    return *s;
  };
  using Ends = std::pair<std::size_t, std::size_t>;
  std::vector<Ends> segs(segments.size());
  for (std::size_t k = 0; k < segs.size(); ++k) {
    segs[k] = {2 * k, 2 * k + 1};
    if (along(segs[k].first, segs[k].second) != Sign::Positive) std::swap(segs[k].first, segs[k].second);
  }
  std::stable_sort(segs.begin(), segs.end(),
                   [&](const Ends& x, const Ends& y) { return along(x.first, y.first) == Sign::Positive; });
  auto point = [&](std::size_t i) -> const Point3& {
    return i % 2 == 0 ? segments[i / 2].first : segments[i / 2].second;
  };
  std::vector<Ends> merged;
  Ends cur = segs[0];
  for (std::size_t k = 1; k < segs.size(); ++k) {
    const Ends& s = segs[k];
    if (along(cur.second, s.first) == Sign::Positive) {
      merged.push_back(cur);
      cur = s;
    } else if (along(cur.second, s.second) == Sign::Positive) {
      cur.second = s.second;
    }
  }
  merged.push_back(cur);
  out.reserve(merged.size());
  for (const auto& [a, b] : merged) out.emplace_back(point(a), point(b));
  return out;
}

std::expected<Arrangement, ArrangeError> arrange_facets(const std::vector<PlanarInput>& inputs) {
  const std::size_t n = inputs.size();
  std::vector<Tri> tris;
  std::vector<std::uint32_t> owner;
  for (std::size_t f = 0; f < n; ++f)
    for (const Tri& t : inputs[f].tris) {
      tris.push_back(t);
      owner.push_back(static_cast<std::uint32_t>(f));
    }
  if (auto bad = range_error(tris)) {
    if (bad->facet < owner.size()) bad->facet = owner[bad->facet];
    return std::unexpected(std::move(*bad));
  }
  std::vector<Box6> boxes(tris.size());
  for (std::size_t i = 0; i < tris.size(); ++i) boxes[i] = tri_box(tris[i]);
  // A facet's own triangles never cut each other: their pairs are not listed.
  const std::vector<ItemPair> pairs = candidate_pairs(boxes, owner);
  // Each triangle's projection, tested against many partners, is worked out once; a
  // degenerate triangle's is left to the tests, which stop on it where they need it.
  std::vector<std::optional<std::pair<Axis, Sign>>> proj(tris.size());
  tolvex::parallel_for(tris.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      if (!tris[i].is_degenerate()) proj[i] = tris[i].projection_axis();
  }, 4096);

  // Pairs of axis triangles (faces of boxes) are settled by comparisons where they can be.
  const std::vector<detail::PairTri> pair_tris = detail::pair_tris(tris, proj);

  const auto test_block = [&](std::size_t b, std::size_t e) {
    PairBlock out;
    for (std::size_t k = b; k < e; ++k) {
      const auto [i, j] = pairs[k];
      using Verdict = detail::PairVerdict::Kind;
      const detail::PairVerdict quick = detail::axis_pair(tris[i], pair_tris[i], tris[j], pair_tris[j]);
      if (quick.kind == Verdict::Nothing) continue;
      if (quick.kind == Verdict::Corner) {
        out.records.push_back({PairRecord::Kind::Point, quick.corner, i, j, static_cast<std::uint32_t>(out.points.size())});
        continue;
      }
      if (quick.kind == Verdict::Coplanar) {
        out.records.push_back(
            {PairRecord::Kind::Coplanar, PairRecord::kNoCorner, i, j, static_cast<std::uint32_t>(out.points.size())});
        continue;
      }
      std::array<Sign, 3> sides;
      if (detail::skip_with_sides(tris[i], tris[j], sides, proj[i])) continue;
      TriTriIsect x = tri_tri_intersection(tris[i], tris[j], sides, proj[i], proj[j]);
      const auto at = static_cast<std::uint32_t>(out.points.size());
      switch (x.kind) {
        case TriTriIsect::Kind::None:
          break;
        case TriTriIsect::Kind::Point: {
          const std::uint8_t corner = corner_of(x.a, tris[i], tris[j]);
          if (corner == PairRecord::kNoCorner) out.points.push_back(std::move(x.a));
          out.records.push_back({PairRecord::Kind::Point, corner, i, j, at});
          break;
        }
        case TriTriIsect::Kind::Segment:
          out.points.push_back(std::move(x.a));
          out.points.push_back(std::move(x.b));
          out.records.push_back({PairRecord::Kind::Segment, PairRecord::kNoCorner, i, j, at});
          break;
        case TriTriIsect::Kind::Coplanar:
          out.records.push_back({PairRecord::Kind::Coplanar, PairRecord::kNoCorner, i, j, at});
          break;
      }
    }
    return out;
  };
  // Blocks of 2048 pairs on the pool, about sixteen rounds of them in order, each round
  // reporting how far the tests have come.
  constexpr std::size_t kPairBlock = 2048;
  const std::size_t n_blocks = (pairs.size() + kPairBlock - 1) / kPairBlock;
  std::vector<PairBlock> blocks;
  blocks.reserve(n_blocks);
  const std::size_t per_round = std::max<std::size_t>(n_blocks / 16, 8);
  for (std::size_t b0 = 0; b0 < n_blocks; b0 += per_round) {
    const std::size_t b1 = std::min(n_blocks, b0 + per_round);
    auto round = tolvex::parallel_map(b1 - b0, [&](std::size_t k) {
      const std::size_t b = b0 + k;
      return test_block(b * kPairBlock, std::min(pairs.size(), (b + 1) * kPairBlock));
    });
    for (PairBlock& block : round) blocks.push_back(std::move(block));
    exact::log::Progress::report(std::min(pairs.size(), b1 * kPairBlock), pairs.size(), "triangle pairs tested");
  }
  // The records in pair order, read in place in their blocks, each with its block.
  std::vector<std::pair<const PairRecord*, const PairBlock*>> records;
  {
    std::size_t total = 0;
    for (const auto& block : blocks) total += block.records.size();
    records.reserve(total);
    for (const auto& block : blocks)
      for (const PairRecord& r : block.records) records.emplace_back(&r, &block);
  }

  // Distribution. Each facet walks the records that name it, in record order, so its
  // lists come out as one pass over all records would build them; the facets run on the
  // pool.
  std::vector<std::size_t> first_of(n + 1, 0);
  for (const auto& [r, block] : records) {
    ++first_of[owner[r->i] + 1];
    ++first_of[owner[r->j] + 1];
  }
  for (std::size_t f = 0; f < n; ++f) first_of[f + 1] += first_of[f];
  if (records.size() > std::numeric_limits<std::uint32_t>::max()) throw InternalError("record count fits 32 bits");
  std::vector<std::uint32_t> named(first_of[n]);
  {
    std::vector<std::size_t> next(first_of.begin(), first_of.end() - 1);
    for (std::size_t k = 0; k < records.size(); ++k) {
      named[next[owner[records[k].first->i]]++] = static_cast<std::uint32_t>(k);
      named[next[owner[records[k].first->j]]++] = static_cast<std::uint32_t>(k);
    }
  }
  std::vector<std::vector<Point3>> extra(n);
  std::vector<CutMap> cuts(n);
  // Per facet, its coplanar partners of larger index, ascending and once each.
  std::vector<std::vector<std::uint32_t>> above(n);
  tolvex::parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t f = b; f < e; ++f) {
      UniquePoints points(extra[f]);
      for (std::size_t m = first_of[f]; m < first_of[f + 1]; ++m) {
        const auto [rec, block] = records[named[m]];
        const PairRecord& r = *rec;
        const bool first = owner[r.i] == f;
        switch (r.kind) {
          case PairRecord::Kind::Point:
            if (r.corner == PairRecord::kNoCorner) {
              points.add(block->points[r.at]);
            } else {
              points.add_corner(corner_at(tris[r.i], tris[r.j], r.corner));
            }
            break;
          case PairRecord::Kind::Segment: {
            const Point3& p = block->points[r.at];
            const Point3& q = block->points[r.at + 1];
            if (first) {
              cuts[f][owner[r.j]].push_back({p, q, tris[r.j]});
            } else {
              cuts[f][owner[r.i]].push_back({p, q, tris[r.i]});
            }
            break;
          }
          case PairRecord::Kind::Coplanar: {
            const std::uint32_t g = first ? owner[r.j] : owner[r.i];
            if (g > f) above[f].push_back(g);
            break;
          }
        }
      }
      std::sort(above[f].begin(), above[f].end());
      above[f].erase(std::unique(above[f].begin(), above[f].end()), above[f].end());
    }
  });
  std::vector<std::uint32_t>().swap(named);
  std::vector<std::pair<const PairRecord*, const PairBlock*>>().swap(records);
  tolvex::parallel_for(blocks.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) blocks[k] = PairBlock{};
  });
  std::vector<std::uint32_t>().swap(owner);
  // The coplanar facet pairs, ascending by the smaller index, then the larger.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> coplanar_pairs;
  for (std::size_t f = 0; f < n; ++f)
    for (std::uint32_t g : above[f]) coplanar_pairs.emplace_back(static_cast<std::uint32_t>(f), g);
  std::vector<std::vector<std::uint32_t>>().swap(above);
  std::vector<char> coplanar(n, 0);
  for (const auto& [a, b] : coplanar_pairs) coplanar[a] = coplanar[b] = 1;
  std::vector<std::vector<Constraint>> constraints(n);

  // Coplanar partners clip each other's boundary edges into line-kind constraints; the
  // sign-based clip serves pairs of flat facets.
  std::vector<char> flat(n, 0);
  tolvex::parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t f = b; f < e; ++f)
      if (coplanar[f]) flat[f] = detail::flat_facet(inputs[f]);
  });
  // Per facet with a coplanar partner, what its clips ask of it alone.
  std::vector<std::size_t> first_tri(n + 1, 0);
  for (std::size_t f = 0; f < n; ++f) first_tri[f + 1] = first_tri[f] + inputs[f].tris.size();
  std::vector<ClipFacet> clip_facets(n);
  tolvex::parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t f = b; f < e; ++f)
      if (coplanar[f]) clip_facets[f] = clip_facet(inputs[f], &proj[first_tri[f]], &boxes[first_tri[f]], flat[f]);
  });
  auto clipped = tolvex::parallel_map(2 * coplanar_pairs.size(), [&](std::size_t k) {
    const auto [a, b] = coplanar_pairs[k / 2];
    const bool fit = flat[a] && flat[b];
    return k % 2 == 0 ? clip_boundary(inputs[a], clip_facets[a], inputs[b], fit)
                      : clip_boundary(inputs[b], clip_facets[b], inputs[a], fit);
  });
  std::vector<ClipFacet>().swap(clip_facets);
  for (std::size_t k = 0; k < clipped.size(); ++k) {
    const auto [a, b] = coplanar_pairs[k / 2];
    const std::uint32_t x = k % 2 == 0 ? a : b;
    for (auto& c : clipped[k].constraints) constraints[x].push_back(std::move(c));
    for (auto& p : clipped[k].points) extra[x].push_back(std::move(p));
  }
  std::vector<CoplanarItem>().swap(clipped);
  tolvex::parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t f = b; f < e; ++f)
      if (coplanar[f]) drop_repeats(extra[f]);
  });

  // The cuts of each partner, merged along their lines; their ends are shared with
  // coplanar partners below and the segments become the plane-kind constraints. A facet
  // is flat here when its triangles all lie in the plane of its first, itself not
  // degenerate.
  std::vector<char> flat_tris(n, 0);
  tolvex::parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t f = b; f < e; ++f) flat_tris[f] = tris_in_one_plane(inputs[f].tris);
  });
  auto merged = tolvex::parallel_map(n, [&](std::size_t f) {
    return merge_cuts(cuts[f], flat_tris, static_cast<std::uint32_t>(f));
  });
  std::vector<CutMap>().swap(cuts);

  // Coplanar partners take each other's points that lie inside them. A facet offers the
  // same candidates to every partner, so they are gathered (without repeats) once.
  std::vector<std::vector<Point3>> offered(n);
  std::vector<std::vector<std::optional<Box3>>> offered_boxes(n);
  std::vector<std::vector<std::pair<Axis, Sign>>> axes(n);
  tolvex::parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t f = b; f < e; ++f) {
      if (!coplanar[f]) continue;
      // Every triangle of a facet with a coplanar partner had its axis taken by the clips
      // above, so nothing here can stop that did not stop there.
      for (const Tri& t : inputs[f].tris) axes[f].push_back(t.projection_axis());
      std::vector<Point3>& c = offered[f];
      c.reserve(extra[f].size() + merged[f].ends.size() + 2 * constraints[f].size());
      c.insert(c.end(), extra[f].begin(), extra[f].end());
      c.insert(c.end(), merged[f].ends.begin(), merged[f].ends.end());
      for (const Constraint& k : constraints[f]) {
        c.push_back(k.a);
        c.push_back(k.b);
      }
      drop_repeats(c);
      offered_boxes[f].reserve(c.size());
      for (const Point3& p : c) offered_boxes[f].push_back(enclosure(p));
    }
  });
  auto shared = tolvex::parallel_map(2 * coplanar_pairs.size(), [&](std::size_t k) {
    const auto [a, b] = coplanar_pairs[k / 2];
    const std::uint32_t v = k % 2 == 0 ? b : a;
    const std::uint32_t u = k % 2 == 0 ? a : b;
    std::vector<Point3> kept;
    const auto& tris_v = inputs[v].tris;
    for (std::size_t c = 0; c < offered[u].size(); ++c) {
      const Point3& p = offered[u][c];
      const auto& box = offered_boxes[u][c];
      for (std::size_t i = 0; i < tris_v.size(); ++i) {
        const Tri& t = tris_v[i];
        const auto [axis, s] = axes[v][i];
        // The containment is decided in the projection: a point whose projected box misses
        // the triangle's projected box is not inside.
        if (box && misses(*box, t, axis)) continue;
        if (t.contains_coplanar(p, axis, s)) {
          kept.push_back(p);
          break;
        }
      }
    }
    return kept;
  });
  std::vector<std::vector<Point3>>().swap(offered);
  std::vector<std::vector<std::optional<Box3>>>().swap(offered_boxes);
  for (std::size_t k = 0; k < shared.size(); ++k) {
    const auto [a, b] = coplanar_pairs[k / 2];
    const std::uint32_t v = k % 2 == 0 ? b : a;
    for (auto& p : shared[k]) extra[v].push_back(std::move(p));
  }
  std::vector<std::vector<Point3>>().swap(shared);
  tolvex::parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t f = b; f < e; ++f)
      if (coplanar[f]) drop_repeats(extra[f]);
  });

  for (std::size_t f = 0; f < n; ++f) {
    for (auto& c : merged[f].constraints) constraints[f].push_back(std::move(c));
  }

  std::vector<FacetTriangulation> triangulated;
  triangulated.reserve(n);
  std::optional<ArrangeError> failed;
  exact::log::in_batches(n, "facets triangulated", [&](std::size_t b, std::size_t e) {
    auto part = tolvex::try_parallel_map(e - b, [&](std::size_t k) {
      const std::size_t f = b + k;
      return triangulate_input(inputs[f], f, extra[f], constraints[f], coplanar[f] != 0);
    });
    if (!part) {
      failed = std::move(part.error());
      return false;
    }
    for (FacetTriangulation& t : *part) triangulated.push_back(std::move(t));
    return true;
  });
  if (failed) return std::unexpected(std::move(*failed));
  return Arrangement{std::move(triangulated), std::move(constraints)};
}

}  // namespace tolvex::csg

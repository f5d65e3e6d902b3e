#include "geom/scene/sides.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "exact/orient.hpp"
#include "exact/point.hpp"
#include "exact/proj.hpp"
#include "geom/scene/assemble_internal.hpp"
#include "geom/scene/scene.hpp"
#include "platform/cast.hpp"
#include "platform/eft.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {

namespace {

using exact::Point3;
using exact::Sign;

// A point strictly inside the piece. The double centroid lifted exactly into the facet's
// plane is tried first: it has weight one and an interval box, so nearly every later
// orientation test is settled by the filter. The exact centroid is the fallback for
// slivers whose rounded centroid falls outside them.
Point3 representative(const Point3& p0, const Point3& p1, const Point3& p2, const std::optional<Vec3>& a0,
                      const std::optional<Vec3>& a1, const std::optional<Vec3>& a2, const csg::Tri& rep,
                      const std::array<const exact::Projected*, 3>& ready) {
  if (a0 && a1 && a2) {
    Vec3 c{};
    for (int d = 0; d < 3; ++d) c[d] = ((*a0)[d] + (*a1)[d] + (*a2)[d]) / 3.0;
    const auto [axis, s] = rep.projection_axis();
    (void)s;
    const auto [i, j] = exact::kept_axes(axis);
    const Vec3& a = rep.a;
    const Vec3& b = rep.b;
    const Vec3& cc = rep.c;
    const double det = (b[i] - a[i]) * (cc[j] - a[j]) - (cc[i] - a[i]) * (b[j] - a[j]);
    if (det != 0.0) {
      const double u = ((cc[j] - a[j]) * (c[i] - a[i]) - (cc[i] - a[i]) * (c[j] - a[j])) / det;
      const double v = ((b[i] - a[i]) * (c[j] - a[j]) - (b[j] - a[j]) * (c[i] - a[i])) / det;
      // Each corner's interval form once for the four tests, not once per test: copies of
      // the facet's where it has them (a copy's exact form is its own to fill).
      const auto form = [&](const Point3& p, const exact::Projected* r) {
        return r ? exact::Projected(*r) : exact::Projected(p, axis);
      };
      const exact::Projected q0 = form(p0, ready[0]), q1 = form(p1, ready[1]), q2 = form(p2, ready[2]);
      const exact::Projected x(Point3(Point3::TriParam{a, b, cc, u, v}), axis);
      const std::optional<Sign> sg = exact::orient2d(q0, q1, q2);
      if (sg && *sg != Sign::Zero && exact::orient2d(q0, q1, x) == sg && exact::orient2d(q1, q2, x) == sg &&
          exact::orient2d(q2, q0, x) == sg) {
        return x.point;
      }
    }
  }
  return Point3(Point3::Centroid{{p0, p1, p2}});
}

}  // namespace

namespace {

// a * b into x when the doubles hold the product exactly: no roundoff (Dekker 1971), far
// from overflow and underflow, where the splitting is exact.
bool exact_product(double a, double b, double& x) {
  x = a * b;
  if (a == 0.0 || b == 0.0) return true;
  const double m = std::fabs(x);
  if (!(m > 0x1p-900 && m < 0x1p900)) return false;
  double hi = 0.0, lo = 0.0;
  eft::two_product(a, b, hi, lo);
  return lo == 0.0;
}

}  // namespace

// +0 stands for a zero, as the rounding of approx() gives it.
std::optional<Vec3> detail::exact_tri_param(const Point3::TriParam& tp) {
  Vec3 out{};
  for (int k = 0; k < 3; ++k) {
    const double a = tp.a[k];
    const double d1 = tp.b[k] - a, d2 = tp.c[k] - a;
    if (!(std::fabs(d1) < 0x1p900 && std::fabs(d2) < 0x1p900)) return std::nullopt;
    if (eft::two_diff_tail(tp.b[k], a, d1) != 0.0 || eft::two_diff_tail(tp.c[k], a, d2) != 0.0) return std::nullopt;
    double p1 = 0.0, p2 = 0.0;
    if (!exact_product(tp.s, d1, p1) || !exact_product(tp.t, d2, p2)) return std::nullopt;
    double s1 = 0.0, e1 = 0.0, s2 = 0.0, e2 = 0.0;
    eft::two_sum(a, p1, s1, e1);
    eft::two_sum(s1, p2, s2, e2);
    if (e1 != 0.0 || e2 != 0.0 || !std::isfinite(s2)) return std::nullopt;
    out[k] = s2 + 0.0;
  }
  return out;
}

SolidBoxes SolidBoxes::build(const std::vector<csg::Box6>& boxes) {
  SolidBoxes g;
  g.boxes_ = boxes;
  constexpr double big = std::numeric_limits<double>::max();
  csg::Box6 uni{big, big, big, -big, -big, -big};
  // A box that holds no point (an empty solid's, or one with a NaN bound) stays out.
  const auto holds_any = [](const csg::Box6& b) { return b[0] <= b[3] && b[1] <= b[4] && b[2] <= b[5]; };
  for (const csg::Box6& b : boxes) {
    if (!holds_any(b)) continue;
    for (int d = 0; d < 3; ++d) {
      uni[d] = std::fmin(uni[d], b[d]);
      uni[d + 3] = std::fmax(uni[d + 3], b[d + 3]);
    }
  }
  const auto k = static_cast<std::size_t>(std::ceil(std::cbrt(static_cast<double>(boxes.size()))));
  g.k_ = std::clamp<std::size_t>(k, 1, 64);
  for (int d = 0; d < 3; ++d) {
    g.origin_[d] = uni[d];
    g.size_[d] = std::fmax((uni[d + 3] - uni[d]) / static_cast<double>(g.k_), std::numeric_limits<double>::min());
  }
  g.cells_.assign(g.k_ * g.k_ * g.k_, {});
  const auto axis_cell = [&](double v, int d) {
    const auto c = tolvex::saturating_cast<std::int64_t>(std::floor((v - g.origin_[d]) / g.size_[d]));
    return static_cast<std::size_t>(std::clamp<std::int64_t>(c, 0, static_cast<std::int64_t>(g.k_ - 1)));
  };
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const csg::Box6& b = boxes[i];
    if (!holds_any(b)) continue;
    std::array<std::size_t, 3> lo{}, hi{};
    for (int d = 0; d < 3; ++d) {
      lo[d] = axis_cell(b[d], d);
      hi[d] = axis_cell(b[d + 3], d);
    }
    for (std::size_t x = lo[0]; x <= hi[0]; ++x)
      for (std::size_t y = lo[1]; y <= hi[1]; ++y)
        for (std::size_t z = lo[2]; z <= hi[2]; ++z)
          g.cells_[x + g.k_ * (y + g.k_ * z)].push_back(static_cast<std::uint32_t>(i));
  }
  return g;
}

// The cell of p, each axis clamped to the grid. Rounded subtraction, division and floor
// never reverse an order, so a box with min <= p <= max on an axis spans p's cell there.
std::size_t SolidBoxes::cell(const Vec3& p) const {
  std::array<std::size_t, 3> c{};
  for (int d = 0; d < 3; ++d) {
    const auto i = tolvex::saturating_cast<std::int64_t>(std::floor((p[d] - origin_[d]) / size_[d]));
    c[d] = static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, static_cast<std::int64_t>(k_ - 1)));
  }
  return c[0] + k_ * (c[1] + k_ * c[2]);
}

void SolidBoxes::holding(const Vec3& p, std::vector<std::uint32_t>& out) const {
  out.clear();
  const std::vector<std::uint32_t>& list = cells_[cell(p)];
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (csg::point_in_box(p, boxes_[*it])) out.push_back(*it);
  }
}

void SolidBoxes::meeting(const Vec3& lo, const Vec3& hi, std::vector<std::uint32_t>& out) const {
  out.clear();
  const std::size_t c0 = cell(lo), c1 = cell(hi);
  const std::array<std::size_t, 3> first{c0 % k_, c0 / k_ % k_, c0 / (k_ * k_)};
  const std::array<std::size_t, 3> last{c1 % k_, c1 / k_ % k_, c1 / (k_ * k_)};
  for (std::size_t x = first[0]; x <= last[0]; ++x)
    for (std::size_t y = first[1]; y <= last[1]; ++y)
      for (std::size_t z = first[2]; z <= last[2]; ++z)
        for (const std::uint32_t i : cells_[x + k_ * (y + k_ * z)]) {
          const csg::Box6& b = boxes_[i];
          if (b[0] <= hi[0] && b[1] <= hi[1] && b[2] <= hi[2] && b[3] >= lo[0] && b[4] >= lo[1] && b[5] >= lo[2])
            out.push_back(i);
        }
  std::sort(out.begin(), out.end(), std::greater<>());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

namespace {

// The point standing for piece t of input f.
Point3 piece_rep(std::size_t f, std::size_t t, const SideInputs& in) {
  const csg::FacetTriangulation& tri = detail::checked(in.arrangement->triangulations, f);
  const csg::Tri& rep = detail::checked(*in.reps, f);
  const auto& corners = detail::checked(tri.tris, t);
  const Point3& p0 = detail::checked(tri.points, corners[0]);
  const Point3& p1 = detail::checked(tri.points, corners[1]);
  const Point3& p2 = detail::checked(tri.points, corners[2]);
  // The nearest doubles of the corners: from the caller's table when it has one.
  const auto* approx = in.approx ? &detail::checked(*in.approx, f) : nullptr;
  const auto rounded = [&](const Point3& p, std::size_t i) {
    return approx ? detail::checked(*approx, i) : p.approx();
  };
  // The corners' forms in rep's projection, worked out once per facet for all its pieces
  // where some corner is a constructed point (an explicit one's costs next to nothing).
  std::array<const exact::Projected*, 3> ready{};
  if (in.forms && !(p0.is_explicit() && p1.is_explicit() && p2.is_explicit())) {
    FacetForms& ff = detail::checked(*in.forms, f);
    std::call_once(ff.once, [&] {
      const exact::Axis axis = rep.projection_axis().first;
      ff.forms.reserve(tri.points.size());
      for (const Point3& p : tri.points) ff.forms.emplace_back(p, axis);
    });
    const Point3* p[3] = {&p0, &p1, &p2};
    for (int i = 0; i < 3; ++i) {
      if (!p[i]->is_explicit()) ready[i] = &detail::checked(ff.forms, corners[i]);
    }
  }
  return representative(p0, p1, p2, rounded(p0, corners[0]), rounded(p1, corners[1]), rounded(p2, corners[2]), rep,
                        ready);
}

// A piece's representative point's nearest doubles.
Vec3 rounded_rep(const Point3& q) {
  if (const Point3::TriParam* tp = q.tri_param()) {
    if (const std::optional<Vec3> e = detail::exact_tri_param(*tp)) return *e;
  }
  const std::optional<Vec3> pa = q.approx();
  if (!pa) throw InternalError("facet representative must be a valid point");
  return *pa;
}

// The point standing for piece t of input f, exactly and as its nearest doubles.
std::pair<Point3, Vec3> piece_point(std::size_t f, std::size_t t, const SideInputs& in) {
  Point3 q = piece_rep(f, t, in);
  const Vec3 p = rounded_rep(q);
  return {std::move(q), p};
}

}  // namespace

std::pair<std::int64_t, std::int64_t> own_winding(std::size_t f, std::size_t t, const SideInputs& in) {
  const Src& src = detail::checked(*in.srcs, f);
  if (!src.solid) throw InternalError("own winding of a sheet");
  const std::size_t i = static_cast<std::size_t>(*src.solid);
  const auto [q, p] = piece_point(f, t, in);
  const exact::Prepared3 prepared = exact::Prepared3::prepare(q);
  return csg::winding_beside(prepared, p, detail::checked(*in.reps, f), detail::checked(in.scene->solids, i).tris,
                             detail::checked(*in.tri_boxes, i), in.bounds);
}

std::array<RegionTag, 2> classify_sides(std::size_t f, std::size_t t, const SideInputs& in,
                                        std::optional<std::pair<std::int64_t, std::int64_t>>* heard) {
  const Src& src = detail::checked(*in.srcs, f);
  const csg::Tri& rep = detail::checked(*in.reps, f);
  const std::optional<std::pair<std::int64_t, std::int64_t>>* known =
      in.own_winding ? &detail::checked(*in.own_winding, f) : nullptr;
  // The piece's point only when some solid asks for it, and its nearest doubles only
  // when a test takes them.
  std::optional<exact::Prepared3> prepared_point;
  std::optional<Vec3> rounded_point;
  const auto ensure_rep = [&] {
    if (!prepared_point) prepared_point = exact::Prepared3::prepare(piece_rep(f, t, in));
  };
  const auto ensure_point = [&] {
    ensure_rep();
    if (!rounded_point) rounded_point = rounded_rep(prepared_point->point);
  };

  const Scene& scene = *in.scene;
  std::array<RegionTag, 2> side{0, 0};
  std::array<bool, 2> claimed{false, false};
  const auto claim = [&](int s, RegionTag region) {
    if (!claimed[s]) {
      side[s] = region;
      claimed[s] = true;
    }
  };
  // Solid i's claims on the piece's sides.
  const auto ask = [&](std::size_t i) {
    const RegionTag region = detail::checked(scene.regions, i);
    const std::vector<csg::Tri>& tris = scene.solids[i].tris;
    const csg::TriBoxes& grid = detail::checked(*in.tri_boxes, i);
    if (src.solid && *src.solid == i) {
      std::pair<std::int64_t, std::int64_t> w;
      if (known && *known) {
        w = **known;
      } else {
        ensure_point();
        w = csg::winding_beside(*prepared_point, *rounded_point, rep, tris, grid, in.bounds);
        if (heard) *heard = w;
      }
      if (w.first > 0) claim(0, region);
      if (w.second > 0) claim(1, region);
      return;
    }
    ensure_rep();
    const exact::Prepared3& prepared = *prepared_point;
    const csg::Box6& padded = detail::checked(*in.padded, i);
    // With the grid of solids, the point's interval box stands in for its nearest doubles
    // (which it holds) while every p in it gives the same answers: a solid's box that
    // holds all of it or none, a boundary test whose triangles are the same for all.
    Vec3 lo{}, hi{};
    bool within = in.solid_boxes && !rounded_point && prepared.box;
    if (within) {
      for (int d = 0; d < 3; ++d) {
        lo[d] = (*prepared.box)[d].lo;
        hi[d] = (*prepared.box)[d].hi;
      }
      bool all_in = true;
      for (int d = 0; d < 3; ++d) {
        if (hi[d] < padded[d] || lo[d] > padded[d + 3]) return;  // no p of the box is in it
        all_in = all_in && padded[d] <= lo[d] && hi[d] <= padded[d + 3];
      }
      within = all_in;
    }
    if (!within) {
      ensure_point();
      if (!csg::point_in_box(*rounded_point, padded)) return;
    }
    std::optional<std::pair<bool, std::size_t>> found;
    if (within) found = csg::on_solid_boundary_within(prepared, lo, hi, tris, grid);
    if (!found) {
      ensure_point();
      found = csg::on_solid_boundary(prepared, *rounded_point, tris, grid);
    }
    if (found->first) {
      // On a face of solid i: its winding numbers just beside the piece say which sides it
      // holds. A face turned the same way as the piece has the solid behind it, one turned
      // the other way has it in front; where two faces of the solid turned both ways lie
      // there, a part of it that the coordinate snap flattened, it holds neither side.
      ensure_point();
      const auto [negative, positive] = csg::winding_beside(prepared, *rounded_point, rep, tris, grid, in.bounds);
      if (negative > 0) claim(0, region);
      if (positive > 0) claim(1, region);
    } else {
      ensure_point();
      if (csg::point_inside_solid(prepared, *rounded_point, tris, grid, in.bounds)) {
        claim(0, region);
        claim(1, region);
      }
    }
  };
  const std::size_t n = scene.solids.size();
  if (!in.solid_boxes) {
    for (std::size_t i = n; i-- > 0;) {
      if (claimed[0] && claimed[1]) break;
      ask(i);
    }
    return side;
  }
  // The same solids in the same order, less those whose box does not hold the piece's
  // point (which claim nothing): the own solid where it falls, the others from the grid.
  // The point is made where the full walk would first need it, at a solid that is not
  // the piece's own, and rounded only where a test needs its nearest doubles.
  // The piece's own solid, n for a sheet's piece.
  const std::size_t own = src.solid ? static_cast<std::size_t>(*src.solid) : n;
  bool own_asked = own >= n;
  if (own + 1 == n) {
    ask(own);
    own_asked = true;
  }
  const std::size_t top = own + 1 == n ? own : n;  // the solids from top on are asked
  if (top == 0 || (claimed[0] && claimed[1])) return side;
  ensure_rep();
  std::vector<std::uint32_t> holders;
  // The nearest doubles of a point lie in any box of doubles around it (rounding keeps
  // order): when no other solid's box meets the point's interval box, none holds them,
  // and they need not be worked out.
  if (const auto& box = prepared_point->box) {
    in.solid_boxes->meeting({(*box)[0].lo, (*box)[1].lo, (*box)[2].lo}, {(*box)[0].hi, (*box)[1].hi, (*box)[2].hi},
                            holders);
    if (std::all_of(holders.begin(), holders.end(), [&](std::uint32_t i) { return i == own; })) {
      if (!own_asked && !(claimed[0] && claimed[1])) ask(own);
      return side;
    }
    // The solids whose boxes meet the interval box: those that hold the nearest doubles
    // and others, which each pass over as not holding them.
  } else {
    ensure_point();
    in.solid_boxes->holding(*rounded_point, holders);
  }
  for (const std::uint32_t i : holders) {
    if (claimed[0] && claimed[1]) return side;
    if (i == own) continue;
    if (!own_asked && own > i) {
      ask(own);
      own_asked = true;
      if (claimed[0] && claimed[1]) return side;
    }
    ask(i);
  }
  if (!own_asked && !(claimed[0] && claimed[1])) ask(own);
  return side;
}

}  // namespace tolvex::geom

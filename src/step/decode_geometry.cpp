// Decoding of points, placements, face surfaces and B-spline curve parts, and the
// re-fit of high-degree surfaces.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <span>

#include "geom/nurbs/nurbs_surface.hpp"
#include "geom/vec.hpp"
#include "platform/fmt.hpp"
#include "step/entities.hpp"

namespace tolvex::step {

namespace {

bool is_single(const std::vector<Record>* records, std::string_view name) {
  return records && records->size() == 1 && records->front().name == name;
}

bool holds(const std::vector<Record>* records, std::string_view name) {
  if (!records) return false;
  return std::any_of(records->begin(), records->end(), [&](const Record& r) { return r.name == name; });
}

Decoded<std::size_t> degree_at(const Rec& r, std::size_t index) {
  auto v = r.get(index);
  if (!v) return std::unexpected(v.error());
  auto i = (*v)->as_int();
  if (!i) return std::unexpected(r.error(tolvex::format("parameter {} of {} is no integer", index, r.name())));
  return static_cast<std::size_t>(std::max<std::int64_t>(*i, 1));
}

// The partial entities a complex B-spline instance may hold: the ones read for its shape,
// and its supertypes, which carry nothing the shape depends on (a representation item's
// name at most), so they are passed over. Any other name is refused, whatever it is: an
// entity read for nothing might be one that changes the shape. A misspelt
// RATIONAL_B_SPLINE_CURVE would leave a rational curve read with every weight 1, another
// curve than the one written, which its edge and its faces would no longer follow.
constexpr std::string_view kCurveParts[] = {"B_SPLINE_CURVE",  "B_SPLINE_CURVE_WITH_KNOTS", "RATIONAL_B_SPLINE_CURVE",
                                            "BOUNDED_CURVE",   "CURVE", "GEOMETRIC_REPRESENTATION_ITEM",
                                            "REPRESENTATION_ITEM"};
constexpr std::string_view kSurfaceParts[] = {"B_SPLINE_SURFACE", "B_SPLINE_SURFACE_WITH_KNOTS",
                                              "RATIONAL_B_SPLINE_SURFACE", "BOUNDED_SURFACE", "SURFACE",
                                              "GEOMETRIC_REPRESENTATION_ITEM", "REPRESENTATION_ITEM"};

Decoded<void> only_known_parts(const std::vector<Record>& records, std::uint32_t id,
                               std::span<const std::string_view> known, std::string_view what) {
  for (const Record& r : records) {
    if (std::find(known.begin(), known.end(), r.name) == known.end()) {
      return std::unexpected(StepError{id, tolvex::format("unknown entity {} in a complex B-spline {}", r.name, what)});
    }
  }
  return {};
}

}  // namespace

Decoded<P3> Decoder::coords3(std::uint32_t id, std::string_view name) const {
  auto r = rec(id, name);
  if (!r) return std::unexpected(r.error());
  auto n = r->nums(1);
  if (!n) return std::unexpected(n.error());
  P3 p{0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < 3 && i < n->size(); ++i) p[i] = (*n)[i];
  return p;
}

Decoded<P2> Decoder::coords2(std::uint32_t id, std::string_view name) const {
  auto p = coords3(id, name);
  if (!p) return std::unexpected(p.error());
  return P2{(*p)[0], (*p)[1]};
}

namespace {

// A direction of no length (or not a number) points nowhere: frames, lines and vectors
// built on one collapse, so it is refused with the direction's own instance.
bool has_length(double len2) { return len2 > 0.0 && std::isfinite(len2); }

}  // namespace

Decoded<P3> Decoder::direction3(std::uint32_t id) const {
  auto d = coords3(id, "DIRECTION");
  if (!d) return d;
  if (!has_length((*d)[0] * (*d)[0] + (*d)[1] * (*d)[1] + (*d)[2] * (*d)[2])) {
    return std::unexpected(StepError{id, "the direction has no length"});
  }
  return d;
}

Decoded<P2> Decoder::direction2(std::uint32_t id) const {
  auto d = coords2(id, "DIRECTION");
  if (!d) return d;
  if (!has_length((*d)[0] * (*d)[0] + (*d)[1] * (*d)[1])) return std::unexpected(StepError{id, "the direction has no length"});
  return d;
}

Decoded<Axes> Decoder::placement(std::uint32_t id) const {
  auto r = rec(id, "AXIS2_PLACEMENT_3D");
  if (!r) return std::unexpected(r.error());
  auto location = r->refr(1);
  if (!location) return std::unexpected(location.error());
  auto origin = coords3(*location, "CARTESIAN_POINT");
  if (!origin) return std::unexpected(origin.error());
  auto axis_v = r->get(2);
  if (!axis_v) return std::unexpected(axis_v.error());
  P3 axis{0.0, 0.0, 1.0};
  if (auto a = (*axis_v)->as_ref()) {
    auto d = direction3(*a);
    if (!d) return std::unexpected(d.error());
    axis = *d;
  }
  auto ref_v = r->get(3);
  if (!ref_v) return std::unexpected(ref_v.error());
  std::optional<P3> hint;
  if (auto a = (*ref_v)->as_ref()) {
    auto d = direction3(*a);
    if (!d) return std::unexpected(d.error());
    hint = *d;
  }
  return Axes::make(*origin, axis, hint);
}

Decoded<std::pair<P2, P2>> Decoder::placement2(std::uint32_t id) const {
  auto r = rec(id, "AXIS2_PLACEMENT_2D");
  if (!r) return std::unexpected(r.error());
  auto location = r->refr(1);
  if (!location) return std::unexpected(location.error());
  auto origin = coords2(*location, "CARTESIAN_POINT");
  if (!origin) return std::unexpected(origin.error());
  auto dir_v = r->get(2);
  if (!dir_v) return std::unexpected(dir_v.error());
  P2 dir{1.0, 0.0};
  if (auto a = (*dir_v)->as_ref()) {
    auto d = direction2(*a);
    if (!d) return std::unexpected(d.error());
    const double len = std::max(std::hypot((*d)[0], (*d)[1]), 1e-300);
    dir = {(*d)[0] / len, (*d)[1] / len};
  }
  return std::pair{*origin, dir};
}

Decoded<Index> Decoder::vertex(std::uint32_t id) {
  if (auto it = vertex_cache_.find(id); it != vertex_cache_.end()) return it->second;
  auto r = rec(id, "VERTEX_POINT");
  if (!r) return std::unexpected(r.error());
  auto point = r->refr(1);
  if (!point) return std::unexpected(point.error());
  auto p = coords3(*point, "CARTESIAN_POINT");
  if (!p) return std::unexpected(p.error());
  const Index index = model.points.size();
  model.points.push_back(*p);
  vertex_cache_.emplace(id, index);
  return index;
}

Decoded<Index> Decoder::surface(std::uint32_t id) {
  if (auto it = surface_cache_.find(id); it != surface_cache_.end()) return it->second;
  const auto* records = exchange_->find(id);

  std::optional<Surface> decoded;
  std::optional<Rec> geometry;
  std::optional<Rec> knot_rec;
  std::size_t offset = 0, mult_u = 0, mult_v = 0, knot_u = 0, knot_v = 0;
  if (holds(records, "B_SPLINE_SURFACE")) {
    auto g = rec(id, "B_SPLINE_SURFACE");
    auto k = rec(id, "B_SPLINE_SURFACE_WITH_KNOTS");
    if (!k) return std::unexpected(k.error());
    if (auto known = only_known_parts(*records, id, kSurfaceParts, "surface"); !known) {
      return std::unexpected(known.error());
    }
    geometry = *g;
    knot_rec = *k;
    offset = 0, mult_u = 0, mult_v = 1, knot_u = 2, knot_v = 3;
  } else if (is_single(records, "B_SPLINE_SURFACE_WITH_KNOTS")) {
    geometry = Rec(records->front(), id);
    knot_rec = geometry;
    offset = 1, mult_u = 8, mult_v = 9, knot_u = 10, knot_v = 11;
  }

  if (geometry) {
    const Rec& g = *geometry;
    auto p = degree_at(g, offset);
    if (!p) return std::unexpected(p.error());
    auto q = degree_at(g, offset + 1);
    if (!q) return std::unexpected(q.error());
    auto net_v = g.get(offset + 2);
    if (!net_v) return std::unexpected(net_v.error());
    const auto* net = (*net_v)->as_list();
    if (!net) return std::unexpected(g.error(tolvex::format("parameter {} of {} is no list", offset + 2, g.name())));
    std::vector<geom::Vec3> controls;
    std::size_t nv = 0;
    for (const auto& row : *net) {
      const auto* items = row.as_list();
      if (!items) return std::unexpected(g.error("a row of the control net is no list"));
      for (const auto& item : *items) {
        auto ref = item.as_ref();
        if (!ref) return std::unexpected(g.error("a control point is no reference"));
        auto pt = coords3(*ref, "CARTESIAN_POINT");
        if (!pt) return std::unexpected(pt.error());
        controls.push_back(*pt);
      }
      nv = items->size();
    }
    const std::size_t nu = net->size();
    auto ku = expand(*knot_rec, mult_u, knot_u);
    if (!ku) return std::unexpected(ku.error());
    auto kv = expand(*knot_rec, mult_v, knot_v);
    if (!kv) return std::unexpected(kv.error());
    std::vector<double> weights;
    if (auto rational = rec(id, "RATIONAL_B_SPLINE_SURFACE"); rational) {
      auto rows = rational->list();
      if (!rows) return std::unexpected(rows.error());
      for (const auto& row : **rows) {
        const auto* items = row.as_list();
        if (!items) continue;
        for (const auto& item : *items) {
          auto w = item.as_f64();
          if (!w) return std::unexpected(rational->error("a weight is no number"));
          weights.push_back(*w);
        }
      }
    } else {
      weights.assign(controls.size(), 1.0);
    }
    auto made = geom::NurbsSurface::try_new({*p, *q}, {std::move(*ku), std::move(*kv)}, {nu, nv},
                                            std::move(controls), std::move(weights));
    if (!made) return std::unexpected(StepError{id, made.error().message});
    auto shared = std::make_shared<const geom::NurbsSurface>(std::move(*made));
    Surface nurbs{Surface::Nurbs{low_degree(std::move(shared))}};
    const auto [pu, pv] = nurbs.periods();
    std::get<Surface::Nurbs>(nurbs.kind).wrap = {pu.value_or(0.0), pv.value_or(0.0)};
    decoded = std::move(nurbs);
  } else {
    auto r = any(id);
    if (!r) return std::unexpected(r.error());
    const std::string& name = r->name();
    // The name decides first: a swept or offset surface names a curve or a surface
    // where the analytic kinds name their placement, and the message must say which
    // surface is not read, not which placement was missing.
    if (name != "PLANE" && name != "CYLINDRICAL_SURFACE" && name != "CONICAL_SURFACE" &&
        name != "SPHERICAL_SURFACE" && name != "TOROIDAL_SURFACE") {
      return std::unexpected(StepError{id, tolvex::format("the surface {} is not read", name)});
    }
    auto place = r->refr(1);
    if (!place) return std::unexpected(place.error());
    auto axes = placement(*place);
    if (!axes) return std::unexpected(axes.error());
    auto num = [&](std::size_t i) { return r->num(i); };
    // A radius of no length makes a surface of no area, and a negative one turns its
    // normals inside out: both are refused where they are read.
    auto length = [&](std::size_t i, const char* what, bool zero_ok) -> Decoded<double> {
      auto v = num(i);
      if (!v) return v;
      if (!std::isfinite(*v) || *v < 0.0 || (!zero_ok && *v == 0.0)) {
        return std::unexpected(
            r->error(tolvex::format("the {} of {} is {}, not a {}length", what, name, *v, zero_ok ? "" : "positive ")));
      }
      return v;
    };
    if (name == "PLANE") {
      decoded = Surface{Surface::Plane{*axes}};
    } else if (name == "CYLINDRICAL_SURFACE") {
      auto radius = length(2, "radius", false);
      if (!radius) return std::unexpected(radius.error());
      decoded = Surface{Surface::Cylinder{*radius, *axes}};
    } else if (name == "CONICAL_SURFACE") {
      // A cone may be placed at its apex, so its radius there may be 0.
      auto radius = length(2, "radius", true);
      if (!radius) return std::unexpected(radius.error());
      auto angle = num(3);
      if (!angle) return std::unexpected(angle.error());
      const double semi = *angle * angle_unit_;
      if (!(std::fabs(std::tan(semi)) > 1e-12) || !(std::fabs(semi) < std::numbers::pi / 2.0)) {
        return std::unexpected(r->error(tolvex::format(
            "the semi-angle of CONICAL_SURFACE is {} radians: a cone needs one strictly between 0 and a right angle "
            "(its apex would lie at infinity)",
            semi)));
      }
      decoded = Surface{Surface::Cone{*radius, semi, *axes}};
    } else if (name == "SPHERICAL_SURFACE") {
      auto radius = length(2, "radius", false);
      if (!radius) return std::unexpected(radius.error());
      decoded = Surface{Surface::Sphere{*radius, *axes}};
    } else {
      auto major = length(2, "major radius", false);
      if (!major) return std::unexpected(major.error());
      auto minor = length(3, "minor radius", false);
      if (!minor) return std::unexpected(minor.error());
      decoded = Surface{Surface::Torus{*major, *minor, *axes}};
    }
  }
  const Index index = model.surfaces.size();
  model.surfaces.push_back(std::move(*decoded));
  surface_cache_.emplace(id, index);
  return index;
}

Decoded<SplineParts> Decoder::spline_parts(std::uint32_t id) const {
  const auto* records = exchange_->find(id);
  SplineParts parts;
  std::int64_t raw_degree = 1;
  if (is_single(records, "B_SPLINE_CURVE_WITH_KNOTS")) {
    Rec r(records->front(), id);
    auto d = r.get(1);
    if (!d) return std::unexpected(d.error());
    auto i = (*d)->as_int();
    if (!i) return std::unexpected(r.error(tolvex::format("parameter {} of {} is no integer", 1, r.name())));
    auto pts = r.refs(2);
    if (!pts) return std::unexpected(pts.error());
    auto knots = expand(r, 6, 7);
    if (!knots) return std::unexpected(knots.error());
    raw_degree = *i;
    parts.points = std::move(*pts);
    parts.knots = std::move(*knots);
  } else {
    auto curve = rec(id, "B_SPLINE_CURVE");
    if (!curve) return std::unexpected(curve.error());
    auto with_knots = rec(id, "B_SPLINE_CURVE_WITH_KNOTS");
    if (!with_knots) return std::unexpected(with_knots.error());
    if (auto known = only_known_parts(*records, id, kCurveParts, "curve"); !known) return std::unexpected(known.error());
    auto d = curve->get(0);
    if (!d) return std::unexpected(d.error());
    auto i = (*d)->as_int();
    if (!i) return std::unexpected(curve->error(tolvex::format("parameter {} of {} is no integer", 0, curve->name())));
    auto pts = curve->refs(1);
    if (!pts) return std::unexpected(pts.error());
    auto knots = expand(*with_knots, 0, 1);
    if (!knots) return std::unexpected(knots.error());
    raw_degree = *i;
    parts.points = std::move(*pts);
    parts.knots = std::move(*knots);
  }
  if (auto rational = rec(id, "RATIONAL_B_SPLINE_CURVE"); rational) {
    auto w = rational->nums(0);
    if (!w) return std::unexpected(w.error());
    parts.weights = std::move(*w);
  }
  if (raw_degree >= 26) return std::unexpected(StepError{id, tolvex::format("degree {} above the largest supported", raw_degree)});
  const auto degree = static_cast<std::size_t>(std::max<std::int64_t>(raw_degree, 1));
  parts.degree = degree;
  if (parts.weights) {
    const auto& w = *parts.weights;
    const bool fits = w.size() == parts.points.size() && std::all_of(w.begin(), w.end(), [](double x) { return x > 0.0; });
    if (!fits) return std::unexpected(StepError{id, "weights that do not fit the points"});
  }
  if (parts.knots.size() != parts.points.size() + degree + 1) {
    return std::unexpected(StepError{
        id, tolvex::format("{} knots for {} points of degree {}", parts.knots.size(), parts.points.size(), degree)});
  }
  return parts;
}

namespace {

// Per direction, whether a surface's two ends meet all along the other direction, to a
// billionth of their own extent: a loft closed round its sections. The extent is that of
// the ends themselves, not of all control points, which one point pulled far out would
// make large enough for ends a whole part apart to pass.
std::array<bool, 2> ends_meet(const geom::NurbsSurface& s) {
  const auto dom = s.domain();
  std::array<bool, 2> out{};
  for (int d = 0; d < 2; ++d) {
    const int o = 1 - d;
    geom::Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                  std::numeric_limits<double>::infinity()};
    geom::Vec3 hi{-lo[0], -lo[1], -lo[2]};
    double gap = 0.0;
    for (int k = 0; k <= 8; ++k) {
      const double t = dom[o][0] + (dom[o][1] - dom[o][0]) * k / 8.0;
      const geom::Vec3 a = d == 0 ? s.eval(dom[0][0], t) : s.eval(t, dom[1][0]);
      const geom::Vec3 b = d == 0 ? s.eval(dom[0][1], t) : s.eval(t, dom[1][1]);
      geom::vec::grow(lo, hi, a);
      geom::vec::grow(lo, hi, b);
      gap = std::fmax(gap, geom::vec::dist(a, b));
    }
    out[static_cast<std::size_t>(d)] = gap <= 1e-9 * geom::vec::dist(lo, hi);
  }
  return out;
}

// The fit of a surface whose ends meet has them meet too: its two end rows (the fit is
// clamped, so they are its two end curves) both become their mean. The fit leaves them a
// fraction of its deviation apart, enough for the closure test to find the surface open,
// and a closed loft read as open has a seam whose two sides the loops cannot tell apart.
geom::NurbsSurface closed_as(const geom::NurbsSurface& fit, const std::array<bool, 2>& closed) {
  if (!closed[0] && !closed[1]) return fit;
  const auto [nu, nv] = fit.counts();
  std::vector<geom::Vec3> controls = fit.controls();
  auto meet = [&](std::size_t a, std::size_t b) {
    for (int k = 0; k < 3; ++k) controls[a][k] = controls[b][k] = (controls[a][k] + controls[b][k]) / 2.0;
  };
  if (closed[0]) {
    for (std::size_t j = 0; j < nv; ++j) meet(j, (nu - 1) * nv + j);
  }
  if (closed[1]) {
    for (std::size_t i = 0; i < nu; ++i) meet(i * nv, i * nv + nv - 1);
  }
  return geom::NurbsSurface::make(fit.degrees(), fit.knots(), fit.counts(), std::move(controls), fit.weights());
}

}  // namespace

std::shared_ptr<const geom::NurbsSurface> low_degree(std::shared_ptr<const geom::NurbsSurface> surface) {
  constexpr std::size_t kTarget = 5;
  const auto degrees = surface->degrees();
  if (degrees[0] <= kTarget && degrees[1] <= kTarget) return surface;

  geom::Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                std::numeric_limits<double>::infinity()};
  geom::Vec3 hi{-lo[0], -lo[1], -lo[2]};
  for (const auto& c : surface->controls()) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], c[k]);
      hi[k] = std::fmax(hi[k], c[k]);
    }
  }
  const double diag = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                (hi[2] - lo[2]) * (hi[2] - lo[2]));
  const double accept = 1e-6 * diag;
  const double keep = 1e-4 * diag;
  const auto domain = surface->domain();
  const std::array<bool, 2> closed = ends_meet(*surface);

  std::shared_ptr<const geom::NurbsSurface> best;
  double best_dev = std::numeric_limits<double>::infinity();
  for (std::size_t spans = 2; spans <= 64; spans *= 2) {
    std::array<std::size_t, 2> deg{};
    std::array<std::vector<double>, 2> knots;
    for (int dir = 0; dir < 2; ++dir) {
      if (degrees[dir] > kTarget) {
        deg[dir] = kTarget;
        const double a = domain[dir][0], b = domain[dir][1];
        auto& k = knots[dir];
        k.assign(kTarget + 1, a);
        for (std::size_t i = 1; i < spans; ++i) k.push_back(a + (b - a) * static_cast<double>(i) / static_cast<double>(spans));
        k.insert(k.end(), kTarget + 1, b);
      } else {
        deg[dir] = degrees[dir];
        knots[dir] = surface->knots()[dir];
      }
    }
    // The fit samples on tensor grids; evaluating the source a grid at a time keeps a
    // high-degree surface's refit to milliseconds.
    const geom::NurbsSurface& source = *surface;
    auto [fitted, dev] = geom::NurbsSurface::fit_grid(
        [&](std::span<const double> us, std::span<const double> vs) { return source.eval_grid(us, vs); }, deg,
        std::move(knots));
    if (!best || dev < best_dev) {
      best = std::make_shared<const geom::NurbsSurface>(closed_as(fitted, closed));
      best_dev = dev;
    }
    if (best_dev <= accept) break;
  }
  if (best && best_dev <= keep) return best;
  return surface;
}

}  // namespace tolvex::step

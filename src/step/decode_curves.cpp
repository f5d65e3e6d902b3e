// Edge curves in space and parameter curves in a surface's plane.

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>

#include "geom/nurbs/nurbs.hpp"
#include "platform/fmt.hpp"
#include "step/entities.hpp"

namespace tolvex::step {

namespace {

// True for a lone B_SPLINE_CURVE_WITH_KNOTS record, or for a complex instance where any partial
// record is B_SPLINE_CURVE. A null record list (an id not found) gives false, so the callers go on
// to decode the curve by its name instead.
bool is_spline(const std::vector<Record>* records) {
  if (!records) return false;
  if (records->size() == 1 && records->front().name == "B_SPLINE_CURVE_WITH_KNOTS") return true;
  return std::any_of(records->begin(), records->end(), [](const Record& r) { return r.name == "B_SPLINE_CURVE"; });
}

// Wrapper curves name the curve they stand on; a file may make them name each
// other in a ring, and the chase must end there instead of going round forever.
struct Chase {
  // Every id passed in one chase. curve3 and curve2 each start a fresh Chase, so separate calls
  // never share it.
  std::unordered_set<std::uint32_t> seen;
  Decoded<void> visit(std::uint32_t id) {
    // insert reports false when the id is already present. For a ring A to B to A, the chase fails
    // on the second visit to A, and the error carries A's id.
    if (!seen.insert(id).second) return std::unexpected(StepError{id, "the curve references run in a circle"});
    return {};
  }
};

// The B-spline curve of instance c, in space (D = 3) or in a parameter plane (D = 2).
template <int D>
Decoded<std::shared_ptr<const geom::NurbsCurve<D>>> spline_curve(const Decoder& decoder, std::uint32_t c) {
  // spline_parts has already checked the degree, the knot count and the weights against the number
  // of point references before any point is read.
  auto parts = decoder.spline_parts(c);
  if (!parts) return std::unexpected(parts.error());
  std::vector<typename geom::NurbsCurve<D>::Point> controls;
  controls.reserve(parts->points.size());
  for (auto p : parts->points) {
    // The immediately invoked lambda picks coords3 or coords2 at compile time, so pt has a single
    // type for the shared error check below.
    auto pt = [&] {
      if constexpr (D == 3) {
        return decoder.coords3(p, "CARTESIAN_POINT");
      } else {
        return decoder.coords2(p, "CARTESIAN_POINT");
      }
    }();
    if (!pt) return std::unexpected(pt.error());
    controls.push_back(*pt);
  }
  // A non-rational curve gets one weight of 1 per control point, which makes the NURBS trace the
  // same curve as the plain B-spline.
  std::vector<double> weights = parts->weights ? std::move(*parts->weights) : std::vector<double>(controls.size(), 1.0);
  auto made = geom::NurbsCurve<D>::try_from_parts(parts->degree, std::move(parts->knots), std::move(controls),
                                                  std::move(weights));
  // A construction failure is reported under c, the spline's own instance, not under the wrapper
  // the chase started from.
  if (!made) return std::unexpected(StepError{c, made.error().message});
  return std::make_shared<const geom::NurbsCurve<D>>(std::move(*made));
}

// A circle or ellipse of no size (or of a negative one) has no points to sample.
std::optional<StepError> not_positive(const Rec& r, const char* what, double v) {
  // NaN fails v > 0.0, so zero, negative, NaN and infinite values all produce the error. Only a
  // finite positive value returns nullopt.
  if (v > 0.0 && std::isfinite(v)) return std::nullopt;
  return r.error(tolvex::format("the {} of {} is {}, not a positive length", what, r.name(), v));
}

}  // namespace

Decoded<Curve> Decoder::curve3(std::uint32_t id) const {
  Chase chase;
  std::uint32_t c = id;
  for (;;) {
    // Each id is visited before it is decoded, the first one included.
    if (auto ok = chase.visit(c); !ok) return std::unexpected(ok.error());
    if (is_spline(exchange_->find(c))) {
      auto spline = spline_curve<3>(*this, c);
      if (!spline) return std::unexpected(spline.error());
      Curve made{Curve::Spline{std::move(*spline)}};
      // The wrap is taken from the finished curve's own period, or 0 when period() gives none. It
      // is set after construction because period is asked of the Curve itself.
      std::get<Curve::Spline>(made.kind).wrap = made.period().value_or(0.0);
      return made;
    }
    auto r = any(c);
    if (!r) return std::unexpected(r.error());
    const std::string& name = r->name();
    // These wrappers are followed through parameter 1, the curve they stand on. A TRIMMED_CURVE's
    // trim parameters are not read, so the whole basis curve is returned.
    if (name == "SURFACE_CURVE" || name == "SEAM_CURVE" || name == "INTERSECTION_CURVE" || name == "TRIMMED_CURVE") {
      auto next = r->refr(1);
      if (!next) return std::unexpected(next.error());
      c = *next;
      continue;
    }
    if (name == "LINE") {
      auto pnt = r->refr(1);
      if (!pnt) return std::unexpected(pnt.error());
      auto origin = coords3(*pnt, "CARTESIAN_POINT");
      if (!origin) return std::unexpected(origin.error());
      auto vec_id = r->refr(2);
      if (!vec_id) return std::unexpected(vec_id.error());
      auto vec = rec(*vec_id, "VECTOR");
      if (!vec) return std::unexpected(vec.error());
      auto dir_id = vec->refr(1);
      if (!dir_id) return std::unexpected(dir_id.error());
      auto dir = direction3(*dir_id);
      if (!dir) return std::unexpected(dir.error());
      auto magnitude = vec->num(2);
      if (!magnitude) return std::unexpected(magnitude.error());
      // NaN compares unequal to 0, so isfinite is the check that catches it. A negative magnitude
      // passes and reverses the line.
      if (!(*magnitude != 0.0) || !std::isfinite(*magnitude)) {
        return std::unexpected(vec->error(tolvex::format("the vector of LINE has the magnitude {}: the line has no direction", *magnitude)));
      }
      // The direction is scaled to unit length and then multiplied by the magnitude, so the stored
      // vector's length is the magnitude. For example, direction (0,3,4) with magnitude 2 becomes
      // (0,0.6,0.8) and then (0,1.2,1.6).
      P3 d = *dir;
      const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      if (len2 > 0.0) {
        const double len = std::sqrt(len2);
        for (auto& x : d) x /= len;
      }
      for (auto& x : d) x *= *magnitude;
      return Curve{Curve::Line{*origin, d}};
    }
    // Parameter 1 is the placement and parameter 2 the first size. Only ELLIPSE and HYPERBOLA read
    // parameter 3.
    if (name == "CIRCLE" || name == "ELLIPSE" || name == "HYPERBOLA" || name == "PARABOLA") {
      auto place = r->refr(1);
      if (!place) return std::unexpected(place.error());
      auto axes = placement(*place);
      if (!axes) return std::unexpected(axes.error());
      auto p2 = r->num(2);
      if (!p2) return std::unexpected(p2.error());
      if (name == "CIRCLE") {
        if (auto bad = not_positive(*r, "radius", *p2)) return std::unexpected(*bad);
        return Curve{Curve::Circle{*p2, *axes}};
      }
      // A PARABOLA returns here with its parameter 2 as it stands, before parameter 3 is asked
      // for.
      if (name == "PARABOLA") return Curve{Curve::Parabola{*p2, *axes}};
      auto p3 = r->num(3);
      if (!p3) return std::unexpected(p3.error());
      if (name == "ELLIPSE") {
        if (auto bad = not_positive(*r, "first semi-axis", *p2)) return std::unexpected(*bad);
        if (auto bad = not_positive(*r, "second semi-axis", *p3)) return std::unexpected(*bad);
        return Curve{Curve::Ellipse{*p2, *p3, *axes}};
      }
      return Curve{Curve::Hyperbola{*p2, *p3, *axes}};
    }
    // The error names the id reached after the wrappers were followed, not the id first asked for.
    return std::unexpected(StepError{c, tolvex::format("the curve {} is not read", name)});
  }
}

Decoded<Curve2> Decoder::curve2(std::uint32_t id) const {
  Chase chase;
  std::uint32_t c = id;
  for (;;) {
    if (auto ok = chase.visit(c); !ok) return std::unexpected(ok.error());
    if (is_spline(exchange_->find(c))) {
      auto spline = spline_curve<2>(*this, c);
      if (!spline) return std::unexpected(spline.error());
      // Unlike curve3, no wrap is set on a parameter-plane spline.
      return Curve2{Curve2::Spline{std::move(*spline)}};
    }
    auto r = any(c);
    if (!r) return std::unexpected(r.error());
    const std::string& name = r->name();
    // In the parameter plane only TRIMMED_CURVE is followed, again without its trims.
    if (name == "TRIMMED_CURVE") {
      auto next = r->refr(1);
      if (!next) return std::unexpected(next.error());
      c = *next;
      continue;
    }
    if (name == "LINE") {
      auto pnt = r->refr(1);
      if (!pnt) return std::unexpected(pnt.error());
      auto origin = coords2(*pnt, "CARTESIAN_POINT");
      if (!origin) return std::unexpected(origin.error());
      auto vec_id = r->refr(2);
      if (!vec_id) return std::unexpected(vec_id.error());
      auto vec = rec(*vec_id, "VECTOR");
      if (!vec) return std::unexpected(vec.error());
      auto dir_id = vec->refr(1);
      if (!dir_id) return std::unexpected(dir_id.error());
      auto dir = direction2(*dir_id);
      if (!dir) return std::unexpected(dir.error());
      auto magnitude = vec->num(2);
      if (!magnitude) return std::unexpected(magnitude.error());
      if (!(*magnitude != 0.0) || !std::isfinite(*magnitude)) {
        return std::unexpected(vec->error(tolvex::format("the vector of LINE has the magnitude {}: the line has no direction", *magnitude)));
      }
      // The scale is the magnitude divided by the direction's length, which brings the vector to
      // that length. For example, direction (3,4) with magnitude 10 gives a scale of 2 and the
      // vector (6,8). The 1e-300 floor keeps the division finite.
      const double scale = *magnitude / std::max(std::hypot((*dir)[0], (*dir)[1]), 1e-300);
      return Curve2{Curve2::Line{*origin, {(*dir)[0] * scale, (*dir)[1] * scale}}};
    }
    if (name == "CIRCLE" || name == "ELLIPSE") {
      auto place = r->refr(1);
      if (!place) return std::unexpected(place.error());
      // placement2 yields the origin and a unit first-axis direction, which Circle and Ellipse
      // take as their first two fields.
      auto axes = placement2(*place);
      if (!axes) return std::unexpected(axes.error());
      auto p2 = r->num(2);
      if (!p2) return std::unexpected(p2.error());
      if (name == "CIRCLE") {
        if (auto bad = not_positive(*r, "radius", *p2)) return std::unexpected(*bad);
        return Curve2{Curve2::Circle{axes->first, axes->second, *p2}};
      }
      auto p3 = r->num(3);
      if (!p3) return std::unexpected(p3.error());
      if (auto bad = not_positive(*r, "first semi-axis", *p2)) return std::unexpected(*bad);
      if (auto bad = not_positive(*r, "second semi-axis", *p3)) return std::unexpected(*bad);
      return Curve2{Curve2::Ellipse{axes->first, axes->second, *p2, *p3}};
    }
    return std::unexpected(StepError{c, tolvex::format("the parameter curve {} is not read", name)});
  }
}

Decoded<std::vector<std::pair<Index, Curve2>>> Decoder::pcurves(std::uint32_t id) {
  std::vector<std::pair<Index, Curve2>> out;
  auto r = any(id);
  // An unknown id, or any curve that is not SURFACE_CURVE or SEAM_CURVE, yields an empty list
  // rather than an error.
  if (!r) return out;
  if (r->name() != "SURFACE_CURVE" && r->name() != "SEAM_CURVE") return out;
  // Parameter 2 is the list of associated geometry, which may mix PCURVEs with other entities.
  auto associated = r->refs(2);
  if (!associated) return std::unexpected(associated.error());
  for (auto a : *associated) {
    auto pc = rec(a, "PCURVE");
    // Entries that are not PCURVE (rec fails) are skipped, so only parameter curves are collected.
    if (!pc) continue;
    auto surface_id = pc->refr(1);
    if (!surface_id) return std::unexpected(surface_id.error());
    // surface returns a cached model index, so PCURVEs on one surface share a single entry in
    // model.surfaces.
    auto s = surface(*surface_id);
    if (!s) return std::unexpected(s.error());
    auto rep_id = pc->refr(2);
    if (!rep_id) return std::unexpected(rep_id.error());
    auto rep = rec(*rep_id, "DEFINITIONAL_REPRESENTATION");
    if (!rep) return std::unexpected(rep.error());
    auto items = rep->refs(1);
    if (!items) return std::unexpected(items.error());
    // A representation with no items is skipped, and only its first item is decoded as the curve.
    if (items->empty()) continue;
    auto c = curve2(items->front());
    if (!c) return std::unexpected(c.error());
    // Entries follow the order of the associated list. A SEAM_CURVE may produce two entries with
    // the same surface index, one per side of the seam.
    out.emplace_back(*s, std::move(*c));
  }
  return out;
}

}  // namespace tolvex::step

// Edge-curve recovery: which exact curve a chain of complex vertices stands for. A curve
// handed down with the complex wins; then a straight line; a circle where two surfaces of
// revolution about one axis meet; an ellipse where a plane cuts a cylinder obliquely; a
// cross-section of an extrusion; the intersection of two curved carriers; else the
// polyline itself.

#include <algorithm>
#include <cmath>
#include <limits>

#include "brep/build_internal.hpp"
#include "brep/vec_internal.hpp"

namespace tolvex::brep::build {

using namespace vec;  // NOLINT

namespace {

using P2 = std::array<double, 2>;
using K = geom::SurfaceKind;
constexpr double kMinNormal = std::numeric_limits<double>::min();

double sign_of(double x) {
  if (std::isnan(x)) return x;
  return x < 0.0 ? -1.0 : 1.0;
}

// Distance from p to the segment [a, b] with the projection clamped; a zero-length segment
// is its first point.
double segment_dist(const V3& p, const V3& a, const V3& b) {
  const V3 ab = sub(b, a);
  const double l2 = norm2(ab);
  if (!(l2 > 0.0)) return dist(p, a);
  const double t = std::fmin(std::fmax(dot(sub(p, a), ab) / l2, 0.0), 1.0);
  return dist(p, axpy(a, ab, t));
}

bool lies_on_polyline(const V3& p, const std::vector<V3>& line, double eps) {
  if (line.size() == 1) return dist(p, line[0]) <= eps;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (segment_dist(p, line[i], line[i + 1]) <= eps) return true;
  }
  return false;
}

std::optional<Curve> spline_of(const std::shared_ptr<const geom::NurbsCurve<3>>& curve, std::span<const V3> pts,
                               double eps) {
  const auto& k = curve->knots();
  const std::size_t p = curve->degree();
  const std::size_t m = curve->controls().size();
  if (m >= k.size() || p >= k.size()) return std::nullopt;
  const std::size_t n = pts.size();
  const double t0 = curve->closest_param(pts[0]);
  double a = t0;
  double b = 0.0;
  if (dist(pts[0], pts[n - 1]) <= eps) {
    const double t1 = curve->closest_param(pts[1]);
    if (t0 < t1) {
      a = k[p];
      b = k[m];
    } else {
      a = k[m];
      b = k[p];
    }
  } else {
    b = curve->closest_param(pts[n - 1]);
  }
  if (a == b) return std::nullopt;
  double prev = 0.0;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double f = (curve->closest_param(pts[i]) - a) / (b - a);
    if (!(f > prev && f < 1.0)) return std::nullopt;
    prev = f;
  }
  return Curve::Spline{a, b, curve};
}

std::optional<Curve> from_edge_curves(const CurveContext& cx, std::span<const V3> pts) {
  const double eps = cx.eps;
  for (std::size_t i = 0; i < cx.plc.edge_curves.size(); ++i) {
    const geom::EdgeCurve& ec = cx.plc.edge_curves[i];
    const auto& [lo, hi] = cx.curve_boxes[i];
    const auto on = [&](const V3& p) {
      for (int k = 0; k < 3; ++k) {
        if (!(p[k] >= lo[k] - eps && p[k] <= hi[k] + eps)) return false;
      }
      return lies_on_polyline(p, ec.polyline, eps);
    };
    // The chain must run along the curve, not only touch it at its points: a diameter
    // split off a disc has its two ends on the half circles beside it and nothing else.
    // Each piece of a chain along the curve lies on one of its polyline's pieces, so its
    // middle does too.
    bool matches = std::all_of(pts.begin(), pts.end(), on);
    for (std::size_t k = 1; matches && k < pts.size(); ++k) matches = on(scale(add(pts[k - 1], pts[k]), 0.5));
    if (!matches) continue;
    if (const auto* l = std::get_if<geom::EdgeCurve::Line>(&ec.kind)) return Curve::Line{l->point, l->direction};
    if (const auto* c = std::get_if<geom::EdgeCurve::Circle>(&ec.kind)) {
      return Curve::Circle{c->centre, c->axis, c->radius, c->reference};
    }
    if (const auto* e = std::get_if<geom::EdgeCurve::Ellipse>(&ec.kind)) {
      // The kernel keeps the plane's axis and the major direction; the minor one completes
      // the right-handed frame (major, minor, axis).
      return Curve::Ellipse{e->centre, e->reference, unit_or_same(cross(e->axis, e->reference)), e->major_radius,
                            e->minor_radius};
    }
    const auto& s = std::get<geom::EdgeCurve::Spline>(ec.kind);
    if (!s.curve) return std::nullopt;
    // A spline that does not run monotonically along the chain ends the search here.
    return spline_of(s.curve, pts, eps);
  }
  return std::nullopt;
}

// The nearest point of a meridian to c and the unit normal there.
std::pair<P2, P2> foot_on(const Meridian& m, const P2& c) {
  switch (m.kind) {
    case Meridian::Kind::Line: {
      const double t = (c[0] - m.point[0]) * m.direction[0] + (c[1] - m.point[1]) * m.direction[1];
      return {{m.point[0] + t * m.direction[0], m.point[1] + t * m.direction[1]}, {-m.direction[1], m.direction[0]}};
    }
    case Meridian::Kind::Circle: {
      const double dx = c[0] - m.point[0];
      const double dy = c[1] - m.point[1];
      const double l = std::hypot(dx, dy);
      const P2 u = l > 0.0 ? P2{dx / l, dy / l} : P2{1.0, 0.0};
      return {{m.point[0] + m.radius * u[0], m.point[1] + m.radius * u[1]}, u};
    }
    case Meridian::Kind::Profile: {
      const P2 local{c[0], m.s * (c[1] - m.z0)};
      const auto d = m.profile->ders2(m.profile->closest_param(local));
      const P2 pt{d.point[0], m.z0 + m.s * d.point[1]};
      const double nx = -m.s * d.d1[1];
      const double ny = d.d1[0];
      const double l = std::fmax(std::hypot(nx, ny), kMinNormal);
      return {pt, {nx / l, ny / l}};
    }
  }
  return {c, {1.0, 0.0}};
}

// Where two meridians meet, from the start c: Newton steps on the tangent lines, with
// closed forms where those become parallel.
std::optional<P2> meet(const Meridian& m1, const Meridian& m2, P2 c, double length) {
  bool converged = false;
  for (int round = 0; round < 64; ++round) {
    const auto [p1, n1] = foot_on(m1, c);
    const auto [p2, n2] = foot_on(m2, c);
    const double det = n1[0] * n2[1] - n1[1] * n2[0];
    if (!(std::fabs(det) >= 1e-9)) break;
    const double b1 = n1[0] * p1[0] + n1[1] * p1[1];
    const double b2 = n2[0] * p2[0] + n2[1] * p2[1];
    const P2 next{(b1 * n2[1] - n1[1] * b2) / det, (n1[0] * b2 - b1 * n2[0]) / det};
    const double moved = std::hypot(next[0] - c[0], next[1] - c[1]);
    c = next;
    if (moved <= 1e-15 * length) {
      converged = true;
      break;
    }
  }
  if (converged) return c;
  using MK = Meridian::Kind;
  const double tol = 1e-6 * length;
  const auto line_circle = [&](const Meridian& l, const Meridian& o) -> std::optional<P2> {
    const double t = (o.point[0] - l.point[0]) * l.direction[0] + (o.point[1] - l.point[1]) * l.direction[1];
    const P2 f{l.point[0] + t * l.direction[0], l.point[1] + t * l.direction[1]};
    if (std::fabs(std::hypot(f[0] - o.point[0], f[1] - o.point[1]) - o.radius) <= tol) return f;
    return std::nullopt;
  };
  if (m1.kind == MK::Line && m2.kind == MK::Circle) return line_circle(m1, m2);
  if (m1.kind == MK::Circle && m2.kind == MK::Line) return line_circle(m2, m1);
  if (m1.kind == MK::Circle && m2.kind == MK::Circle) {
    const double dx = m2.point[0] - m1.point[0];
    const double dy = m2.point[1] - m1.point[1];
    const double d = std::hypot(dx, dy);
    if (!(d > 0.0)) return std::nullopt;
    const P2 u{dx / d, dy / d};
    const P2 towards{m1.point[0] + m1.radius * u[0], m1.point[1] + m1.radius * u[1]};
    const P2 away{m1.point[0] - m1.radius * u[0], m1.point[1] - m1.radius * u[1]};
    const double et = std::fabs(std::hypot(towards[0] - m2.point[0], towards[1] - m2.point[1]) - m2.radius);
    const double ea = std::fabs(std::hypot(away[0] - m2.point[0], away[1] - m2.point[1]) - m2.radius);
    const bool pick_away = ea < et;
    const double e = pick_away ? ea : et;
    if (e <= tol) return pick_away ? away : towards;
    return std::nullopt;
  }
  return std::nullopt;
}

// An axis shared by two surfaces of revolution: the first rotational kind's, or the line
// through two sphere centres, or a sphere's centre along a plane's normal.
std::optional<std::pair<V3, V3>> common_axis(const K& si, const K& sj) {
  const auto rotational = [](const K& k) -> std::optional<std::pair<V3, V3>> {
    if (const auto* c = k.as<K::Cylinder>()) return std::pair{c->origin, unit_or_same(c->axis)};
    if (const auto* c = k.as<K::Cone>()) return std::pair{c->origin, unit_or_same(c->axis)};
    if (const auto* c = k.as<K::Torus>()) return std::pair{c->origin, unit_or_same(c->axis)};
    if (const auto* c = k.as<K::Revolution>()) return std::pair{c->origin, unit_or_same(c->axis)};
    return std::nullopt;
  };
  if (auto a = rotational(si)) return a;
  if (auto a = rotational(sj)) return a;
  const auto* a = si.as<K::Sphere>();
  const auto* b = sj.as<K::Sphere>();
  if (a != nullptr && b != nullptr) {
    const V3 d = sub(b->origin, a->origin);
    if (!(norm2(d) > 0.0)) return std::nullopt;
    return std::pair{a->origin, unit_or_same(d)};
  }
  const K::Sphere* sphere = a != nullptr ? a : b;
  const K& other = a != nullptr ? sj : si;
  if (sphere == nullptr || other.tag() != K::kPlane) return std::nullopt;
  const auto plane = other.plane();
  if (!plane) return std::nullopt;
  return std::pair{sphere->origin, plane->second};
}

std::optional<Curve> circle_of(const CurveContext& cx, std::span<const V3> pts, std::span<const FaceId> faces,
                               const std::vector<Face>& all, double length) {
  for (std::size_t i = 0; i < faces.size(); ++i) {
    for (std::size_t j = i + 1; j < faces.size(); ++j) {
      const K& si = cx.plc.surface_kinds[all[faces[i]].surface];
      const K& sj = cx.plc.surface_kinds[all[faces[j]].surface];
      const auto axis = common_axis(si, sj);
      if (!axis) continue;
      const auto& [q, a] = *axis;
      const auto m1 = meridian(si, q, a, length);
      const auto m2 = meridian(sj, q, a, length);
      if (!m1 || !m2) continue;
      P2 c{0.0, 0.0};
      for (const V3& p : pts) {
        const V3 d = sub(p, q);
        const double z = dot(d, a);
        c[0] += norm(axpy(d, a, -z));
        c[1] += z;
      }
      c[0] /= static_cast<double>(pts.size());
      c[1] /= static_cast<double>(pts.size());
      const auto hit = meet(*m1, *m2, c, length);
      if (!hit || !((*hit)[0] > 1e-12 * length)) continue;
      const V3 centre = axpy(q, a, (*hit)[1]);
      const V3 off = sub(pts[0], centre);
      return Curve::Circle{centre, a, (*hit)[0], unit_or_same(axpy(off, a, -dot(off, a)))};
    }
  }
  return std::nullopt;
}

std::optional<Curve> ellipse_of(const CurveContext& cx, std::span<const FaceId> faces, const std::vector<Face>& all) {
  std::vector<std::pair<V3, V3>> planes;
  for (FaceId f : faces) {
    const K& k = cx.plc.surface_kinds[all[f].surface];
    if (k.tag() != K::kPlane) continue;
    if (auto p = k.plane()) planes.push_back(*p);
  }
  for (FaceId f : faces) {
    const auto* cyl = cx.plc.surface_kinds[all[f].surface].as<K::Cylinder>();
    if (cyl == nullptr) continue;
    const V3 a = unit_or_same(cyl->axis);
    for (const auto& [po, n] : planes) {
      const double k = dot(a, n);
      if (!(std::fabs(k) > 1e-9 && std::fabs(k) < 0.999999999)) continue;
      const V3 minor = unit_or_same(cross(a, n));
      return Curve::Ellipse{axpy(cyl->origin, a, dot(n, sub(po, cyl->origin)) / k), unit_or_same(cross(n, minor)),
                            minor, cyl->radius / std::fabs(k), cyl->radius};
    }
  }
  return std::nullopt;
}

std::optional<Curve> profile_of(const CurveContext& cx, std::span<const V3> pts, std::span<const FaceId> faces,
                                const std::vector<Face>& all) {
  // 1e-7 of the model's largest side (eps is 1e-9 of it): a fixed height would call every
  // edge of a small model level.
  const double tol_h = 100.0 * cx.eps;
  for (FaceId f : faces) {
    const auto* ex = cx.plc.surface_kinds[all[f].surface].as<K::Extrusion>();
    if (ex == nullptr || !ex->profile) continue;
    const V3 u = unit_or_same(ex->u);
    const V3 v = unit_or_same(ex->v);
    const V3 d = unit_or_same(ex->h);
    const V3& o = ex->origin;
    const double h = dot(d, sub(pts[0], o));
    const bool level =
        std::all_of(pts.begin(), pts.end(), [&](const V3& p) { return std::fabs(dot(d, sub(p, o)) - h) < tol_h; });
    if (!level) continue;
    const auto param = [&](const V3& p) {
      const V3 r = sub(p, o);
      return ex->profile->closest_param({dot(u, r), dot(v, r)});
    };
    return Curve::Profile{o, u, v, d, param(pts.front()), param(pts.back()), h, ex->profile};
  }
  return std::nullopt;
}

std::optional<Curve> intersection_of(const CurveContext& cx, std::span<const FaceId> faces,
                                     const std::vector<Face>& all) {
  struct Rec {
    std::uint32_t surface;
    bool flat;
    FaceId face;
  };
  std::vector<Rec> recs;
  for (FaceId f : faces) recs.push_back({all[f].surface, cx.plc.surface_kinds[all[f].surface].is_flat(), f});
  std::stable_sort(recs.begin(), recs.end(), [](const Rec& x, const Rec& y) {
    return x.flat != y.flat ? !x.flat : x.surface < y.surface;
  });
  std::vector<Rec> kept;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    if (i > 0 && recs[i].surface == recs[i - 1].surface) continue;
    kept.push_back(recs[i]);
  }
  if (kept.size() >= 2 && !kept[0].flat) return Curve::Intersection{kept[0].face, kept[1].face};
  return std::nullopt;
}

// The exact surface of a face, as the construction makes it: the corners of its first
// facet fix a plane kind's origin.
Surface carrier_of(const CurveContext& cx, const Face& face) {
  std::vector<V3> corners;
  if (!face.facets.empty()) {
    for (const std::uint32_t v : cx.plc.triangles[face.facets.front()]) corners.push_back(cx.plc.vertices[v]);
  }
  return Surface::from_kind(cx.plc.surface_kinds[face.surface], corners);
}

// Whether every point lies within tol of the exact surface of every curved face. A
// crossing of facets is straight wherever a plane runs along a cylinder's axis, but it
// lies on the facets, as far inside the cylinder as they sag.
bool on_curved_carriers(const CurveContext& cx, std::span<const V3> pts, std::span<const FaceId> faces,
                        const std::vector<Face>& all, double tol) {
  std::vector<std::uint32_t> seen;
  for (FaceId f : faces) {
    const std::uint32_t ref = all[f].surface;
    const K& kind = cx.plc.surface_kinds[ref];
    // Flat faces and a face's own facets hold the points by construction.
    if (kind.is_flat() || kind.tag() == K::kDiscrete) continue;
    if (std::find(seen.begin(), seen.end(), ref) != seen.end()) continue;
    seen.push_back(ref);
    const Surface surface = carrier_of(cx, all[f]);
    for (const V3& p : pts) {
      if (!(dist(surface.closest(p).first, p) <= tol)) return false;
    }
  }
  return true;
}

// Whether the two carriers cut each other beside every point: the nearest common point
// of the two lies within a twentieth of the chain (as far as an intersection curve
// trusts a projection), and there they meet at more than 2 degrees. Where two round
// faces only touch (a cylinder inside another, along a line), their facets cross off
// that line, and the only common points, on it, are no crossing to move them to; where
// they meet at a grazing angle, the facets' rounding alone moves the crossing far.
bool carriers_cross_near(const CurveContext& cx, std::span<const V3> pts, const Curve::Intersection& x,
                         const std::vector<Face>& all, double length) {
  const Surface a = carrier_of(cx, all[x.face_a]);
  const Surface b = carrier_of(cx, all[x.face_b]);
  for (const V3& p : pts) {
    const V3 q = project_onto_both(a, b, p, 1e-12 * length, 32);
    if (!(dist(p, q) <= 0.05 * length)) return false;
    const double c = dot(a.closest(q).second, b.closest(q).second);
    if (!(1.0 - c * c > 1.2e-3)) return false;  // sin^2 of 2 degrees
  }
  return true;
}

}  // namespace

CurveContext::CurveContext(const geom::TaggedPlc& plc_in, double eps_in) : plc(plc_in), eps(eps_in) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  curve_boxes.reserve(plc.edge_curves.size());
  for (const auto& ec : plc.edge_curves) {
    V3 lo{kInf, kInf, kInf};
    V3 hi{-kInf, -kInf, -kInf};
    for (const V3& p : ec.polyline) {
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::fmin(lo[k], p[k]);
        hi[k] = std::fmax(hi[k], p[k]);
      }
    }
    curve_boxes.push_back({lo, hi});
  }
}

std::optional<Meridian> meridian(const K& kind, const V3& q, const V3& a, double length) {
  const double tau = 1e-9 * length;
  const auto parallel = [&](const V3& axis) { return std::fabs(dot(unit_or_same(axis), a)) >= 0.999999999; };
  const auto on_axis = [&](const V3& p) {
    const V3 d = sub(p, q);
    return norm(axpy(d, a, -dot(d, a))) <= tau;
  };
  const auto z_of = [&](const V3& p) { return dot(a, sub(p, q)); };
  Meridian m;
  if (const auto* k = kind.as<K::Plane>()) {
    if (!parallel(k->normal)) return std::nullopt;
    m.kind = Meridian::Kind::Line;
    m.point = {0.0, z_of(k->origin)};
    m.direction = {1.0, 0.0};
    return m;
  }
  if (const auto* k = kind.as<K::Cylinder>()) {
    if (!parallel(k->axis) || !on_axis(k->origin)) return std::nullopt;
    m.kind = Meridian::Kind::Line;
    m.point = {k->radius, 0.0};
    m.direction = {0.0, 1.0};
    return m;
  }
  if (const auto* k = kind.as<K::Sphere>()) {
    if (!on_axis(k->origin)) return std::nullopt;
    m.kind = Meridian::Kind::Circle;
    m.point = {0.0, z_of(k->origin)};
    m.radius = k->radius;
    return m;
  }
  if (const auto* k = kind.as<K::Cone>()) {
    if (!parallel(k->axis) || !on_axis(k->origin)) return std::nullopt;
    const double s = sign_of(dot(unit_or_same(k->axis), a));
    const double l = std::sqrt(k->slope * k->slope + 1.0);
    m.kind = Meridian::Kind::Line;
    m.point = {0.0, z_of(k->origin)};
    m.direction = {k->slope / l, s / l};
    return m;
  }
  if (const auto* k = kind.as<K::Torus>()) {
    if (!parallel(k->axis) || !on_axis(k->origin)) return std::nullopt;
    m.kind = Meridian::Kind::Circle;
    m.point = {k->major_radius, z_of(k->origin)};
    m.radius = k->minor_radius;
    return m;
  }
  if (const auto* k = kind.as<K::Revolution>()) {
    if (!k->profile || !parallel(k->axis) || !on_axis(k->origin)) return std::nullopt;
    m.kind = Meridian::Kind::Profile;
    m.profile = k->profile.get();
    m.z0 = z_of(k->origin);
    m.s = sign_of(dot(unit_or_same(k->axis), a));
    return m;
  }
  return std::nullopt;
}

Curve recover_curve(const CurveContext& cx, std::span<const V3> pts, std::span<const FaceId> faces,
                    const std::vector<Face>& all_faces) {
  const std::size_t n = pts.size();
  if (n < 2) return Curve::Polyline{};
  if (auto c = from_edge_curves(cx, pts)) return *c;

  double length = 0.0;
  for (std::size_t i = 1; i < n; ++i) length += dist(pts[i - 1], pts[i]);
  if (length < kMinNormal) length = kMinNormal;

  // A straight line through the first point towards the last.
  if (length > 0.0 && dist(pts[n - 1], pts[0]) > cx.eps) {
    const V3 d = unit_or_same(sub(pts[n - 1], pts[0]));
    const double tol = std::fmax(cx.eps, 1e-7 * length);
    const bool straight = std::all_of(pts.begin(), pts.end(), [&](const V3& p) {
      const V3 r = sub(p, pts[0]);
      return norm(axpy(r, d, -dot(r, d))) < tol;
    });
    if (straight) {
      // Off a curved face the line is the faces' crossing on their facets; the carriers'
      // crossing is the exact one where they do cross there.
      if (!on_curved_carriers(cx, pts, faces, all_faces, tol)) {
        const auto x = intersection_of(cx, faces, all_faces);
        if (x && carriers_cross_near(cx, pts, std::get<Curve::Intersection>(x->kind), all_faces, length)) return *x;
      }
      return Curve::Line{pts[0], d};
    }
  }
  if (auto c = circle_of(cx, pts, faces, all_faces, length)) return *c;
  if (auto c = ellipse_of(cx, faces, all_faces)) return *c;
  if (auto c = profile_of(cx, pts, faces, all_faces)) return *c;
  if (auto c = intersection_of(cx, faces, all_faces)) return *c;
  return Curve::Polyline{};
}

}  // namespace tolvex::brep::build

/*
 * Turns planar profiles into extruded faceted solids. profile_pieces splits a closed profile, one
 * edge per vertex, into sample points for the section and an exact piece per edge (line, bulge arc
 * or interpolated spline); extrude_profile walls each piece with its own surface kind and caps the
 * sampled section. extrude_polygon extrudes straight-edged rings with holes,
 * extrude_spline_profile a NURBS section, and naca0012_profile builds such a section. All of them
 * place plane points through Map2, and push_caps turns one 2-D triangulation into both caps, so
 * the points it indexes must be in the order that was triangulated.
 */
#include "geom/build/profile.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "geom/build/prim.hpp"
#include "geom/vec.hpp"
#include "platform/fmt.hpp"

namespace tolvex::geom {

using csg::PlanarFacet;
using csg::Tri;
using exact::Sign;
using namespace vec;

namespace {

constexpr double kPi = 3.141592653589793;

// The most cosine-spaced points per side of the NACA section: the cubic interpolation
// solves a dense system, so the count bounds both its memory and its time.
constexpr std::uint64_t kMaxNacaPerSide = 1024;

// Maps a plane point (x, y) to o + x·u + y·v: with o = (0, 0, 5), u along x and v along y, (1, 2)
// lands at (1, 2, 5).
struct Map2 {
  Vec3 o, u, v;
  Vec3 operator()(const Point2& p) const { return add(o, add(scale(u, p[0]), scale(v, p[1]))); }
};

// shift moves every mapped point; passing h gives the top copy of a ring.
std::vector<Vec3> mapped(std::span<const Point2> ring, const Map2& map, const Vec3& shift = {0.0, 0.0, 0.0}) {
  std::vector<Vec3> out;
  out.reserve(ring.size());
  for (const Point2& p : ring) out.push_back(add(map(p), shift));
  return out;
}

// Takes its loop by value and returns it reversed, leaving the caller's loop as it was.
std::vector<Vec3> reversed(std::vector<Vec3> loop) {
  std::reverse(loop.begin(), loop.end());
  return loop;
}

// Bottom cap (triangles turned round, facing -(u × v)) and top cap (moved by h) of a
// triangulated section whose points are `pts` (outer ring then holes, as triangulated).
void push_caps(Faceted& f, const std::vector<Vec3>& pts, const std::vector<std::array<std::size_t, 3>>& tri2,
               const Vec3& h, PlanarFacet bottom, PlanarFacet top, std::uint32_t bottom_s, std::uint32_t top_s) {
  std::vector<Tri> tris;
  tris.reserve(tri2.size());
  // Corners 0, 2, 1 turn each triangle round, so the bottom faces opposite the top built from the
  // same triangulation.
  for (const auto& t : tri2) tris.push_back({pts[t[0]], pts[t[2]], pts[t[1]]});
  f.push_flat(std::move(bottom), tris, bottom_s);
  tris.clear();
  for (const auto& t : tri2) tris.push_back({add(pts[t[0]], h), add(pts[t[1]], h), add(pts[t[2]], h)});
  f.push_flat(std::move(top), tris, top_s);
}

// A flat wall quad P, Q, Q + h, P + h with its own plane kind.
void push_flat_wall(Faceted& f, const Vec3& p, const Vec3& q, const Vec3& h) {
  // The normal (q − p) × h points outward for a counter-clockwise outer ring and a clockwise hole
  // when h lies on the u × v side.
  const std::uint32_t s = f.push_surface(SurfaceKind::Plane{p, cross(sub(q, p), h)});
  const Vec3 qh = add(q, h), ph = add(p, h);
  const std::array<Tri, 2> tris{Tri{p, q, qh}, Tri{p, qh, ph}};
  f.push_flat(PlanarFacet({p, q, qh, ph}), tris, s);
}

}  // namespace

std::expected<ProfilePieces, Error> profile_pieces(std::span<const Point2> vertices,
                                                   std::span<const ProfileEdge> edges,
                                                   std::optional<double> target_size, double tolerance) {
  // A mismatch is the caller's error, thrown rather than returned as invalid input.
  if (edges.size() != vertices.size()) throw InternalError("a profile has one edge per vertex");
  const std::size_t n = vertices.size();
  ProfilePieces out;
  out.samples.reserve(n);
  out.pieces.reserve(n);
  // NaN falls back to 1e-9, and any value is clamped to [1e-9, 0.5].
  const double tol = std::clamp(std::isnan(tolerance) ? 1e-9 : tolerance, 1e-9, 0.5);
  for (std::size_t i = 0; i < n; ++i) {
    const Point2 p = vertices[i];
    // The last edge wraps to vertex 0, so the profile is closed.
    const Point2 q = vertices[(i + 1) % n];
    if (p[0] == q[0] && p[1] == q[1]) return invalid(tolvex::format("profile edge {} has no length", i));
    const auto& kind = edges[i].kind;
    const auto* arc = std::get_if<ProfileEdge::Arc>(&kind);
    const auto* spline = std::get_if<ProfileEdge::Spline>(&kind);
    // A zero bulge falls through to the straight-line case.
    if (arc != nullptr && arc->bulge != 0.0) {
      const double b = arc->bulge;
      // The negated test refuses NaN and infinite bulges as well as huge ones.
      if (!(std::fabs(b) < 1e6)) return invalid(tolvex::format("profile edge {}: bulge {} is not finite", i, b));
      const double dx = q[0] - p[0], dy = q[1] - p[1];
      const double c = std::hypot(dx, dy);
      // theta is the signed swept angle, bulge 1 a half turn. For bulge 0.5 on the chord (0,
      // 0)–(2, 0), tan(θ/2) = 4/3 and sin(θ/2) = 0.8, so r = 1.25, d = 0.75 and the centre is (1,
      // 0.75); both ends lie 1.25 from it.
      const double theta = 4.0 * std::atan(b);
      const double r = (c / 2.0) / std::fabs(std::sin(theta / 2.0));
      const double d = (c / 2.0) / std::tan(theta / 2.0);
      const Point2 centre{(p[0] + q[0]) / 2.0 + d * (-dy / c), (p[1] + q[1]) / 2.0 + d * (dx / c)};
      const double a0 = std::atan2(p[1] - centre[1], p[0] - centre[0]);
      // A step of angle α leaves a sagitta of r·(1 − cos(α/2)); keeping it within tol·r allows
      // π/acos(1 − tol) steps per full turn, at least 12. tol = 1e-3 gives 71.
      double steps = std::max(std::ceil(kPi / std::acos(1.0 - tol)), 12.0);
      if (target_size && *target_size > 0.0 && std::isfinite(*target_size))
        steps = std::max(steps, std::ceil(3.0 * kPi * r / *target_size));
      // This arc's share of the full-turn count: a half turn at 71 per turn takes ceil(35.5) = 36
      // steps.
      const double m = std::ceil(std::fabs(theta) * steps / (2.0 * kPi));
      // A target size far below the radius asks for more samples than any solid holds.
      if (!(m <= kMaxBuilderTriangles)) {
        return invalid(tolvex::format("profile edge {} would take {} samples, more than the {} one builder makes", i,
                                      m, kMaxBuilderTriangles));
      }
      const auto mm = static_cast<std::size_t>(m);
      std::vector<Point2> samples{p};
      samples.reserve(std::max<std::size_t>(mm, 1));
      // Samples run from p up to one step short of q, which begins the next edge's samples.
      for (std::size_t k = 1; k < mm; ++k) {
        const double a = a0 + theta * static_cast<double>(k) / m;
        samples.push_back({centre[0] + r * std::cos(a), centre[1] + r * std::sin(a)});
      }
      out.samples.push_back(std::move(samples));
      out.pieces.push_back(Piece{Piece::Arc{r, centre, a0, theta}});
    } else if (spline != nullptr) {
      const std::size_t k = spline->interior.size();
      // Two interior points plus both ends give the interpolation at least four points.
      if (k < 2) return invalid(tolvex::format("profile edge {}: a spline needs at least 2 interior points", i));
      std::vector<Point2> through{p};
      through.insert(through.end(), spline->interior.begin(), spline->interior.end());
      through.push_back(q);
      auto curve = NurbsCurve<2>::interpolate(through);
      if (!curve) return invalid(tolvex::format("profile edge {}: {}", i, curve.error().text()));
      auto shared = std::make_shared<const NurbsCurve<2>>(std::move(*curve));
      // The curve's parameter domain runs from knot[degree] to knot[control count].
      const double u0 = shared->knots()[shared->degree()];
      const double u1 = shared->knots()[shared->controls().size()];
      // Eight samples per interior point, capped at 248, plus 8: two interior points give 24, 31
      // or more give 256.
      const std::size_t s = std::min<std::size_t>(8 * k, 248) + 8;
      std::vector<Point2> samples{p};
      samples.reserve(s);
      // j stops before s, leaving q to the next edge as for arcs.
      for (std::size_t j = 1; j < s; ++j) {
        samples.push_back(shared->eval(u0 + (u1 - u0) * static_cast<double>(j) / static_cast<double>(s)));
      }
      out.samples.push_back(std::move(samples));
      out.pieces.push_back(Piece{Piece::Spline{std::move(shared)}});
    } else {
      // A line contributes only its start; its end is the next edge's first sample.
      out.samples.push_back({p});
      out.pieces.push_back(Piece{Piece::Line{p, q}});
    }
  }
  return out;
}

std::expected<void, Error> check_extrusion(std::span<const Point2> outer, std::span<const Ring> holes,
                                           const Vec3& u, const Vec3& v, const Vec3& h) {
  // The sweep must lie on the u × v side; the negated test also refuses NaN.
  if (!(dot(cross(u, v), h) > 0.0)) return invalid("extrusion frame must be right-handed: (u x v) . h > 0");
  // A ring that encloses no area by the exact orientation test is refused before any
  // triangulation.
  if (polygon_orientation(outer) == Sign::Zero) return invalid("degenerate polygon ring");
  for (const Ring& hole : holes) {
    if (polygon_orientation(hole) == Sign::Zero) return invalid("degenerate polygon ring");
  }
  return {};
}

std::expected<Faceted, Error> extrude_polygon(std::span<const Point2> outer, std::span<const Ring> holes,
                                              const Vec3& o, const Vec3& u, const Vec3& v, const Vec3& h) {
  // The origin is checked on its own, so its offset does not widen the profile's box.
  if (auto ok = check_builder_range(in_plane(outer, holes), {h[0], h[1], h[2]}); !ok) return std::unexpected(ok.error());
  if (auto ok = check_builder_range({&o, 1}, {}); !ok) return std::unexpected(ok.error());
  if (auto ok = check_extrusion(outer, holes, u, v, h); !ok) return std::unexpected(ok.error());
  const Vec3 uv = cross(u, v);
  Ring ring(outer.begin(), outer.end());
  // The outer ring is made counter-clockwise and each hole clockwise below, the turns
  // push_flat_wall's normals rely on.
  if (polygon_orientation(outer) == Sign::Negative) std::reverse(ring.begin(), ring.end());
  std::vector<Ring> hole_rings;
  hole_rings.reserve(holes.size());
  for (const Ring& hole : holes) {
    hole_rings.push_back(hole);
    if (polygon_orientation(hole) == Sign::Positive) std::reverse(hole_rings.back().begin(), hole_rings.back().end());
  }
  const auto tri2 = triangulate_polygon(ring, hole_rings);
  if (!tri2) return std::unexpected(tri2.error());

  const Map2 map{o, u, v};
  std::vector<Vec3> pts = mapped(ring, map);
  std::vector<std::vector<Vec3>> mapped_holes;
  for (const Ring& hole : hole_rings) {
    mapped_holes.push_back(mapped(hole, map));
    pts.insert(pts.end(), mapped_holes.back().begin(), mapped_holes.back().end());
  }
  std::vector<std::vector<Vec3>> bottom_holes, top_holes;
  for (std::size_t k = 0; k < hole_rings.size(); ++k) {
    // Hole loops on the bottom facet are reversed like its outer ring, so each facet's loops keep
    // their turn relative to its normal.
    bottom_holes.push_back(reversed(mapped_holes[k]));
    top_holes.push_back(mapped(hole_rings[k], map, h));
  }

  Faceted f;
  const std::uint32_t bottom_s = f.push_surface(SurfaceKind::Plane{o, neg(uv)});
  const std::uint32_t top_s = f.push_surface(SurfaceKind::Plane{add(o, h), uv});
  push_caps(f, pts, *tri2, h,
            PlanarFacet::with_holes(reversed(mapped(ring, map)), std::move(bottom_holes)),
            PlanarFacet::with_holes(mapped(ring, map, h), std::move(top_holes)), bottom_s, top_s);
  // Every edge of the outer ring and of each hole becomes its own flat wall with its own plane
  // kind.
  auto walls = [&](const Ring& r) {
    for (std::size_t j = 0; j < r.size(); ++j) push_flat_wall(f, map(r[j]), map(r[(j + 1) % r.size()]), h);
  };
  walls(ring);
  for (const Ring& hole : hole_rings) walls(hole);
  return f;
}

std::expected<Faceted, Error> extrude_profile(std::span<const Point2> vertices, std::span<const ProfileEdge> edges,
                                              const Vec3& o, const Vec3& u, const Vec3& v, const Vec3& h,
                                              std::optional<double> target_size, double tolerance) {
  if (auto ok = check_builder_range(in_plane(vertices), {h[0], h[1], h[2]}); !ok) return std::unexpected(ok.error());
  if (auto ok = check_builder_range({&o, 1}, {}); !ok) return std::unexpected(ok.error());
  const std::size_t n = vertices.size();
  // Two vertices can still enclose area when an edge is an arc or a spline.
  if (n < 2 || edges.size() != n) return invalid("a profile needs at least 2 vertices, one edge each");
  const double hl = norm(h);
  // The orthogonality tolerance grows with |h| but never falls below 1e-12.
  const double tol = 1e-12 * std::fmax(hl, 1.0);
  const Vec3 uv = cross(u, v);
  // u and v must be unit within 1e-12 and perpendicular, h nonzero, perpendicular to both and on
  // the u × v side, so h is a positive multiple of u × v.
  const bool frame_ok = std::fabs(dot(u, u) - 1.0) < 1e-12 && std::fabs(dot(v, v) - 1.0) < 1e-12 &&
                        std::fabs(dot(u, v)) < tol && std::fabs(dot(h, u)) < tol && dot(h, h) > 0.0 &&
                        std::fabs(dot(h, v)) < tol && dot(uv, h) > 0.0;
  if (!frame_ok) return invalid("an extrusion needs an orthonormal frame and a sweep along u x v");
  auto pieces = profile_pieces(vertices, edges, target_size, tolerance);
  if (!pieces) return std::unexpected(pieces.error());

  Ring ring;
  // The section is every piece's samples in turn; none holds its end vertex, so no point repeats
  // and the ring closes back on the first.
  for (const auto& s : pieces->samples) ring.insert(ring.end(), s.begin(), s.end());
  const Sign orientation = polygon_orientation(ring);
  if (orientation == Sign::Zero) return invalid("the profile encloses no area");
  // The pieces are not reversed; a clockwise section instead flips the plane normals and the wall
  // winding below.
  const bool ccw = orientation == Sign::Positive;
  const Map2 map{o, u, v};
  const Vec3 dir = scale(h, 1.0 / hl);

  Faceted f;
  for (std::size_t i = 0; i < n; ++i) {
    const Piece& piece = pieces->pieces[i];
    std::uint32_t s = 0;
    if (const auto* line = std::get_if<Piece::Line>(&piece.kind)) {
      const Vec3 a = map(line->start), b = map(line->end);
      const Vec3 normal = cross(sub(b, a), h);
      s = f.push_surface(SurfaceKind::Plane{a, ccw ? normal : neg(normal)});
    } else if (const auto* arc = std::get_if<Piece::Arc>(&piece.kind)) {
      // An arc's wall is a cylinder of its radius about its mapped centre along the unit sweep.
      s = f.push_surface(SurfaceKind::cylinder(map(arc->centre), dir, arc->radius));
    } else {
      const auto& sp = std::get<Piece::Spline>(piece.kind);
      // A spline's wall keeps the exact curve together with the frame.
      s = f.push_surface(SurfaceKind::Extrusion{o, u, v, dir, sp.curve});
    }
    std::vector<Point2> poly = pieces->samples[i];
    // The next piece's first sample, its start vertex, ends this piece's chain; the last piece
    // wraps round to the first.
    poly.push_back(pieces->samples[(i + 1) % n].front());
    for (std::size_t j = 0; j + 1 < poly.size(); ++j) {
      const Vec3 p = map(poly[j]), q = map(poly[j + 1]);
      const Vec3 ph = add(p, h), qh = add(q, h);
      // Counter-clockwise sections wind p → q → q + h, whose normal is (q − p) × h; clockwise ones
      // swap the last two corners, so the walls face outward either way.
      if (ccw) {
        f.push_tri({p, q, qh}, s);
        f.push_tri({p, qh, ph}, s);
      } else {
        f.push_tri({p, qh, q}, s);
        f.push_tri({p, ph, qh}, s);
      }
    }
  }

  // Reversed only after the walls were built from the original order, so the cap is triangulated
  // counter-clockwise.
  if (!ccw) std::reverse(ring.begin(), ring.end());
  const auto tri2 = triangulate_polygon(ring, {});
  if (!tri2) return std::unexpected(tri2.error());
  const std::vector<Vec3> pts = mapped(ring, map);
  // Both cap planes pass through the first section point, the top one moved by h.
  const std::uint32_t bottom_s = f.push_surface(SurfaceKind::Plane{pts[0], neg(uv)});
  const std::uint32_t top_s = f.push_surface(SurfaceKind::Plane{add(pts[0], h), uv});
  push_caps(f, pts, *tri2, h, PlanarFacet(reversed(pts)), PlanarFacet(mapped(ring, map, h)), bottom_s, top_s);
  return f;
}

std::expected<Faceted, Error> extrude_spline_profile(std::shared_ptr<const NurbsCurve<2>> curve,
                                                     std::uint64_t segments, const Vec3& o, const Vec3& u,
                                                     const Vec3& v, const Vec3& h) {
  const Vec3 uv = cross(u, v);
  // Only the handedness of the frame is checked here, not its orthonormality as in
  // extrude_profile.
  if (!(dot(uv, h) > 0.0)) return invalid("extrusion frame must be right-handed");
  if (segments < 2) return invalid("need at least 2 segments");
  // 4·segments + 2 bounds two triangles per wall step, two caps of about segments triangles each,
  // and the two of a closing wall.
  if (auto ok = check_triangle_budget("a spline extrusion", 4.0 * static_cast<double>(segments) + 2.0); !ok)
    return std::unexpected(ok.error());
  const double u0 = curve->knots()[curve->degree()];
  const double u1 = curve->knots()[curve->controls().size()];
  Ring ring;
  ring.reserve(segments + 1);
  // segments + 1 samples over the whole domain, both ends included, so a closed curve repeats its
  // start at the end.
  for (std::uint64_t j = 0; j <= segments; ++j) {
    ring.push_back(curve->eval(u0 + (u1 - u0) * static_cast<double>(j) / static_cast<double>(segments)));
  }
  // Made counter-clockwise so that the caps and the walls turn outward.
  if (polygon_orientation(ring) == Sign::Negative) std::reverse(ring.begin(), ring.end());
  const auto tri2 = triangulate_polygon(ring, {});
  if (!tri2) return std::unexpected(tri2.error());

  const Map2 map{o, u, v};
  const std::vector<Vec3> pts = mapped(ring, map);
  Faceted f;
  const std::uint32_t bottom_s = f.push_surface(SurfaceKind::Plane{o, neg(uv)});
  const std::uint32_t top_s = f.push_surface(SurfaceKind::Plane{add(o, h), uv});
  push_caps(f, pts, *tri2, h, PlanarFacet(reversed(pts)), PlanarFacet(mapped(ring, map, h)), bottom_s, top_s);
  const std::uint32_t wall = f.push_surface(SurfaceKind::Extrusion{o, u, v, scale(h, 1.0 / norm(h)), curve});
  // Walls join consecutive samples; the edge from the last back to the first is added below only
  // when the ends stand apart.
  for (std::size_t j = 0; j < segments; ++j) {
    const Vec3 p = pts[j], q = pts[j + 1];
    f.push_tri({p, q, add(q, h)}, wall);
    f.push_tri({p, add(q, h), add(p, h)}, wall);
  }
  // Open when its ends stand apart by more than 1e-12 of the section's size: a section
  // drawn small is as open as the same section drawn large.
  double lo_x = ring.front()[0], hi_x = lo_x, lo_y = ring.front()[1], hi_y = lo_y;
  for (const Point2& p : ring) {
    lo_x = std::fmin(lo_x, p[0]);
    hi_x = std::fmax(hi_x, p[0]);
    lo_y = std::fmin(lo_y, p[1]);
    hi_y = std::fmax(hi_y, p[1]);
  }
  // For a section 2 wide, the ends get a closing wall once they lie more than 2e-12 apart.
  const double size = std::fmax(hi_x - lo_x, hi_y - lo_y);
  const Point2 first = ring.front(), last = ring.back();
  if (std::hypot(first[0] - last[0], first[1] - last[1]) > 1e-12 * size) push_flat_wall(f, pts.back(), pts.front(), h);
  return f;
}

std::expected<std::shared_ptr<const NurbsCurve<2>>, Error> naca0012_profile(std::uint64_t n_per_side,
                                                                           double chord) {
  if (n_per_side < 4) return invalid("assertion failed: n_per_side >= 4");
  if (n_per_side > kMaxNacaPerSide) {
    return invalid(tolvex::format("n_per_side {} is above the limit of {}", n_per_side, kMaxNacaPerSide));
  }
  // The NACA four-digit thickness law at 12 % thickness, with its open trailing edge.
  auto half = [](double x) {
    // 0.6 = 5 × 0.12. At x = 1 the bracket is 0.0021, so the half thickness there is 0.00126 of
    // the chord and the trailing edge stays open.
    return 0.6 * (0.2969 * std::sqrt(x) - 0.126 * x - 0.3516 * x * x + 0.2843 * x * x * x - 0.1015 * x * x * x * x);
  };
  const auto n = static_cast<double>(n_per_side);
  std::vector<Point2> pts;
  pts.reserve(2 * n_per_side + 1);
  for (std::uint64_t j = 0; j <= n_per_side; ++j) {
    // Cosine spacing crowds points at both ends: j = 0 is the trailing edge at x = 1, j = n the
    // leading edge at x = 0. The upper side runs back to front; for n = 4 the x values are 1,
    // 0.854, 0.5, 0.146 and 0.
    const double x = (1.0 + std::cos(static_cast<double>(j) * kPi / n)) / 2.0;
    pts.push_back({x * chord, half(x) * chord});
  }
  for (std::uint64_t k = 1; k <= n_per_side; ++k) {
    // The lower side starts at k = 1 so the leading-edge point appears once, then runs front to
    // back: 2n + 1 points in all, with separate upper and lower trailing-edge points.
    const double x = (1.0 - std::cos(static_cast<double>(k) * kPi / n)) / 2.0;
    pts.push_back({x * chord, -half(x) * chord});
  }
  // Interpolated through every point in order, from the upper trailing edge round the nose to the
  // lower one.
  auto curve = NurbsCurve<2>::interpolate(pts);
  if (!curve) return invalid(std::string(curve.error().text()));
  return std::make_shared<const NurbsCurve<2>>(std::move(*curve));
}

}  // namespace tolvex::geom

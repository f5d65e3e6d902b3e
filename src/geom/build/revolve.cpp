#include "geom/build/revolve.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "geom/build/prim.hpp"
#include "geom/vec.hpp"
#include "platform/fmt.hpp"

namespace tolvex::geom {

using csg::PlanarFacet;
using csg::Tri;
using exact::Sign;
using namespace vec;

namespace {

// The largest distance between two profile vertices: the scale of the test that takes an
// arc centred within rounding of the axis for a sphere.
double profile_diameter(std::span<const Point2> vertices) {
  double d = 0.0;
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    for (std::size_t j = i + 1; j < vertices.size(); ++j) {
      d = std::fmax(d, std::hypot(vertices[i][0] - vertices[j][0], vertices[i][1] - vertices[j][1]));
    }
  }
  return d;
}

// The arc as a rational quadratic B-spline of at most a quarter turn per span (Piegl and
// Tiller, The NURBS Book, 1997, algorithm A7.1), running from its start over its sweep.
std::shared_ptr<const NurbsCurve<2>> arc_curve(const Piece::Arc& arc) {
  const double turn = std::fabs(arc.sweep);
  const std::size_t spans = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::ceil(turn / (0.5 * std::numbers::pi) - 1e-12)), 1, 4);
  const double step = arc.sweep / static_cast<double>(spans);
  const double w = std::cos(0.5 * step);
  auto on = [&](double angle, double radius) -> NurbsCurve<2>::Point {
    return {arc.centre[0] + radius * std::cos(angle), arc.centre[1] + radius * std::sin(angle)};
  };
  std::vector<double> knots{0.0, 0.0, 0.0};
  std::vector<NurbsCurve<2>::Point> controls{on(arc.start_angle, arc.radius)};
  std::vector<double> weights{1.0};
  for (std::size_t k = 0; k < spans; ++k) {
    const double a0 = arc.start_angle + step * static_cast<double>(k);
    controls.push_back(on(a0 + 0.5 * step, arc.radius / w));
    weights.push_back(w);
    controls.push_back(on(a0 + step, arc.radius));
    weights.push_back(1.0);
    const double knot = static_cast<double>(k + 1) / static_cast<double>(spans);
    knots.push_back(knot);
    knots.push_back(knot);
  }
  knots.push_back(1.0);
  auto made = NurbsCurve<2>::try_from_parts(2, std::move(knots), std::move(controls), std::move(weights));
  if (!made) return nullptr;
  return std::make_shared<const NurbsCurve<2>>(std::move(*made));
}

// The exact surface swept by one profile piece. Lines compare their end coordinates
// exactly: only a profile that the user drew parallel or square to the axis gets a
// cylinder or a plane.
SurfaceKind piece_kind(const Piece& piece, const Vec3& o, const Vec3& a, const Vec3& x, double tol) {
  if (const auto* line = std::get_if<Piece::Line>(&piece.kind)) {
    const double r0 = line->start[0], z0 = line->start[1];
    const double r1 = line->end[0], z1 = line->end[1];
    if (r0 == 0.0 && r1 == 0.0) return SurfaceKind::Facets{};
    if (z0 == z1) return SurfaceKind::Plane{add(o, scale(a, z0)), scale(a, r0 - r1)};
    if (r0 == r1) return SurfaceKind::Cylinder{o, a, reference_direction(a), r0};
    const double m = (r1 - r0) / (z1 - z0);
    // The cone's axis runs from the apex towards growing radius.
    const Vec3 dir = m > 0.0 ? a : neg(a);
    const Vec3 axis = scale(dir, 1.0 / norm(dir));
    return SurfaceKind::Cone{add(o, scale(a, z0 - r0 / m)), axis, reference_direction(axis), std::fabs(m)};
  }
  if (const auto* arc = std::get_if<Piece::Arc>(&piece.kind)) {
    const double rc = arc->centre[0], zc = arc->centre[1];
    const Vec3 centre = add(o, scale(a, zc));
    // A sphere's axis and reference are fixed world directions whatever the revolve axis.
    if (std::fabs(rc) <= tol) return SurfaceKind::Sphere{centre, {0.0, 0.0, 1.0}, {0.0, 1.0, 0.0}, arc->radius};
    if (rc > 0.0) return SurfaceKind::Torus{centre, a, reference_direction(a), rc, arc->radius};
    // An arc whose centre lies across the axis sweeps the inner part of a self-crossing
    // torus, which a torus of major radius |rc| does not describe: its closest points lie
    // on the outer part. The arc's own exact curve swept about the axis does.
    if (auto curve = arc_curve(*arc)) return SurfaceKind::Revolution{o, a, x, std::move(curve)};
    return SurfaceKind::Facets{};
  }
  const auto& spline = std::get<Piece::Spline>(piece.kind);
  return SurfaceKind::Revolution{o, a, x, spline.curve};
}

}  // namespace

std::expected<Faceted, Error> revolve_at(std::span<const Point2> vertices, std::span<const ProfileEdge> edges,
                                         const Vec3& origin, const Vec3& axis, const Vec3& reference,
                                         std::span<const double> angles, bool full,
                                         std::optional<double> target_size, double tolerance) {
  const std::size_t n = vertices.size();
  if (n < 2 || edges.size() != n) return invalid("a revolve profile needs at least 2 vertices, one edge each");
  const std::size_t count = angles.size();
  bool ascending = count >= (full ? 3u : 2u);
  for (std::size_t i = 0; ascending && i + 1 < count; ++i) ascending = angles[i] < angles[i + 1];
  if (!ascending) return invalid("revolve angles must ascend, at least 3 for a full turn");

  auto cut = profile_pieces(vertices, edges, target_size, tolerance);
  if (!cut) return std::unexpected(cut.error());
  const bool has_arc = std::any_of(cut->pieces.begin(), cut->pieces.end(),
                                   [](const Piece& p) { return std::holds_alternative<Piece::Arc>(p.kind); });
  const double tol = has_arc ? 1e-12 * profile_diameter(vertices) : 0.0;

  Faceted f;
  f.surfaces.reserve(cut->pieces.size() + 2);
  for (const Piece& piece : cut->pieces) f.push_surface(piece_kind(piece, origin, axis, reference, tol));

  // The closed sampled ring; piece i owns the samples [offset[i], offset[i + 1]).
  std::vector<Point2> ring;
  std::vector<std::size_t> offset{0};
  for (const auto& s : cut->samples) {
    ring.insert(ring.end(), s.begin(), s.end());
    offset.push_back(ring.size());
  }
  // A non-finite sample counts as leaving the half-plane: nothing sound is swept from it.
  for (const Point2& p : ring) {
    if (!(p[0] >= 0.0) || !std::isfinite(p[0]) || !std::isfinite(p[1]))
      return invalid("a revolve profile must stay in r >= 0");
  }
  double r_max = 0.0;
  for (const Point2& p : ring) r_max = std::fmax(r_max, p[0]);
  if (!(r_max > 0.0)) return invalid("a revolve profile must leave the axis");
  const Sign sigma = polygon_orientation(ring);
  if (sigma == Sign::Zero) return invalid("the revolve profile encloses no area");

  const std::size_t samples = ring.size();
  const std::size_t steps = full ? count : count - 1;
  const double budget = 2.0 * static_cast<double>(samples) * static_cast<double>(steps) +
                        (full ? 0.0 : 2.0 * static_cast<double>(samples));
  if (auto ok = check_triangle_budget("a revolved solid", budget); !ok) return std::unexpected(ok.error());

  // Every sample placed at every angle once, so that neighbouring triangles share their
  // corners bit for bit.
  const Vec3 y = cross(axis, reference);
  std::vector<Vec3> pts(samples * count);
  for (std::size_t k = 0; k < count; ++k) {
    const Vec3 d = add(scale(reference, std::cos(angles[k])), scale(y, std::sin(angles[k])));
    for (std::size_t j = 0; j < samples; ++j) {
      const Vec3 on_axis = add(origin, scale(axis, ring[j][1]));
      pts[j * count + k] = ring[j][0] == 0.0 ? on_axis : add(on_axis, scale(d, ring[j][0]));
    }
  }
  auto at = [&](std::size_t j, std::size_t k) -> const Vec3& { return pts[j * count + k]; };

  f.tris.reserve(static_cast<std::size_t>(budget));
  f.tri_surface.reserve(static_cast<std::size_t>(budget));
  const bool flip = sigma == Sign::Negative;
  auto emit = [&](const Vec3& a, const Vec3& b, const Vec3& c, std::uint32_t s) {
    if (flip) f.push_tri({a, c, b}, s);
    else f.push_tri({a, b, c}, s);
  };
  for (std::size_t i = 0; i < cut->pieces.size(); ++i) {
    const auto s = static_cast<std::uint32_t>(i);
    for (std::size_t js = offset[i]; js < offset[i + 1]; ++js) {
      const std::size_t je = (js + 1) % samples;
      const bool s_axis = ring[js][0] == 0.0, e_axis = ring[je][0] == 0.0;
      if (s_axis && e_axis) continue;
      for (std::size_t k = 0; k < steps; ++k) {
        const std::size_t kn = (k + 1) % count;
        if (s_axis) {
          emit(at(js, k), at(je, kn), at(je, k), s);
        } else if (e_axis) {
          emit(at(js, k), at(js, kn), at(je, k), s);
        } else {
          emit(at(js, k), at(je, kn), at(je, k), s);
          emit(at(js, k), at(js, kn), at(je, kn), s);
        }
      }
    }
  }

  if (!full) {
    // The caps triangulate the counter-clockwise ring; cap index i is ring sample order[i].
    std::vector<std::size_t> order(samples);
    for (std::size_t i = 0; i < samples; ++i) order[i] = flip ? samples - 1 - i : i;
    Ring ccw(samples);
    for (std::size_t i = 0; i < samples; ++i) ccw[i] = ring[order[i]];
    const auto tri2 = triangulate_polygon(ccw, {});
    if (!tri2) return std::unexpected(tri2.error());
    // The plane (r, z) at angle θ, r along cos θ·X + sin θ·Y and z along A, has the
    // counter-clockwise normal -T(θ), T(θ) = -sin θ·X + cos θ·Y the direction of sweep:
    // the start cap keeps the triangulation's winding and the end cap turns it round.
    auto cap = [&](std::size_t k, bool end) {
      const double th = angles[k];
      const Vec3 t = add(scale(reference, -std::sin(th)), scale(y, std::cos(th)));
      const std::uint32_t s = f.push_surface(SurfaceKind::Plane{origin, end ? t : neg(t)});
      std::vector<Vec3> loop(samples);
      for (std::size_t i = 0; i < samples; ++i) loop[i] = at(order[i], k);
      std::vector<Tri> tris;
      tris.reserve(tri2->size());
      for (const auto& tr : *tri2) {
        const Vec3 &a = loop[tr[0]], &b = loop[tr[1]], &c = loop[tr[2]];
        tris.push_back(end ? Tri{a, c, b} : Tri{a, b, c});
      }
      if (end) std::reverse(loop.begin(), loop.end());
      f.push_flat(PlanarFacet(std::move(loop)), tris, s);
    };
    cap(0, false);
    cap(count - 1, true);
  }

  const double volume = signed_volume(f.tris);
  if (!(volume > 0.0)) return invalid(tolvex::format("the revolved solid has no volume ({})", volume));
  return f;
}

}  // namespace tolvex::geom

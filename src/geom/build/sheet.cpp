/*
 * Builds flat, zero-thickness sheets: a disc fanned from its centre, a parallelogram, and a plane
 * polygon with holes. Each result holds one plane surface and one flat facet whose triangles carry
 * that surface's index. The parallelogram and the polygon also record marked points: all four
 * corners for the parallelogram, and for the polygon only the vertices where its outline turns
 * sharply.
 */
#include "geom/build/sheet.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "geom/build/prim.hpp"
#include "geom/vec.hpp"
#include "platform/predicates.hpp"

namespace tolvex::geom {

using csg::PlanarFacet;
using csg::Tri;
using namespace vec;

namespace {

constexpr double kTwoPi = 6.283185307179586;
// The cosine of 20 degrees: an outline turning by more than that makes a corner.
constexpr double kCornerCos = 0.9396926207859084;

}  // namespace

// The ring point at angle t is c + cos t·a + sin t·b, so a and b need not be unit or square and
// the outline may be an ellipse; for example, four segments with a = X and b = Y place corners at
// c ± X and c ± Y, with normal a × b.
std::expected<Faceted, Error> sheet_disk(const Vec3& c, const Vec3& a, const Vec3& b, std::uint64_t segments) {
  if (auto ok = check_builder_range({&c, 1}, {a[0], a[1], a[2], b[0], b[1], b[2]}); !ok) return std::unexpected(ok.error());
  if (segments < 3) return std::unexpected(Error::invalid("assertion failed: segments >= 3"));
  const double n = static_cast<double>(segments);
  if (auto ok = check_triangle_budget("a disc sheet", n, "segments", fans_of(n, 1, false)); !ok)
    return std::unexpected(ok.error());
  Faceted f;
  const std::uint32_t s = f.push_surface(SurfaceKind::Plane{c, cross(a, b)});
  std::vector<Vec3> ring;
  ring.reserve(segments);
  for (std::uint64_t i = 0; i < segments; ++i) {
    const double t = kTwoPi * static_cast<double>(i) / static_cast<double>(segments);
    ring.push_back(add(c, add(scale(a, std::cos(t)), scale(b, std::sin(t)))));
  }
  std::vector<Tri> tris;
  tris.reserve(ring.size());
  // Each triangle fans from c to neighbouring ring points, and the last one wraps back to ring[0];
  // running from a towards b, the winding agrees with the normal a × b.
  for (std::size_t i = 0; i < ring.size(); ++i) tris.push_back({c, ring[i], ring[(i + 1) % ring.size()]});
  f.push_flat(PlanarFacet(std::move(ring)), tris, s);
  return f;
}

Faceted sheet_rect(const Vec3& c, const Vec3& e_u, const Vec3& e_v) {
  Faceted f;
  const std::uint32_t s = f.push_surface(SurfaceKind::Plane{c, cross(e_u, e_v)});
  // The corners are c, c + e_u, c + e_u + e_v and c + e_v, a parallelogram that the two triangles
  // split along its c to p2 diagonal.
  const Vec3 p1 = add(c, e_u), p2 = add(p1, e_v), p3 = add(c, e_v);
  const std::array<Tri, 2> tris{Tri{c, p1, p2}, Tri{c, p2, p3}};
  f.push_flat(PlanarFacet({c, p1, p2, p3}), tris, s);
  f.points = {c, p1, p2, p3};
  return f;
}

std::expected<Faceted, Error> sheet_polygon(std::span<const Point2> outer, std::span<const Ring> holes,
                                            const Vec3& o, const Vec3& u, const Vec3& v) {
  if (auto ok = check_builder_range(in_plane(outer, holes), {}); !ok) return std::unexpected(ok.error());
  if (auto ok = check_builder_range({&o, 1}, {}); !ok) return std::unexpected(ok.error());
  // The loop sizes are checked before the triangulation, whose own refusal would
  // otherwise hide these messages.
  if (outer.size() < 3) return std::unexpected(Error::invalid("planar facet needs at least 3 vertices"));
  for (const Ring& h : holes) {
    if (h.size() < 3) return std::unexpected(Error::invalid("hole loop needs at least 3 vertices"));
  }
  // Maps plane coordinates (x, y) to o + x·u + y·v.
  auto map = [&](const Point2& p) { return add(o, add(scale(u, p[0]), scale(v, p[1]))); };
  Faceted f;
  const std::uint32_t s = f.push_surface(SurfaceKind::Plane{o, cross(u, v)});
  const auto tri2 = triangulate_polygon(outer, holes);
  if (!tri2) return std::unexpected(tri2.error());

  // The triangulation indexes the outer ring and then each hole in turn, so pts must be filled in
  // that same order.
  std::vector<Vec3> pts;
  for (const Point2& p : outer) pts.push_back(map(p));
  for (const Ring& h : holes) {
    for (const Point2& p : h) pts.push_back(map(p));
  }
  std::vector<Tri> tris;
  tris.reserve(tri2->size());
  for (const auto& t : *tri2) tris.push_back({pts[t[0]], pts[t[1]], pts[t[2]]});

  // Records q when the turn from edge p→q to edge q→s2 exceeds 20 degrees; a square corner has
  // cosine 0 and is kept. A repeated vertex has zero length, so the floor keeps the division
  // finite, and orient2d of 0 then drops it, as it drops any exactly collinear triple.
  auto corners = [&](std::span<const Point2> ring) {
    const std::size_t n = ring.size();
    for (std::size_t j = 0; j < n; ++j) {
      const Point2& p = ring[(j + n - 1) % n];
      const Point2& q = ring[j];
      const Point2& s2 = ring[(j + 1) % n];
      const double d1x = q[0] - p[0], d1y = q[1] - p[1], d2x = s2[0] - q[0], d2y = s2[1] - q[1];
      const double len = std::max(std::hypot(d1x, d1y) * std::hypot(d2x, d2y), 2.2250738585072014e-308);
      const double cosine = (d1x * d2x + d1y * d2y) / len;
      if (cosine < kCornerCos && tolvex::orient2d(p.data(), q.data(), s2.data()) != 0.0) f.points.push_back(map(q));
    }
  };
  corners(outer);
  for (const Ring& h : holes) corners(h);

  // Splits pts back into the outer loop and each hole loop for the facet's outline.
  std::vector<Vec3> outer3(pts.begin(), pts.begin() + static_cast<std::ptrdiff_t>(outer.size()));
  std::vector<std::vector<Vec3>> holes3;
  std::size_t at = outer.size();
  for (const Ring& h : holes) {
    holes3.emplace_back(pts.begin() + static_cast<std::ptrdiff_t>(at),
                        pts.begin() + static_cast<std::ptrdiff_t>(at + h.size()));
    at += h.size();
  }
  f.push_flat(PlanarFacet::with_holes(std::move(outer3), std::move(holes3)), tris, s);
  return f;
}

}  // namespace tolvex::geom

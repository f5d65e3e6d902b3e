/*
 * Builds the closed faceted solids of the kernel and the checks they share. Each builder first
 * vets its input (check_builder_range for magnitudes, its own tests for counts and radii,
 * orthonormal_basis for an axis, check_triangle_budget for size) and returns an invalid-input
 * error before allocating anything. Only then does it fill a Faceted, pushing surface kinds and
 * triangles that name them by index. The round builders push their side kind before any other and
 * tag the side triangles with index 0, then push each cap's plane and hand the returned index to
 * that cap. The wedge is handed to extrude_polygon, and mesh_solid ends in faceted_from_tris.
 */
#include "geom/build/prim.hpp"

#include <cmath>
#include <string>
#include <unordered_map>

#include "geom/io/import.hpp"
#include "geom/build/profile.hpp"
#include "geom/vec.hpp"
#include "exact/range.hpp"
#include "platform/fmt.hpp"
#include "platform/memory.hpp"

namespace tolvex::geom {

using csg::PlanarFacet;
using csg::Tri;
using namespace vec;

namespace {

// A full turn, split into equal steps by circle, the torus loops and iso_rings.
constexpr double kTwoPi = 6.283185307179586;

}  // namespace

// Each of `caps` fans holds n triangles and a tip adds n more; the pairs are all unordered pairs
// of the n tip facets. For n = 100 with one cap and a tip that is 200 fan triangles and 4950
// pairs.
Fans fans_of(double n, int caps, bool tip) {
  Fans out;
  out.triangles = n * (caps + (tip ? 1 : 0));
  if (tip) out.pairs = 0.5 * n * (n - 1);
  return out;
}

std::expected<void, Error> check_triangle_budget(std::string_view what, double triangles, std::string_view fewer,
                                                 const Fans& fans) {
  // Written as a negated <= so that a NaN count fails too, not only one above 2^25.
  if (!(triangles <= kMaxBuilderTriangles)) {
    return invalid(tolvex::format("{} would make {} triangles, more than the {} one builder makes", what,
                                  triangles, kMaxBuilderTriangles));
  }
  // Every triangle pays the assembly rate, and the fan triangles among them pay their extra rate
  // on top. A frustum of 1000 segments with both caps counts 4000 triangles, 2000 of them in fans:
  // 4000·4000 + 2000·12000 = 4·10^7 bytes.
  const double bytes =
      triangles * kAssemblyBytesPerTriangle + fans.triangles * kFanBytesPerTriangle + fans.pairs * kFanBytesPerPair;
  const double usable = usable_memory();
  if (bytes > usable) {
    return invalid(tolvex::format("{} would make {} triangles, about {} to assemble, more than the {} this process "
                                  "can use; ask for fewer {}",
                                  what, triangles, bytes_text(bytes), bytes_text(usable), fewer));
  }
  return {};
}

std::expected<void, Error> check_builder_range(std::span<const Vec3> points, std::initializer_list<double> lengths) {
  exact::RangeCheck check;
  for (const Vec3& p : points) {
    // A point with any non-finite coordinate is skipped, as is a non-finite length, so NaN or
    // infinity reaches the builder's own checks rather than this range test.
    if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) check.add(p);
  }
  for (const double x : lengths) {
    if (std::isfinite(x)) check.add_length(x);
  }
  // problem names the shape in its message and yields nothing when every value is in range.
  if (auto bad = check.problem("the shape")) return invalid(std::move(*bad));
  return {};
}

// Outer points come first, then each hole's in order; the loops' boundaries are not kept, only the
// points for the range check.
std::vector<Vec3> in_plane(std::span<const Point2> outer, std::span<const Ring> holes) {
  std::vector<Vec3> out;
  for (const Point2& p : outer) out.push_back({p[0], p[1], 0.0});
  for (const Ring& ring : holes) {
    for (const Point2& p : ring) out.push_back({p[0], p[1], 0.0});
  }
  return out;
}

double signed_volume(std::span<const Tri> tris) {
  double s = 0.0;
  // Each term is six times the signed volume of the tetrahedron from the origin to the triangle;
  // over a closed set the choice of origin cancels out.
  for (const Tri& t : tris) s += dot(t.a, cross(t.b, t.c));
  return s / 6.0;
}

std::expected<std::pair<Vec3, Vec3>, Error> orthonormal_basis(const Vec3& axis) {
  const double s = dot(axis, axis);
  // The negated test also refuses NaN components.
  if (!(s > 0.0)) return invalid("axis must be nonzero");
  const Vec3 n = scale(axis, 1.0 / std::sqrt(s));
  const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
  Vec3 e{0.0, 0.0, 1.0};
  // Crossing with the coordinate axis of the smallest component keeps w away from zero: that
  // component squared is at most 1/3, so |w| ≥ √(2/3). For axis (0, 0, 5), e is x, u = (0, 1, 0),
  // v = n × u = (−1, 0, 0), and u × v = (0, 0, 1) = n.
  if (ax <= ay && ax <= az) e = {1.0, 0.0, 0.0};
  else if (ay <= az) e = {0.0, 1.0, 0.0};
  const Vec3 w = cross(n, e);
  const Vec3 u = scale(w, 1.0 / norm(w));
  // v = n × u needs no normalising, as n and u are unit and perpendicular.
  return std::pair{u, cross(n, u)};
}

std::expected<Faceted, Error> solid_box(const Vec3& min, const Vec3& max) {
  const std::array<Vec3, 2> corners{min, max};
  // Range first, then extent: a NaN corner is skipped by the range check and refused by the
  // negated comparisons.
  if (auto ok = check_builder_range(corners, {}); !ok) return std::unexpected(ok.error());
  if (!(min[0] < max[0]) || !(min[1] < max[1]) || !(min[2] < max[2])) return invalid("box must have positive extent");
  std::array<Vec3, 8> c;
  for (int k = 0; k < 8; ++k) {
    // A set bit takes max and a clear bit min, bit 0 for x, bit 1 for y and bit 2 for z; k = 5 is
    // (max x, min y, max z).
    c[k] = {(k & 1) ? max[0] : min[0], (k & 2) ? max[1] : min[1], (k & 4) ? max[2] : min[2]};
  }
  struct Face {
    std::array<int, 4> corners;
    Vec3 normal;
  };
  // Each face lists its corners counter-clockwise seen from outside: face 0 goes 0 → 2 (+y), then
  // 2 → 3 (+x), and (+y) × (+x) = −z, its normal.
  static constexpr std::array<Face, 6> kFaces{{{{0, 2, 3, 1}, {0, 0, -1}},
                                               {{4, 5, 7, 6}, {0, 0, 1}},
                                               {{0, 1, 5, 4}, {0, -1, 0}},
                                               {{2, 6, 7, 3}, {0, 1, 0}},
                                               {{0, 4, 6, 2}, {-1, 0, 0}},
                                               {{1, 3, 7, 5}, {1, 0, 0}}}};
  Faceted f;
  for (const Face& face : kFaces) {
    const Vec3 &c0 = c[face.corners[0]], &c1 = c[face.corners[1]], &c2 = c[face.corners[2]],
               &c3 = c[face.corners[3]];
    // The plane kind is anchored at the face's first corner with its outward normal; its returned
    // index tags both triangles and the facet.
    const std::uint32_t s = f.push_surface(SurfaceKind::Plane{c0, face.normal});
    // The quad is split along the c0–c2 diagonal, both halves keeping the corner order and so the
    // outward winding.
    const std::array<Tri, 2> tris{Tri{c0, c1, c2}, Tri{c0, c2, c3}};
    f.push_flat(PlanarFacet({c0, c1, c2, c3}), tris, s);
  }
  return f;
}

std::expected<Faceted, Error> wedge(const Vec3& origin, double dx, double dy, double dz, double top_x) {
  // Negated tests so that NaN extents and a NaN top_x are refused.
  if (!(dx > 0.0) || !(dy > 0.0) || !(dz > 0.0)) return invalid("wedge must have positive extent");
  if (!(0.0 <= top_x && top_x <= dx)) return invalid("top_x must lie in [0, dx]");
  std::vector<Point2> profile;
  // Profile coordinates are (z, x): u is the z axis and v the x axis, and u × v = +y agrees with h
  // = (0, dy, 0) as the extrusion requires. The bottom runs from x = 0 to dx at z = 0, the top
  // from x = top_x back to 0 at z = dz; with top_x = 0 the triangle avoids a zero-length top edge.
  if (top_x > 0.0) profile = {{0.0, 0.0}, {0.0, dx}, {dz, top_x}, {dz, 0.0}};
  else profile = {{0.0, 0.0}, {0.0, dx}, {dz, 0.0}};
  return extrude_polygon(profile, {}, origin, {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0}, {0.0, dy, 0.0});
}

namespace {

// The points c + s·(cos t·e1 + sin t·e2), t = 2πk/n.
std::vector<Vec3> circle(const Vec3& c, double s, const Vec3& e1, const Vec3& e2, std::size_t n) {
  std::vector<Vec3> pts;
  pts.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    // k/n of a turn: n = 4 gives 0, π/2, π and 3π/2, so the last point stops one step short of the
    // first and none repeats.
    const double t = static_cast<double>(k) * kTwoPi / static_cast<double>(n);
    pts.push_back(add(c, scale(add(scale(e1, std::cos(t)), scale(e2, std::sin(t))), s)));
  }
  return pts;
}

// The side kind of a frustum: a cylinder for equal radii, else the cone through both
// circles with its apex, its axis from the apex towards the bottom and its slope.
SurfaceKind frustum_side(const Vec3& base, const Vec3& axis, double r1, double r2) {
  // Exact equality only: radii that differ by any amount give a cone, its apex far along the axis
  // when they are close.
  if (r1 == r2) return SurfaceKind::cylinder(base, axis, r1);
  // f is where the linear radius r1 + (r2 − r1)·t reaches zero, in axis lengths. r1 = 2, r2 = 1
  // give f = 2, the apex two axis lengths above the base; r1 = 1, r2 = 2 give f = −1, below it.
  const double f = r1 / (r1 - r2);
  const Vec3 apex = add(base, scale(axis, f));
  const Vec3 cone_axis = scale(axis, -f);
  // The slope is radius per unit distance from the apex: with r1 = 2, r2 = 1 and |axis| = 3 the
  // base lies 6 from the apex, so the slope is 2/6.
  return SurfaceKind::Cone{apex, cone_axis, reference_direction(cone_axis), r1 / (std::fabs(f) * norm(axis))};
}

// Top cap (fan about the top centre, ring in order) and bottom cap (fan about the bottom
// centre, ring reversed), each recorded as a flat facet.
void push_top_cap(Faceted& f, const Vec3& centre, const std::vector<Vec3>& ring, std::uint32_t s) {
  const std::size_t n = ring.size();
  std::vector<Tri> tris;
  tris.reserve(n);
  // Ring order is kept, so each fan triangle turns the same way as the ring about the centre.
  for (std::size_t i = 0; i < n; ++i) tris.push_back({centre, ring[i], ring[(i + 1) % n]});
  f.push_flat(PlanarFacet(ring), tris, s);
}

void push_bottom_cap(Faceted& f, const Vec3& centre, const std::vector<Vec3>& ring, std::uint32_t s) {
  const std::size_t n = ring.size();
  std::vector<Tri> tris;
  tris.reserve(n);
  // ring[i+1] before ring[i] turns each triangle round, and the facet receives the reversed ring
  // to match.
  for (std::size_t i = 0; i < n; ++i) tris.push_back({centre, ring[(i + 1) % n], ring[i]});
  f.push_flat(PlanarFacet(std::vector<Vec3>(ring.rbegin(), ring.rend())), tris, s);
}

}  // namespace

std::expected<Faceted, Error> frustum(const Vec3& base, const Vec3& axis, std::uint64_t segments, double r1,
                                      double r2) {
  // The axis components count as lengths, so the axis's size enters the range check beside the
  // radii.
  if (auto ok = check_builder_range({&base, 1}, {axis[0], axis[1], axis[2], r1, r2}); !ok) return std::unexpected(ok.error());
  if (segments < 3) return invalid("need at least 3 segments");
  // r1 must be strictly positive and r2 may be zero for a cone; the negated test also refuses NaN.
  if (!(r1 > 0.0 && r2 >= 0.0)) return invalid("radii must be positive (top may be 0)");
  const auto basis = orthonormal_basis(axis);
  if (!basis) return std::unexpected(basis.error());
  const double s = static_cast<double>(segments);
  // 4·s covers a side of 2·s and two caps of s each; a cone makes s side and s base triangles, and
  // counts one cap and a tip fan of s facets instead of a second cap.
  if (auto ok = check_triangle_budget("a frustum", 4.0 * s, "segments", fans_of(s, r2 > 0.0 ? 2 : 1, !(r2 > 0.0))); !ok)
    return std::unexpected(ok.error());
  const auto [e1, e2] = *basis;
  const std::size_t n = segments;
  const Vec3 top = add(base, axis);
  const std::vector<Vec3> b = circle(base, r1, e1, e2, n);
  const std::vector<Vec3> t = r2 > 0.0 ? circle(top, r2, e1, e2, n) : std::vector<Vec3>{};

  Faceted f;
  // Pushed before any other kind, the side is the surface the side triangles name as 0.
  f.push_surface(frustum_side(base, axis, r1, r2));
  for (std::size_t k = 0; k < n; ++k) {
    // The modulo closes the loop: the last segment joins point n − 1 back to point 0.
    const std::size_t next = (k + 1) % n;
    if (r2 > 0.0) {
      // e1 × e2 is the unit axis, so both circles run counter-clockwise about it and b[k] →
      // b[next] → t[next] winds outward. The quad b[k], b[next], t[next], t[k] is split along
      // b[k]–t[next].
      f.push_tri({b[k], b[next], t[next]}, 0);
      f.push_tri({b[k], t[next], t[k]}, 0);
    } else {
      // With r2 = 0 every segment is one triangle up to the top centre, the apex.
      f.push_tri({b[k], b[next], top}, 0);
    }
  }
  // The cap's plane is pushed inside the call, so the cap receives its fresh index; the top plane
  // faces along the axis, the bottom one against it.
  if (r2 > 0.0) push_top_cap(f, top, t, f.push_surface(SurfaceKind::Plane{top, axis}));
  push_bottom_cap(f, base, b, f.push_surface(SurfaceKind::Plane{base, neg(axis)}));
  return f;
}

std::expected<Faceted, Error> torus(const Vec3& centre, const Vec3& axis, std::uint64_t segments,
                                    std::uint64_t ring_segments, double major_radius, double minor_radius) {
  if (auto ok = check_builder_range({&centre, 1}, {major_radius, minor_radius}); !ok) return std::unexpected(ok.error());
  if (segments < 3 || ring_segments < 3) return invalid("torus needs >= 3 segments per ring");
  // minor < major keeps the tube off the axis; the negated test also refuses NaN radii.
  if (!(major_radius > minor_radius && minor_radius > 0.0))
    return invalid("torus needs 0 < minor_radius < major_radius");
  const auto basis = orthonormal_basis(axis);
  if (!basis) return std::unexpected(basis.error());
  // 2·n·m is two triangles per grid cell; the torus has no caps and no fans.
  if (auto ok = check_triangle_budget(
          "a torus", 2.0 * static_cast<double>(segments) * static_cast<double>(ring_segments));
      !ok)
    return std::unexpected(ok.error());
  const auto [e1, e2] = *basis;
  // A unit axis, so that r·sin φ moves exactly that far along it.
  const Vec3 nrm = scale(axis, 1.0 / norm(axis));
  const std::size_t n = segments, m = ring_segments;

  std::vector<Vec3> p(n * m);
  for (std::size_t i = 0; i < n; ++i) {
    const double th = kTwoPi * static_cast<double>(i) / static_cast<double>(n);
    const Vec3 d = add(scale(e1, std::cos(th)), scale(e2, std::sin(th)));
    for (std::size_t j = 0; j < m; ++j) {
      const double ph = kTwoPi * static_cast<double>(j) / static_cast<double>(m);
      // The tube's centre direction d scaled by R + r·cos φ, plus r·sin φ along the axis: φ = 0 is
      // the outer equator at distance R + r, φ = π the inner one at R − r.
      p[i * m + j] = add(centre, add(scale(d, major_radius + minor_radius * std::cos(ph)),
                                     scale(nrm, minor_radius * std::sin(ph))));
    }
  }
  // Indices wrap, so i + 1 = n and j + 1 = m reach row 0 and column 0 and the grid closes on
  // itself both ways.
  auto at = [&](std::size_t i, std::size_t j) -> const Vec3& { return p[(i % n) * m + (j % m)]; };

  Faceted f;
  f.push_surface(SurfaceKind::Torus{centre, axis, reference_direction(axis), major_radius, minor_radius});
  f.tris.reserve(2 * n * m);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      // Each cell from (i, j) to (i + 1, j + 1) is split along its diagonal into two triangles of
      // the same turn.
      f.push_tri({at(i, j), at(i + 1, j), at(i + 1, j + 1)}, 0);
      f.push_tri({at(i, j), at(i + 1, j + 1), at(i, j + 1)}, 0);
    }
  }
  return f;
}

std::expected<Faceted, Error> icosphere(const Vec3& centre, std::uint64_t level, double radius) {
  if (auto ok = check_builder_range({&centre, 1}, {radius}); !ok) return std::unexpected(ok.error());
  if (!(radius > 0.0)) return invalid("assertion failed: radius > 0.0");
  // 20 faces, each split into 4 per level: level 10 makes 20 971 520 triangles and passes, level
  // 11 exceeds 2^25. For huge levels pow overflows to infinity, which the budget also refuses.
  if (auto ok = check_triangle_budget(tolvex::format("an icosphere of level {}", level),
                                      20.0 * std::pow(4.0, static_cast<double>(level)), "subdivisions");
      !ok)
    return std::unexpected(ok.error());
  constexpr double t = 1.618033988749895;
  // The points (±1, ±t, 0) and their cyclic permutations, t the golden ratio, are the 12 vertices
  // of a regular icosahedron, all equally far from the origin; they are scaled to the radius only
  // at the end.
  std::vector<Vec3> pts{{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                        {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  using F = std::array<std::uint32_t, 3>;
  std::vector<F> faces{{0, 11, 5}, {0, 5, 1},  {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9},  {5, 11, 4},
           {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4},  {3, 4, 2},   {3, 2, 6},  {3, 6, 8},
           {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},  {9, 8, 1}};

  struct PairHash {
    std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& p) const noexcept {
      // Both 32-bit indices are packed into one 64-bit key, unique for each ordered pair.
      return std::hash<std::uint64_t>{}((std::uint64_t{p.first} << 32) | p.second);
    }
  };
  std::unordered_map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t, PairHash> cache;
  // The midpoint of an edge, one per edge however many faces share it.
  auto mid = [&](std::uint32_t i, std::uint32_t j) {
    // Ordered so that (i, j) and (j, i), the same edge seen from its two faces, share one
    // midpoint.
    const std::pair key{std::min(i, j), std::max(i, j)};
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    // The chord's midpoint lies inside the sphere until project pushes it out; as pts has just
    // grown, its index is the last position.
    pts.push_back(scale(add(pts[i], pts[j]), 0.5));
    const auto idx = static_cast<std::uint32_t>(pts.size() - 1);
    cache.emplace(key, idx);
    return idx;
  };
  for (std::uint64_t k = 0; k < level; ++k) {
    // The map is emptied each level, so it holds only the current level's edges.
    cache.clear();
    std::vector<F> next;
    next.reserve(faces.size() * 4);
    for (const F& fc : faces) {
      const std::uint32_t ab = mid(fc[0], fc[1]), bc = mid(fc[1], fc[2]), ca = mid(fc[2], fc[0]);
      // Three corner triangles and the middle one, each in the parent's turning order, so the
      // winding stays consistent through every level.
      next.push_back({fc[0], ab, ca});
      next.push_back({fc[1], bc, ab});
      next.push_back({fc[2], ca, bc});
      next.push_back({ab, bc, ca});
    }
    faces = std::move(next);
  }

  Faceted f;
  f.push_surface(SurfaceKind::Sphere{centre, {0.0, 0.0, 1.0}, {0.0, 1.0, 0.0}, radius});
  // Every point, corner or midpoint, is scaled to the radius along its direction from the origin,
  // then moved to the centre.
  auto project = [&](std::uint32_t i) { return add(centre, scale(pts[i], radius / norm(pts[i]))); };
  f.tris.reserve(faces.size());
  f.tri_surface.reserve(faces.size());
  for (const F& fc : faces) f.push_tri({project(fc[0]), project(fc[1]), project(fc[2])}, 0);
  // The face table's winding is not relied on: a negative total flips every triangle. The centre
  // offset does not change the sum, as the set is closed.
  if (signed_volume(f.tris) < 0.0) {
    for (Tri& tr : f.tris) std::swap(tr.b, tr.c);
  }
  return f;
}

namespace {

// The rows + 1 rings of the iso grid, each counter-clockwise about the axis seen from its tip.
std::vector<std::vector<Vec3>> iso_rings(const Vec3& base, const Vec3& axis, const Vec3& u, const Vec3& v,
                                         std::size_t segments, std::size_t rows, double r1, double r2) {
  std::vector<std::vector<Vec3>> rings;
  rings.reserve(rows + 1);
  for (std::size_t k = 0; k <= rows; ++k) {
    // Ring k sits at fraction k/rows along the axis with a linearly interpolated radius: rows = 2,
    // r1 = 2, r2 = 0 give rings at 0, 0.5 and 1 with radii 2, 1 and 0, the last one point
    // repeated.
    const double f = static_cast<double>(k) / static_cast<double>(rows);
    const Vec3 c = add(base, scale(axis, f));
    const double r = r1 + (r2 - r1) * f;
    std::vector<Vec3> ring;
    ring.reserve(segments);
    for (std::size_t i = 0; i < segments; ++i) {
      const double th = static_cast<double>(i) * kTwoPi / static_cast<double>(segments);
      ring.push_back(add(c, add(scale(u, r * std::cos(th)), scale(v, r * std::sin(th)))));
    }
    rings.push_back(std::move(ring));
  }
  return rings;
}

// The side grid between ring pairs; with an apex the last pair is one triangle per column.
void iso_side(Faceted& f, const std::vector<std::vector<Vec3>>& rings, const Vec3* apex) {
  // rows + 1 rings bound rows bands; both callers check rows ≥ 1 first, so there is at least one.
  const std::size_t rows = rings.size() - 1;
  for (std::size_t k = 0; k < rows; ++k) {
    const auto& a = rings[k];
    const auto& b = rings[k + 1];
    const std::size_t n = a.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = (i + 1) % n;
      // The last band beside an apex becomes one triangle per column instead of quads whose top
      // edges have zero length.
      if (apex != nullptr && k + 1 == rows) {
        f.push_tri({a[i], a[j], *apex}, 0);
      } else {
        // Same split and turn as the frustum's side: a[i] → a[j] → b[j], then a[i] → b[j] → b[i].
        f.push_tri({a[i], a[j], b[j]}, 0);
        f.push_tri({a[i], b[j], b[i]}, 0);
      }
    }
  }
}

std::expected<void, Error> check_iso_budget(std::string_view what, std::size_t segments, std::size_t rows, bool tip) {
  const double s = static_cast<double>(segments);
  // Two triangles per cell of every band plus two caps of s: 64 segments and 4 rows count 512 +
  // 128 = 640. A tip means one fan cap and the tip fan, no tip two fan caps.
  return check_triangle_budget(what, 2.0 * s * static_cast<double>(rows) + 2.0 * s, "segments or rows",
                               fans_of(s, tip ? 1 : 2, tip));
}

}  // namespace

std::expected<void, Error> check_iso_counts(std::size_t segments, std::size_t rows) {
  if (segments < 3 || rows < 1) return invalid("need >= 3 segments and >= 1 row");
  return {};
}

std::expected<Faceted, Error> cylinder_iso(const Vec3& base, const Vec3& axis, std::size_t segments,
                                           std::size_t rows, double radius) {
  if (auto ok = check_builder_range({&base, 1}, {axis[0], axis[1], axis[2], radius}); !ok) return std::unexpected(ok.error());
  if (auto ok = check_iso_counts(segments, rows); !ok) return std::unexpected(ok.error());
  if (!(radius > 0.0)) return invalid("assertion failed: radius > 0.0");
  const auto basis = orthonormal_basis(axis);
  if (!basis) return std::unexpected(basis.error());
  if (auto ok = check_iso_budget("an iso cylinder", segments, rows, false); !ok) return std::unexpected(ok.error());
  const auto [u, v] = *basis;
  const auto rings = iso_rings(base, axis, u, v, segments, rows, radius, radius);
  const Vec3 top = add(base, axis);

  Faceted f;
  f.push_surface(SurfaceKind::cylinder(base, axis, radius));
  // The side was pushed first as surface 0; the top and bottom planes take the next indices, which
  // the caps receive.
  const std::uint32_t top_s = f.push_surface(SurfaceKind::Plane{top, axis});
  const std::uint32_t bottom_s = f.push_surface(SurfaceKind::Plane{base, neg(axis)});
  iso_side(f, rings, nullptr);
  // The last ring lies at base + axis, the first at the base.
  push_top_cap(f, top, rings.back(), top_s);
  push_bottom_cap(f, base, rings.front(), bottom_s);
  return f;
}

std::expected<Faceted, Error> frustum_iso(const Vec3& base, const Vec3& axis, std::size_t segments, std::size_t rows,
                                          double r1, double r2) {
  if (auto ok = check_builder_range({&base, 1}, {axis[0], axis[1], axis[2], r1, r2}); !ok) return std::unexpected(ok.error());
  if (auto ok = check_iso_counts(segments, rows); !ok) return std::unexpected(ok.error());
  if (!(r1 > 0.0 && r2 >= 0.0)) return invalid("radii must be positive (top may be 0)");
  const auto basis = orthonormal_basis(axis);
  if (!basis) return std::unexpected(basis.error());
  // A tip is counted only when r2 is zero, since r2 ≥ 0 has just been checked.
  if (auto ok = check_iso_budget("an iso frustum", segments, rows, !(r2 > 0.0)); !ok) return std::unexpected(ok.error());
  const auto [u, v] = *basis;
  const auto rings = iso_rings(base, axis, u, v, segments, rows, r1, r2);
  const Vec3 top = add(base, axis);

  Faceted f;
  f.push_surface(frustum_side(base, axis, r1, r2));
  const bool has_top = r2 > 0.0;
  // Stays 0 and unused when there is no top cap.
  std::uint32_t top_s = 0;
  if (has_top) top_s = f.push_surface(SurfaceKind::Plane{top, axis});
  const std::uint32_t bottom_s = f.push_surface(SurfaceKind::Plane{base, neg(axis)});
  // With r2 = 0 the top ring has collapsed onto the apex, the top centre.
  iso_side(f, rings, has_top ? nullptr : &top);
  if (has_top) push_top_cap(f, top, rings.back(), top_s);
  push_bottom_cap(f, base, rings.front(), bottom_s);
  return f;
}

std::expected<Faceted, Error> mesh_solid(std::span<const Vec3> points,
                                         std::span<const std::array<std::uint32_t, 3>> triangles) {
  // Every point is range-checked, even one no triangle uses.
  if (auto ok = check_builder_range(points, {}); !ok) return std::unexpected(ok.error());
  if (triangles.empty()) return invalid("mesh_solid needs at least one triangle");
  // Indices come from the user: one that names no point is refused before any is read.
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    for (const std::uint32_t k : triangles[i]) {
      // k ≥ size refuses any index past the end, and every index when the point list is empty.
      if (k >= points.size()) {
        return invalid(tolvex::format("mesh_solid triangle {} names point {}, but there are only {} points", i, k,
                                      points.size()));
      }
    }
  }
  double s = 0.0;
  // Six times the signed volume about the origin; its sign tells whether the mesh as a whole winds
  // outward.
  for (const auto& t : triangles) s += dot(points[t[0]], cross(points[t[1]], points[t[2]]));
  // Both tests fail for zero and for NaN, so either refuses the mesh.
  if (!(s > 0.0) && !(s < 0.0)) return invalid("degenerate mesh_solid (zero volume)");
  std::vector<Tri> tris;
  tris.reserve(triangles.size());
  for (const auto& t : triangles) {
    // A negative total turns every triangle by swapping its last two corners.
    if (s > 0.0) tris.push_back({points[t[0]], points[t[1]], points[t[2]]});
    else tris.push_back({points[t[0]], points[t[2]], points[t[1]]});
  }
  return faceted_from_tris(std::move(tris), 40.0);
}

}  // namespace tolvex::geom

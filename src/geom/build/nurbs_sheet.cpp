/*
 * Builds faceted geometry from NURBS and flat sheets. sheet_nurbs samples a NURBS surface on a
 * uniform parameter grid and emits two triangles per cell, all tagged with the sheet's single
 * surface kind. extrude_sheet takes a sheet whose flat facets' triangle ranges add up to all its
 * triangles. For each facet it emits a bottom cap, a top cap moved by the vector, and wall quads
 * along the facet polygon's outer loop and holes. It then refuses the result unless its signed
 * volume is positive. moved translates a loop to build the top cap's polygon.
 */
#include "geom/build/nurbs_sheet.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "geom/nurbs/nurbs_surface.hpp"
#include "geom/build/prim.hpp"
#include "geom/vec.hpp"
#include "platform/fmt.hpp"

namespace tolvex::geom {

using csg::PlanarFacet;
using csg::Tri;
using namespace vec;

namespace {

std::vector<Vec3> moved(const std::vector<Vec3>& loop, const Vec3& v) {
  std::vector<Vec3> out;
  out.reserve(loop.size());
  for (const Vec3& p : loop) out.push_back(add(p, v));
  return out;
}

}  // namespace

std::expected<Faceted, Error> sheet_nurbs(const NurbsSurface& surface, std::array<std::size_t, 2> segments) {
  const auto [su, sv] = segments;
  // Zero segments are refused before the budget check, which counts 2·su·sv triangles in doubles
  // so the product cannot wrap.
  if (!(su >= 1 && sv >= 1)) return invalid("assertion failed: segments[0] >= 1 && segments[1] >= 1");
  if (auto ok = check_triangle_budget("a NURBS sheet", 2.0 * static_cast<double>(su) * static_cast<double>(sv));
      !ok)
    return std::unexpected(ok.error());
  const auto dom = surface.domain();
  const double u0 = dom[0][0], u1 = dom[0][1], v0 = dom[1][0], v1 = dom[1][1];

  Faceted f;
  // Surface index 0, which every sheet triangle below refers to, holds a shared copy of the
  // surface.
  f.push_surface(SurfaceKind::Nurbs{std::make_shared<const NurbsSurface>(surface)});
  // Each grid point is evaluated once; the parameter of index w is the same double
  // whichever cell asks for it, so neighbouring cells share their corners bit for bit.
  std::vector<double> us(su + 1), vs(sv + 1);
  // Example: su = 4 over u in [0, 1] gives 0, 0.25, 0.5, 0.75 and 1.
  for (std::size_t w = 0; w <= su; ++w) us[w] = u0 + (u1 - u0) * static_cast<double>(w) / static_cast<double>(su);
  for (std::size_t i = 0; i <= sv; ++i) vs[i] = v0 + (v1 - v0) * static_cast<double>(i) / static_cast<double>(sv);
  std::vector<Vec3> grid((su + 1) * (sv + 1));
  for (std::size_t w = 0; w <= su; ++w) {
    // The grid is stored row by row, w (along u) as the major index with stride sv + 1; at() reads
    // it the same way.
    for (std::size_t i = 0; i <= sv; ++i) grid[w * (sv + 1) + i] = surface.eval(us[w], vs[i]);
  }
  auto at = [&](std::size_t w, std::size_t i) -> const Vec3& { return grid[w * (sv + 1) + i]; };

  f.tris.reserve(2 * su * sv);
  f.tri_surface.reserve(2 * su * sv);
  auto has_area = [](const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 n = cross(sub(b, a), sub(c, a));
    // Only an exactly zero cross product counts as no area, so near-degenerate slivers are kept.
    return dot(n, n) > 0.0;
  };
  for (std::size_t w = 0; w < su; ++w) {
    for (std::size_t i = 0; i < sv; ++i) {
      const Vec3 &p00 = at(w, i), &p10 = at(w + 1, i), &p11 = at(w + 1, i + 1), &p01 = at(w, i + 1);
      // Each cell is split along its p00–p11 diagonal, and each half is dropped on its own. At a
      // pole where p10 and p11 coincide, for example, only the second triangle survives.
      if (has_area(p00, p10, p11)) f.push_tri({p00, p10, p11}, 0);
      if (has_area(p00, p11, p01)) f.push_tri({p00, p11, p01}, 0);
    }
  }
  // The four domain corners' images are added to points unless an exactly equal point is already
  // there, so corners that collapse together are listed once.
  for (const Vec3& c : {at(0, 0), at(su, 0), at(su, sv), at(0, sv)}) {
    bool seen = false;
    for (const Vec3& p : f.points) seen = seen || (p[0] == c[0] && p[1] == c[1] && p[2] == c[2]);
    if (!seen) f.points.push_back(c);
  }
  return f;
}

std::expected<Faceted, Error> extrude_sheet(const Faceted& sheet, const Vec3& v, std::optional<SurfaceKind> side) {
  // Flat: the flat facets' triangle ranges cover the whole sheet. A range reaching past
  // the triangle list is refused too, since its triangles cannot be read.
  const std::size_t n_tris = sheet.tris.size();
  bool flat = !sheet.flats.empty();
  std::size_t covered = 0;
  for (const FlatFacet& ff : sheet.flats) {
    // Empty or reversed ranges add nothing and are skipped.
    if (ff.end <= ff.first) continue;
    // Comparing against n_tris − covered keeps the running total at most n_tris without unsigned
    // overflow.
    if (ff.end > n_tris || ff.end - ff.first > n_tris - covered) {
      flat = false;
      break;
    }
    covered += ff.end - ff.first;
  }
  if (!flat || covered != n_tris) return invalid("only a flat sheet extrudes");
  const double l2 = dot(v, v);
  const double len = std::sqrt(l2);
  // l2 > 0 rejects a zero or NaN vector, and isfinite(len) rejects one whose length overflows.
  if (!(l2 > 0.0) || !std::isfinite(len)) return invalid("an extrusion needs a nonzero vector");
  // Facets whose ranges are all empty pass the flatness test but leave no triangle to
  // place the caps at.
  if (n_tris == 0) return invalid("only a flat sheet with triangles extrudes");

  Faceted f;
  f.frame = sheet.frame;
  Vec3 area{0.0, 0.0, 0.0};
  // The sum of the cross products is twice the sheet's vector area, and it fixes which way the
  // caps' planes face.
  for (const Tri& t : sheet.tris) area = add(area, cross(sub(t.b, t.a), sub(t.c, t.a)));
  const Vec3 o = sheet.tris.front().a;
  // Surface 0 is the bottom plane through the first triangle's corner, facing against v. Surface 1
  // is that plane moved by v, facing along it. Surface 2 is the optional side, which the walls
  // refer to.
  const bool along = dot(v, area) > 0.0;
  f.push_surface(SurfaceKind::Plane{o, along ? neg(area) : area});
  f.push_surface(SurfaceKind::Plane{add(o, v), along ? area : neg(area)});
  const bool has_side = side.has_value();
  if (has_side) f.push_surface(std::move(*side));

  for (const FlatFacet& ff : sheet.flats) {
    // The max makes a reversed range empty here too, as in the flatness test.
    const std::size_t first = ff.first, end = std::max(ff.first, ff.end);
    Vec3 af{0.0, 0.0, 0.0};
    for (std::size_t i = first; i < end; ++i) {
      const Tri& t = sheet.tris[i];
      af = add(af, cross(sub(t.b, t.a), sub(t.c, t.a)));
    }
    const double d = dot(v, af);
    // |v·af| must exceed 1e-9 of |v|·|af|. A facet whose triangles sum to zero area fails too,
    // since the bound and d are then both zero.
    if (!(std::fabs(d) > len * norm(af) * 1e-9)) return invalid("an extrusion vector must leave the sheet's plane");
    const bool up = d > 0.0;

    std::vector<Tri> bottom, top;
    bottom.reserve(end - first);
    top.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) {
      const Tri& t = sheet.tris[i];
      const Vec3 a = add(t.a, v), b = add(t.b, v), c = add(t.c, v);
      // When v runs along the facet's normal, the bottom copy is reversed and the top keeps the
      // winding; otherwise the top is reversed. Either way both caps face away from the solid.
      bottom.push_back(up ? Tri{t.a, t.c, t.b} : t);
      top.push_back(up ? Tri{a, b, c} : Tri{a, c, b});
    }
    const PlanarFacet& poly = ff.polygon;
    f.push_flat(poly, bottom, 0);
    std::vector<std::vector<Vec3>> top_holes;
    top_holes.reserve(poly.holes().size());
    for (const auto& h : poly.holes()) top_holes.push_back(moved(h, v));
    f.push_flat(PlanarFacet::with_holes(moved(poly.outer(), v), std::move(top_holes)), top, 1);

    auto walls = [&](const std::vector<Vec3>& loop, bool outer) {
      const std::size_t m = loop.size();
      for (std::size_t j = 0; j < m; ++j) {
        const Vec3& p = loop[j];
        const Vec3& pn = loop[(j + 1) % m];
        // 2 is the side surface pushed above; it is used only for outer-loop walls when a side was
        // given.
        std::uint32_t s = 2;
        if (!(outer && has_side)) {
          // The plane normal cross(pn − p, v) equals the wall triangles' own normal when up, and
          // is negated with them otherwise, so plane and winding agree.
          const Vec3 normal = cross(sub(pn, p), v);
          s = f.push_surface(SurfaceKind::Plane{p, up ? normal : neg(normal)});
        }
        const Vec3 q = add(p, v), qn = add(pn, v);
        // Each loop edge sweeps to the quad p, pn, qn, q, split along its p–qn diagonal.
        if (up) {
          f.push_tri({p, pn, qn}, s);
          f.push_tri({p, qn, q}, s);
        } else {
          f.push_tri({p, qn, pn}, s);
          f.push_tri({p, q, qn}, s);
        }
      }
    };
    walls(poly.outer(), true);
    for (const auto& h : poly.holes()) walls(h, false);
  }

  // Each sheet point is followed at once by its copy moved by v.
  f.points.reserve(2 * sheet.points.size());
  for (const Vec3& p : sheet.points) {
    f.points.push_back(p);
    f.points.push_back(add(p, v));
  }
  // Checks the whole result; a solid whose triangles enclose no positive volume is refused and the
  // value is reported.
  const double volume = signed_volume(f.tris);
  if (!(volume > 0.0)) return invalid(tolvex::format("the extruded solid has no volume ({})", volume));
  return f;
}

}  // namespace tolvex::geom

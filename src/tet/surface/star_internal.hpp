#pragma once
// The triangles around a vertex of a planar triangulation, found by turning around the
// vertex through its neighbour links: the same set that Cdt::star finds breadth-first,
// with one test per triangle instead of a search of the list so far. The planar smoothing
// asks for the star of every added point in every sweep.

#include <cstddef>
#include <vector>

#include "geom/cdt2.hpp"
#include "platform/error.hpp"

namespace tolvex::tet::surface {

// Fills out with the triangles around v, in turning order; false (and out empty) when v is
// no vertex: no recorded triangle, or one that is dead or does not hold v. Throws
// InternalError for a triangle met on the way that does not hold v, as Cdt::star does.
inline bool turning_star(const geom::Cdt& cdt, std::size_t v, std::vector<std::size_t>& out) {
  out.clear();
  if (v >= cdt.vert_tri.size()) return false;
  const std::size_t s = cdt.vert_tri[v];
  if (s == geom::Cdt::kNone || s >= cdt.tris.size() || !cdt.alive[s]) return false;
  const auto corner = [&](std::size_t t) -> int {
    const geom::CdtTri& c = cdt.tris[t];
    return c[0] == v ? 0 : c[1] == v ? 1 : c[2] == v ? 2 : -1;
  };
  if (corner(s) < 0) return false;
  // Turn one way through the edges that leave v; when that meets the open side of the
  // triangulation, turn back from s the other way through the edges that enter v.
  const std::size_t limit = cdt.tris.size();
  std::size_t t = s;
  for (std::size_t steps = 0;; ++steps) {
    if (steps > limit) throw InternalError("star of a vertex does not close");
    out.push_back(t);
    const int e = corner(t);
    if (e < 0) throw InternalError("star triangle holds v");
    t = cdt.nbrs[t][e];
    if (t == s) return true;
    if (t == geom::Cdt::kNone) break;
  }
  t = cdt.nbrs[s][(corner(s) + 2) % 3];
  for (std::size_t steps = 0; t != geom::Cdt::kNone; ++steps) {
    if (steps > limit) throw InternalError("star of a vertex does not close");
    out.push_back(t);
    const int e = corner(t);
    if (e < 0) throw InternalError("star triangle holds v");
    t = cdt.nbrs[t][(e + 2) % 3];
  }
  return true;
}

}  // namespace tolvex::tet::surface

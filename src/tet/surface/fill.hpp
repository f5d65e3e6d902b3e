#pragma once
// Seeding the inside of a planar domain with points spaced by a size function before any
// triangle is made: candidates on an adaptive quadtree, kept when inside and far enough
// from the boundary and from each other, then relaxed towards the centroids of their
// Delaunay triangles weighted by 1/size^2 (a few Lloyd steps of a centroidal Voronoi
// tessellation, Du, Faber & Gunzburger 1999).

#include <functional>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "geom/cdt2.hpp"

namespace tolvex::tet::surface {

using P2 = geom::P2;
// The target edge length at a chart point.
using SizeFn = std::function<double(const P2&)>;
// Whether a chart point belongs to the domain.
using InsideFn = std::function<bool(const P2&)>;

struct Box2 {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// The fill points, in placement order, for a domain whose points (never moved) are
// `boundary` with bounding box `box`; h0 (finite, > 0) is the smallest size over them and
// the unit of the quadtree. Every point placed is inside, and at least half its leaf's
// size from every boundary point and every earlier fill point. Given the domain's
// `segments` (pairs of boundary point ids), quadtree nodes that lie wholly outside are not
// refined: the same points come out, without the cells of the box beyond the domain.
std::vector<P2> cvt_fill(std::span<const P2> boundary, const Box2& box, double h0, const SizeFn& size,
                         const InsideFn& inside,
                         std::span<const std::pair<std::size_t, std::size_t>> segments = {});

}  // namespace tolvex::tet::surface

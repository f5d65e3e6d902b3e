#pragma once
// The arrangement of planar facets: polygons with holes, each tiled by its own triangles,
// are cut against each other exactly and every facet is triangulated as a whole polygon
// with its cuts. Triangles of one facet are never tested against each other, the cuts of
// one partner are merged along their line into maximal segments, and facets lying in one
// plane share their boundary edges and points.

#include <expected>
#include <utility>
#include <vector>

#include "csg/arrange.hpp"
#include "csg/facet.hpp"
#include "csg/tri.hpp"

namespace tolvex::csg {

// One facet to arrange: its polygon and triangles of its plane that tile it, each with the
// orientation of the outer loop.
struct PlanarInput {
  PlanarFacet facet;
  std::vector<Tri> tris;
};

// A cut of a facet by a partner facet's triangle tri, with ends as found.
struct CutSeg {
  Point3 a, b;
  Tri tri;
};

// Groups of cuts on one line: a cut joins the first group whose first cut it is collinear
// with, else starts a group; groups and their cuts in input order.
std::vector<std::vector<CutSeg>> collinear_groups(const std::vector<CutSeg>& cuts);

// The union of segments of the line through p and q as maximal segments, ordered along
// p -> q; segments that touch end to end merge. The ends are copies of input points.
std::vector<std::pair<Point3, Point3>> merge_on_line(const Point3& p, const Point3& q,
                                                     std::vector<std::pair<Point3, Point3>> segments);

// One triangulation and one constraint list per facet, in input order; or the error of
// the facet whose triangulation failed.
std::expected<Arrangement, ArrangeError> arrange_facets(const std::vector<PlanarInput>& inputs);

}  // namespace tolvex::csg

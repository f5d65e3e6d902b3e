#pragma once
// The distance from many points to the nearest of many carrier surfaces, as the diagnosis
// measures boundary triangles against every curved model surface at once. A scan asks
// every carrier about every point, which is quadratic on models with thousands of curved
// faces; the index answers the same numbers while asking only the carriers that can be
// nearest.
//
// The index is a branch and bound over a tree of the query points: a tree node (a box of
// points) keeps only the carriers whose lower bound over the box does not exceed the
// smallest upper bound of any carrier over the box. The bounds never cut off the nearest
// carrier of any point, so each point's minimum is the scan's, bit for bit:
//  - carriers whose closest point is the exact nearest point (cylinder, sphere, cone,
//    torus, tube, faceted) have a 1-Lipschitz distance: |d(p) - d(x)| <= |p - x|, so one
//    query at the box centre bounds the whole box from both sides;
//  - carriers found by a parameter search (NURBS, revolution) may stop in a local
//    minimum, so only the ball holding every point they can return bounds them;
//  - an extrusion is unbounded along its sweep: the infinite prism round its profile's
//    control hull bounds it from below;
//  - a carrier with non-finite or degenerate data is never pruned.
// Every bound gives way by a margin far above the rounding of the distances it compares.

#include <span>
#include <vector>

#include "brep/surface.hpp"
#include "tet/mesh.hpp"

namespace tolvex::tet {

// Per point, the smallest distance from the point to the point each carrier's `closest`
// returns (distances that are NaN ignored); +inf without carriers.
std::vector<double> nearest_carrier_distances(std::span<const brep::Surface> carriers,
                                              std::span<const Point> points);

// The same by asking every carrier about every point: the reference the index matches.
std::vector<double> nearest_carrier_distances_by_scan(std::span<const brep::Surface> carriers,
                                                      std::span<const Point> points);

}  // namespace tolvex::tet

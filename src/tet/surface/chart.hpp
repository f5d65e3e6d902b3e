#pragma once
// Flat charts of a face. A chart is a plane with an origin, two unit axes and a normal,
// in which the face is drawn and meshed in two dimensions. A planar face's chart is its
// carrier plane's own frame; a face without a parametrisation of its own is drawn in a
// flat image of its facets, which then travel with the chart: their corners in the plane
// and in space, how far each is tilted against the chart, and a grid that finds the facet
// under a chart point, so that a chart point lifts back onto the facets and from there
// onto the carrier surface. `facing` is the normal against which the two-dimensional
// mesher orients its triangles, turned to agree with the face's facets by the face mesher.
//
// Flat decides, facet by facet, whether a set of facets projects onto one plane without
// two of them overlapping; the facet charts are only built over facets it accepted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "brep/surface.hpp"
#include "geom/cdt2.hpp"
#include "geom/index/hash_grid.hpp"

namespace tolvex::tet::surface {

using Corners = std::array<std::array<double, 3>, 3>;
using FlatTri = std::array<geom::P2, 3>;

// Whether two triangles of the plane overlap: neither has an edge with all three corners
// of the other on its outer side (within an area tolerance of 1e-10 times the squared
// largest coordinate). Triangles that only touch along an edge or at a corner do not
// overlap; a NaN anywhere makes them overlap.
bool overlap(const FlatTri& a, const FlatTri& b);

// The unit axes (u, v) of the plane perpendicular to n: u = n × e / |n × e| with e the
// coordinate axis of n's smallest |component| (x before y before z), v = n × u; none
// when |n × e| is 0, infinite or NaN.
std::optional<std::pair<std::array<double, 3>, std::array<double, 3>>> plane_axes(const std::array<double, 3>& n);

// The accepted triangles of a set of facets projected onto one plane, with a grid over
// them so that a new facet is only tested against its neighbours.
class Flat {
 public:
  using V3 = std::array<double, 3>;

  // What a new facet's image may share with an accepted one besides no area: anything
  // (edges and corners), or only the image of what the two share in space (an edge, or
  // one corner with no edge leaving it along the other's). The second keeps two stretches
  // of a piece's outline from lying on each other in its chart, where no sampling of them
  // could ever draw a boundary that does not cross itself.
  enum class Touch { Any, SharedCorners };

  // An empty flat projecting p to (u · (p − o), v · (p − o)), o the first corner of the
  // first facet offered, its grid cells `cell` wide (raised to at least 1e-300) from o.
  Flat(const V3& u, const V3& v, double cell, Touch touch = Touch::Any);

  // Projects the facet and accepts it when it overlaps no accepted triangle: true and
  // entered, or false and nothing changed.
  bool try_add(const Corners& facet);

  const std::vector<FlatTri>& tris() const { return tris_; }

 private:
  // A triangle whose box covers more cells than this is kept in a list of its own that
  // every test scans, and a test whose box does scans every triangle: a sliver facet far
  // longer than the cell must not make the work grow with its length over the cell.
  static constexpr std::uint64_t kMaxCells = 1024;

  // Whether the accepted facet k and the new facet (its image t, its corners in space)
  // may not lie side by side as they do.
  bool refused(std::uint32_t k, const FlatTri& t, const Corners& facet) const;

  std::vector<FlatTri> tris_;
  // The accepted facets' corners in space, kept only under Touch::SharedCorners.
  std::vector<Corners> space_;
  Touch touch_ = Touch::Any;
  geom::HashGrid<std::uint32_t, 2> grid_;
  std::vector<std::uint32_t> wide_;
  V3 u_;
  V3 v_;
  std::optional<V3> origin_;
};

// One facet of a facet chart: its corners in the chart and in space, and the cosine of
// its tilt against the chart's normal (1 for a facet without a normal).
struct ChartFacet {
  FlatTri flat;
  Corners space;
  double cosine = 1.0;
};

// The facet that holds, or best approaches, a chart point: its barycentric weights
// there, clamped to at least 0 and summing to 1, and whether the point lies in it.
struct Location {
  std::size_t facet = 0;
  std::array<double, 3> weights{};
  bool inside = false;
};

struct Chart {
  using V3 = std::array<double, 3>;

  V3 origin{};
  V3 u{1.0, 0.0, 0.0};
  V3 v{0.0, 1.0, 0.0};
  V3 normal{0.0, 0.0, 1.0};
  V3 facing{0.0, 0.0, 1.0};
  // The facets of a facet chart; absent for the plane chart, which has neither a surface
  // nor a grid either.
  std::optional<std::vector<ChartFacet>> facets;
  // The carrier surface of the face, onto which a facet chart lifts its points.
  const brep::Surface* surface = nullptr;
  // Cell key to the facets whose flat bounding box touches the cell.
  std::optional<geom::HashGrid<std::uint32_t, 2>> grid;

  // The chart of a plane carrier: its origin, axes and normal; facing is the normal.
  static Chart plane(const brep::Surface::Plane& plane);
  // The chart of the facets on the plane through their mean corner perpendicular to the
  // unit normal n (its facing too); none when n gives no plane axes. The caller has made
  // sure the facets do not overlap in that plane.
  static std::optional<Chart> of_facets(const brep::Surface& surface, std::vector<Corners> facets, const V3& n);

  bool has_facets() const { return facets.has_value(); }

  // (u · (p − origin), v · (p − origin)).
  geom::P2 to_chart(const V3& p) const;
  // The facet that holds or best approaches (x, y), searched two rings of grid cells
  // around it, else the facet of the nearest flat centroid. Throws InternalError for a
  // chart without facets.
  Location locate_full(double x, double y) const;
  // The point of space at chart position (x, y): on the plane for the plane chart, on
  // the plane of the located facet for a facet chart (extrapolated outside it).
  V3 on_facets(double x, double y) const;
  // The point of the carrier surface at chart position (x, y) of a facet chart: the
  // surface point nearest on_facets(x, y), then moved along the surface until it lies
  // over (x, y) seen along the chart's normal, as the points drawn into the chart do.
  // Throws InternalError for a chart without facets.
  V3 lift(double x, double y) const;
};

}  // namespace tolvex::tet::surface

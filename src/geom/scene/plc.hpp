#pragma once
// The tagged piecewise-linear complex: one conforming set of triangles over one shared
// vertex list, every triangle knowing the regions on its two sides, the exact surface it
// lies on and the solid or sheet face it came from, with feature edges, model corners and
// edge curves. The scene assembly produces it; the B-rep builder and the mesher read it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "geom/faceted.hpp"
#include "geom/frame.hpp"

namespace tolvex::geom {

// A region number; 0 is no region (outside every solid, or inside a void).
using RegionTag = std::uint32_t;
// The tag of an open sheet; solid faces carry 0.
using FaceTag = std::uint32_t;
// An index into TaggedPlc::surface_kinds.
using SurfaceRef = std::uint32_t;

// All bits set: the owner of a sheet's surface kinds, which belong to no solid.
inline constexpr std::uint32_t kNoSolid = 0xffffffffu;

// Removes from the four per-triangle lists of a complex (corners, tags, surfaces, region
// pairs) every triangle k for which drop(k) holds, keeping the order of the rest.
template <class Drop>
void drop_triangles(Drop&& drop, std::vector<std::array<std::uint32_t, 3>>& triangles, std::vector<FaceTag>& tags,
                    std::vector<SurfaceRef>& surfaces, std::vector<std::array<RegionTag, 2>>& regions) {
  std::size_t w = 0;
  for (std::size_t k = 0; k < triangles.size(); ++k) {
    if (drop(k)) continue;
    triangles[w] = triangles[k];
    tags[w] = tags[k];
    surfaces[w] = surfaces[k];
    regions[w] = regions[k];
    ++w;
  }
  triangles.resize(w);
  tags.resize(w);
  surfaces.resize(w);
  regions.resize(w);
}

// A place where the walls of two solids of one region meet at so small an angle, or pass
// so close, that their facets would have to be many times finer than the solids' own to
// cross where the surfaces do (see refined_grazing): the complex follows the facets there,
// whose crossing may stray `reach` from the surfaces' own.
struct GrazingContact {
  std::uint32_t solid = 0;
  std::uint32_t other = 0;
  RegionTag region = 0;
  Vec3 at{};              // where the surfaces meet, or where the facets stray furthest
  bool met = false;       // whether a point of both surfaces was found there
  double degrees = 0.0;   // their angle where they meet
  double reach = 0.0;     // the size of the facets there
  friend bool operator==(const GrazingContact&, const GrazingContact&) = default;
};

// Walls of two bodies (solids or sheets) on one plane, cylinder, cone, sphere or torus, or a
// corner of one body on the wall of another, that lie a hair apart where they face each
// other: further apart than `joined` (1e-9 of the model's size), within which the assembly
// makes them one, and close enough that a mesh may not follow the hair between them (1e-4
// of the size; a corner 1e-6), where a mesh would
// have to follow it: a face of the complex lies in the hair (where they end: the side of a
// rod standing a hair off its bore's floor), a region fills it, or two curved walls both
// bound regions there, their chords straying across it. Whether the mesh of a run can
// follow it is the mesher's to judge, from the sizes asked there (see one_walls).
struct WallsApart {
  // The earlier body and its wall's position in the body's surface kinds (its face role),
  // then the later one's. A body is a solid's index, or a sheet's where `sheet` says so.
  std::uint32_t solid = 0;
  std::uint32_t role = 0;
  std::uint32_t other = 0;
  std::uint32_t other_role = 0;
  SurfaceKind::Tag kind = SurfaceKind::kPlane;
  double apart = 0.0;  // how far apart they lie where they face each other, at most
  Vec3 at{};           // the middle of the hair where they lie that far apart
  // What the hair holds there: no region (a gap), a region of both bodies (they overlap),
  // or a region of one body or of another (a thin layer); or the walls do not face each
  // other but meet side by side, as two coplanar faces of a step a hair high do. The order
  // is data.
  enum class Between : std::uint8_t { Gap, Overlap, Step, Thin };
  Between between = Between::Gap;
  double joined = 0.0;
  // The surface kinds of the two walls in the complex's list.
  SurfaceRef surface = 0;
  SurfaceRef other_surface = 0;
  // The region the hair holds there (0 for a gap), and which body a thin layer is of: 1
  // the earlier, 2 the later, 0 another.
  RegionTag region = 0;
  std::uint8_t thin = 0;
  std::array<bool, 2> sheet{};  // whether the earlier, the later body is a sheet
  bool corner = false;          // the later body meets the wall with a corner of its own
  // The smaller radius of curvature of the walls there; for a corner, of its curved wall
  // where that touches the plane; +inf for planes and other corners.
  double radius = 0.0;
  // Where the facets of one curved wall stray across the hair, so that the corners of the
  // other lie between them and their surface: how far those facets stray from their
  // surface, and whose they are (0 the earlier body's, 1 the later's). The complex follows
  // the facets there, whatever the sizes. 0 where the facets keep the surfaces' order.
  double across = 0.0;
  std::uint8_t across_by = 0;
  // Whether the one-wall width is the rounding's far from the origin, above 1e-9 of the
  // model's size.
  bool rounding = false;
  // Whether they lie within 1e-6 of the model's size (the hair of walls of any kind), not
  // only within that of two curved walls.
  bool hair = false;
  // For a corner: whether it stops short of the wall, a layer of `region` between them (a
  // sheet's edge a hair above a face), rather than reaching into or through it.
  bool short_of = false;
  // For a corner of a solid a hair short of a plane with a region between (not a sheet's,
  // nor one of a curved wall touching the plane): `hovers`; and whether it is the solid's
  // only corner that near the plane (a cone's tip, a cube standing on a corner), a point
  // the mesh can be graded down to, rather than one of an edge's or a face's (`alone`).
  bool hovers = false;
  bool alone = false;
  // Whether they lie past 1e-4 of the model's size, told only as the rounding of walls
  // written at that bound may put them either side of it.
  bool bound = false;
  // Whether the mesher found the two on the complex, whatever surfaces they came from
  // (facing_walls), rather than the assembly on one surface kind; the later wall's kind
  // then is `other_kind`, which may differ from `kind`.
  bool facing = false;
  SurfaceKind::Tag other_kind = SurfaceKind::kPlane;
  friend bool operator==(const WallsApart&, const WallsApart&) = default;
};

// A region's volume and the area of its boundary, as the triangles of a complex enclose it.
struct RegionVolume {
  RegionTag region = 0;
  double volume = 0.0;
  double area = 0.0;
};

struct TaggedPlc {
  std::vector<Vec3> vertices;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  // Per triangle: the largest tag of the sheets it lies on, 0 for a solid face.
  std::vector<FaceTag> tags;
  std::vector<SurfaceRef> surfaces;
  // Per triangle (a, b, c): the region on the side (b - a) × (c - a) points to, then the
  // region behind it.
  std::vector<std::array<RegionTag, 2>> regions;
  std::vector<SurfaceKind> surface_kinds;
  // Per surface kind: the solid index it came from (kNoSolid for a sheet's) and its
  // position within that solid's or sheet's own list (the face role).
  std::vector<std::uint32_t> surface_solids;
  std::vector<std::uint32_t> surface_roles;
  std::vector<Frame> frames;  // per solid
  // Per solid: the region it was given (0 for a void), as the scene numbered them.
  std::vector<RegionTag> solid_regions;
  // Smaller id first; sorted, no repeats.
  std::vector<std::array<std::uint32_t, 2>> features;
  // Sorted, no repeats.
  std::vector<std::uint32_t> corners;
  std::vector<EdgeCurve> edge_curves;
  // Where the facets of two solids of one region were left to cross other than their
  // surfaces do, in the order found, none within half its reach of an earlier one.
  std::vector<GrazingContact> grazing;
  // Walls of two bodies a hair apart, in the order of their later body and walls.
  std::vector<WallsApart> apart;

  // Every region a triangle has on one of its sides (region 0 never), ascending.
  std::vector<RegionVolume> region_volumes() const;
  // (region, 2 × enclosed volume / boundary area) for every region with a positive
  // volume and area, ascending by region; region 0 never appears. A slab of thickness h
  // tends to h, a ball of radius r gives 2r/3.
  std::vector<std::pair<RegionTag, double>> region_thickness() const;
};

}  // namespace tolvex::geom

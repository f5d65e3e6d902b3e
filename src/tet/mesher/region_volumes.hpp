#pragma once
// What each region of a mesh holds against what its solids enclose. The triangles of the
// complex enclose a region's volume up to what their chords cut off its curved faces, and
// the mesh holds that volume up to what the chords of its own boundary triangles cut off
// at the sizes of the run. A region whose walls are no thinner than they are curved (a
// rod, a ball) loses a few per cent to those chords; one whose curved walls lie closer
// together than its chords sag (the lens between a wall and a rod that dips into it) is
// flattened by them, wholly or in part, while every other check of the mesh passes.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "tet/mesh.hpp"
#include "tet/params.hpp"

namespace tolvex::brep {
class Model;
class Surface;
}  // namespace tolvex::brep

namespace tolvex::tet {

class DomainTree;

// The mean gap between the triangle (a, b, c) and the surface beyond it along the unit
// direction `out`, taken at the midpoints of its sides: exact for a gap quadratic over a
// triangle whose corners lie on the surface, so that the volume between the two is the
// triangle's area times it. A midpoint whose foot on the surface lies further off than the
// triangle is long counts no gap: its surface was left far off there (a search gone astray).
double chord_gap(const brep::Surface& surface, const Point& a, const Point& b, const Point& c, const Point& out);

// Per region of the mesh (those of `only` when given): the volume of its tetrahedra, and
// over its boundary triangles on curved faces (neither planes nor discrete) the volume
// their chords cut off its surfaces (chord_gap times the area, positive where the surface
// bulges away from the region) with, of those that cut off, the area, the sum of that
// volume times the surface's larger curvature, and the triangle that cuts off most.
struct MeshedRegion {
  double volume = 0.0;
  double lacking = 0.0;  // net: surfaces bulging into the region count against it
  double cut = 0.0;      // the positive part alone
  double cut_bent = 0.0;  // sum of cut volume times curvature
  double cut_area = 0.0;
  double most = 0.0;      // the largest volume one triangle cuts off
  Point at{};             // that triangle's centroid
};
std::map<std::uint32_t, MeshedRegion> meshed_regions(const brep::Model& model, const TetMesh& mesh,
                                                     const std::set<std::uint32_t>* only = nullptr,
                                                     bool bent = false);

// Per region of the complex, ascending: the volume its triangles enclose, the area of its
// faces, and the volume its solids enclose, which is the first with what the chords of the
// complex's triangles on curved faces cut off them (chord_gap).
struct EnclosedRegion {
  std::uint32_t region = 0;
  double facets = 0.0;
  double area = 0.0;
  double enclosed = 0.0;
};
std::vector<EnclosedRegion> enclosed_regions(const brep::Model& model);

// A region whose mesh holds less than its solids enclose by more than kShortShare of the
// volume. Its chords account for that (`round`) where it lacks no more than half as much
// again as they cut off, or, where its walls are thinner than they are curved, than a round
// body with walls so bent and chords so long would lose (three times its volume times the
// mean over the triangles that cut off of their gap times their curvature: a ball loses
// that, a rod two thirds of it). It is short all the same: the chords of the sizes its
// curvature or the run asks cut more than kShortShare off a small curved solid (the outer half
// of a ball of radius 2 meshed at 0.88 loses 6 %), and meshed again at the sizes that keep
// it, where that costs little, it comes out within a few per cent of its solid.
struct ShortRegion {
  std::uint32_t region = 0;
  double enclosed = 0.0;
  double meshed = 0.0;
  // Whether it is short by more than kShortShare of the volume and half as much again as
  // its chords cut off: by more than the chords of its walls, however thin, account for
  // (a region flattened or lost whole). Otherwise its walls are thinner than its chords
  // sag, and the chords of the sizes asked account for what it lacks.
  bool beyond_chords = false;
  // Whether the chords of its curved walls account for what it lacks: its walls are no
  // thinner than they are curved, and the chords of the sizes asked cut that much off.
  bool round = false;
  Point at{};  // where its chords cut off most, or a corner of its complex where it has no mesh
  // The sizes that keep it (kept_sizes), or where no face of it is thinner than its
  // chords sag, half the sizes the run took on its curved faces.
  IdList sizes;
};
inline constexpr double kShortShare = 0.05;
// A region short only by what its chords cut off, by no more than this share, is often
// brought within kShortShare by the run again that keeps the others, their walls and the
// walls it shares with them meshed finer: it is sized only where it is short still after it.
inline constexpr double kMostShare = 0.1;
inline constexpr double kKeptShare = 0.03;
std::vector<ShortRegion> short_regions(const brep::Model& model, const TetMesh& mesh, const DomainTree& tree);

// Per curved face of a region, ascending by face, where it lies below the largest size of
// the tree over the face: the size whose chords keep the region within kKeptShare of its
// volume. Chords of the size h on a wall of curvature k sag about k h^2 / 8 and cut off two
// thirds of that over the wall, whose area is at most twice the volume over the region's
// mean thickness t: a sag of 3/4 kKeptShare t keeps it, the size sqrt(6 kKeptShare t / k),
// with k the face's largest curvature at its facets. Every such face gets the least of those
// sizes.
IdList kept_sizes(const brep::Model& model, const DomainTree& tree, const EnclosedRegion& region);

}  // namespace tolvex::tet

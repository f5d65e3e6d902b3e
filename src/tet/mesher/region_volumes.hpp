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

namespace tolvex::geom {
struct Scene;
}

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
// volume times the surface's larger curvature, and the triangle that cuts off most. With
// `bent`, a triangle counts as cut off no more than its own chords can cut off, the gap of
// its longest side's chord on the surface's larger curvature there (k L^2 / 8): a mesh
// whose faces leave their surfaces farther than their chords sag (a face mesh that stands
// in for two faces, one of them on another surface) lacks that for another reason.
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
// The same for a surface mesh: a region's volume is the one its triangles enclose, each
// triangle turning counter-clockwise seen from its first region.
std::map<std::uint32_t, MeshedRegion> meshed_regions(const brep::Model& model, const SurfaceMesh& mesh,
                                                     const std::set<std::uint32_t>* only = nullptr,
                                                     bool bent = false);

// Per region, ascending: the volume its solids enclose (`enclosed`), with the area of its
// faces. It is the volume the triangles of the complex enclose (`facets`) with what the
// chords of those on curved faces cut off them (chord_gap). Where the scene is given and
// the assembly gave a region's volume to others (`given`: its solids' own facets enclose
// more than a twentieth more than the complex holds of it, and other regions hold about as
// much more than their solids' own facets enclose, which no solid covering it would make),
// it is the volume its solids' own facets enclose with what their own chords cut off their
// surfaces, and its area theirs: a thin solid whose neighbours' facets reach across it
// loses it in the assembly, which the complex cannot tell. A region the complex lost whole
// comes in so too, `at` a corner of its solids' facets.
struct EnclosedRegion {
  std::uint32_t region = 0;
  double facets = 0.0;
  double area = 0.0;
  double enclosed = 0.0;
  bool given = false;
  Point at{};
};
std::vector<EnclosedRegion> enclosed_regions(const brep::Model& model, const geom::Scene* scene = nullptr);

// Why a region holds less than its solids enclose, by more than kShortShare of the volume.
//   Chords  the chords of its curved walls account for it: it lacks no more than half as
//           much again as they cut off, and no more than a round body with walls so bent and
//           chords so long would lose (three times its volume times the mean over the
//           triangles that cut off of their gap times their curvature: a ball loses that, a
//           rod two thirds of it). Its mesh is the one the sizes asked for.
//   Thin    its chords cut off as much as it lacks, but its walls lie closer together than
//           they sag: a piece thinner than its chords (the lens between a wall and a rod that
//           dips into it) is flattened by them, which no size asked for makes its own.
//   Lost    it lacks more than its chords cut off, by more than half as much again: the
//           mesh lost it, wholly or in part.
//   Given   the assembly gave it to its neighbours (EnclosedRegion::given).
enum class Shortfall : std::uint8_t { Chords, Thin, Lost, Given };

// A region whose mesh holds less than its solids enclose by more than kShortShare of the
// volume, and why.
struct ShortRegion {
  std::uint32_t region = 0;
  double enclosed = 0.0;
  double meshed = 0.0;
  Shortfall why = Shortfall::Chords;
  Point at{};  // where its chords cut off most, or a corner of its complex where it has no mesh
  // The sizes that keep it (kept_sizes), or where no face of it is thinner than its
  // chords sag, half the sizes the run took on its curved faces.
  IdList sizes;
  // Whether its chords account for what it lacks.
  bool chords() const { return why == Shortfall::Chords; }
};
inline constexpr double kShortShare = 0.05;
inline constexpr double kKeptShare = 0.03;
// The regions of a volume mesh and of a surface mesh that are short, ascending, judged
// against enclosed_regions of the model and the scene.
std::vector<ShortRegion> short_regions(const brep::Model& model, const TetMesh& mesh, const DomainTree& tree,
                                       const geom::Scene* scene = nullptr);
std::vector<ShortRegion> short_regions(const brep::Model& model, const SurfaceMesh& mesh, const DomainTree& tree,
                                       const geom::Scene* scene = nullptr);

// Per curved face of a region, ascending by face, where it lies below the largest size of
// the tree over the face: the size whose chords keep the region within kKeptShare of its
// volume. Chords of the size h on a wall of curvature k sag about k h^2 / 8 and cut off two
// thirds of that over the wall, whose area is at most twice the volume over the region's
// mean thickness t: a sag of 3/4 kKeptShare t keeps it, the size sqrt(6 kKeptShare t / k),
// with k the face's largest curvature at its facets. Every such face gets the least of those
// sizes.
IdList kept_sizes(const brep::Model& model, const DomainTree& tree, const EnclosedRegion& region);

}  // namespace tolvex::tet

#pragma once
// Whether a mesh of the sizes asked can follow the hairs the assembly found between the
// walls of two bodies (TaggedPlc::apart): walls on one surface a hair apart, where a face
// ends in the hair, a region fills it or two curved walls both bound regions across it, and
// corners reaching a hair through a wall. A hair a mesh cannot follow ends the run before
// any mesh is made, with what would mesh it; one it can follow is meshed.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "geom/scene/plc.hpp"
#include "tet/mesher/error.hpp"

namespace tolvex::brep {
class Model;
}

namespace tolvex::tet {

struct MeshParams;
struct TetMesh;

// How many times the hair's width a size may be and still follow a face that ends in the
// hair, a body a hair thick or a tip that reaches through a wall: its elements stand across
// the hair, slivers a thousandth as thick as they are long, which the volume fill still
// places. The distance advised is a kAcrossHair'th of the size asked: elements a tenth as
// thick as they are long, as the slivers at the ends of a sensible mesh are.
inline constexpr double kFollowHair = 1000.0;
inline constexpr double kAcrossHair = 10.0;

// The same for a layer or a face between walls on a plane that lies at an angle to the
// axes: the corners of its mesh are laid on it to the rounding of their coordinates, and
// the fill has been seen to follow such a layer up to two hundred times its width (a cube
// 5e-4 over a turned plate, a box 5e-4 off a wedge's slanted face), and to fail or take
// minutes at three hundred and more. A surface run follows it as any layer.
inline constexpr double kFollowTurned = 200.0;

// How many times its width the size may be at a layer that a region fills between flat
// walls, or at a solid that thin, in a volume run: the tetrahedra across it stand about a
// hundred degrees over the ratio (four discs stacked a hair apart at a size of 0.1: 2
// degrees at fifty times, 0.98 at a hundred, 0.3 at three hundred, 0.035 at a thousand; a
// cube 3e-4 over a plate at 0.03, 0.87 at a hundred).
inline constexpr double kLayerStands = 75.0;

// The share of the largest size that follows a hair that is advised on the faces there.
inline constexpr double kAdvisedShare = 0.5;

// How many times the hair the size is that a solid's lone corner a hair short of a plane,
// with a region between (a cone's tip, a cube standing on a corner, over a plate in a box),
// is graded down to: the size advised for a layer on a turned plane, which the rule then
// follows whichever way the plane lies. Its tetrahedra stand a few degrees at their
// flattest (a cube's corner 3.5e-8 over a plate, 4 degrees), where the run's own sizes lay
// them flat between the corner and the plane's triangles, and the mesh grows by a tenth.
inline constexpr double kPointGraded = kAdvisedShare * kFollowTurned;

// How many times the boundary triangles of the run's own sizes (or kAdvisedFloor, where
// they are fewer) a size advised may ask for: a run with the size followed then does a few
// times the work of one that meets the walls exactly. Advice asking for more (6 to 800
// times) meshed after a hundred times that run's time, or was refused as not Delaunay, or
// ran on for minutes.
inline constexpr double kAdvisedGrowth = 4.0;
inline constexpr double kAdvisedFloor = 1000.0;

// How many times the size whose chords sag a quarter of the hair the asked size may be
// where the hair runs between curved walls, or along curved edges of its walls (a rod's
// rim a hair off its bore's floor): the samples of the two walls' meshes, each on its own
// exact surface or curve, then stand off each other's chords by no more than the hair is
// wide, and the faces between them stay within the hair. Coarser, the chords of one wall
// run across the other's samples, the faces beside the hair fold over them, and no retry
// of the run keeps them apart.
inline constexpr double kSagHair = 2.0;

// How many times the size that follows a hair along curved edges of its walls their facets
// may be long before those edges narrow the sizes that follow it: shorter, a gap between
// flat walls is followed along them as along straight edges.
inline constexpr double kRimFacets = 5.0;

// The first of the model's hairs that a mesh of `params` (the sizes of the run, with the
// caps and the target's size the run derives) cannot follow, as WallsApart: by the size
// asked at its middle on the two walls' faces (asked_size), against the sizes that follow
// it: up to kFollowHair times its width, and where the hair runs between curved walls or
// along curved edges of them up to kSagHair times the size whose chords sag a quarter of
// it, where those edges' facets are longer than kRimFacets times that and a face lies in
// the hair beside them; where flat walls' curved edges run along it, also every size from
// their chains' longest segment up to kFollowHair times its width. Past 1e-6 of the model's size only
// gaps and layers are judged. No size follows where the facets of one curved wall stray
// across a gap, where the walls bend more sharply than the hair is wide, nor, in a volume
// run (not `surface_only`), a layer of a region that goes on past the hair; a surface run
// follows a layer on a turned plane as any layer, and leaves a corner found on the complex
// reaching into a wall to the meshes as they stand. The size advised is one with which, on
// the two faces named, every hair is followed, and only where a mesh with it there fits
// what a run can hold (the element budget, and half the memory this process can use);
// else only the distances are. None where every hair can be followed.
std::optional<MeshError> walls_apart_fault(const brep::Model& model, const MeshParams& params,
                                           bool surface_only = false);

// The refusal of a hair that the rule meets as it stands (an overlap or a step past 1e-6
// of the model's size, up to 1e-4), or of a gap that it lets through where the curved
// edges along it have short facets, for a run that failed at `at`: the hair nearest the
// place whose walls (or corner) lie within `reach` of it and which, ruled as the hairs
// judged are (those edges narrowing the sizes however short their facets), the size asked
// there does not follow; none where there is no such hair. A mesh that failed there failed
// for that hair, and its own text (triangles on more than two tetrahedra, edges not
// Delaunay, triangles crossing) names neither wall nor the distance.
std::optional<MeshError> walls_apart_at_failure(const brep::Model& model, const MeshParams& params,
                                                const std::array<double, 3>& at, double reach,
                                                bool surface_only = false);

// The refusal of a solid's lone corner a hair short of a plane with a region between
// (WallsApart::alone), which the run graded the mesh down to and only so followed, where a
// tetrahedron of `mesh` within a few graded sizes of it still stands less than kStandsDeg
// degrees: as the hair is refused at the run's own sizes (`params` without the points
// graded down to the corners), where those do not follow it.
// None where every such corner is met by tetrahedra that stand, or the run's own sizes
// follow it. The corner's tetrahedra are the last the graded sizes leave flat (a cone's
// tip 3.5e-8 over a plate, its foot by a corner of the plate's triangles).
inline constexpr double kStandsDeg = 1.0;
std::optional<MeshError> graded_corner_flat(const brep::Model& model, const MeshParams& params, const TetMesh& mesh);

// The refusal of two parallel walls a hair apart that the run met as they stand, one body
// sunk into the other's flat wall (a rod's foot a hair into a pocket's floor) or two faces
// a step a hair high side by side, or of an edge or corners of a solid written at the
// bound over a plane, where a tetrahedron of `mesh` lying between the two planes (the
// plane and the one through the corners), on both, stands less than kStandsDeg: the
// step's band, or the layer under the edge, is met by tetrahedra as flat as the hair is
// thin beside the size. None where none does.
std::optional<MeshError> sunk_flat(const brep::Model& model, const MeshParams& params, const TetMesh& mesh);

// The refusal of a layer that a region fills between parallel planes of two bodies, wherever
// the planes lie and however far apart, where a tetrahedron of `mesh` standing across it,
// a corner on each plane, stands less than kStandsDeg: the layer is thinner than a tenth of
// that tetrahedron, and the sizes there lay it flat. Walls past the widths that the hairs
// are measured to are not judged before the run (a box 5e-4 off a wedge's slanted face at
// a size of 0.1 lay at 0.67 degrees). None where no such tetrahedron is.
std::optional<MeshError> layer_flat(const brep::Model& model, const MeshParams& params, const TetMesh& mesh);

// The refusal of a finished mesh of `params` that any check above makes, in their order, or
// none.
std::optional<MeshError> flat_at_hairs(const brep::Model& model, const MeshParams& params, const TetMesh& mesh);

// The largest scale s in [from, to] at which params.scaled(s) still follows every hair,
// for runs that scale their sizes towards a target count; `params.scaled(from)` must follow
// them. `to` where it does; where the sizes that follow a hair have a gap, the largest
// scale below it that the search meets.
double following_scale(const brep::Model& model, const MeshParams& params, double from, double to,
                       bool surface_only = false);

// The name of the surface kind on which a wall a hair apart from another lies ("plane",
// "cylinder", "sphere", "cone", "torus", and for walls found on the complex "extruded",
// "revolved", "nurbs", "discrete", "tube"), as the model's surfaces name it.
std::string_view wall_kind_name(geom::SurfaceKind::Tag kind);

// The surface kind of the later wall of a hair: its own where the mesher found the two on
// the complex, whatever their surfaces; the earlier's where the assembly found them on one.
geom::SurfaceKind::Tag other_kind(const geom::WallsApart& w);

// The face of the model that stands for a wall of a body, the complex's surface kind
// `surface` (of kind `kind`), at p: the face holding the facet of that surface nearest p;
// where the assembly kept no facet of it, the face of the body's surfaces of that kind
// nearest p; none where the body keeps no face of that kind.
std::optional<std::uint32_t> wall_face(const brep::Model& model, std::uint32_t surface, geom::SurfaceKind::Tag kind,
                                       const std::array<double, 3>& p);

}  // namespace tolvex::tet

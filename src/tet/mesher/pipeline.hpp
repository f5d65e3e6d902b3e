#pragma once
// The volume meshing road of one model: the sizing field, the surface mesh with its
// per-region checks, the closedness of every region, the constrained tetrahedralization and
// Delaunay refinement of every region in parallel, the merge into one tetrahedral complex,
// finishing, and the output mesh with its region ids, boundary faces, point classes and
// periodic point pairs. Every phase records its seconds and counts in the calling thread's
// run log, in the order the road takes them.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brep/brep.hpp"
#include "tet/boundary.hpp"
#include "tet/finish/complex.hpp"
#include "tet/mesh.hpp"
#include "tet/mesher/blocks.hpp"
#include "tet/mesher/error.hpp"
#include "tet/mesher/region_volumes.hpp"
#include "tet/params.hpp"
#include "tet/sizing/tree.hpp"
#include "tet/surface/keeping.hpp"
#include "tet/volume/region.hpp"

namespace tolvex::brep {
class Model;
}

namespace tolvex::geom {
struct Scene;
}

namespace tolvex::tet {

// The regions that get tetrahedra: every region id on either side of a face, ascending,
// each once, 0 (the outside) left out.
std::vector<std::uint32_t> regions(std::span<const brep::Face> faces);

// Whether region r's boundary triangles close up: the face triangles turned to face into r
// (both ways for a face with r on both sides) must use every edge as often in one direction
// as in the other. None when they do; otherwise the open-edge count and the smaller point
// of the first open edge in ascending (smaller id, larger id) order, with the debug event
// "surface.open" "region {}: open edges {}" listing up to six of them and the faces that
// use each. Faces beyond the shorter of the two lists are not read.
std::optional<MeshError::NotClosed> open_region(const Boundary& boundary, std::span<const brep::Face> faces,
                                                std::uint32_t region);

// The periodic point pairs of a mesh: for each pair in order, each point of the master face
// (ascending) paired with the first point of the slave face, in a fixed cell order, that lies
// within 1e-6 of the mesh's diagonal of its position moved by the shift. A master point
// without one gives no pair.
std::vector<std::array<std::uint64_t, 2>> periodic_points(const TetMesh& mesh, std::span<const PeriodicPair> pairs);

// The volume part of one run, from the model's finished boundary mesh to the merged complex:
// closedness (NotClosed for the first open region in ascending order), the constrained
// tetrahedralization (stage "volume.cdt", statistic "volume.steiner_points"; NotFilled for
// the first failing region in ascending order) and the refinement (stage "volume.refine",
// statistic "volume.interior_points") of every region in parallel, then the point classes,
// the labelled faces and the tetrahedra in region order. The points are the boundary's,
// then every region's Steiner points, then every region's refinement points. The kept
// tetrahedralizations are consumed.
// The point limit (max_points) holds for each region on its own, each block region of a cut
// model too. `owners` maps a region of the model to the user's region it is part of (the
// block regions of a cut model; empty: every region is the user's own); an owner whose
// regions stop at the limit is named in a Warn event under "volume.refine" with its longest
// edge.
std::expected<finish::Complex, MeshError> fill_regions(const brep::Model& model, const Boundary& boundary,
                                                       surface::KeptRegions kept, const DomainTree& tree,
                                                       const MeshParams& params,
                                                       std::span<const std::uint32_t> owners = {});

// One whole run for a model whose sizing tree is built: the surface mesh (SurfaceFailed on
// failure), fill_regions, finishing, contact filling (stage "finish.contact", statistic
// "finish.contact_tets"), the check that no flat or inverted tetrahedron is left
// (NotFinished for the first in slot order), the check of finished_fault and the output
// mesh (stage "finish.output", the checks included). With blocks, the cut model is meshed
// with the parameters moved onto it and the complex is mapped back onto the model before
// finishing; an error then names the model's regions and faces. `hold` is finishing's
// (finish::finish). With `from_file` (the solids read from files, see MeshError::explain),
// a first run that fails (a region that cannot be filled or is open, a broken face, edges
// the rounds cannot mend) where the facets of one solid stray across the narrow space
// between its wall and another's on nearly one surface (walls_across), or where the
// surfaces of two solids' walls cross and their facets keep apart (surfaces_across), at the
// failure's places and where the surface rounds left an unfilled region missing edges,
// refuses the run with WallsCross, which no further run of the surface rounds, nor a run without
// blocks, could mend. A first run that fails within reach of one of the assembly's grazing
// contacts (geom::GrazingContact: walls of two solids of one region that touch, or cross more
// grazing than their facets follow) is refused with GrazingWalls before those runs. With
// `formed`, a copy of the merged complex that finishing starts from is left there when it
// takes a small share of the memory the process may still use (none when the run stops
// before finishing or the copy would take more), so that finish_formed can finish it again
// without meshing the surface and filling it again.
std::expected<TetMesh, MeshError> mesh_cut(const brep::Model& model, const blocks::Blocks* blocks,
                                           const DomainTree& tree, const MeshParams& params,
                                           finish::Hold hold = finish::Hold::Nothing,
                                           const std::vector<bool>* from_file = nullptr,
                                           std::optional<finish::Complex>* formed = nullptr);

// The end of mesh_cut from the complex it left in `formed`, with the same model, blocks,
// tree and parameters: finishing (held to `hold`), contact filling, the
// checks and the output mesh, as mesh_cut gives them.
std::expected<TetMesh, MeshError> finish_formed(const brep::Model& model, const blocks::Blocks* blocks,
                                                const DomainTree& tree, const MeshParams& params,
                                                finish::Complex complex, finish::Hold hold);

// Whether a failed run in blocks is run again whole: when the error is located (an open
// region, a region that cannot be filled or left unfinished, or edges the regions miss at
// a first place) within four local sizes of a cut plane and of its cell's box, or when it
// is a surface failure that names no place. Records the info event "mesher.blocks" "in blocks: {};
// meshed whole instead" with the error's text when so.
bool retry_whole(const MeshError& error, const blocks::Plan& plan, const DomainTree& tree);

// Whether a run was refused for faces towards the outside that cross others: of another
// region, or the region's own (NotFinished, fault Crossing or Folded).
bool walls_cross(const MeshError& error);

// Whether a refusal for crossing walls comes from the input: facets of one solid's wall on
// nearly one surface that stray across the narrow space to another's (walls_across), which
// the assembly joins along their crossing while each face's mesh lies on its surface.
// Meshing again, held from folding or at finer sizes, keeps the meshes on those surfaces,
// where they cross all the same.
bool crossed_by_facets(const MeshError& error, const brep::Model& model, const std::vector<bool>& from_file);

// The most size points a run again across narrow gaps places.
inline constexpr std::size_t kGapPoints = std::size_t{1} << 20;

// Sizes that keep curved walls apart across narrow gaps, for a run refused for walls that
// cross: size points over the facets of the walls that narrow_gaps finds (with
// `own_region`, walls facing their own region's across the outside), each at the size its
// gap fits, on a grid of the facet no coarser than that size.
struct GapSizes {
  std::string tried;                // "{} places on {} faces, sizes down to {:.3e}"
  std::optional<MeshParams> params;  // with the size points; none when they would be more than kGapPoints
  double cubes = 0.0;               // of the sizing tree of `params`
  // That tree, when it asks for at most four times the cubes of `tree` (or 20 000) and
  // the memory holds it; none when a run with these sizes would cost too much.
  std::optional<DomainTree> tree;
};

// None when no such walls are found.
std::optional<GapSizes> gap_sizes(const brep::Model& model, const DomainTree& tree, const MeshParams& params,
                                  bool own_region);

// The sizing tree of `finer`, a run again's sizes over those of `tree`, and whether it asks
// for at most four times the cubes of `tree` (or 20 000) and the memory holds it: a refusal
// found quickly must not turn into a run many times longer.
struct Budgeted {
  DomainTree tree;
  bool within = false;
};
Budgeted budgeted_tree(const brep::Model& model, const DomainTree& tree, const MeshParams& finer);

// The model of `scene` assembled once more with the curved facets of solids of two regions
// that pass each other at a grazing angle refined towards their surfaces, as those of
// solids of one region always are, for a run with `params` and `tree` refused for walls
// that cross (`refusal`): where the facets of two walls meeting at a small angle sag, their
// common edge, laid where the facets cross, lies off the surfaces' own crossing by the sag
// over the sine of half the angle, while the faces' meshes lie on their surfaces, and the
// meshes of the two faces cross beside it. Only a model with the faces, edges and vertices
// of the first, in its order, is given, so that a mesh of it names them as a mesh of the
// first would; with the parameters to run it with (`params`, capped by the thickness of its
// parts for a volume run, as given for a `surface_only` one) and their sizing tree. None
// where the scene has solids of one region only, the assembly fails or refines no facet,
// the model differs from the first, has walls a hair apart, or asks for more than four
// times the cubes of `tree` (or 20 000) or than the memory holds: told in an info event
// "mesher.grazing" with the time since `start` as that stage.
struct Regrazed {
  std::shared_ptr<const brep::Model> model;
  MeshParams params;
  DomainTree tree;
};
std::optional<Regrazed> regrazed(const geom::Scene& scene, const brep::Model& model, const DomainTree& tree,
                                 const MeshParams& params, const MeshError& refusal, bool surface_only,
                                 std::chrono::steady_clock::time_point start);

// Sizes that keep regions' volumes (ShortRegion::sizes, kept_sizes): `params` with the size
// of each face of `sizes` lowered to it, and their tree where budgeted_tree finds it within
// the budget; `tried` is "sizes down to {:.3e} on {} faces, which ask for {:.3e} tetrahedra
// against {:.3e}".
struct KeptSizes {
  MeshParams params;
  std::optional<DomainTree> tree;
  std::string tried;
};
KeptSizes sizes_that_keep(const brep::Model& model, const DomainTree& tree, MeshParams params, const IdList& sizes);

// The share of what it encloses that a short region lacks.
double shortfall(const ShortRegion& s);
// Whether the chords of their curved walls account for all that the regions lack.
bool by_chords(const std::vector<ShortRegion>& lacking);
// Tells, in an info event "mesher.volumes" each, of regions of a mesh handed out that lack
// what the chords of their curved walls cut off at `sizes` (the sizes meshed), and no more:
// "region {} holds {:.1} % less than its solids enclose, what the chords of {} cut off its
// curved walls".
void tell_chords(const std::vector<ShortRegion>& lacking, std::string_view sizes);
// The refusal of a mesh whose regions `left` are short beyond their chords: the first
// region the assembly gave away, or else the first short beyond its chords, its first solid
// (by the scene's order, or the owner of a face of it), why, and the least size on its faces
// that keeps it (none for a region given away), with what became of a run at that size.
MeshError volume_short(const brep::Model& model, const geom::Scene* scene, const std::vector<ShortRegion>& left,
                       MeshError::VolumeShort::Run ran, std::string refusal);

// Tells in an info event "mesher.gaps" what gap_sizes found for `refusal` against the first
// run's `tree`; whether its sizes are to be meshed again.
bool told_gap_sizes(const MeshError& refusal, const GapSizes& sizes, const DomainTree& tree);

// The volume mesh of an assembled model: the parameters capped by region thickness, the
// sizing tree (stage "mesher.sizing"), the block decision (stage and statistic
// "mesher.blocks": the number of block regions, or 1 when meshed whole) and mesh_cut, run
// once more without blocks when the block run fails near a cut. `scene` is the builder's
// scene the model came from; periodic pairs rule blocks out. A run refused because faces
// towards the outside cross faces of another region, or of their own (after the run held
// from folding), is run once more, block decision included, with size points capping the
// size where curved walls sag across a gap of the outside to such faces (narrow_gaps), when
// there are such walls and the sizes ask for at most four times the tetrahedra of the first
// run (or 170 000): its mesh, or the first refusal when it is refused too, with info events
// "mesher.gaps" and the stage "mesher.gaps" telling what was tried. Neither run again is
// made when the refusal comes from facets of a solid that stray across the narrow space
// between its wall and another's on nearly one surface (walls_across), which no mesh of the
// two walls on their surfaces keeps apart. Before the sizing tree is built, walls of two
// solids that its field would follow across a thin layer whose facets stray across that
// layer (facets_across_layer) refuse the model with WallsCross: the field would follow them
// with chords far finer than the size, and their meshes would still cross. `from_file`
// tells, by solid index, the solids read from files (see MeshError::explain): the facets of
// those are never blamed. A finished mesh that is none to hand out where the facets of two
// solids of one region were left crossing other than their surfaces do (a grazing contact)
// is refused with GrazingWalls, neither held from folding nor run again across gaps. Nor is
// one whose faces towards the outside lie inside other tetrahedra; where walls_across finds
// the facets of a solid straying across the space there, it is refused with WallsCross
// (after a run without blocks, when the place lies near a cut). A mesh of the first run
// whose regions hold less than their solids enclose by more than a twentieth (short_regions)
// is meshed again with the sizes that keep them, within the
// budget of a run again across gaps, and refused with VolumeShort where a region still lacks
// more than its chords account for (info events and the stage "mesher.volumes"). The
// warnings of curved walls thinner than their chords sag are told at the sizes of the mesh
// handed out. A finished mesh whose tetrahedra lie flat across a hair (flat_at_hairs) is
// refused so, unless `flat_checked` is false: a run towards a target judges only the mesh
// it hands out.
std::expected<TetMesh, MeshError> mesh_scene(const geom::Scene& scene, const brep::Model& model, MeshParams params,
                                             const std::vector<bool>& from_file = {}, bool flat_checked = true);

}  // namespace tolvex::tet

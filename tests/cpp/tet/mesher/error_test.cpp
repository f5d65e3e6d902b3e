// The meshing error's short texts and the explanations the user reads, word for word.

#include "tet/mesher/error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "brep/model.hpp"

namespace tolvex::tet {
namespace {

using surface::BoundaryError;
using surface::Near;

// Face 0 on a cylinder whose first facet is triangle 1 (centroid (1, 0, 2.5)), face 1 on a
// plane without facets, face 2 on a torus; faces 0 and 1 belong to solids 0 and 1, face 2
// to a sheet. The table below reads both solids from files.
const brep::Model& model() {
  // Built once, on the first call, and then shared by every test that calls model(). The lambda
  // fills a polygon complex and a boundary representation, and moves both into the Model.
  static const brep::Model m = [] {
    geom::TaggedPlc plc;
    // Vertex 0 at (9, 9, 9) belongs only to triangle 0. The place (1, 0, 2.5) that the
    // explanations give for face 0 is the centroid of triangle 1, not of triangle 0.
    plc.vertices = {{9, 9, 9}, {1, -1, 2}, {1, 1, 2}, {1, 0, 3.5}};
    // Triangle 1 averages (1, -1, 2), (1, 1, 2) and (1, 0, 3.5) to (1, 0, 2.5). Triangle 2 holds
    // the same points in the other winding and lies in the plane x = 1. So the point (1.000001, 0,
    // 2.5) in the "hair" row is 1e-6 from face 2, which matches the expected "1.000e-6 from face 2
    // (torus)".
    plc.triangles = {{0, 1, 2}, {1, 2, 3}, {1, 3, 2}};
    brep::Brep brep;
    brep.faces.resize(3);
    // Triangle 1 is listed first, and that first facet gives face 0 the place its explanations
    // report.
    brep.faces[0].facets = {1, 0};
    // Each carrier indexes brep.surfaces below. Its entry supplies the kind named in the
    // explanations: cylinder for face 0, plane for face 1 and torus for face 2.
    brep.faces[0].carrier = 0;
    // Face 1 has no facets. Its explanations therefore name no place, as in "cannot mesh face 1
    // (plane): its mesh is empty".
    brep.faces[1].carrier = 1;
    brep.faces[1].owner = 1;
    brep.faces[2].facets = {2};
    brep.faces[2].carrier = 2;
    // An owner of kNone makes face 2 a sheet's face. It then draws the sheet advice, even when
    // every solid counts as read from a file.
    brep.faces[2].owner = brep::kNone;
    brep.surfaces = {brep::Surface(brep::Surface::Cylinder{}), brep::Surface(brep::Surface::Plane{}),
                     brep::Surface(brep::Surface::Torus{})};
    brep.edges.resize(1);
    // This is the only edge, running from (0, 0, 0) to (2, 0, 0). The sample {0, 0.5} is reported
    // at (0.5, 0, 0). A sample on edge 4, past this single edge, is reported with no place at all.
    brep.edges[0].points = {{0, 0, 0}, {2, 0, 0}};
    return brep::Model(std::move(plc), std::move(brep));
  }();
  // The reference points at the function-local static, so it stays valid for the whole run.
  return m;
}

// One row of the table. name labels the failure message. error is the value rendered. display is
// the exact text from display() and from format. explain is the exact text from explain() against
// model(), with both solids read from files.
struct Case {
  const char* name;
  MeshError error;
  std::string display;
  std::string explain;
};

using Cause = MeshError::VolumeShort::Cause;
using Run = MeshError::VolumeShort::Run;

// Wraps a surface mesher's boundary error as the SurfaceFailed kind, so the table rows and the
// later tests can build each such error in one call.
MeshError surface_error(BoundaryError e) { return MeshError(MeshError::SurfaceFailed{std::move(e)}); }

// This is the shared tail of every Missing explanation, appended with +. It starts with a period
// because it closes the sentence that the specific part leaves open.
const std::string kFinerThanMesh =
    ". The geometry there is finer than the mesh can follow (tiny edges, sliver faces, faces meeting at a grazing "
    "angle or nearly touching): repair it, or give the faces there a smaller size.";

// Builds a fresh vector on each call. It covers the region kinds, every NotFinished fault, each
// boundary error, the VolumeShort runs and ThinWalls.
std::vector<Case> cases() {
  // NaN serves as the shortest edge of one Near. Its display prints "NaN", and its explanation
  // drops the shortest-edge clause, keeping only "at a mesh size of 5.000e0".
  const double nan = std::nan("");
  // Worked numbers from the rows below. VolumeShort with 0.125 of 0.5 gives (0.5 - 0.125) / 0.5 =
  // 75.0 % less; 0.3 of 0.5 gives 40.0 %; 0.0 gives 100.0 %. A Flat fault with shortest edge 1e-9
  // against size 0.25 blames the geometry, while 0.01 against 0.25 keeps the internal-error text.
  // In Missing, shortest edge 1.23e-3 under size 5e-2 earns "is below", and an equal 0.05 does
  // not. For ThinWalls, the advice takes the smaller size, 0.019 rather than 0.02, while the
  // display uses the first wall.
  return {
      {"open region", MeshError::NotClosed{2, 6, {0.5, 1, 0}},
       "region 2 is not closed (6 open edges, one at [0.5, 1.0, 0.0])",
       "cannot mesh: region 2 is not closed (6 open edges, one at (0.500000, 1.000000, 0.000000)). Its solids have "
       "gaps, or faces that overlap without meeting exactly: repair the input there."},
      {"unfilled region", MeshError::NotFilled{3, volume::CdtError{{17, 4, 9}, {0.5, 1, 2.25}}},
       "region 3: no apex for the open face [17, 4, 9] at [0.5, 1.0, 2.25]",
       "cannot mesh: region 3 cannot be filled near (0.500000, 1.000000, 2.250000): its surface mesh is not Delaunay "
       "there, which comes from geometry far below the mesh size. Repair it there, or give the faces there a smaller "
       "size."},
      {"unfinished region", MeshError::NotFinished{4, 2, {0.25, -1, 3}},
       "region 4: 2 flat or inverted tetrahedra left by finishing, one at [0.25, -1.0, 3.0]",
       "cannot mesh: region 4 keeps 2 flat or inverted tetrahedra that finishing could not mend, one near (0.250000, "
       "-1.000000, 3.000000) (an internal error, please report it with the input). A smaller size on the faces there "
       "may avoid it."},
      {"triangle on three tetrahedra",
       MeshError::NotFinished{1, 1, {11.25, 0.5, 2}, MeshError::NotFinished::Fault::SharedTriangle},
       "region 1: 1 triangles on more than two tetrahedra, one at [11.25, 0.5, 2.0]",
       "cannot mesh: the mesh of region 1 has 1 triangles on more than two tetrahedra, one near (11.250000, "
       "0.500000, 2.000000). Faces of solids that touch or cross there do not meet exactly (at a skew angle, or "
       "nearly on one another): make them meet exactly or keep them apart there."},
      {"overlapping tetrahedra", MeshError::NotFinished{2, 3, {0, 0, -1}, MeshError::NotFinished::Fault::Overlap},
       "region 2: 3 triangles with both tetrahedra on one side, one at [0.0, 0.0, -1.0]",
       "cannot mesh: the mesh of region 2 has 3 triangles whose two tetrahedra overlap, one near (0.000000, 0.000000, "
       "-1.000000). Faces of solids that touch or cross there do not meet exactly (at a skew angle, or nearly on one "
       "another): make them meet exactly or keep them apart there."},
      {"surface edge on four triangles",
       MeshError::NotFinished{5, 2, {1, 2, 3}, MeshError::NotFinished::Fault::SharedEdge},
       "region 5: 2 edges on more than two boundary triangles, one at [1.0, 2.0, 3.0]",
       "cannot mesh: the mesh of region 5 has 2 boundary edges on more than two of its triangles, one near "
       "(1.000000, 2.000000, 3.000000). Faces of solids that touch or cross there do not meet exactly (at a skew "
       "angle, or nearly on one another): make them meet exactly or keep them apart there."},
      {"faces that tetrahedra do not match",
       MeshError::NotFinished{1, 2, {0.5, 0, 0.5}, MeshError::NotFinished::Fault::Unmatched},
       "region 1: 2 boundary triangles its tetrahedra do not match, one at [0.5, 0.0, 0.5]",
       "cannot mesh: the mesh of region 1 has 2 boundary triangles that its tetrahedra do not match, one near "
       "(0.500000, 0.000000, 0.500000) (an internal error, please report it with the input). A smaller size on the "
       "faces there may avoid it."},
      {"faces crossing across a gap",
       MeshError::NotFinished{2, 377, {-0.25, 0.125, 0.5}, MeshError::NotFinished::Fault::Crossing},
       "region 2: 377 triangles towards the outside that cross faces of another region, one at [-0.25, 0.125, "
       "0.5]",
       "cannot mesh: the mesh of region 2 has 377 triangles towards the outside that cross faces of another region, "
       "one near (-0.250000, 0.125000, 0.500000). Faces there nearly touch, closer than the mesh can keep apart, and "
       "their meshes cross the gap between them: make them meet exactly, keep them further apart, or give the faces "
       "there a smaller size."},
      {"walls of one region crossing each other",
       MeshError::NotFinished{1, 3, {1.5, 0, -2}, MeshError::NotFinished::Fault::Folded},
       "region 1: 3 triangles towards the outside that cross its own walls, one at [1.5, 0.0, -2.0]",
       "cannot mesh: the mesh of region 1 has 3 triangles towards the outside that cross its own walls, one near "
       "(1.500000, 0.000000, -2.000000). Its walls there fold over each other or nearly touch, closer than the mesh "
       "can keep apart: give the faces there a smaller size, or keep them further apart."},
      {"faces inside other tetrahedra",
       MeshError::NotFinished{2, 19, {0.5, -0.25, 1}, MeshError::NotFinished::Fault::Covered},
       "region 2: 19 triangles towards the outside that lie inside other tetrahedra, one at [0.5, -0.25, 1.0]",
       "cannot mesh: the mesh of region 2 has 19 triangles towards the outside that lie inside other tetrahedra, one "
       "near (0.500000, -0.250000, 1.000000). Walls there face each other across a space narrower than the mesh can "
       "follow, and their meshes passed each other, so that the tetrahedra on both sides cover that space twice: make "
       "the faces meet exactly, keep them further apart, or give the faces there a smaller size."},
      // Flat across an edge far below the size: the geometry there, not the mesher.
      {"region flat across a tiny edge", MeshError::NotFinished{1, 1, {0.5, 0.25, 0.5}, MeshError::NotFinished::Fault::Flat, 1e-9, 0.25},
       "region 1: 1 flat or inverted tetrahedra left by finishing, one at [0.5, 0.25, 0.5]",
       "cannot mesh: region 1 keeps 1 tetrahedra flat to within rounding, one near (0.500000, 0.250000, 0.500000), "
       "whose shortest edge 1.000e-9 is far below the mesh size 2.500e-1 there. The geometry there is finer than the "
       "mesh can follow (tiny edges, sliver faces, faces meeting at a grazing angle or nearly touching): repair it, or "
       "give the faces there a smaller size."},
      // An edge not far below the size leaves it to the mesher.
      {"region flat across an edge near the size", MeshError::NotFinished{1, 1, {0.5, 0.25, 0.5}, MeshError::NotFinished::Fault::Flat, 0.01, 0.25},
       "region 1: 1 flat or inverted tetrahedra left by finishing, one at [0.5, 0.25, 0.5]",
       "cannot mesh: region 1 keeps 1 flat or inverted tetrahedra that finishing could not mend, one near (0.500000, "
       "0.250000, 0.500000) (an internal error, please report it with the input). A smaller size on the faces there "
       "may avoid it."},
      // Not inverted, and thin across faces that nearly touch, with no short edge.
      {"region flat across faces nearly touching",
       MeshError::NotFinished{1, 3, {0.5, 0.25, 0.5}, MeshError::NotFinished::Fault::Flat, 0.2, 0.25, 2e-9},
       "region 1: 3 flat or inverted tetrahedra left by finishing, one at [0.5, 0.25, 0.5]",
       "cannot mesh: region 1 keeps 3 tetrahedra flat to within rounding, one near (0.500000, 0.250000, 0.500000), "
       "only 2.000e-9 thick where the mesh size is 2.500e-1. Faces there nearly touch or meet at a grazing angle, "
       "closer than the mesh can follow: make them meet exactly, keep them further apart, or give the faces there a "
       "smaller size."},
      {"curved", surface_error(BoundaryError::Curved{0, "cylinder", "the chart folds"}),
       "face 0 is curved (cylinder) beyond its chart: the chart folds",
       "cannot mesh face 0 (cylinder) near (1.000000, 0.000000, 2.500000): the chart folds. The face is degenerate "
       "or folds over its surface: check it in the CAD."},
      // Where the surface mesher knows where the face's mesh fails, that place is named.
      {"curved, where a piece's outline breaks off",
       surface_error(BoundaryError::Curved{2, "torus", "a piece whose outline closes no loop", {{0.25, 0.25, -0.5}}}),
       "face 2 is curved (torus) beyond its chart: a piece whose outline closes no loop",
       "cannot mesh face 2 (torus) near (0.250000, 0.250000, -0.500000): a piece whose outline closes no loop. The "
       "face is degenerate or folds over its surface: change the sheet there, or give the face a smaller size "
       "(set_maxh_on)."},
      {"empty, face without facets", surface_error(BoundaryError::Empty{1}), "face 1 has an empty mesh",
       "cannot mesh face 1 (plane): its mesh is empty. The face is degenerate (no area at the mesh size): remove it "
       "or merge it into its neighbour."},
      {"periodic, face beyond the model", surface_error(BoundaryError::Periodic{7}),
       "periodic face 7 does not match its original",
       "cannot mesh face 7 (?): it does not match its periodic partner. The two faces must be exact moved copies of "
       "each other."},
      {"broken", surface_error(BoundaryError::Broken{0, "torus", 4, 2, 1}),
       "face 0 (torus) meshed with 4 open edges, 2 edges on more than two triangles and 1 segments left out",
       "cannot mesh face 0 (cylinder) near (1.000000, 0.000000, 2.500000): its mesh has 4 open edges, 2 edges on "
       "more than two triangles and 1 boundary segments left out. The face crosses itself or is degenerate: check it "
       "in the CAD."},
      {"broken, at its first faulty edge", surface_error(BoundaryError::Broken{1, "plane", 0, 1, 0, {{-0.3, 0, 1}}}),
       "face 1 (plane) meshed with 0 open edges, 1 edges on more than two triangles and 0 segments left out",
       "cannot mesh face 1 (plane) near (-0.300000, 0.000000, 1.000000): its mesh has 0 open edges, 1 edges on more "
       "than two triangles and 0 boundary segments left out. The face crosses itself or is degenerate: check it in "
       "the CAD."},
      // A hair from a face of another solid (or sheet): the face need not be at fault.
      {"broken a hair from another solid's face",
       surface_error(BoundaryError::Broken{0, "cylinder", 0, 2, 0, {{1.000001, 0, 2.5}}}),
       "face 0 (cylinder) meshed with 0 open edges, 2 edges on more than two triangles and 0 segments left out",
       "cannot mesh face 0 (cylinder) near (1.000001, 0.000000, 2.500000): its mesh has 0 open edges, 2 edges on more "
       "than two triangles and 0 boundary segments left out. It lies 1.000e-6 from face 2 (torus) there, closer than "
       "the mesh can keep apart: make the two meet exactly or keep them further apart."},
      {"samples", surface_error(BoundaryError::Samples{{{0, 0.5}, {3, 1.0}, {3, 2.0}}}),
       "3 edge samples still needed",
       "cannot mesh: 3 edge samples still needed (an internal error, please report it with the input)"},
      {"samples a face kept asking for",
       surface_error(BoundaryError::Samples{{{0, 0.5}, {3, 1.0}}, {0, 5}}),
       "2 edge samples still needed",
       "cannot mesh face 0 (cylinder) near (1.000000, 0.000000, 2.500000): its boundary still crosses itself at "
       "(0.500000, 0.000000, 0.000000) however finely its edges are sampled. Its edges stray from its surface or it "
       "folds over itself: check it in the CAD."},
      {"samples on an edge beyond the model", surface_error(BoundaryError::Samples{{{4, 0.5}}, {1}}),
       "1 edge samples still needed",
       "cannot mesh face 1 (plane): its boundary still crosses itself however finely its edges are sampled. Its "
       "edges stray from its surface or it folds over itself: check it in the CAD."},
      {"missing, no places", surface_error(BoundaryError::Missing{12, {}}),
       "12 edges the regions miss, more each round",
       "cannot mesh: 12 edges of the surface mesh cannot be made Delaunay; splitting them only makes more" +
           kFinerThanMesh},
      {"missing, no edit mends them",
       surface_error(BoundaryError::Missing{4, {Near{7, "sphere", 4, {0, 1, 2}, 0.5, 0.05}}, true}),
       "4 edges the regions miss, and no edit mends them; face 7 (sphere) misses 4 at [0.0, 1.0, 2.0], shortest "
       "edge 5.000e-1, size 5.000e-2",
       "cannot mesh: 4 edges of the surface mesh cannot be made Delaunay; no split or flip mends them, worst at "
       "(0.000000, 1.000000, 2.000000) on face 7 (sphere), at a mesh size of 5.000e-2 there" +
           kFinerThanMesh},
      {"missing, places",
       surface_error(BoundaryError::Missing{
           12,
           {Near{3, "plane", 5, {0, 1, 2}, 0.00123, 0.05}, Near{4, "cone", 2, {1, 1, 1}, 0.05, 0.05},
            Near{5, "sphere", 1, {0, 0, 0}, nan, 5.0}}}),
       "12 edges the regions miss, more each round; face 3 (plane) misses 5 at [0.0, 1.0, 2.0], shortest edge "
       "1.230e-3, size 5.000e-2; face 4 (cone) misses 2 at [1.0, 1.0, 1.0], shortest edge 5.000e-2, size 5.000e-2; "
       "face 5 (sphere) misses 1 at [0.0, 0.0, 0.0], shortest edge NaN, size 5.000e0",
       "cannot mesh: 12 edges of the surface mesh cannot be made Delaunay; splitting them only makes more, worst at "
       "(0.000000, 1.000000, 2.000000) on face 3 (plane), whose shortest edge 1.230e-3 is below the mesh size "
       "5.000e-2 there; also at (1.000000, 1.000000, 1.000000) on face 4 (cone), at a mesh size of 5.000e-2 there; "
       "also at (0.000000, 0.000000, 0.000000) on face 5 (sphere), at a mesh size of 5.000e0 there" +
           kFinerThanMesh},
      {"region short, a size keeps it",
       MeshError::VolumeShort{2, 1, 0.5, 0.125, {1, 0, 3.5}, Cause::Thin, 0, 0.04, Run::NotMade, {}},
       "region 2 (solid 1) holds 1.250e-1 of the 5.000e-1 its solids enclose, 75.0 % less, near [1.0, 0.0, 3.5]",
       "cannot mesh: the mesh of region 2 (solid 1) holds 75.0 % less than its solids enclose (1.250e-1 of "
       "5.000e-1) near (1.000000, 0.000000, 3.500000): its curved walls lie closer together there than the chords of "
       "the sizes asked sag, and the mesh flattens it. A size of at most 4.000e-2 on face 0 (cylinder) near "
       "(1.000000, 0.000000, 2.500000) (set_maxh_on) keeps it, which asks for more mesh than a run again may make: set "
       "it, or a smaller size there, yourself."},
      {"region short, meshed again at the size",
       MeshError::VolumeShort{2, 1, 0.5, 0.125, {1, 0, 3.5}, Cause::Thin, 0, 0.04, Run::Made, {}},
       "region 2 (solid 1) holds 1.250e-1 of the 5.000e-1 its solids enclose, 75.0 % less, near [1.0, 0.0, 3.5]",
       "cannot mesh: the mesh of region 2 (solid 1) holds 75.0 % less than its solids enclose (1.250e-1 of "
       "5.000e-1) near (1.000000, 0.000000, 3.500000): its curved walls lie closer together there than the chords of "
       "the sizes asked sag, and the mesh flattens it. Meshed again with a size of 4.000e-2 on face 0 (cylinder) near "
       "(1.000000, 0.000000, 2.500000), it did not keep it: repair the solid there, or give its faces a smaller "
       "size."},
      {"region short, the run at the size refused",
       MeshError::VolumeShort{2, 1, 0.5, 0.3, {1, 0, 3.5}, Cause::Lost, 0, 0.04, Run::Refused, "region 2 is not closed"},
       "region 2 (solid 1) holds 3.000e-1 of the 5.000e-1 its solids enclose, 40.0 % less, near [1.0, 0.0, 3.5]",
       "cannot mesh: the mesh of region 2 (solid 1) holds 40.0 % less than its solids enclose (3.000e-1 of "
       "5.000e-1) near (1.000000, 0.000000, 3.500000): it lacks more there than the chords of its curved walls cut "
       "off, and the mesh loses that part of it. Meshed again with a size of 4.000e-2 on face 0 (cylinder) near "
       "(1.000000, 0.000000, 2.500000), the run was refused (region 2 is not closed): repair the solid there, or give "
       "its faces a smaller size."},
      {"region lost, no size known", MeshError::VolumeShort{3, 2, 0.5, 0.0, {1, 0, 3.5}, Cause::Lost, 0, 0.0, Run::NotMade, {}},
       "region 3 (solid 2) holds 0.000e0 of the 5.000e-1 its solids enclose, 100.0 % less, near [1.0, 0.0, 3.5]",
       "cannot mesh: the mesh of region 3 (solid 2) holds 100.0 % less than its solids enclose (0.000e0 of "
       "5.000e-1) near (1.000000, 0.000000, 3.500000): it lacks more there than the chords of its curved walls cut "
       "off, and the mesh loses that part of it. Repair the solid there, or give its faces a smaller size."},
      {"a gap its walls' chords sag through, both walls",
       MeshError::ThinWalls{{ThinWall{0, 5e-4, 0.05, 7.5e-4, 0.02, 1, 2, true, true},
                             ThinWall{2, 5e-4, 0.05, 7.6e-4, 0.019, 1, 0, true, true}},
                            "region 1 is not closed (3 open edges, one at [1.0, 0.0, 3.5])",
                            {1, 0, 3.5}},
       "faces 0 and 2 lie 5.000e-4 apart across region 1, where chords of the size 5.000e-2 sag 7.500e-4: region 1 is "
       "not closed (3 open edges, one at [1.0, 0.0, 3.5])",
       "cannot mesh: the gap that region 1 fills is only 5.000e-4 thick between face 0 (cylinder) and face 2 (torus) "
       "near (1.000000, 0.000000, 3.500000), where chords of the mesh size 5.000e-2 there sag 7.500e-4 off the "
       "curved face, through it: the triangles of the two faces cannot follow it, and the mesh fails there. Give "
       "faces 0 and 2 a size of at most 1.900e-2 (set_maxh_on, or maxh), or keep the two further apart."},
      {"a wall its chords sag through",
       MeshError::ThinWalls{{ThinWall{0, 0.4, 10.0, 0.9, 3.0, 2, 1, false, true}}, "region 2 is not closed", {0, 0, 0}},
       "faces 0 and 1 lie 4.000e-1 apart across region 2, where chords of the size 1.000e1 sag 9.000e-1: region 2 is "
       "not closed",
       "cannot mesh: region 2 is only 4.000e-1 thick between face 0 (cylinder) and face 1 (plane) near (0.000000, "
       "0.000000, 0.000000), where chords of the mesh size 1.000e1 there sag 9.000e-1 off the curved face, through "
       "it: the triangles of the two faces cannot follow it, and the mesh fails there. Give faces 0 and 1 a size of "
       "at most 3.000e0 (set_maxh_on, or maxh), or make the wall thicker."},
      {"a gap its walls' chords sag through, filled flat",
       MeshError::ThinWalls{{ThinWall{0, 5e-4, 0.2, 1.25e-2, 0.02, 1, 2, true, true}},
                            "its tetrahedra by the layer lie flat, down to 1.950e-1 degrees",
                            {0.4, 0, 0},
                            0.195},
       "faces 0 and 2 lie 5.000e-4 apart across region 1, where chords of the size 2.000e-1 sag 1.250e-2: its "
       "tetrahedra by the layer lie flat, down to 1.950e-1 degrees",
       "cannot mesh: the gap that region 1 fills is only 5.000e-4 thick between face 0 (cylinder) and face 2 (torus) "
       "near (0.400000, 0.000000, 0.000000), where chords of the mesh size 2.000e-1 there sag 1.250e-2 off the "
       "curved face, through it: the tetrahedra by it lie flat, down to 1.950e-1 degrees. Give faces 0 and 2 a size "
       "of at most 2.000e-2 (set_maxh_on, or maxh), or keep the two further apart."},
      {"region given away in the assembly",
       MeshError::VolumeShort{2, 1, 8e-5, 0.0, {1, 0, 3.5}, Cause::Given, 0, 0.0, Run::NotMade, {}},
       "region 2 (solid 1) holds 0.000e0 of the 8.000e-5 its solids enclose, 100.0 % less, near [1.0, 0.0, 3.5]",
       "cannot mesh: the mesh of region 2 (solid 1) holds 100.0 % less than its solids enclose (0.000e0 of "
       "8.000e-5) near (1.000000, 0.000000, 3.500000): the solids beside it took it in the assembly: it is thinner "
       "there than their facets and its own sag. No size mends that: repair the solids there, making it thicker or "
       "leaving it out."},
  };
}

// Checks every row against its three exact texts. The row's name is streamed into each expectation
// so that a failure shows which row broke.
TEST(MeshError, DisplaysAndExplainsEveryKindInItsOwnWords) {
  for (const Case& c : cases()) {
    EXPECT_EQ(c.error.display(), c.display) << c.name;
    // Formatting the error with "{}" must give exactly the display() text.
    EXPECT_EQ(format("{}", c.error), c.display) << c.name;
    // {true, true} marks solids 0 and 1 as read from files, so faces 0 and 1 get "check it in the
    // CAD". Face 2 is a sheet, so it still gets the sheet advice.
    const std::string explained = c.error.explain(model(), {true, true});
    EXPECT_EQ(explained, c.explain) << c.name;
    // Every explanation, of whatever kind, must open with "cannot mesh". Each row's expected text
    // spells that out as well.
    EXPECT_TRUE(explained.starts_with("cannot mesh")) << c.name;
  }
}

// A face that is degenerate or crosses itself is the CAD's to repair only when its solid was
// read from a file; a face of a solid built from the library's shapes, or of a sheet, has
// no CAD behind it.
TEST(MeshError, SendsToTheCadOnlyTheFacesOfSolidsReadFromFiles) {
  // Advice for a face of a solid read from a file.
  const std::string cad = "check it in the CAD.";
  // Advice for a face of a solid built from the library's shapes. It is also the advice when
  // nothing is known of the solids.
  const std::string own = "change the solid's dimensions there, or give the face a smaller size (set_maxh_on).";
  // Advice for a face of a sheet, whatever from_file holds.
  const std::string sheet = "change the sheet there, or give the face a smaller size (set_maxh_on).";
  // ending refers to one of the three strings above. They live until the test ends, so the
  // references stay valid through the loop.
  struct Advice {
    const char* name;
    std::uint32_t face;
    std::vector<bool> from_file;
    const std::string& ending;
  };
  // Face 0 belongs to solid 0, so only from_file[0] decides its advice: true leads to the CAD,
  // false to the shape advice. An empty vector counts as not read from a file. Face 2, a sheet,
  // ignores from_file.
  const Advice advice[] = {
      {"solid read from a file", 0, {true, false}, cad},
      {"solid built from a shape", 0, {false, true}, own},
      {"nothing known of the solids", 0, {}, own},
      {"sheet", 2, {true, true}, sheet},
  };
  // All three boundary errors that blame a face must close with the same advice. They are: Curved,
  // Broken with one open edge, and Samples that the face kept asking for.
  for (const Advice& a : advice) {
    // The braced list's temporaries live until the loop ends, so e stays valid in each pass.
    for (const MeshError& e : {surface_error(BoundaryError::Curved{a.face, "cylinder", "the chart folds"}),
                               surface_error(BoundaryError::Broken{a.face, "cylinder", 1, 0, 0}),
                               surface_error(BoundaryError::Samples{{{0, 0.5}}, {a.face}})}) {
      // Only the ending is checked; the explanation is streamed in full when the check fails.
      const std::string explained = e.explain(model(), a.from_file);
      EXPECT_TRUE(explained.ends_with(a.ending)) << a.name << ": " << explained;
    }
  }
}

// Each kind, built with a default payload, must report its own tag constant. The check therefore
// concerns which kind was chosen, not any content.
TEST(MeshError, TagsFollowTheOrderOfKinds) {
  EXPECT_EQ(surface_error(BoundaryError::Empty{0}).tag(), MeshError::kSurfaceFailed);
  EXPECT_EQ(MeshError(MeshError::NotClosed{}).tag(), MeshError::kNotClosed);
  EXPECT_EQ(MeshError(MeshError::NotFilled{}).tag(), MeshError::kNotFilled);
  EXPECT_EQ(MeshError(MeshError::NotFinished{}).tag(), MeshError::kNotFinished);
  EXPECT_EQ(MeshError(MeshError::WallsCross{}).tag(), MeshError::kWallsCross);
  EXPECT_EQ(MeshError(MeshError::GrazingWalls{}).tag(), MeshError::kGrazingWalls);
  EXPECT_EQ(MeshError(MeshError::WallsApart{}).tag(), MeshError::kWallsApart);
  EXPECT_EQ(MeshError(MeshError::VolumeShort{}).tag(), MeshError::kVolumeShort);
  EXPECT_EQ(MeshError(MeshError::ThinWalls{}).tag(), MeshError::kThinWalls);
}

// Walls of two bodies on one cylinder a hair apart are named by the faces that hold them
// nearest the place (a wall the assembly kept no face of, by its body's nearest face of its
// kind), told as a gap, an overlap, a step or a thin layer, and closed with what would mesh
// them: the two made to meet, kept so far apart, or a size that follows the hair, or where
// the facets of a solid stray across the hair, more segments for it.
TEST(MeshError, TellsWallsAHairApartByTheirFacesAndWhatWouldMeshThem) {
  // Models two bodies on one cylinder. surface_solids and surface_roles give, for surfaces 0 to 2:
  // solid 1 with role 2, solid 2 with role 0, and solid 2 with role 1. Face 1 holds triangle 0 and
  // face 2 holds triangle 1. No face holds surface 2.
  static const brep::Model m = [] {
    geom::TaggedPlc plc;
    plc.vertices = {{0.3, 0, 0}, {0.3, 0, 1}, {0.2, 0.2, 0}, {0.3, 0, -1}};
    plc.triangles = {{0, 1, 2}, {0, 2, 3}};
    plc.surfaces = {0, 1};
    plc.surface_solids = {1, 2, 2};
    plc.surface_roles = {2, 0, 1};
    brep::Brep brep;
    // Face 0 stays empty, so only faces 1 and 2 can be named.
    brep.faces.resize(3);
    brep.faces[1].facets = {0};
    brep.faces[1].carrier = 0;
    brep.faces[1].owner = 1;
    brep.faces[2].facets = {1};
    // Both faces lie on carrier 0, the single cylinder below, which is why both are printed as
    // "(cylinder)".
    brep.faces[2].carrier = 0;
    brep.faces[2].owner = 2;
    brep.surfaces = {brep::Surface(brep::Surface::Cylinder{})};
    return brep::Model(std::move(plc), std::move(brep));
  }();
  using Between = geom::WallsApart::Between;
  // These fields stay fixed across the cases. The loop sets between, thin, region, across,
  // across_by, sheet and other_surface for each case.
  geom::WallsApart w;
  w.solid = 1;
  w.role = 2;
  w.other = 2;
  w.other_role = 0;
  w.kind = geom::SurfaceKind::kCylinder;
  // With radius 0.3, this gap gives the size that follows it as sqrt(2 · 0.3 · 1e-7) ≈ 2.449e-4,
  // the value in the size string below.
  w.apart = 1e-7;
  w.at = {0.3, 0.0, 0.5};
  // It is printed to four figures as 3.464e-9 in the rule text.
  w.joined = 3.4641e-9;
  w.surface = 0;
  w.other_surface = 1;
  w.radius = 0.3;
  // This is the tail shared by every case. With w.rounding left unset, the tolerance is described
  // as 1e-9 of the model's size. The corner test sets rounding and gets other wording.
  const std::string rule =
      ": walls of two bodies on one cylinder within 3.464e-9 of each other (1e-9 of the model's size) are taken for one "
      "wall, and these lie further apart. ";
  // Faces 1 and 2 are named with their kinds and owning bodies. In the sheet case the second body
  // is printed as "sheet 2" instead.
  const std::string faces = "face 1 (cylinder) of solid 1 and face 2 (cylinder) of solid 2";
  const std::string place = "(0.300000, 0.000000, 0.500000)";
  // This is the closing advice when no facets stray. 2.449e-4 is the fitting size computed in the
  // loop.
  const std::string size = ", or give the faces there a size of 2.449e-4 or less.";
  // between picks the gap, overlap, step or layer wording. thin picks who is called thin. across
  // is how far facets stray. sheet marks the second body as a sheet.
  struct Case {
    const char* name;
    Between between;
    std::uint8_t thin;
    double across;
    bool sheet;
    std::string display;
    std::string explained;
  };
  // thin 0 names "the layer of region 4", taken from w.region. thin 2 names solid 2, the other
  // body, and thin 1 names solid 1. A nonzero across swaps the size advice for "more segments",
  // with a reach of at least twice across.
  const Case cases[] = {
      {"gap", Between::Gap, 0, 0.0, false,
       "walls of solid 1 and solid 2 on one cylinder lie 1.000e-7 apart at [0.3, 0.0, 0.5], a gap",
       "cannot mesh: the gap of 1.000e-7 between " + faces + " near " + place +
           " is a hair, too thin for a mesh of size 1.000e-1 there to follow" + rule +
           "Make the two meet exactly, keep them at least 1.667e-2 apart" + size},
      {"overlap", Between::Overlap, 0, 0.0, false,
       "walls of solid 1 and solid 2 on one cylinder lie 1.000e-7 apart at [0.3, 0.0, 0.5], an overlap",
       "cannot mesh: " + faces + " overlap by 1.000e-7 near " + place +
           ", a hair too thin for a mesh of size 1.000e-1 there to follow" + rule +
           "Make the two meet exactly, let one reach at least 1.667e-2 into the other" + size},
      {"step", Between::Step, 0, 0.0, false,
       "walls of solid 1 and solid 2 on one cylinder lie 1.000e-7 apart at [0.3, 0.0, 0.5], a step",
       "cannot mesh: " + faces + " meet side by side near " + place +
           " in a step 1.000e-7 high, a hair too low for a mesh of size 1.000e-1 there to follow" + rule +
           "Make the two level, make the step at least 1.667e-2 high" + size},
      {"thin third", Between::Thin, 0, 0.0, false,
       "walls of solid 1 and solid 2 on one cylinder lie 1.000e-7 apart at [0.3, 0.0, 0.5], a thin layer",
       "cannot mesh: the layer of region 4 is only 1.000e-7 thick between " + faces + " near " + place +
           ", a hair too thin for a mesh of size 1.000e-1 there to follow" + rule +
           "Make the two meet exactly, keep them at least 1.667e-2 apart" + size},
      {"thin later", Between::Thin, 2, 0.0, false,
       "walls of solid 1 and solid 2 on one cylinder lie 1.000e-7 apart at [0.3, 0.0, 0.5], a thin layer",
       "cannot mesh: solid 2 is only 1.000e-7 thick between " + faces + " near " + place +
           ", a hair too thin for a mesh of size 1.000e-1 there to follow" + rule +
           "Make the two meet exactly, keep them at least 1.667e-2 apart" + size},
      {"facets", Between::Overlap, 0, 2e-3, false,
       "walls of solid 1 and solid 2 on one cylinder lie 1.000e-7 apart at [0.3, 0.0, 0.5], an overlap",
       "cannot mesh: " + faces + " overlap by 1.000e-7 near " + place +
           ", a hair narrower than the facets of solid 2 stray from its surface (2.000e-3), which no size on the "
           "faces mends" +
           rule + "Make the two meet exactly, let one reach at least 4.000e-3 into the other, or give solid 2 more "
                  "segments."},
      {"sheet", Between::Thin, 1, 0.0, true,
       "walls of solid 1 and sheet 2 on one cylinder lie 1.000e-7 apart at [0.3, 0.0, 0.5], a thin layer",
       "cannot mesh: solid 1 is only 1.000e-7 thick between face 1 (cylinder) of solid 1 and face 2 (cylinder) of "
       "sheet 2 near " +
           place + ", a hair too thin for a mesh of size 1.000e-1 there to follow" + rule +
           "Make the two meet exactly, keep them at least 1.667e-2 apart" + size},
  };
  for (const Case& c : cases) {
    w.between = c.between;
    w.thin = c.thin;
    w.region = 4;
    w.across = c.across;
    w.across_by = 1;
    // Indexed by body in the order solid, other. Here only the second body can be a sheet, which
    // turns "solid 2" into "sheet 2" in both texts.
    w.sheet = {false, c.sheet};
    // The later wall kept no face of its own (role 1): the nearest of its body's faces of its
    // kind names it.
    w.other_surface = c.between == Between::Gap ? 1 : 2;
    // After w come the mesh size 0.1 (printed as 1.000e-1), then fitting and enough. follows is
    // left to its default, and the fields are overwritten below.
    MeshError::WallsApart e{w, 0.1, 0.0, 0.0};
    // across > 0 only in the "facets" case. There enough is 2 · 2e-3 = 4e-3, matching "at least
    // 4.000e-3". fitting stays 0, and no size advice is printed.
    if (c.across > 0.0) {
      e.enough = 2.0 * c.across;
    } else {
      // sqrt(2 · 0.3 · 1e-7) = sqrt(6e-8) ≈ 2.449e-4, the size in "a size of 2.449e-4 or less".
      e.fitting = std::sqrt(2.0 * w.radius * w.apart);
      // 0.1² / (2 · 0.3) = 0.01 / 0.6 ≈ 1.667e-2, the distance in "keep them at least 1.667e-2
      // apart".
      e.enough = 0.1 * 0.1 / (2.0 * w.radius);
      // This gives about 4.899e-4. None of the expected texts print it.
      e.follows = 2.0 * e.fitting;
    }
    EXPECT_EQ(MeshError(e).display(), c.display) << c.name;
    // explain is called with the model alone here. The expected texts hold no advice that depends
    // on files.
    EXPECT_EQ(MeshError(e).explain(m), c.explained) << c.name;
  }
}

// A corner of one body a hair through the wall of another is told by the corner's body, the
// wall and how far it reaches in.
TEST(MeshError, TellsACornerAHairThroughAWall) {
  // A single planar face: surface 0 belongs to solid 0 with role 5, matching w.role, and face 0's
  // only facet is the one triangle.
  geom::TaggedPlc plc;
  plc.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  plc.triangles = {{0, 1, 2}};
  plc.surfaces = {0};
  plc.surface_solids = {0};
  plc.surface_roles = {5};
  brep::Brep brep;
  brep.faces.resize(1);
  brep.faces[0].facets = {0};
  brep.faces[0].carrier = 0;
  brep.surfaces = {brep::Surface(brep::Surface::Plane{})};
  const brep::Model m(std::move(plc), std::move(brep));
  geom::WallsApart w;
  w.solid = 0;
  w.role = 5;
  w.other = 1;
  w.kind = geom::SurfaceKind::kPlane;
  w.apart = 1e-8;
  // The z of -5e-9 shows as "-5e-9" in the display. With six decimals in the explanation it
  // becomes "-0.000000".
  w.at = {0.25, 0.25, -5e-9};
  // It is printed as "within 3.100e-9" in the explanation.
  w.joined = 3.1e-9;
  // corner switches both texts to "a corner of solid 1 ... into" solid 0's wall. The kPlane kind
  // gives "the plane wall" in the display.
  w.corner = true;
  w.between = geom::WallsApart::Between::Overlap;
  // rounding replaces the model-size wording of the tolerance with "what the rounding of
  // coordinates so far out asks".
  w.rounding = true;
  // Size 0.1 prints as "size 1.000e-1". Fitting 1e-7 becomes "a size of 1.000e-7 or less", and
  // enough 1e-2 becomes "at least 1.000e-2". follows, 1e-5, is printed in neither text.
  const MeshError e(MeshError::WallsApart{w, 0.1, 1e-7, 1e-2, 1e-5});
  EXPECT_EQ(e.display(), "a corner of solid 1 lies 1.000e-8 into the plane wall of solid 0 at [0.25, 0.25, -5e-9]");
  EXPECT_EQ(e.explain(m),
            "cannot mesh: a corner of solid 1 near (0.250000, 0.250000, -0.000000) reaches 1.000e-8 into face 0 (plane) "
            "of solid 0, a hair too shallow for a mesh of size 1.000e-1 there to follow: a corner within 3.100e-9 of "
            "the wall of another body (what the rounding of coordinates so far out asks) is laid onto it, and this one "
            "lies further in. Lay the corner on the face exactly or off it, let it reach at least 1.000e-2 into it, or "
            "give the faces there a size of 1.000e-7 or less.");
}

// Walls of two solids of one region that meet more grazing than their facets follow are
// told by their angle where they cross; below a hundredth of a degree, or where no point of
// both surfaces was found, as touching.
TEST(MeshError, TellsGrazingWallsByTheirAngleOrAsTouching) {
  // met tells whether a crossing point of both surfaces was found. degrees is the angle there.
  struct Told {
    bool met;
    double degrees;
    std::string display;
    std::string explain;
  };
  // 0.18124 is printed as 0.181 and reads as crossing. 0.0048 is below a hundredth of a degree and
  // reads as touching, and so does met false with 0 degrees. The last two rows therefore expect
  // the same texts.
  const Told told[] = {
      {true, 0.18124,
       "solids 0 and 1 of region 3 cross at 0.181 degrees at [0.4, 0.0, 0.000632], too grazing for their facets",
       "cannot mesh: the walls of solids 0 and 1 of region 3 cross at 0.181 degrees near (0.400000, 0.000000, "
       "0.000632), too grazing an angle for their facets to follow where they cross, and the mesh fails there. Make "
       "them cross at a wider angle, or keep them apart."},
      {true, 0.0048,
       "solids 0 and 1 of region 3 touch or nearly touch at [0.4, 0.0, 0.000632], too close for their facets",
       "cannot mesh: the walls of solids 0 and 1 of region 3 touch or nearly touch near (0.400000, 0.000000, "
       "0.000632), too close for their facets to follow, and the mesh fails there. Keep them apart, or make them cross "
       "at a wider angle."},
      {false, 0.0,
       "solids 0 and 1 of region 3 touch or nearly touch at [0.4, 0.0, 0.000632], too close for their facets",
       "cannot mesh: the walls of solids 0 and 1 of region 3 touch or nearly touch near (0.400000, 0.000000, "
       "0.000632), too close for their facets to follow, and the mesh fails there. Keep them apart, or make them cross "
       "at a wider angle."},
  };
  for (const Told& t : told) {
    geom::GrazingContact c;
    c.solid = 0;
    c.other = 1;
    c.region = 3;
    c.at = {0.4, 0.0, 0.000632};
    c.met = t.met;
    c.degrees = t.degrees;
    // reach 0.1 appears in neither expected text.
    c.reach = 0.1;
    const MeshError e = MeshError::GrazingWalls{c};
    EXPECT_EQ(e.display(), t.display);
    // The explanations name solids and a region but no face, so {false, false} changes none of the
    // wording.
    EXPECT_EQ(e.explain(model(), {false, false}), t.explain);
  }
}

// Walls of two solids whose facets stray across the hair between their surfaces are told
// by what lies between the surfaces: a gap of the outside, the two solids overlapping (a
// rod a hair wider than its bore), or, where the faces there disagree, how far apart.
TEST(MeshError, TellsWallsWhoseFacetsCrossAsAGapOrAnOverlap) {
  using Between = FacetsAcrossGap::Between;
  // This tail is shared by all three rows. It names face 1's solid because face 1, the second face
  // of the cause, is the one whose facets stray.
  const std::string advice =
      ", which no size on the faces mends. Give the solid of face 1 more segments, make the two meet exactly, or keep "
      "the faces further apart.";
  struct Told {
    Between between;
    std::string explain;
  };
  // Gap says the facets cross face 0 where the surfaces keep apart. Overlap says they fall short
  // of it where the solids overlap. Unknown gives only the distance and says they pass on the
  // other side.
  const Told told[] = {
      {Between::Gap,
       "cannot mesh: the gap of 2.500e-7 between face 0 (cylinder) and face 1 (plane) near (1.000000, 0.000000, "
       "2.500000) is narrower than the facets of face 1 stray from its surface: they cross face 0 where the surfaces "
       "keep apart" + advice},
      {Between::Overlap,
       "cannot mesh: face 0 (cylinder) and face 1 (plane) overlap by 2.500e-7 near (1.000000, 0.000000, 2.500000), "
       "less than the facets of face 1 stray from its surface: they fall short of face 0 where the two solids "
       "overlap" + advice},
      {Between::Unknown,
       "cannot mesh: face 0 (cylinder) and face 1 (plane) lie 2.500e-7 apart near (1.000000, 0.000000, 2.500000), "
       "closer than the facets of face 1 stray from its surface: they pass face 0 on the other side from its "
       "surface" + advice},
  };
  for (const Told& t : told) {
    // The fields are: face 0, face 1, distance 2.5e-7, between, then the place (1, 0, 2.5) printed
    // in both texts and a second point.
    const MeshError e = MeshError::WallsCross{FacetsAcrossGap{0, 1, 2.5e-7, t.between, {1, 0, 2.5}, {1, 0, 2.5000002}}};
    // The display is the same for all three values of between. Only the explanation tells them
    // apart.
    EXPECT_EQ(e.display(), "faces 0 and 1 of two solids lie 2.500e-7 apart, closer than the facets of face 1 stray "
                           "from its surface, at [1.0, 0.0, 2.5]");
    EXPECT_EQ(e.explain(model(), {false, false}), t.explain);
  }
}

// Where the surfaces of two walls cross, the facets keeping apart, and one wall is a tube of
// a helix or a sweep, its chords carry it across the other's surface: only more points along
// its path mend that, whichever face the cause names first. A tube read from a file, or
// facets straying across the space between the walls, keep the advice of more segments.
TEST(MeshError, AsksATubeWhoseSurfaceCrossesAnothersForMorePointsAlongItsPath) {
  // Copies the shared model's brep and turns surface 0 into a tube. Since face 0 sits on carrier
  // 0, face 0 becomes the tube, while the static model stays unchanged.
  brep::Brep brep = model().brep;
  brep.surfaces[0] = brep::Surface(brep::Surface::Tube{});  // face 0, of solid 0
  const brep::Model tube(model().plc, std::move(brep));
  // This is the advice for the tube's solid, naming face 0 whichever face the cause lists first.
  const std::string more_points = "Give the solid of face 0 more points along its path (a helix's points_per_turn, a "
                                  "sweep's path), make the two meet exactly";
  // This is the advice of the earlier test, aimed at face 1's solid.
  const std::string more_segments = "Give the solid of face 1 more segments, make the two meet exactly";
  struct Told {
    std::uint32_t face, other;
    bool surfaces_cross;
    std::vector<bool> from_file;
    const std::string& advice;
  };
  // The tube advice needs two things: surfaces that cross, and solid 0 not read from a file.
  // Swapping face and other keeps it. Marking solid 0 as read from a file, or surfaces that do not
  // cross, brings back the advice of more segments for face 1.
  const Told told[] = {
      {0, 1, true, {false, false}, more_points},   {1, 0, true, {false, false}, more_points},
      {0, 1, true, {true, false}, more_segments},  {0, 1, false, {false, false}, more_segments},
  };
  for (const Told& t : told) {
    FacetsAcrossGap cause{t.face, t.other, 2.5e-7, FacetsAcrossGap::Between::Unknown, {1, 0, 2.5}, {1, 0, 2.5000002}};
    cause.surfaces_cross = t.surfaces_cross;
    const std::string text = MeshError(MeshError::WallsCross{cause}).explain(tube, t.from_file);
    // Only checks that the advice appears somewhere in the text. The text is streamed when it does
    // not.
    EXPECT_NE(text.find(t.advice), std::string::npos) << text;
  }
}

// A region of solids built from the library's shapes, which are closed whatever their
// dimensions, whose surface mesh leaves edges open has no gap to repair in its input: the
// fault is the mesher's. Solids read from files may be open, and are told so.
TEST(MeshError, DoesNotCallSolidsOfTheLibrarysShapesOpen) {
  // Setting these regions bounds region 2 by face 0 of solid 0 and face 1 of solid 1. Region 2's
  // solids are thus the two whose from_file flags are varied below.
  brep::Brep brep = model().brep;
  brep.faces[0].region_front = 2;
  brep.faces[1].region_back = 2;
  const brep::Model shapes(model().plc, std::move(brep));
  // This is the same error as the first table row. Only the model and from_file differ.
  const MeshError open = MeshError::NotClosed{2, 6, {0.5, 1, 0}};
  // Both solids are built from shapes, so the open edges are reported as an internal error rather
  // than as gaps in the input.
  EXPECT_EQ(open.explain(shapes, {false, false}),
            "cannot mesh: the surface mesh of region 2 does not close up (6 open edges, one at (0.500000, 1.000000, "
            "0.000000)), though its solids are closed (an internal error, please report it with the input). A smaller "
            "size on the faces there, or faces kept further apart, may avoid it.");
  // Any solid read from a file, or an empty vector, keeps the wording "region 2 is not closed". In
  // the advice test, by contrast, an empty vector drew the advice for solids built from shapes.
  for (const std::vector<bool>& from_file : {std::vector<bool>{true, false}, std::vector<bool>{false, true},
                                             std::vector<bool>{}}) {
    EXPECT_TRUE(open.explain(shapes, from_file).starts_with("cannot mesh: region 2 is not closed"));
  }
}

}  // namespace
}  // namespace tolvex::tet

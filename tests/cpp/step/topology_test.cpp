// The solid walk over whole files: hand-written cubes, files written by an
// independent CAD kernel (Open CASCADE through Gmsh), names and placements.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "geom/nurbs/nurbs.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "exact/log.hpp"
#include "step/entities.hpp"
#include "step/step_fixtures.hpp"

namespace tolvex::step {
namespace {

using testing::decode_text;
using testing::distance;
using testing::expect_closed_solid;
using testing::read_fixture;
using testing::wrap;

// The cube fixture is checked against its distinct entities rather than its face uses. Six faces
// meet in 12 edges, 8 vertices and 12 curves, so these counts hold only if an instance referenced
// from several faces is decoded once and shared by index.
TEST(StepSolids, TheUnitCubeSharesEveryEdgeVertexAndCurveByInstance) {
  auto m = decode_text(read_fixture("cube_mm.step"));
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->solids.size(), 1u);
  EXPECT_EQ(m->solids[0].faces.size(), 6u);
  EXPECT_EQ(m->faces.size(), 6u);
  EXPECT_EQ(m->edges.size(), 12u);
  EXPECT_EQ(m->points.size(), 8u);
  EXPECT_EQ(m->curves.size(), 12u);
  EXPECT_EQ(m->surfaces.size(), 6u);
  EXPECT_EQ(m->solids[0].name, "cube");
  // length_unit is the size of one file unit in metres, so a millimetre file gives 0.001. This
  // pairs with the 1.0 for metres and 0.0254 for inches in the next test.
  EXPECT_DOUBLE_EQ(m->length_unit, 0.001);
  expect_closed_solid(*m, m->solids[0], "cube_mm");
  // Coordinates stay in file units whatever the unit.
  for (const auto& p : m->points) {
    // Exact comparison is deliberate. Every fixture coordinate is 0 or 1, so any scaling by
    // length_unit would turn 1 into 0.001 and fail here.
    for (double c : p) EXPECT_TRUE(c == 0.0 || c == 1.0);
  }
}

// The same cube written in three units. Only length_unit may change; the topology, checked here
// through the point count of 8, must not.
TEST(StepSolids, LengthUnitsOfTheCubeFiles) {
  const std::pair<const char*, double> cases[] = {
      {"cube_mm.step", 0.001}, {"cube_m.step", 1.0}, {"cube_inch.step", 0.0254}};
  for (const auto& [file, unit] : cases) {
    auto m = decode_text(read_fixture(file));
    ASSERT_TRUE(m) << file << ": " << m.error();
    EXPECT_DOUBLE_EQ(m->length_unit, unit) << file;
    EXPECT_EQ(m->points.size(), 8u) << file;
  }
}

// Faces of the outer shell come first and the void shell's faces follow, so index 0 is an outer
// face and index 6 the first void face. The two are expected to carry opposite same_sense. 24
// edges means the void cube's 12 edges are distinct from the outer cube's 12.
TEST(StepSolids, VoidShellsFollowTheOuterShell) {
  auto m = decode_text(read_fixture("cube_voids.step"));
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->solids.size(), 1u);
  const Solid& s = m->solids[0];
  EXPECT_EQ(s.name, "hollow");
  ASSERT_EQ(s.faces.size(), 12u);
  EXPECT_TRUE(m->faces[s.faces[0]].same_sense);
  EXPECT_FALSE(m->faces[s.faces[6]].same_sense);
  EXPECT_EQ(m->edges.size(), 24u);
  expect_closed_solid(*m, s, "cube_voids");
}

// Worked check of the placement. A quarter turn about z takes (1, 0, 0) to (0, 1, 0), and the move
// by 10 gives (10, 1, 0). Likewise (0, 1, 2) turns to (-1, 0, 2) and moves to (9, 0, 2). The 1e-15
// bound leaves almost no room for rounding at these magnitudes.
TEST(StepSolids, AnAssemblyTransformPlacesThePart) {
  auto m = decode_text(read_fixture("cube_assembly.step"));
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->solids.size(), 1u);
  const Solid& s = m->solids[0];
  EXPECT_EQ(s.name, "cube part");
  // A quarter turn about z, then a move by (10, 0, 0).
  const auto p = s.placement.apply({1.0, 0.0, 0.0});
  EXPECT_NEAR(distance(p, {10.0, 1.0, 0.0}), 0.0, 1e-15);
  const auto q = s.placement.apply({0.0, 1.0, 2.0});
  EXPECT_NEAR(distance(q, {9.0, 0.0, 2.0}), 0.0, 1e-15);
}

// Every vertex of an edge lies on the edge's curve, every edge end on the surfaces
// of its faces, and every parameter curve maps onto the edge through its surface.
void expect_geometry_agrees(const Model& m, const std::string& what) {
  // size is the largest absolute coordinate, but never below 1. The tolerances scale with the
  // model and never shrink under 1e-6 for small ones; coordinates up to 50 give tol = 5e-5.
  double size = 1.0;
  for (const auto& p : m.points) {
    for (double c : p) size = std::fmax(size, std::fabs(c));
  }
  const double tol = 1e-6 * size;
  for (std::size_t e = 0; e < m.edges.size(); ++e) {
    const Edge& edge = m.edges[e];
    const Curve& c = m.curves.at(edge.curve);
    for (Index v : {edge.start, edge.end}) {
      const P3& p = m.points.at(v);
      // param projects the vertex to a curve parameter, and evaluating at that parameter must land
      // back on the vertex.
      const double t = c.param(p);
      EXPECT_LT(distance(c.eval(t), p), tol) << what << ": edge " << e << " vertex off its curve";
      for (const auto& [s, pc] : edge.pcurves) {
        // A parameter curve need not share the edge's parameter (approximations
        // of ellipses and intersections do not), so its whole range is searched.
        double nearest = distance(m.surfaces.at(s).eval(pc.eval(t)), p);
        // The default range of -pi to 3pi spans two full turns, for periodic parameter curves. A
        // spline uses its own domain. A line gets an interval widened by |t| + size on each side
        // of t; for example t = 2 and size = 10 give [-10, 14].
        std::array<double, 2> range{-std::numbers::pi, 3 * std::numbers::pi};
        if (const auto* sp = std::get_if<Curve2::Spline>(&pc.kind)) range = sp->curve->domain();
        if (std::holds_alternative<Curve2::Line>(pc.kind)) range = {t - std::fabs(t) - size, t + std::fabs(t) + size};
        {
          // 20001 evenly spaced samples with both ends included. The looser 1e-3 * size bound on
          // the check below allows for the gap between samples.
          for (int i = 0; i <= 20000; ++i) {
            const double u = range[0] + (range[1] - range[0]) * i / 20000.0;
            nearest = std::fmin(nearest, distance(m.surfaces.at(s).eval(pc.eval(u)), p));
          }
        }
        EXPECT_LT(nearest, 1e-3 * size) << what << ": edge " << e << " parameter curve on surface " << s;
      }
    }
  }
  // Second pass: each face's bounds must lie on the face's surface, checked by projecting and
  // re-evaluating each point.
  for (const Face& f : m.faces) {
    const Surface& s = m.surfaces.at(f.surface);
    for (const Bound& b : f.bounds) {
      // A vertex loop has a single point, which is checked and the bound skipped.
      if (const auto* v = std::get_if<Bound::VertexLoop>(&b.kind)) {
        const P3& p = m.points.at(v->point);
        EXPECT_LT(distance(s.eval(s.param(p)), p), tol) << what << ": face #" << f.id;
        continue;
      }
      // Only each edge's own start vertex is tested; the forward flag of the loop entry is not
      // used here.
      for (auto [e, forward] : std::get<Bound::EdgeLoop>(b.kind).edges) {
        const P3& p = m.points.at(m.edges.at(e).start);
        EXPECT_LT(distance(s.eval(s.param(p)), p), tol) << what << ": face #" << f.id << " vertex off its surface";
      }
    }
  }
}

// Expected solid and face counts per fixture. A face count of 0 switches the face check off for
// that file. Every file must still give closed solids, empty names, millimetre units and agreeing
// geometry.
TEST(StepSolids, FilesWrittenByOpenCascadeDecodeIntoClosedSolids) {
  struct Case {
    const char* file;
    std::size_t solids;
    std::size_t faces;
  };
  const Case cases[] = {
      {"occ_box.step", 1, 6},          {"occ_cylinder.step", 1, 3},     {"occ_sphere.step", 1, 1},
      {"occ_torus.step", 1, 1},        {"occ_cone.step", 1, 3},         {"occ_filleted_box.step", 1, 0},
      {"occ_drilled_block.step", 1, 7}, {"occ_sphere_union.step", 1, 2}, {"occ_spline_solid.step", 1, 0},
      {"occ_two_boxes.step", 2, 12},
  };
  for (const auto& c : cases) {
    auto m = decode_text(read_fixture(c.file));
    ASSERT_TRUE(m) << c.file << ": " << m.error();
    EXPECT_EQ(m->solids.size(), c.solids) << c.file;
    if (c.faces) {
      EXPECT_EQ(m->faces.size(), c.faces) << c.file;
    }
    for (const auto& s : m->solids) {
      expect_closed_solid(*m, s, c.file);
      // Open CASCADE names unnamed parts after itself; the solid's own (empty) name stands.
      EXPECT_EQ(s.name, "") << c.file;
    }
    // Every fixture in the table is written in millimetres.
    EXPECT_DOUBLE_EQ(m->length_unit, 0.001) << c.file;
    expect_geometry_agrees(*m, c.file);
  }
}

// kinds returns the set of surface kinds in a file as variant indices. EXPECT_TRUE is used instead
// of ASSERT_TRUE because gtest's fatal assertions can only be used in functions returning void,
// and this lambda returns a vector.
TEST(StepSolids, OpenCascadeSurfaceKindsAreDecoded) {
  auto kinds = [](const char* file) {
    auto m = decode_text(read_fixture(file));
    EXPECT_TRUE(m) << file;
    std::vector<std::size_t> out;
    if (m) {
      for (const auto& s : m->surfaces) out.push_back(s.kind.index());
    }
    // Sorting and removing repeats turns the list into a set, so file order and counts drop out. A
    // cylinder's two planes and one cylinder give {0, 0, 1}, which becomes {0, 1}.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  // Indices: plane 0, cylinder 1, cone 2, sphere 3, torus 4, nurbs 5.
  EXPECT_EQ(kinds("occ_cylinder.step"), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(kinds("occ_cone.step"), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(kinds("occ_sphere.step"), (std::vector<std::size_t>{3}));
  EXPECT_EQ(kinds("occ_torus.step"), (std::vector<std::size_t>{4}));
  // Only the presence of a NURBS surface is required, since the spline solid may also hold other
  // kinds.
  auto spline = kinds("occ_spline_solid.step");
  EXPECT_TRUE(std::find(spline.begin(), spline.end(), 5u) != spline.end());
}

// The one-face solid of the entity tests, with room for more loops.
const std::string kFace =
    "#1=MANIFOLD_SOLID_BREP('own',#2);"
    "#2=CLOSED_SHELL('',(#3));"
    "#3=ADVANCED_FACE('',(#4),#10,.F.);"
    "#4=FACE_BOUND('',#5,.F.);"
    "#5=EDGE_LOOP('',(#61,#62,#63));"
    "#61=ORIENTED_EDGE('',*,*,#71,.T.);#62=ORIENTED_EDGE('',*,*,#72,.F.);#63=ORIENTED_EDGE('',*,*,#73,.T.);"
    "#71=EDGE_CURVE('',#81,#82,#20,.T.);#72=EDGE_CURVE('',#83,#82,#20,.F.);#73=EDGE_CURVE('',#83,#81,#20,.T.);"
    "#81=VERTEX_POINT('',#9);#82=VERTEX_POINT('',#9);#83=VERTEX_POINT('',#9);"
    "#9=CARTESIAN_POINT('',(1.,0.,0.));"
    "#10=PLANE('',#11);"
    "#11=AXIS2_PLACEMENT_3D('',#12,#13,#14);"
    "#12=CARTESIAN_POINT('',(0.,0.,0.));#13=DIRECTION('',(0.,0.,1.));#14=DIRECTION('',(1.,0.,0.));"
    "#20=CIRCLE('',#11,1.);\n";

// The bound #4 is written .F., so the loop (#61 .T., #62 .F., #63 .T.), decoded as {0, true}, {1,
// false}, {2, true}, must come out in reverse order with every flag flipped. Edge indices follow
// the order in which #71, #72 and #73 are first met.
TEST(StepSolids, AReversedBoundReversesItsLoop) {
  auto m = decode_text(wrap(kFace));
  ASSERT_TRUE(m) << m.error();
  const Face& f = m->faces.at(0);
  // The ADVANCED_FACE's final .F. becomes same_sense false.
  EXPECT_FALSE(f.same_sense);
  const auto& loop = std::get<Bound::EdgeLoop>(f.bounds.at(0).kind).edges;
  EXPECT_EQ(loop, (std::vector<std::pair<Index, bool>>{{2, false}, {1, true}, {0, false}}));
  // Three edges on one CIRCLE instance share one curve; three VERTEX_POINTs on one
  // CARTESIAN_POINT make three points.
  EXPECT_EQ(m->curves.size(), 1u);
  // The three vertices stay distinct points even though they share one CARTESIAN_POINT and one
  // position.
  EXPECT_EQ(m->points.size(), 3u);
  // EDGE_CURVE #72 is written with .F., so edge 1 carries same_sense false.
  EXPECT_FALSE(m->edges.at(1).same_sense);
}

TEST(StepSolids, LogicalsCountAsTrueUnlessWrittenFalse) {
  // The appended instances take the place of the earlier ones with the same ids, as the expected
  // loop shows. Only the exact .F. reads as false: .U., a missing flag and .FALSE. all count as
  // true, so nothing is reversed.
  auto m = decode_text(wrap(kFace + "#4=FACE_OUTER_BOUND('',#5,.U.);#61=ORIENTED_EDGE('',*,*,#71);"
                                    "#62=ORIENTED_EDGE('',*,*,#72,.U.);#63=ORIENTED_EDGE('',*,*,#73,.FALSE.);"));
  ASSERT_TRUE(m) << m.error();
  const auto& loop = std::get<Bound::EdgeLoop>(m->faces.at(0).bounds.at(0).kind).edges;
  EXPECT_EQ(loop, (std::vector<std::pair<Index, bool>>{{0, true}, {1, true}, {2, true}}));
}

// A second bound #90 wraps vertex #81, the first VERTEX_POINT met and so point 0. Both
// orientations must give the same result.
TEST(StepSolids, VertexLoopsIgnoreTheirOrientation) {
  for (const char* orientation : {".T.", ".F."}) {
    auto m = decode_text(wrap(kFace + "#3=ADVANCED_FACE('',(#4,#90),#10,.T.);#90=FACE_BOUND('',#91," + orientation +
                              ");#91=VERTEX_LOOP('',#81);"));
    ASSERT_TRUE(m) << m.error();
    const auto& bounds = m->faces.at(0).bounds;
    ASSERT_EQ(bounds.size(), 2u);
    EXPECT_EQ(std::get<Bound::VertexLoop>(bounds[1].kind).point, 0u);
  }
}

// #1 is one complex record holding both a voided and a manifold solid, and only the manifold
// reading is kept. #30 names #77, which no instance in the text defines, so decoding succeeds only
// if the void is skipped. The three solids follow #1, #40 and #50. #50 uses #2 as both outer and
// void shell, giving the same face index twice while the face itself is decoded once.
TEST(StepSolids, SolidsAreReadOnceAndShareTheirFaces) {
  // #1 holds both solid records: read once, as a manifold solid, so #30's void is not read.
  auto m = decode_text(wrap(kFace + "#1=(BREP_WITH_VOIDS('v',#2,(#30)) MANIFOLD_SOLID_BREP('own',#2) SOLID_MODEL(''));"
                                    "#30=CLOSED_SHELL('',(#77));#40=MANIFOLD_SOLID_BREP('second',#2);"
                                    "#50=BREP_WITH_VOIDS('third',#2,(#2));"));
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->solids.size(), 3u);
  EXPECT_EQ(m->solids[0].faces, (std::vector<Index>{0}));
  EXPECT_EQ(m->solids[1].faces, (std::vector<Index>{0}));
  EXPECT_EQ(m->solids[2].faces, (std::vector<Index>{0, 0}));
  EXPECT_EQ(m->solids[2].name, "third");
  EXPECT_EQ(m->faces.size(), 1u);
}

// Representations and products around the one-face solid #1.
std::string product(int base, const std::string& id_text, int rep) {
  // n(k) is the instance label for base + k. product(600, ...) therefore occupies #600 to #604,
  // with the PRODUCT at #604 and the PRODUCT_DEFINITION at #602.
  const auto n = [&](int k) { return "#" + std::to_string(base + k); };
  // id_text is pasted in as raw STEP text, so callers pass quoted strings or $. The product's name
  // field is always 'the name', so the expected names below show that the id, not this field,
  // names the solid.
  return n(0) + "=SHAPE_DEFINITION_REPRESENTATION(" + n(1) + ",#" + std::to_string(rep) + ");" + n(1) +
         "=PRODUCT_DEFINITION_SHAPE('','',"+ n(2) + ");" + n(2) + "=PRODUCT_DEFINITION('','',"+ n(3) + ",$);" + n(3) +
         "=PRODUCT_DEFINITION_FORMATION_WITH_SPECIFIED_SOURCE('','',"+ n(4) + ",.MADE.);" + n(4) + "=PRODUCT(" +
         id_text + ",'the name','',());";
}

TEST(StepNames, ProductIdsNameTheSolidsOfTheirRepresentation) {
  struct Case {
    std::string extra;
    std::string name;
  };
  // #500 holds the solid #1. Without a product pointing at it, the solid keeps its own name 'own'.
  const std::string rep = "#500=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#11,#1),#99);";
  // When two products point at #500, the later one ('part B') wins. $, an empty id and ids that
  // are, or start like, the Open CASCADE translator's default leave the own name, while a
  // shortened form of that default is a real name. Redefining #601 as a SHAPE_ASPECT takes the
  // PRODUCT_DEFINITION_SHAPE out of the chain, so no name passes.
  const Case cases[] = {
      {"", "own"},  // no representation: the solid's own name
      {rep, "own"},
      {rep + product(600, "'part A'", 500), "part A"},
      {rep + product(600, "'part A'", 500) + product(700, "'part B'", 500), "part B"},
      {rep + product(600, "$", 500), "own"},
      {rep + product(600, "''", 500), "own"},
      {rep + product(600, "'Open CASCADE STEP translator 7.8 1'", 500), "own"},
      {rep + product(600, "'Open CASCADE STEP translator'", 500), "own"},
      {rep + product(600, "'Open CASCADE STEP translato'", 500), "Open CASCADE STEP translato"},
      {rep + product(600, "'part A'", 500) + "#601=SHAPE_ASPECT('','',#602,.F.);", "own"},
      // A name crosses a plain relationship from the representation that has one.
      {rep + "#510=SHAPE_REPRESENTATION('',(#11),#99);" + product(600, "'part C'", 510) +
           "#520=(REPRESENTATION_RELATIONSHIP('','',#500,#510) SHAPE_REPRESENTATION_RELATIONSHIP());",
       "part C"},
      // A single SHAPE_REPRESENTATION_RELATIONSHIP record passes no name.
      {rep + "#510=SHAPE_REPRESENTATION('',(#11),#99);" + product(600, "'part C'", 510) +
           "#520=SHAPE_REPRESENTATION_RELATIONSHIP('','',#500,#510);",
       "own"},
  };
  // Each case adds its extra text to the one-face solid and checks only the first solid's name.
  for (const auto& c : cases) {
    auto m = decode_text(wrap(kFace + c.extra));
    ASSERT_TRUE(m) << c.extra << ": " << m.error();
    EXPECT_EQ(m->solids.at(0).name, c.name) << c.extra;
  }
  // An Open CASCADE-like own name is kept as it is.
  auto m = decode_text(wrap(kFace + "#1=MANIFOLD_SOLID_BREP('Open CASCADE STEP translator 9',#2);"));
  // The translator filter applies to product ids only; the same text written as the solid's own
  // name is kept.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->solids.at(0).name, "Open CASCADE STEP translator 9");
}

// Placement helpers: #p0 at the origin, #p1 at (1, 0, 0) turned a quarter about z,
// #p2 at (0, 0, 5).
const std::string kPlacements =
    "#900=CARTESIAN_POINT('',(0.,0.,0.));#901=CARTESIAN_POINT('',(1.,0.,0.));#902=CARTESIAN_POINT('',(0.,0.,5.));"
    "#903=DIRECTION('',(0.,0.,1.));#904=DIRECTION('',(1.,0.,0.));#905=DIRECTION('',(0.,1.,0.));"
    "#910=AXIS2_PLACEMENT_3D('',#900,#903,#904);#911=AXIS2_PLACEMENT_3D('',#901,#903,#905);"
    "#912=AXIS2_PLACEMENT_3D('',#902,#903,#904);";

// Builds an ITEM_DEFINED_TRANSFORMATION at id + 1 and, at id, a complex relationship from r1 to r2
// using it. The tests show r1 is placed inside r2, with frame `from` carried onto `to`. For #910
// onto #911, the origin goes to (1, 0, 0) and (1, 0, 0) to (1, 0, 0) + (0, 1, 0) = (1, 1, 0).
std::string placed(int id, int r1, int r2, int from, int to) {
  const std::string op = "#" + std::to_string(id + 1);
  return op + "=ITEM_DEFINED_TRANSFORMATION('','',#" + std::to_string(from) + ",#" + std::to_string(to) + ");#" +
         std::to_string(id) + "=(REPRESENTATION_RELATIONSHIP('','',#" + std::to_string(r1) + ",#" + std::to_string(r2) +
         ") REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(" + op + ") SHAPE_REPRESENTATION_RELATIONSHIP());";
}

// The same relationship without a transformation: a plain link carrying no placement of its own.
std::string link(int id, int r1, int r2) {
  return "#" + std::to_string(id) + "=(REPRESENTATION_RELATIONSHIP('','',#" + std::to_string(r1) + ",#" +
         std::to_string(r2) + ") SHAPE_REPRESENTATION_RELATIONSHIP());";
}

// #500 holds the solid; #501 to #503 are empty representations. Chaining 500 into 501 at #911,
// then 501 into 502 at #912, applies the inner placement first. The origin goes to (1, 0, 0), then
// moves by (0, 0, 5) to (1, 0, 5).
TEST(StepPlacements, RelationshipsComposeIntoTheSolidsFrame) {
  // The last two cases build the same three-link chain with the placement on #503. Written in
  // descending id with #509 defined, the solid is placed; written ascending without #509, it is
  // not.
  const std::string reps =
      "#500=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#1),#99);#501=SHAPE_REPRESENTATION('',(),#99);"
      "#502=SHAPE_REPRESENTATION('',(),#99);#503=SHAPE_REPRESENTATION('',(),#99);";
  struct Case {
    std::string name;
    std::string extra;
    P3 image_of_origin;
    P3 image_of_x;
  };
  const Case cases[] = {
      {"none", "", {0, 0, 0}, {1, 0, 0}},
      {"one transform", placed(600, 500, 501, 910, 911), {1, 0, 0}, {1, 1, 0}},
      {"own first, then the parent's",
       placed(600, 500, 501, 910, 911) + placed(610, 501, 502, 910, 912), {1, 0, 5}, {1, 1, 5}},
      {"another operator is a plain link",
       "#600=(REPRESENTATION_RELATIONSHIP('','',#500,#501) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#601) "
       "SHAPE_REPRESENTATION_RELATIONSHIP());#601=FUNCTIONALLY_DEFINED_TRANSFORMATION('','');",
       {0, 0, 0},
       {1, 0, 0}},
      {"links pass a placement on over two passes",
       link(600, 502, 503) + link(601, 501, 502) + link(602, 500, 501) + placed(610, 503, 509, 910, 912) +
           "#509=SHAPE_REPRESENTATION('',(),#99);",
       {0, 0, 5},
       {1, 0, 5}},
      {"but not over three", link(600, 500, 501) + link(601, 501, 502) + link(602, 502, 503) + placed(610, 503, 509, 910, 912),
       {0, 0, 0},
       {1, 0, 0}},
  };
  // The images of the origin and of (1, 0, 0) fix both the translation and the turn of the x axis.
  for (const auto& c : cases) {
    auto m = decode_text(wrap(kFace + kPlacements + reps + c.extra));
    ASSERT_TRUE(m) << c.name << ": " << m.error();
    const auto& f = m->solids.at(0).placement;
    EXPECT_LT(distance(f.apply({0, 0, 0}), c.image_of_origin), 1e-12) << c.name;
    EXPECT_LT(distance(f.apply({1, 0, 0}), c.image_of_x), 1e-12) << c.name;
  }
}

// The assembly usage of a relationship: a CONTEXT_DEPENDENT_SHAPE_REPRESENTATION giving it
// a NEXT_ASSEMBLY_USAGE_OCCURRENCE of the child product definition in the parent's.
std::string usage(int id, int relationship, int parent, int child) {
  // Builds, at id, a CONTEXT_DEPENDENT_SHAPE_REPRESENTATION for the given relationship. Its shape
  // at id + 1 is a NEXT_ASSEMBLY_USAGE_OCCURRENCE at id + 2, naming parent then child product
  // definition.
  const auto n = [&](int k) { return "#" + std::to_string(id + k); };
  return n(0) + "=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#" + std::to_string(relationship) + "," + n(1) + ");" + n(1) +
         "=PRODUCT_DEFINITION_SHAPE('','',"+ n(2) + ");" + n(2) + "=NEXT_ASSEMBLY_USAGE_OCCURRENCE('','','',#" +
         std::to_string(parent) + ",#" + std::to_string(child) + ",$);";
}

TEST(StepPlacements, TheAssemblyUsageTellsWhichRepresentationIsThePart) {
  // The part #500 (product definition #702) placed in the assembly #501 (#802) at #911:
  // written part first the transformation carries the part's #910 onto the assembly's
  // #911, written assembly first the assembly's #911 onto the part's #910.
  const std::string reps =
      "#500=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#1),#99);#501=SHAPE_REPRESENTATION('',(),#99);" +
      product(700, "'part'", 500) + product(800, "'assembly'", 501);
  struct Case {
    std::string name;
    std::string extra;
    // When placed, the expected images are (1, 0, 0) and (1, 1, 0); otherwise they are the
    // identity.
    bool placed;  // at #911, or left where it is drawn
    // Setting this renames every PRODUCT_DEFINITION in the text before decoding.
    bool documents = false;  // the definitions written as definitions with associated documents
  };
  const std::string part_first = placed(600, 500, 501, 910, 911);
  const std::string assembly_first = placed(600, 501, 500, 911, 910);
  const Case cases[] = {
      {"part first, with its usage", part_first + usage(650, 600, 802, 702), true},
      {"part first, without one", part_first, true},
      {"assembly first, with its usage", assembly_first + usage(650, 600, 802, 702), true},
      {"the same, of definitions with documents", assembly_first + usage(650, 600, 802, 702), true, true},
      {"the usage named by the assembly alone", assembly_first + usage(650, 600, 802, 999), true},
      {"the usage named by the part alone", assembly_first + usage(650, 600, 999, 702), true},
      // Unclear usages leave the relationship read part first: the assembly is then placed
      // in the part, and the part's solid stays where it is drawn.
      {"assembly first, without a usage", assembly_first, false},
      {"a usage of other products", assembly_first + usage(650, 600, 998, 999), false},
      {"a representation standing for both products",
       assembly_first + usage(650, 600, 802, 702) + "#1000=SHAPE_DEFINITION_REPRESENTATION(#701,#501);", false},
      {"usages that disagree", assembly_first + usage(650, 600, 802, 702) + usage(660, 600, 702, 802), false},
  };
  for (const auto& c : cases) {
    std::string text = kFace + kPlacements + reps + c.extra;
    // The search includes '=' and '(', so PRODUCT_DEFINITION_SHAPE and the formation instances do
    // not match. The replacement continues with '_', not '(', so searching again from the same
    // position cannot match it a second time. When documents is false, the short-circuit skips the
    // search entirely.
    for (std::size_t at = 0; c.documents && (at = text.find("=PRODUCT_DEFINITION(", at)) != std::string::npos;) {
      text.replace(at, 20, "=PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS(");
    }
    auto m = decode_text(wrap(text));
    ASSERT_TRUE(m) << c.name << ": " << m.error();
    ASSERT_EQ(m->solids.size(), 1u) << c.name;
    const auto& f = m->solids[0].placement;
    EXPECT_LT(distance(f.apply({0, 0, 0}), c.placed ? P3{1, 0, 0} : P3{0, 0, 0}), 1e-12) << c.name;
    EXPECT_LT(distance(f.apply({1, 0, 0}), c.placed ? P3{1, 1, 0} : P3{1, 0, 0}), 1e-12) << c.name;
  }
  // Read either way, the part's frame is the same map, bit for bit.
  auto a = decode_text(wrap(kFace + kPlacements + reps + part_first + usage(650, 600, 802, 702)));
  auto b = decode_text(wrap(kFace + kPlacements + reps + assembly_first + usage(650, 600, 802, 702)));
  ASSERT_TRUE(a && b);
  // Exact equality on the matrix rows and origin, not a tolerance. Reading the relationship in
  // either direction must yield identical doubles.
  EXPECT_EQ(a->solids[0].placement.rows, b->solids[0].placement.rows);
  EXPECT_EQ(a->solids[0].placement.origin, b->solids[0].placement.origin);
}

TEST(StepPlacements, PlacementsTheFileBreaksAreRefusedNamingTheInstances) {
  // #920 points its axis at #921, whose type is misspelled, so any placement through #920 must
  // fail naming #921.
  const std::string reps =
      "#500=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#1),#99);#501=SHAPE_REPRESENTATION('',(),#99);"
      "#502=SHAPE_REPRESENTATION('',(),#99);#920=AXIS2_PLACEMENT_3D('',#901,#921,#904);"
      "#921=DIREDTION('',(0.,0.,1.));";
  struct Case {
    std::string extra;
    std::string message;
  };
  // In the cycle messages the relationships are listed along the loop: #600 puts #500 in #501,
  // #620 puts #501 in #502, and #610 puts #502 back in #500. For a misspelled complex record,
  // every part of the record appears in the message.
  const Case cases[] = {
      {placed(600, 500, 501, 910, 912) + placed(610, 501, 500, 910, 912),
       "#600: relationships #600, #610 place representation #500 inside itself"},
      {placed(600, 500, 501, 910, 912) + placed(610, 502, 500, 910, 912) + placed(620, 501, 502, 910, 911),
       "#600: relationships #600, #620, #610 place representation #500 inside itself"},
      {placed(600, 500, 501, 910, 912) + placed(610, 501, 501, 910, 911),
       "#610: relationship #610 places representation #501 inside itself"},
      {placed(600, 500, 501, 910, 920), "#921: DIREDTION where DIRECTION was expected"},
      {placed(600, 500, 501, 930, 912), "#930: no such instance"},
      {"#600=(REPRESENTATION_RELATIONSHIP('','',#500,#501) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#601) "
       "SHAPE_REPRESENTATION_RELATIONSHIP());#601=IYEM_DEFINED_TRANSFORMATION('','',#910,#912);",
       "#601: IYEM_DEFINED_TRANSFORMATION where ITEM_DEFINED_TRANSFORMATION was expected"},
      {"#600=(RYPRESENTATION_RELATIONSHIP('','',#500,#501) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#601) "
       "SHAPE_REPRESENTATION_RELATIONSHIP());#601=ITEM_DEFINED_TRANSFORMATION('','',#910,#912);",
       "#600: RYPRESENTATION_RELATIONSHIP REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION "
       "SHAPE_REPRESENTATION_RELATIONSHIP where REPRESENTATION_RELATIONSHIP was expected"},
  };
  for (const auto& c : cases) {
    auto m = decode_text(wrap(kFace + kPlacements + reps + c.extra));
    // Each broken file must fail, with exactly the expected message.
    ASSERT_FALSE(m) << c.extra;
    EXPECT_EQ(m.error(), c.message);
  }
}

TEST(StepPlacements, APlainLinkNeverPlacesARepresentationInsideItself) {
  // A part used twice in an assembly, and also linked to the assembly by a relationship
  // whose transformation is of another kind: the link would give the assembly the part's
  // parents, the assembly itself, and every occurrence would be placed inside it again.
  const std::string reps =
      "#500=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#1),#99);#505=SHAPE_REPRESENTATION('',(),#99);"
      "#506=SHAPE_REPRESENTATION_RELATIONSHIP('','',#500,#505);#501=SHAPE_REPRESENTATION('',(),#99);"
      "#620=(REPRESENTATION_RELATIONSHIP('','',#505,#501) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#621) "
      "SHAPE_REPRESENTATION_RELATIONSHIP());#621=FUNCTIONALLY_DEFINED_TRANSFORMATION('','');";
  // The part #500 reaches #505 through a single relationship record. #620's other kind of
  // transformation links #505 to #501 as a plain link. The two placed occurrences must give
  // exactly two solids, at #912 and at #911, with no extra copy from the plain link.
  auto m = decode_text(wrap(kFace + kPlacements + reps + placed(600, 505, 501, 910, 912) + placed(610, 505, 501, 910, 911)));
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->solids.size(), 2u);
  EXPECT_LT(distance(m->solids[0].placement.apply({0, 0, 0}), {0, 0, 5}), 1e-12);
  EXPECT_LT(distance(m->solids[1].placement.apply({1, 0, 0}), {1, 1, 0}), 1e-12);
}

TEST(StepPlacements, EveryOccurrenceOfAPartPlacesItsSolidOnce) {
  // A part used twice, as bolts are: two transformed relationships between the same two
  // representations, plus one repeated exactly, which adds nothing. The part's B-rep
  // representation reaches the placed one through a simple relationship.
  const std::string reps =
      "#500=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#1),#99);#505=SHAPE_REPRESENTATION('',(),#99);"
      "#506=SHAPE_REPRESENTATION_RELATIONSHIP('','',#500,#505);#501=SHAPE_REPRESENTATION('',(),#99);";
  // #620 repeats #600's representations and frames exactly, so only two solids remain.
  auto m = decode_text(wrap(kFace + kPlacements + reps + placed(600, 505, 501, 910, 912) +
                            placed(610, 505, 501, 910, 911) + placed(620, 505, 501, 910, 912) +
                            product(700, "'bolt'", 505)));
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->solids.size(), 2u);
  // In ascending relationship id; the faces are decoded once and shared.
  EXPECT_LT(distance(m->solids[0].placement.apply({0, 0, 0}), {0, 0, 5}), 1e-12);
  EXPECT_LT(distance(m->solids[1].placement.apply({1, 0, 0}), {1, 1, 0}), 1e-12);
  EXPECT_EQ(m->solids[0].faces, m->solids[1].faces);
  EXPECT_EQ(m->faces.size(), 1u);
}

TEST(StepPlacements, OccurrencesBeyondTheCapAreLeftOutWithAWarning) {
  // Thirteen levels of an assembly, each using the one below twice: 8192 paths to the root.
  std::string text = kFace + kPlacements + "#500=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#1),#99);";
  // Level k places representation 500 + k in 501 + k twice, at #911 and at #912, giving 2^13 =
  // 8192 paths to the top. Each placed call uses two ids, so stepping by 4 per level keeps all ids
  // distinct.
  for (int level = 0; level < 13; ++level) {
    const int rep = 500 + level;
    text += "#" + std::to_string(rep + 1) + "=SHAPE_REPRESENTATION('',(),#99);";
    text += placed(1000 + 4 * level, rep, rep + 1, 910, 911) + placed(1002 + 4 * level, rep, rep + 1, 910, 912);
  }
  // Drains any earlier log events, so the next take sees only this decode.
  exact::log::take();
  auto m = decode_text(wrap(text));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->solids.size(), 4096u);
  const auto log = exact::log::take();
  // The cap yields one warning in total, not one per dropped occurrence.
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].level, exact::log::Level::Warn);
  EXPECT_EQ(log.events[0].message, "#1: the solid is placed more than 4096 times; the placements beyond are left out");
}

TEST(StepPlacements, TheAdvancedBrepRepresentationWinsOverAPlainOne) {
  // #1 appears in a plain representation #400 and an advanced B-rep one #500. Both the name 'brep'
  // and the placement at #912, which moves the origin to (0, 0, 5), must come from #500 and its
  // relationship #600.
  auto m = decode_text(wrap(kFace + kPlacements +
                            "#400=SHAPE_REPRESENTATION('',(#1),#99);#500=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#1),#99);"
                            "#501=SHAPE_REPRESENTATION('',(),#99);" +
                            placed(600, 500, 501, 910, 912) + product(700, "'brep'", 500) + product(800, "'plain'", 400)));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->solids.at(0).name, "brep");
  EXPECT_LT(distance(m->solids.at(0).placement.apply({0, 0, 0}), {0, 0, 5}), 1e-12);
}

TEST(StepFrame, ThenComposesAndToLocalInverts) {
  geom::Frame f = geom::Frame::identity();
  EXPECT_EQ(f.to_local({1, 2, 3}), (std::array<double, 3>{1, 2, 3}));
  const std::array<std::array<double, 3>, 3> turn{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
  // stretch has determinant 2 * 1 * 3 = 6 and is not orthogonal. to_local must therefore truly
  // invert the composed map, not merely transpose it.
  const std::array<std::array<double, 3>, 3> stretch{{{2, 0, 0}, {0, 1, 1}, {0, 0, 3}}};
  // The turn and (1, 0, 0) are composed first, then the stretch and (0, 5, 0). Mapping q out and
  // back must return q within 1e-14.
  geom::Frame g = f.then(turn, {1, 0, 0}).then(stretch, {0, 5, 0});
  const std::array<double, 3> q{0.5, -1.5, 2.0};
  auto local = g.to_local(g.apply(q));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(local[i], q[i], 1e-14);
  geom::Frame singular;
  // Two equal rows make the matrix singular. The test expects to_local to hand the point back
  // unchanged.
  singular.rows = {{{1, 0, 0}, {1, 0, 0}, {0, 0, 1}}};
  EXPECT_EQ(singular.to_local({4, 5, 6}), (std::array<double, 3>{4, 5, 6}));
}

}  // namespace
}  // namespace tolvex::step

namespace tolvex::step {
namespace {

TEST(StepRobustness, TruncatedAndMangledFilesFailWithAMessage) {
  const std::string text = testing::read_fixture("occ_filleted_box.step");
  const auto data = text.find("DATA;");
  ASSERT_NE(data, std::string::npos);
  // Prefixes are cut every 37 bytes. Up to a cut just past "DATA;", decoding must fail with a byte
  // position. Longer prefixes may decode, but any failure must also start with "at byte".
  for (std::size_t cut = 0; cut < text.size(); cut += 37) {
    auto m = testing::decode_text(text.substr(0, cut));
    if (cut <= data + 5) {
      ASSERT_FALSE(m);
      EXPECT_TRUE(m.error().starts_with("at byte ")) << m.error();
    } else if (!m) {
      EXPECT_TRUE(m.error().starts_with("at byte ")) << cut << ": " << m.error();
    }
  }
  // Bytes overwritten at fixed pseudo-random places: a message or a model, never a crash.
  const std::string cube = testing::read_fixture("cube_mm.step");
  // A fixed seed makes the mangled files the same on every run. Unsigned overflow wraps modulo
  // 2^64, and the shift keeps the top 31 bits.
  std::uint64_t state = 12345;
  auto next = [&]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  // Replacement characters drawn from STEP syntax make damaged tokens that still look plausible.
  // sizeof - 1 leaves out the terminating NUL.
  const char alphabet[] = "#$*().,;'=0123456789AEFTZ_ -";
  for (int round = 0; round < 400; ++round) {
    std::string copy = cube;
    for (int k = 0; k < 3; ++k) copy[next() % copy.size()] = alphabet[next() % (sizeof(alphabet) - 1)];
    auto m = testing::decode_text(copy);
    if (!m) {
      // Failures start either with a byte position or with an instance label "#".
      EXPECT_TRUE(m.error().starts_with("at byte ") || m.error().starts_with("#")) << m.error();
    }
  }
}

TEST(StepSolids, EveryOpenCascadeEdgeCarriesItsTwoParameterCurves) {
  auto m = testing::decode_text(testing::read_fixture("occ_box.step"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->edges.size(), 12u);
  EXPECT_EQ(m->curves.size(), 12u);  // one SURFACE_CURVE per edge, each decoded on its own
  for (const auto& e : m->edges) {
    // Each edge has exactly two parameter curves, lying on different surfaces.
    ASSERT_EQ(e.pcurves.size(), 2u);
    EXPECT_NE(e.pcurves[0].first, e.pcurves[1].first);
  }
}

}  // namespace
}  // namespace tolvex::step

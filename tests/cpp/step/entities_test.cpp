/*
 * Tests STEP decoding from exchange text: typed parameter access on records, instance lookup, knot
 * expansion, unit resolution and decoding of a whole solid. Each failure is checked against its
 * exact displayed text, which starts with the id of the instance at fault. Most tests build an
 * Exchange with exchange_of and then query a Decoder, or the free functions expand, units and
 * unit_value. The solid tests append a patch to a one-face template, where a later instance with
 * the same id replaces the earlier one, and run decode_text on the wrapped text.
 */
#include "step/entities.hpp"

#include <gtest/gtest.h>

#include <numbers>

#include "step/step_fixtures.hpp"

namespace tolvex::step {
namespace {

using testing::exchange_of;
using testing::wrap;

// Parameters are numbered from 0. Lists may mix integers, reals and typed values such as
// LENGTH_MEASURE(3.), and all of them read as numbers. refs passes over $ entries, and logical
// treats only .F. as false, so a string, or a parameter past the end, reads as true.
TEST(StepRec, AccessorsNameTheRecordAndTheParameter) {
  Exchange ex = exchange_of("#3=THING('n',(1,2.5,LENGTH_MEASURE(3.)),(#1,$,#2),#7,.F.,(1,'x'),5);");
  Decoder d(ex, 0.001, 1.0);
  auto r = d.rec(3, "THING");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->nums(1).value(), (std::vector<double>{1.0, 2.5, 3.0}));
  EXPECT_EQ(r->refs(2).value(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(r->refr(3).value(), 7u);
  EXPECT_EQ(r->num(6).value(), 5.0);
  // Called without an index, list() reads parameter 0. The bare message lacks the "#3: " that
  // display() puts in front of it.
  EXPECT_EQ(r->list().error().message, "parameter 0 of THING is no list");
  EXPECT_FALSE(r->logical(4));
  EXPECT_TRUE(r->logical(0));
  EXPECT_TRUE(r->logical(99));

  // Turns a result into "ok" or its displayed error, so each accessor's failure is compared as
  // full text.
  auto msg = [](const auto& e) { return e ? std::string("ok") : e.error().display(); };
  EXPECT_EQ(msg(r->get(7)), "#3: THING has no parameter 7");
  EXPECT_EQ(msg(r->num(0)), "#3: parameter 0 of THING is no number");
  EXPECT_EQ(msg(r->nums(0)), "#3: parameter 0 of THING is no list");
  // A list with a non-number inside, (1, 'x'), is told apart from a parameter that is no list at
  // all.
  EXPECT_EQ(msg(r->nums(5)), "#3: parameter 5 of THING holds no number");
  EXPECT_EQ(msg(r->refr(2)), "#3: parameter 2 of THING is no reference");
  EXPECT_EQ(msg(r->refs(3)), "#3: parameter 3 of THING is no list");
  // Past the last parameter, each accessor here gives the same "has no parameter" message.
  EXPECT_EQ(msg(r->refs(9)), "#3: THING has no parameter 9");
}

// rec finds a named part inside a complex instance, and on a mismatch it lists every part the
// instance has, in written order. any accepts only simple instances, so both the complex #1 and
// the empty complex #3 are refused. Either lookup reports an absent id as no such instance.
TEST(StepDecoder, LookupsReportWhatTheyFoundInstead) {
  Exchange ex = exchange_of("#1=(A() B());#2=C();#3=();");
  Decoder d(ex, 0.001, 1.0);
  EXPECT_EQ(d.rec(1, "X").error().display(), "#1: A B where X was expected");
  EXPECT_EQ(d.rec(1, "B").value().name(), "B");
  EXPECT_EQ(d.rec(9, "X").error().display(), "#9: no such instance");
  EXPECT_EQ(d.any(1).error().display(), "#1: a complex instance where a simple one was expected");
  EXPECT_EQ(d.any(3).error().display(), "#3: a complex instance where a simple one was expected");
  EXPECT_EQ(d.any(9).error().display(), "#9: no such instance");
  EXPECT_EQ(d.any(2).value().name(), "C");
}

// expand reads the multiplicities from one parameter and the knots from another, and repeats each
// knot as many times as its multiplicity.
TEST(StepDecoder, ExpandRepeatsEachKnotByItsMultiplicity) {
  Exchange ex = exchange_of(
      "#1=K((4,4),(0.,1.));#2=K((1,2,3),(0.,0.5));#3=K((2,-1,1),(0.,1.,2.));"
      "#4=K((2.,2),(0.,1.));#5=K(4,(0.,1.));#6=K((1099511627776,2),(0.,1.));");
  Decoder d(ex, 0.001, 1.0);
  auto knots = [&](std::uint32_t id) { return expand(d.rec(id, "K").value(), 0, 1); };
  EXPECT_EQ(knots(1).value(), (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}));
  // Three multiplicities meet two knots, and the third has no knot to repeat, so 1 + 2 = 3 values
  // come out.
  EXPECT_EQ(knots(2).value(), (std::vector<double>{0, 0.5, 0.5}));
  // A multiplicity of -1 adds no copies of knot 1, which leaves {0, 0, 2}.
  EXPECT_EQ(knots(3).value(), (std::vector<double>{0, 0, 2}));
  // The real 2. is refused as a multiplicity, while the integer beside it would have been
  // accepted.
  EXPECT_EQ(knots(4).error().display(), "#4: a knot multiplicity is no integer");
  EXPECT_EQ(knots(5).error().display(), "#5: parameter 0 of K is no list");
  // The total number of knots is capped at 1048576, so a huge multiplicity is refused rather than
  // expanded.
  EXPECT_EQ(knots(6).error().display(), "#6: the knot multiplicities add up to more than 1048576 knots");
}

// units resolves the file's length unit in metres and its angle unit in radians, and with nothing
// stated it falls back to millimetres and radians.
TEST(StepUnits, LengthAndAngleUnitsFollowTheAssignedContext) {
  const std::string mm = "#1=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.));";
  const std::string rad = "#2=(NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.));";
  const std::string ctx = "#9=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#1,#2,$)) REPRESENTATION_CONTEXT('',''));";
  const double deg = std::numbers::pi / 180.0;
  struct Case {
    std::string name;
    std::string body;
    double length;
    double angle;
  };
  // The prefixes milli and kilo scale the metre, and an unrecognised prefix leaves it at 1.
  // Conversion units take their measure times that measure's unit, or a value from their name when
  // the measure is $ or dangling. A unit named 'metre' without a measure has no value, so it
  // yields to the next candidate or, when alone, to the default. A length unit outside the
  // assigned context still counts.
  const Case cases[] = {
      {"nothing stated", "", 0.001, 1.0},
      {"millimetre", mm + rad + ctx, 0.001, 1.0},
      {"metre", "#1=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT($,.METRE.));" + rad + ctx, 1.0, 1.0},
      {"kilometre", "#1=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.KILO.,.METRE.));" + ctx, 1000.0, 1.0},
      {"unknown prefix", "#1=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.DECI.,.METRE.));" + ctx, 1.0, 1.0},
      {"inch by measure",
       mm + "#3=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#1);#4=(CONVERSION_BASED_UNIT('INCH',#3) LENGTH_UNIT() NAMED_UNIT(*));"
            "#9=GLOBAL_UNIT_ASSIGNED_CONTEXT((#4));",
       25.4 * 0.001, 1.0},
      {"inch by name", "#4=(CONVERSION_BASED_UNIT('Inch',$) LENGTH_UNIT() NAMED_UNIT(*));#9=GLOBAL_UNIT_ASSIGNED_CONTEXT((#4));",
       0.0254, 1.0},
      {"foot by name", "#4=(CONVERSION_BASED_UNIT('foot',#77) LENGTH_UNIT() NAMED_UNIT(*));", 0.3048, 1.0},
      {"degree rounded in the file",
       mm + rad + "#3=PLANE_ANGLE_MEASURE_WITH_UNIT(PLANE_ANGLE_MEASURE(0.01745329252),#2);"
                  "#4=(CONVERSION_BASED_UNIT('DEGREE',#3) NAMED_UNIT(*) PLANE_ANGLE_UNIT());"
                  "#9=GLOBAL_UNIT_ASSIGNED_CONTEXT((#1,#4));",
       0.001, deg},
      {"unvalued candidate gives way to the next",
       "#4=(CONVERSION_BASED_UNIT('metre',$) LENGTH_UNIT() NAMED_UNIT(*));" + mm + "#9=GLOBAL_UNIT_ASSIGNED_CONTEXT((#4,#1));",
       0.001, 1.0},
      {"unvalued and alone: the default", "#4=(CONVERSION_BASED_UNIT('metre',$) LENGTH_UNIT() NAMED_UNIT(*));", 0.001, 1.0},
      {"a unit outside the context",
       "#5=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.CENTI.,.METRE.));" + rad + "#9=GLOBAL_UNIT_ASSIGNED_CONTEXT((#2));", 0.01,
       1.0},
  };
  for (const auto& c : cases) {
    Exchange ex = exchange_of(c.body);
    auto [length, angle] = units(ex);
    EXPECT_DOUBLE_EQ(length, c.length) << c.name;
    // Length is compared to within a few ulps, but angle exactly, so the rounded degree measure in
    // the file must come out as exactly pi / 180.
    EXPECT_EQ(angle, c.angle) << c.name;
  }
}

// unit_value's third argument is the depth reached in a conversion chain, and at depth 4 a unit is
// judged by its name instead of its measure. Here units #10, #12, #14, #16 and #18 each measure 2
// of the next, and #18 measures 2 metres.
TEST(StepUnits, LongConversionChainsAreJudgedByNameAtDepthFour) {
  // Five conversion-based units, each measured in the next; the last is metres.
  std::string body = "#100=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT($,.METRE.));";
  for (int i = 0; i < 5; ++i) {
    // Unit ids are the even numbers from 10 to 18, and each measure takes the odd id after its
    // unit. The fifth measure points at the metre #100 instead of at another unit.
    const int unit = 10 + 2 * i, measure = 11 + 2 * i, next = i == 4 ? 100 : 12 + 2 * i;
    const std::string name = i == 4 ? "INCH" : "STEP";
    body += "#" + std::to_string(measure) + "=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(2.),#" + std::to_string(next) + ");";
    body += "#" + std::to_string(unit) + "=(CONVERSION_BASED_UNIT('" + name + "',#" + std::to_string(measure) +
            ") LENGTH_UNIT() NAMED_UNIT(*));";
  }
  Exchange ex = exchange_of(body);
  // Depth 0..3 follow their measures (2 each); depth 4 is 'INCH' by name.
  EXPECT_DOUBLE_EQ(unit_value(ex, 10, 0).value(), 16.0 * 0.0254);
  // Starting at #18 itself, at depth 0, its measure is followed: 2 x 1 metre.
  EXPECT_DOUBLE_EQ(unit_value(ex, 18, 0).value(), 2.0);
}

// A one-face solid whose pieces each case replaces (a later instance wins).
const std::string kSolid =
    "#1=MANIFOLD_SOLID_BREP('s',#2);"
    "#2=CLOSED_SHELL('',(#3));"
    "#3=ADVANCED_FACE('',(#4),#10,.T.);"
    "#4=FACE_OUTER_BOUND('',#5,.T.);"
    "#5=EDGE_LOOP('',(#6));"
    "#6=ORIENTED_EDGE('',*,*,#7,.T.);"
    "#7=EDGE_CURVE('',#8,#8,#20,.T.);"
    "#8=VERTEX_POINT('',#9);"
    "#9=CARTESIAN_POINT('',(1.,0.,0.));"
    "#10=PLANE('',#11);"
    "#11=AXIS2_PLACEMENT_3D('',#12,#13,#14);"
    "#12=CARTESIAN_POINT('',(0.,0.,0.));"
    "#13=DIRECTION('',(0.,0.,1.));"
    "#14=DIRECTION('',(1.,0.,0.));"
    "#20=CIRCLE('',#11,1.);\n";

// The untouched template decodes to one solid named 's' with the identity placement, one face, one
// edge and a circle as its first curve. Every patched case below changes this baseline.
TEST(StepDecode, TheTemplateSolidDecodes) {
  auto m = testing::decode_text(wrap(kSolid));
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->solids.size(), 1u);
  EXPECT_EQ(m->solids[0].name, "s");
  EXPECT_EQ(m->solids[0].placement, geom::Frame::identity());
  EXPECT_EQ(m->faces.size(), 1u);
  EXPECT_EQ(m->edges.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Curve::Circle>(m->curves.at(0).kind));
}

// Every decoding message, with the instance it names.
TEST(StepDecode, BadEntitiesGiveTheInstanceAndTheReason) {
  // Fills the curve-form, closed and self-intersecting fields that sit between the control points
  // and the multiplicities of a B_SPLINE_CURVE_WITH_KNOTS.
  const std::string bspline_tail = ",.UNSPECIFIED.,.F.,.F.,";
  // patch is appended after the template, so its instances replace those with the same ids. An
  // empty display means the patched file must decode.
  struct Case {
    std::string patch;
    std::string display;
  };
  // Accepted patches include a stray non-reference 7 in a shell's face list and a cone of radius
  // 0. A negative cone radius and a zero semi-angle are refused. Refusals name the instance at
  // fault, such as #99 for a dangling reference. The knot check wants points + degree + 1, so 4
  // points of degree 3 need 8 knots, not 7.
  const Case cases[] = {
      {"#1=MANIFOLD_SOLID_BREP('s',#99);", "#99: no such instance"},
      {"#1=MANIFOLD_SOLID_BREP('s');", "#1: MANIFOLD_SOLID_BREP has no parameter 1"},
      {"#2=OPEN_SHELL('',(#3));", "#2: OPEN_SHELL where ORIENTED_CLOSED_SHELL was expected"},
      {"#2=ORIENTED_CLOSED_SHELL('',*,#30,.T.);#30=CLOSED_SHELL('',(#3,7));", ""},
      // A reversed oriented shell is read, its faces turned over (the usual way to write a void).
      {"#2=ORIENTED_CLOSED_SHELL('',*,#30,.F.);#30=CLOSED_SHELL('',(#3));", ""},
      {"#3=ADVANCED_FACE('',(#4));", "#3: ADVANCED_FACE has no parameter 2"},
      {"#3=FACE('',(#4));", "#3: FACE where FACE_SURFACE was expected"},
      {"#3=ADVANCED_FACE('',(#7),#10,.T.);", "#7: EDGE_CURVE where FACE_BOUND was expected"},
      {"#5=EDGE_LOOP('',(#7));", "#7: EDGE_CURVE where ORIENTED_EDGE was expected"},
      {"#5=POLY_LOOP('',(#9));", "#5: POLY_LOOP where EDGE_LOOP was expected"},
      {"#6=ORIENTED_EDGE('',*,*,5,.T.);", "#6: parameter 3 of ORIENTED_EDGE is no reference"},
      {"#7=EDGE_CURVE('',#8,#9,#20,.T.);", "#9: CARTESIAN_POINT where VERTEX_POINT was expected"},
      {"#9=CARTESIAN_POINT('',(1.,'x',0.));", "#9: parameter 1 of CARTESIAN_POINT holds no number"},
      // The surface's name decides before its placement is read: swept surfaces name a curve there.
      {"#10=SURFACE_OF_LINEAR_EXTRUSION('',#20,#30);", "#10: the surface SURFACE_OF_LINEAR_EXTRUSION is not read"},
      {"#10=SURFACE_OF_REVOLUTION('',#20,#30);", "#10: the surface SURFACE_OF_REVOLUTION is not read"},
      {"#10=OFFSET_SURFACE('',#40,1.,.F.);", "#10: the surface OFFSET_SURFACE is not read"},
      // Sizes of no length and directions that point nowhere are refused where they are read.
      {"#10=CYLINDRICAL_SURFACE('',#11,0.);", "#10: the radius of CYLINDRICAL_SURFACE is 0, not a positive length"},
      {"#10=SPHERICAL_SURFACE('',#11,-2.);", "#10: the radius of SPHERICAL_SURFACE is -2, not a positive length"},
      {"#10=TOROIDAL_SURFACE('',#11,3.,0.);", "#10: the minor radius of TOROIDAL_SURFACE is 0, not a positive length"},
      {"#10=TOROIDAL_SURFACE('',#11,-3.,1.);", "#10: the major radius of TOROIDAL_SURFACE is -3, not a positive length"},
      {"#10=CONICAL_SURFACE('',#11,-1.,0.5);", "#10: the radius of CONICAL_SURFACE is -1, not a length"},
      {"#10=CONICAL_SURFACE('',#11,0.,0.5);", ""},
      {"#10=CONICAL_SURFACE('',#11,1.,0.);",
       "#10: the semi-angle of CONICAL_SURFACE is 0 radians: a cone needs one strictly between 0 and a right angle "
       "(its apex would lie at infinity)"},
      {"#20=CIRCLE('',#11,0.);", "#20: the radius of CIRCLE is 0, not a positive length"},
      {"#20=ELLIPSE('',#11,2.,-1.);", "#20: the second semi-axis of ELLIPSE is -1, not a positive length"},
      {"#13=DIRECTION('',(0.,0.,0.));", "#13: the direction has no length"},
      {"#14=DIRECTION('',(0.,0.,0.));", "#14: the direction has no length"},
      {"#20=LINE('',#9,#21);#21=VECTOR('',#14,0.);", "#21: the vector of LINE has the magnitude 0: the line has no direction"},
      {"#10=DEGENERATE_TOROIDAL_SURFACE('',#11,2.,1.,.T.);", "#10: the surface DEGENERATE_TOROIDAL_SURFACE is not read"},
      {"#10=CYLINDRICAL_SURFACE('',#11,'r');", "#10: parameter 2 of CYLINDRICAL_SURFACE is no number"},
      {"#10=(PLANE('',#11) SURFACE());", "#10: a complex instance where a simple one was expected"},
      {"#11=AXIS2_PLACEMENT_3D('',#12,#13);", "#11: AXIS2_PLACEMENT_3D has no parameter 3"},
      {"#13=VECTOR('',#14,1.);", "#13: VECTOR where DIRECTION was expected"},
      {"#20=POLYLINE('',(#9,#12));", "#20: the curve POLYLINE is not read"},
      {"#20=(BOUNDED_CURVE() CURVE());", "#20: a complex instance where a simple one was expected"},
      {"#20=SURFACE_CURVE('',#21,(),.CURVE_3D.);#21=TRIMMED_CURVE('',#20,(),(),.T.,.PARAMETER.);",
       "#20: the curve references run in a circle"},
      {"#20=TRIMMED_CURVE('',#20,(),(),.T.,.PARAMETER.);", "#20: the curve references run in a circle"},
      {"#20=LINE('',#9,#21);#21=VECTOR('',#14,'m');", "#21: parameter 2 of VECTOR is no number"},
      {"#20=B_SPLINE_CURVE_WITH_KNOTS('',3,(#9,#12,#9,#12)" + bspline_tail + "(4,3),(0.,1.),.UNSPECIFIED.);",
       "#20: 7 knots for 4 points of degree 3"},
      {"#20=B_SPLINE_CURVE_WITH_KNOTS('',26,(#9,#12)" + bspline_tail + "(2,2),(0.,1.),.UNSPECIFIED.);",
       "#20: degree 26 above the largest supported"},
      {"#20=B_SPLINE_CURVE_WITH_KNOTS('',2.,(#9,#12)" + bspline_tail + "(2,2),(0.,1.),.UNSPECIFIED.);",
       "#20: parameter 1 of B_SPLINE_CURVE_WITH_KNOTS is no integer"},
      {"#20=B_SPLINE_CURVE_WITH_KNOTS('',1,(#9,#12)" + bspline_tail + "(2.,2),(0.,1.),.UNSPECIFIED.);",
       "#20: a knot multiplicity is no integer"},
      {"#20=B_SPLINE_CURVE_WITH_KNOTS('',1,(#9,#12)" + bspline_tail + "(9223372036854775807,2),(0.,1.),.UNSPECIFIED.);",
       "#20: the knot multiplicities add up to more than 1048576 knots"},
      {"#20=B_SPLINE_CURVE_WITH_KNOTS('',3,(#9,#12)" + bspline_tail + "(3,3),(0.,1.),.UNSPECIFIED.);",
       "#20: 2 controls need degree < 2"},
      {"#20=B_SPLINE_CURVE_WITH_KNOTS('',1,(#9,#12)" + bspline_tail + "(2,2),(1.,0.),.UNSPECIFIED.);",
       "#20: knots must be non-decreasing with a non-empty domain"},
      {"#20=B_SPLINE_CURVE_WITH_KNOTS('',1,(#9,#12)" + bspline_tail + "(2,2),(1.,1.),.UNSPECIFIED.);",
       "#20: knots must be non-decreasing with a non-empty domain"},
      {"#20=B_SPLINE_CURVE_WITH_KNOTS('',1,(#9,#13)" + bspline_tail + "(2,2),(0.,1.),.UNSPECIFIED.);",
       "#13: DIRECTION where CARTESIAN_POINT was expected"},
      {"#20=(BOUNDED_CURVE() B_SPLINE_CURVE(1,(#9,#12),.UNSPECIFIED.,.F.,.F.) B_SPLINE_CURVE_WITH_KNOTS((2,2),(0.,1.),"
       ".UNSPECIFIED.) CURVE() RATIONAL_B_SPLINE_CURVE((1.,0.)) REPRESENTATION_ITEM(''));",
       "#20: weights that do not fit the points"},
      // A part the reader does not know might change the shape: a misspelt rational part
      // would leave the curve read with every weight 1.
      {"#20=(BOUNDED_CURVE() B_SPLINE_CURVE(1,(#9,#12),.UNSPECIFIED.,.F.,.F.) B_SPLINE_CURVE_WITH_KNOTS((2,2),(0.,1.),"
       ".UNSPECIFIED.) CURVE() RATIONyL_B_SPLINE_CURVE((1.,2.)) REPRESENTATION_ITEM(''));",
       "#20: unknown entity RATIONyL_B_SPLINE_CURVE in a complex B-spline curve"},
      {"#20=(BOUNDED_CURVE() B_SPLINE_CURVE(1,(#9,#12),.UNSPECIFIED.,.F.,.F.) UNIFORM_CURVE() CURVE());",
       "#20: BOUNDED_CURVE B_SPLINE_CURVE UNIFORM_CURVE CURVE where B_SPLINE_CURVE_WITH_KNOTS was expected"},
      {"#10=B_SPLINE_SURFACE_WITH_KNOTS('',30,1,((#9,#12),(#9,#12)),.UNSPECIFIED.,.F.,.F.,.F.,(2,2),(2),(0.,1.),(0.,1.),"
       ".UNSPECIFIED.);",
       "#10: degree 30 is not in 1..=25"},
      {"#10=B_SPLINE_SURFACE_WITH_KNOTS('','1',1,((#9,#12),(#9,#12)),.UNSPECIFIED.,.F.,.F.,.F.,(2,2),(2,2),(0.,1.),(0.,1.),"
       ".UNSPECIFIED.);",
       "#10: parameter 1 of B_SPLINE_SURFACE_WITH_KNOTS is no integer"},
      {"#10=B_SPLINE_SURFACE_WITH_KNOTS('',1,1,(#9,#12),.UNSPECIFIED.,.F.,.F.,.F.,(2,2),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.);",
       "#10: a row of the control net is no list"},
      {"#10=B_SPLINE_SURFACE_WITH_KNOTS('',1,1,((1.,2.),(#9,#12)),.UNSPECIFIED.,.F.,.F.,.F.,(2,2),(2,2),(0.,1.),(0.,1.),"
       ".UNSPECIFIED.);",
       "#10: a control point is no reference"},
      {"#10=B_SPLINE_SURFACE_WITH_KNOTS('',1,1,((#9),(#9,#12)),.UNSPECIFIED.,.F.,.F.,.F.,(2,2),(2,2),(0.,1.),(0.,1.),"
       ".UNSPECIFIED.);",
       "#10: 3 controls, need 4"},
      {"#10=(BOUNDED_SURFACE() B_SPLINE_SURFACE(1,1,((#9,#12),(#9,#12)),.UNSPECIFIED.,.F.,.F.,.F.) "
       "B_SPLINE_SURFACE_WITH_KNOTS((2,2),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.) RATIONAL_B_SPLINE_SURFACE(((1.,1.),2.)) SURFACE());",
       "#10: one positive weight per control point"},
      {"#10=(BOUNDED_SURFACE() B_SPLINE_SURFACE(1,1,((#9,#12),(#9,#12)),.UNSPECIFIED.,.F.,.F.,.F.) "
       "B_SPLINE_SURFACE_WITH_KNOTS((2,2),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.) RATIONAL_B_SPLINE_SURFACE(((1.,'w'),(1.,1.))) "
       "SURFACE());",
       "#10: a weight is no number"},
      {"#10=(BOUNDED_SURFACE() B_SPLINE_SURFACE(1,1,((#9,#12),(#9,#12)),.UNSPECIFIED.,.F.,.F.,.F.) "
       "B_SPLINE_SURFACE_WITH_KNOTS((2,2),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.) RATIONAL_B_SPLINE_SURFACE(((1.,1.),(1.,1.))) "
       "SURFACE() OFFSET_SURFACE('',#40,1.,.F.));",
       "#10: unknown entity OFFSET_SURFACE in a complex B-spline surface"},
      {"#10=(BOUNDED_SURFACE() B_SPLINE_SURFACE(1,1,((#9,#12),(#9,#12)),.UNSPECIFIED.,.F.,.F.,.F.) SURFACE());",
       "#10: BOUNDED_SURFACE B_SPLINE_SURFACE SURFACE where B_SPLINE_SURFACE_WITH_KNOTS was expected"},
      {"#20=SURFACE_CURVE('',#21,(#22),.CURVE_3D.);#21=CIRCLE('',#11,1.);#22=PCURVE('',#10,#23);"
       "#23=DEFINITIONAL_REPRESENTATION('',(#24),#25);#24=SURFACE_CURVE('',#21,(),.CURVE_3D.);",
       "#24: the parameter curve SURFACE_CURVE is not read"},
      {"#20=SURFACE_CURVE('',#21,(#22),.CURVE_3D.);#21=CIRCLE('',#11,1.);#22=PCURVE('',#10,#23);"
       "#23=DEFINITIONAL_REPRESENTATION('',(#24),#25);#24=TRIMMED_CURVE('',#24,(),(),.T.,.PARAMETER.);",
       "#24: the curve references run in a circle"},
      {"#20=SURFACE_CURVE('',#21,(#22),.CURVE_3D.);#21=CIRCLE('',#11,1.);#22=PCURVE('',#10,#21);",
       "#21: CIRCLE where DEFINITIONAL_REPRESENTATION was expected"},
  };
  // Each case decodes the template plus its patch as a whole file through wrap.
  for (const auto& c : cases) {
    auto m = testing::decode_text(wrap(kSolid + c.patch));
    if (c.display.empty()) {
      EXPECT_TRUE(m) << c.patch << "\n" << (m ? "" : m.error());
    } else {
      // ASSERT_FALSE ends the whole test at the first patch that wrongly decodes, so no later case
      // is checked after it.
      ASSERT_FALSE(m) << c.patch;
      EXPECT_EQ(m.error(), c.display) << c.patch;
    }
  }
}

// A file without any solid still decodes, giving no solids and the default length unit of a
// millimetre.
TEST(StepDecode, AFileWithoutSolidsDecodesToNoSolid) {
  auto m = testing::decode_text(wrap("#9=CARTESIAN_POINT('',(1.,0.,0.));"));
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->solids.empty());
  EXPECT_DOUBLE_EQ(m->length_unit, 0.001);
}

}  // namespace
}  // namespace tolvex::step

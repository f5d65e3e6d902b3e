// Decoding of placements, surfaces and curves from entity instances.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "geom/nurbs/nurbs.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "step/entities.hpp"
#include "step/step_fixtures.hpp"

namespace tolvex::step {
namespace {

using testing::distance;
using testing::exchange_of;

// Shared opening instances: #1 is the origin, #2 and #3 are the unit z and x directions, #4 is a
// 3D placement built from them, and #5 is a point with only two coordinates, (1, 2). Each test
// appends instances with higher ids and refers back to these.
const std::string kPoints =
    "#1=CARTESIAN_POINT('',(0.,0.,0.));#2=DIRECTION('',(0.,0.,1.));#3=DIRECTION('',(1.,0.,0.));"
    "#4=AXIS2_PLACEMENT_3D('',#1,#2,#3);#5=CARTESIAN_POINT('',(1.,2.));";

// Where a placement's directions are written as $, the decoder fills them in. The 3D axis becomes
// (0, 0, 1) and the reference direction (1, 0, 0), unless the axis itself lies along x. The 2D
// reference direction becomes (1, 0), and a written one is scaled to unit length.
TEST(StepPlacement, OmittedDirectionsTakeTheirDefaults) {
  // #10 omits both directions and has a two-coordinate origin. #12 has its axis along x with the
  // reference omitted. #13 is a 2D placement without a direction, and #15 is a 2D placement whose
  // direction (0, 3) is not of unit length.
  Exchange ex = exchange_of(kPoints +
                            "#10=AXIS2_PLACEMENT_3D('',#5,$,$);#11=DIRECTION('',(1.,0.,0.));"
                            "#12=AXIS2_PLACEMENT_3D('',#1,#11,$);#13=AXIS2_PLACEMENT_2D('',#5,$);"
                            "#14=DIRECTION('',(0.,3.));#15=AXIS2_PLACEMENT_2D('',#5,#14);");
  // The two numbers are the ones units() yields for a file that states no units: 0.001 for length
  // and 1 for angle. With an angle unit of 1, no angle read here is rescaled.
  Decoder d(ex, 0.001, 1.0);
  Axes a = d.placement(10).value();
  EXPECT_EQ(a.origin, (P3{1, 2, 0}));  // two coordinates: z is 0
  EXPECT_EQ(a.z, (P3{0, 0, 1}));
  EXPECT_EQ(a.x, (P3{1, 0, 0}));
  Axes b = d.placement(12).value();  // axis along x: the hint is (0, 1, 0)
  EXPECT_EQ(b.x, (P3{0, 1, 0}));
  // placement2 yields the 2D origin and the reference direction as a pair.
  auto [o, dir] = d.placement2(13).value();
  EXPECT_EQ(o, (P2{1, 2}));
  EXPECT_EQ(dir, (P2{1, 0}));
  // (0, 3) has length 3, so dividing by it gives (0, 1).
  EXPECT_EQ(d.placement2(15).value().second, (P2{0, 1}));
}

// Angles are multiplied by the decoder's angle unit, while radii are kept as written: the length
// unit passed to the Decoder does not scale them. An integer such as 1 and a typed value such as
// LENGTH_MEASURE(2.5) both read as plain numbers.
TEST(StepSurfaceDecode, AnalyticSurfacesReadTheirParametersAndAngleUnit) {
  Exchange ex = exchange_of(kPoints +
                            "#20=CONICAL_SURFACE('',#4,2.,30.);#21=TOROIDAL_SURFACE('',#4,5.,1);"
                            "#22=CYLINDRICAL_SURFACE('',#4,LENGTH_MEASURE(2.5));#23=SPHERICAL_SURFACE('',#4,3.);");
  // With degrees as the angle unit, the semi-angle 30 becomes 30 * pi / 180 = pi / 6 radians.
  Decoder d(ex, 0.001, std::numbers::pi / 180.0);
  // surface() returns an index into d.model.surfaces. The entry's kind is a variant, and std::get
  // narrows it to the expected surface type; it throws if the kind is another one.
  const auto& cone = std::get<Surface::Cone>(d.model.surfaces.at(d.surface(20).value()).kind);
  EXPECT_DOUBLE_EQ(cone.semi_angle, std::numbers::pi / 6.0);
  EXPECT_EQ(cone.radius, 2.0);
  const auto& torus = std::get<Surface::Torus>(d.model.surfaces.at(d.surface(21).value()).kind);
  EXPECT_EQ(torus.major, 5.0);
  EXPECT_EQ(torus.minor, 1.0);
  EXPECT_EQ(std::get<Surface::Cylinder>(d.model.surfaces.at(d.surface(22).value()).kind).radius, 2.5);
  // Decoded once, shared by id.
  EXPECT_EQ(d.surface(20).value(), 0u);
  // Indices follow the order of first decoding. #20, #21 and #22 took 0, 1 and 2 above, so #23,
  // decoded here for the first time, takes 3.
  EXPECT_EQ(d.surface(23).value(), 3u);
  EXPECT_EQ(d.surface(20).value(), 0u);
  // There are four entries, not five, because asking for #20 again appends nothing.
  EXPECT_EQ(d.model.surfaces.size(), 4u);
}

// A control net of nu x nv points on the plane z = x + 2y, spread over [0, 1]^2.
std::string bilinear_net(int nu, int nv, int first_id) {
  std::string out;
  int id = first_id;
  // Points are numbered row by row: row i, column j gets id first_id + i * nv + j, the order
  // net_refs lists them in. For nu = nv = 2 from 100 this gives #100 = (0, 0, 0), #101 = (0, 1,
  // 2), #102 = (1, 0, 1) and #103 = (1, 1, 3).
  for (int i = 0; i < nu; ++i) {
    for (int j = 0; j < nv; ++j) {
      const double x = static_cast<double>(i) / (nu - 1), y = static_cast<double>(j) / (nv - 1);
      // std::to_string writes six decimals, so a coordinate such as 1/7 is rounded in the text.
      // The net therefore lies on the plane only to about 1e-6.
      out += "#" + std::to_string(id++) + "=CARTESIAN_POINT('',(" + std::to_string(x) + "," + std::to_string(y) + "," +
             std::to_string(x + 2 * y) + "));";
    }
  }
  return out;
}

// Builds the nested control-net list that matches bilinear_net's ids, with one parenthesised row
// per u index. For example, nu = nv = 2 from 100 gives ((#100,#101),(#102,#103)).
std::string net_refs(int nu, int nv, int first_id) {
  std::string out = "(";
  int id = first_id;
  for (int i = 0; i < nu; ++i) {
    out += i ? ",(" : "(";
    for (int j = 0; j < nv; ++j) out += (j ? ",#" : "#") + std::to_string(id++);
    out += ")";
  }
  return out + ")";
}

// Surfaces of degree above 5 are replaced by a degree-5 fit, lower degrees are kept, and a written
// degree 0 is raised to 1. In each instance the multiplicities add up to points + degree + 1: 8 +
// 8 = 8 + 7 + 1, 4 + 4 = 4 + 3 + 1, and for the degree-0 direction 2 + 2 = 2 + 1 + 1 once it reads
// as 1.
TEST(StepSurfaceDecode, HighDegreeSurfacesAreRefittedAtDegreeFive) {
  // Degree 7 in both directions over a plane: a fit with two spans is exact.
  std::string body = bilinear_net(8, 8, 100) + "#20=B_SPLINE_SURFACE_WITH_KNOTS('',7,7," + net_refs(8, 8, 100) +
                     ",.UNSPECIFIED.,.F.,.F.,.F.,(8,8),(8,8),(0.,1.),(0.,1.),.UNSPECIFIED.);";
  // Degree 3: kept as it is.
  body += bilinear_net(4, 4, 300) + "#21=B_SPLINE_SURFACE_WITH_KNOTS('',3,3," + net_refs(4, 4, 300) +
          ",.UNSPECIFIED.,.F.,.F.,.F.,(4,4),(4,4),(0.,1.),(0.,1.),.UNSPECIFIED.);";
  // Degree 0 in the file reads as degree 1.
  body += bilinear_net(2, 2, 400) + "#22=B_SPLINE_SURFACE_WITH_KNOTS('',0,1," + net_refs(2, 2, 400) +
          ",.UNSPECIFIED.,.F.,.F.,.F.,(2,2),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.);";
  Exchange ex = exchange_of(body);
  Decoder d(ex, 0.001, 1.0);
  // Looks up a surface, reports its decode error if there is one, and returns the shared NURBS
  // surface it was decoded into.
  auto nurbs = [&](std::uint32_t id) {
    auto index = d.surface(id);
    EXPECT_TRUE(index) << index.error().display();
    return std::get<Surface::Nurbs>(d.model.surfaces.at(*index).kind).surface;
  };
  auto high = nurbs(20);
  EXPECT_EQ(high->degrees(), (std::array<std::size_t, 2>{5, 5}));
  EXPECT_EQ(high->knots()[0].size(), 13u);  // two spans: 2 + 11 knots
  // The fit is checked away from its knots and the net's points: at (0.3, 0.6) the point must
  // still satisfy z = x + 2y.
  const auto p = high->eval(0.3, 0.6);
  EXPECT_NEAR(p[2], p[0] + 2 * p[1], 1e-6);  // the net is rounded to six decimals
  EXPECT_EQ(nurbs(21)->degrees(), (std::array<std::size_t, 2>{3, 3}));
  EXPECT_EQ(nurbs(22)->degrees(), (std::array<std::size_t, 2>{1, 1}));
}

// A refit is kept only if it comes within tolerance; when none does, the surface keeps its written
// degree and net. The u multiplicities 8 + 7 + 8 = 23 equal 15 points + 7 + 1, and in v, 2 + 2 = 2
// + 1 + 1.
TEST(StepSurfaceDecode, ADegreeSevenSurfaceNoFitApproximatesStaysAtDegreeSeven) {
  // Degree 7 in u with a crease (an interior knot of multiplicity 7 at u = 1/3): no
  // smooth quintic on uniform spans comes within 1e-4 of the diagonal there.
  std::string pts;
  // Ids run 100 + 2i + j, the order in which net_refs(15, 2, 100) lists them.
  for (int i = 0; i < 15; ++i) {
    for (int j = 0; j < 2; ++j) {
      // Rows 0 to 7 lie flat at z = 0, and later rows climb by 3 each (row 8 at 3, row 14 at 21).
      // With the interior knot repeated 7 times at degree 7, the surface passes through row 7, so
      // the fold sits at u = 1/3.
      const double z = i > 7 ? 3.0 * (i - 7) : 0.0;
      pts += "#" + std::to_string(100 + 2 * i + j) + "=CARTESIAN_POINT('',(" + std::to_string(i) + "," +
             std::to_string(j) + "," + std::to_string(z) + "));";
    }
  }
  Exchange ex = exchange_of(pts + "#20=B_SPLINE_SURFACE_WITH_KNOTS('',7,1," + net_refs(15, 2, 100) +
                            ",.UNSPECIFIED.,.F.,.F.,.F.,(8,7,8),(2,2),(0.,0.333333333333,1.),(0.,1.),.UNSPECIFIED.);");
  Decoder d(ex, 0.001, 1.0);
  auto index = d.surface(20);
  ASSERT_TRUE(index) << index.error().display();
  auto s = std::get<Surface::Nurbs>(d.model.surfaces.at(*index).kind).surface;
  // Degrees and control counts are both unchanged: the written surface is kept as it is.
  EXPECT_EQ(s->degrees(), (std::array<std::size_t, 2>{7, 1}));
  EXPECT_EQ(s->counts(), (std::array<std::size_t, 2>{15, 2}));
}

// The fixture holds exactly one NURBS surface, and after decoding it must have degree at most 5 in
// both directions even though it is rational.
TEST(StepSurfaceDecode, TheRationalDegreeSixLoftIsRefittedAtDegreeFive) {
  // Open CASCADE's loft through sections of degree 6: a rational surface of degrees 6 x 7.
  auto m = testing::decode_text(testing::read_fixture("occ_degree6.step"));
  ASSERT_TRUE(m) << m.error();
  std::size_t nurbs = 0;
  for (const auto& s : m->surfaces) {
    const auto* n = std::get_if<Surface::Nurbs>(&s.kind);
    if (!n) continue;
    ++nurbs;
    EXPECT_LE(n->surface->degrees()[0], 5u);
    EXPECT_LE(n->surface->degrees()[1], 5u);
  }
  EXPECT_EQ(nurbs, 1u);
}

// Across each file's NURBS surfaces, exactly one direction must come out periodic. In that
// direction the period must equal the domain width, and the two ends must evaluate to the same
// points.
TEST(StepSurfaceDecode, ARefitOfASurfaceThatClosesClosesToo) {
  // Open CASCADE's lofts through closed sections: degree 13 (a skirt from a circle to an
  // ellipse, twisted or not) and 6, each closed round its sections. The refit at degree 5
  // left its two ends a fraction of its tolerance apart, and the surface was read as open.
  for (const char* name : {"occ_loft_skirt.step", "occ_loft_skirt_twisted.step", "occ_degree6.step"}) {
    auto m = testing::decode_text(testing::read_fixture(name));
    ASSERT_TRUE(m) << name << ": " << m.error();
    std::size_t closed = 0;
    for (const auto& s : m->surfaces) {
      const auto* n = std::get_if<Surface::Nurbs>(&s.kind);
      if (!n) continue;
      EXPECT_LE(n->surface->degrees()[0], 5u) << name;
      // periods() gives an optional period per direction, empty where the surface is open.
      const auto [pu, pv] = s.periods();
      const auto dom = n->surface->domain();
      for (int d = 0; d < 2; ++d) {
        if (!(d == 0 ? pu : pv)) continue;
        ++closed;
        // Both this check and the one on the end points use EXPECT_EQ, not a tolerance, so the
        // period and the closing must be exact.
        EXPECT_EQ(*(d == 0 ? pu : pv), dom[d][1] - dom[d][0]) << name;
        for (int k = 0; k <= 4; ++k) {
          // Takes five samples across the other direction, at k / 4 of its domain: both ends and
          // the three quarter points.
          const double t = dom[1 - d][0] + (dom[1 - d][1] - dom[1 - d][0]) * k / 4.0;
          const auto a = d == 0 ? n->surface->eval(dom[0][0], t) : n->surface->eval(t, dom[1][0]);
          const auto b = d == 0 ? n->surface->eval(dom[0][1], t) : n->surface->eval(t, dom[1][1]);
          EXPECT_EQ(a, b) << name;
        }
      }
    }
    EXPECT_EQ(closed, 1u) << name;
  }
}

// Weights written as rows, ((1., 2.), (3., 4.)), come out flattened row by row as {1, 2, 3, 4},
// beside a 2 x 2 net.
TEST(StepSurfaceDecode, ComplexRationalSurfacesCarryTheirWeights) {
  Exchange ex = exchange_of(bilinear_net(2, 2, 100) +
                            "#20=(BOUNDED_SURFACE() B_SPLINE_SURFACE(1,1," + net_refs(2, 2, 100) +
                            ",.UNSPECIFIED.,.F.,.F.,.F.) B_SPLINE_SURFACE_WITH_KNOTS((2,2),(2,2),(0.,1.),(0.,1.),"
                            ".UNSPECIFIED.) GEOMETRIC_REPRESENTATION_ITEM() RATIONAL_B_SPLINE_SURFACE(((1.,2.),(3.,4.))) "
                            "REPRESENTATION_ITEM('') SURFACE());");
  Decoder d(ex, 0.001, 1.0);
  auto index = d.surface(20);
  ASSERT_TRUE(index) << index.error().display();
  auto s = std::get<Surface::Nurbs>(d.model.surfaces.at(*index).kind).surface;
  EXPECT_EQ(s->weights(), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(s->counts(), (std::array<std::size_t, 2>{2, 2}));
}

// A line's direction is normalised first and then multiplied by the vector's magnitude, so the
// length of the written direction does not count. A zero direction is refused naming the DIRECTION
// instance, not the LINE or the VECTOR.
TEST(StepCurveDecode, LinesScaleTheirUnitDirectionByTheMagnitude) {
  Exchange ex = exchange_of(kPoints +
                            "#10=DIRECTION('',(0.,0.,2.));#11=VECTOR('',#10,5.);#12=LINE('',#1,#11);"
                            "#13=DIRECTION('',(0.,0.));#14=VECTOR('',#13,1.);#15=LINE('',#5,#14);"
                            "#16=DIRECTION('',(3.,4.));#17=VECTOR('',#16,10.);#18=LINE('',#5,#17);"
                            "#19=DIRECTION('',(0.,0.,0.));#20=VECTOR('',#19,3.);#21=LINE('',#1,#20);");
  Decoder d(ex, 0.001, 1.0);
  // (0, 0, 2) normalises to (0, 0, 1), and times 5 that gives (0, 0, 5).
  EXPECT_EQ(std::get<Curve::Line>(d.curve3(12).value().kind).direction, (P3{0, 0, 5}));
  // A direction of no length would give a line whose every parameter is NaN.
  EXPECT_EQ(d.curve3(21).error().display(), "#19: the direction has no length");
  EXPECT_EQ(d.curve2(15).error().display(), "#13: the direction has no length");
  // (3, 4) has length 5, so it normalises to (0.6, 0.8), and times 10 that gives (6, 8). The
  // origin is the two-coordinate point #5.
  EXPECT_EQ(std::get<Curve2::Line>(d.curve2(18).value().kind).direction, (P2{6, 8}));
  EXPECT_EQ(std::get<Curve2::Line>(d.curve2(18).value().kind).origin, (P2{1, 2}));
}

// #13 is an intersection curve on a surface curve on a trimmed circle, and decoding it follows the
// chain down to the circle of radius 2. The trimming does not show in the result's kind.
TEST(StepCurveDecode, WrapperCurvesLeadToTheirBasisCurve) {
  Exchange ex = exchange_of(kPoints +
                            "#10=CIRCLE('',#4,2.);#11=TRIMMED_CURVE('',#10,(PARAMETER_VALUE(0.)),(PARAMETER_VALUE(1.)),"
                            ".T.,.PARAMETER.);#12=SURFACE_CURVE('',#11,(),.CURVE_3D.);#13=INTERSECTION_CURVE('',#12,(),"
                            ".CURVE_3D.);#14=ELLIPSE('',#4,3.,1.);#15=HYPERBOLA('',#4,3.,1.);#16=PARABOLA('',#4,0.5);");
  Decoder d(ex, 0.001, 1.0);
  auto c = d.curve3(13);
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(std::get<Curve::Circle>(c->kind).radius, 2.0);
  // The remaining conics each read their own numbers: the ellipse's second semi-axis, the
  // hyperbola's first and the parabola's focal distance.
  EXPECT_EQ(std::get<Curve::Ellipse>(d.curve3(14).value().kind).b, 1.0);
  EXPECT_EQ(std::get<Curve::Hyperbola>(d.curve3(15).value().kind).a, 3.0);
  EXPECT_EQ(std::get<Curve::Parabola>(d.curve3(16).value().kind).focal, 0.5);
}

// Multiplicities repeat knots: (3, 3) over (0, 2) gives {0, 0, 0, 2, 2, 2}. A simple B-spline gets
// weight 1 per control point, while the complex instance #11 takes its weights from its rational
// part. The same instance read as a 2D curve keeps x and y.
TEST(StepCurveDecode, SplinesReadTheirPointsKnotsAndWeights) {
  Exchange ex = exchange_of(
      "#1=CARTESIAN_POINT('',(0.,0.,0.));#2=CARTESIAN_POINT('',(1.,1.,0.));#3=CARTESIAN_POINT('',(2.,0.,1.));"
      "#10=B_SPLINE_CURVE_WITH_KNOTS('',2,(#1,#2,#3),.UNSPECIFIED.,.F.,.F.,(3,3),(0.,2.),.UNSPECIFIED.);"
      "#11=(BOUNDED_CURVE() B_SPLINE_CURVE(2,(#1,#2,#3),.UNSPECIFIED.,.F.,.F.) B_SPLINE_CURVE_WITH_KNOTS((3,3),(0.,1.),"
      ".UNSPECIFIED.) CURVE() GEOMETRIC_REPRESENTATION_ITEM() RATIONAL_B_SPLINE_CURVE((1.,0.5,1.)) REPRESENTATION_ITEM(''));");
  Decoder d(ex, 0.001, 1.0);
  auto plain = std::get<Curve::Spline>(d.curve3(10).value().kind).curve;
  EXPECT_EQ(plain->weights(), (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(plain->knots(), (std::vector<double>{0, 0, 0, 2, 2, 2}));
  EXPECT_EQ(plain->controls().at(2), (std::array<double, 3>{2, 0, 1}));
  auto rational = std::get<Curve::Spline>(d.curve3(11).value().kind).curve;
  EXPECT_EQ(rational->weights(), (std::vector<double>{1, 0.5, 1}));
  auto flat = std::get<Curve2::Spline>(d.curve2(11).value().kind).curve;
  // #3 is (2, 0, 1); read in 2D, its z is dropped.
  EXPECT_EQ(flat->controls().at(2), (std::array<double, 2>{2, 0}));
}

// #10 is marked closed (.T.) and repeats #1 at its end. Its knots 1 to 5 give the domain [1, 5],
// so wrap is 5 - 1 = 4, and evaluation moves a parameter outside the domain by whole periods.
TEST(StepCurveDecode, AClosedSplineTakesItsParameterRoundItsPeriod) {
  Exchange ex = exchange_of(
      "#1=CARTESIAN_POINT('',(0.,0.,0.));#2=CARTESIAN_POINT('',(2.,0.,0.));#3=CARTESIAN_POINT('',(2.,2.,0.));"
      "#4=CARTESIAN_POINT('',(0.,2.,0.));"
      "#10=B_SPLINE_CURVE_WITH_KNOTS('',1,(#1,#2,#3,#4,#1),.UNSPECIFIED.,.T.,.F.,(2,1,1,1,2),(1.,2.,3.,4.,5.),"
      ".UNSPECIFIED.);#11=B_SPLINE_CURVE_WITH_KNOTS('',1,(#1,#2,#3),.UNSPECIFIED.,.F.,.F.,(2,1,2),(0.,1.,2.),"
      ".UNSPECIFIED.);");
  Decoder d(ex, 0.001, 1.0);
  const Curve closed = d.curve3(10).value();
  EXPECT_EQ(std::get<Curve::Spline>(closed.kind).wrap, 4.0);
  for (double t : {0.5, 2.25, 3.5}) EXPECT_EQ(closed.eval(t + 4.0), closed.eval(t)) << t;
  // The expanded knots are 1, 1, 2, 3, 4, 5, 5, and degree 1 puts each control point at the next
  // distinct knot, so parameter 3 gives #3 = (2, 2, 0).
  EXPECT_EQ(closed.eval(-1.0), (P3{2, 2, 0}));  // -1 lies a period below 3
  // An open spline still ends at its ends.
  const Curve open = d.curve3(11).value();
  EXPECT_EQ(std::get<Curve::Spline>(open.kind).wrap, 0.0);
  // #11 is open with domain [0, 2]. Parameter 7 lies beyond that domain and gives the end point
  // #3, (2, 2, 0), rather than wrapping.
  EXPECT_EQ(open.eval(7.0), (P3{2, 2, 0}));
}

// For a surface curve, pcurves returns each PCURVE's surface index paired with the first item of
// its definitional representation, read as a 2D curve. #30 lists three items. The bare PLANE #10
// gives no entry, #31's representation holds a line and a circle and yields only the line, and #35
// yields the circle of radius 5.
TEST(StepCurveDecode, ParameterCurvesComeFromTheFirstItemOfEachPcurve) {
  Exchange ex = exchange_of(
      kPoints +
      "#10=PLANE('',#4);#11=CYLINDRICAL_SURFACE('',#4,1.);"
      "#20=DIRECTION('',(1.,0.,0.));#21=VECTOR('',#20,1.);#22=LINE('',#1,#21);"
      "#30=SURFACE_CURVE('',#22,(#31,#10,#35),.PCURVE_S1.);"
      "#31=PCURVE('',#10,#32);#32=DEFINITIONAL_REPRESENTATION('',(#33,#34),#99);"
      "#33=LINE('',#5,#38);#34=CIRCLE('',#36,5.);"
      "#35=PCURVE('',#11,#37);#37=DEFINITIONAL_REPRESENTATION('',(#34),#99);"
      "#36=AXIS2_PLACEMENT_2D('',#5,$);#38=VECTOR('',#39,2.);#39=DIRECTION('',(1.,0.));"
      "#40=SEAM_CURVE('',#22,(#41),.PCURVE_S1.);#41=PCURVE('',#11,#42);#42=DEFINITIONAL_REPRESENTATION('',(),#99);"
      "#50=INTERSECTION_CURVE('',#30,(#31),.PCURVE_S1.);");
  Decoder d(ex, 0.001, 1.0);
  auto pcs = d.pcurves(30);
  ASSERT_TRUE(pcs) << pcs.error().display();
  ASSERT_EQ(pcs->size(), 2u);
  EXPECT_EQ((*pcs)[0].first, 0u);  // the plane, decoded first
  EXPECT_TRUE(std::holds_alternative<Curve2::Line>((*pcs)[0].second.kind));
  EXPECT_EQ((*pcs)[1].first, 1u);  // the cylinder
  EXPECT_EQ(std::get<Curve2::Circle>((*pcs)[1].second.kind).radius, 5.0);
  EXPECT_TRUE(d.pcurves(40).value().empty());  // an empty definitional representation
  EXPECT_TRUE(d.pcurves(50).value().empty());  // intersection curves carry none
  EXPECT_TRUE(d.pcurves(22).value().empty());  // nor do plain curves
  EXPECT_TRUE(d.pcurves(77).value().empty());  // nor a missing instance
}

}  // namespace
}  // namespace tolvex::step

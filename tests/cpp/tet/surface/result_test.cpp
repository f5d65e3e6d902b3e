/*
 * Checks how boundary meshing errors read to users, what tag and typed access each BoundaryError
 * variant gives, and how face_kind names a face's carrier surface. The two Near fixtures are used
 * twice: once inside the Missing error's text and once in the structure and debug forms, where the
 * same numbers must print differently.
 */
#include "tet/surface/result.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "brep/brep.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::tet::surface {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The text form prints shortest and size in fixed exponent notation (1.250e-3, 2.000e0), while the
// structure form keeps the shortest digits (0.00125, 2.0).
Near near_a() { return Near{3, "plane", 2, {0.0, 1.5, 2.0}, 0.00125, 2.0}; }
// No curved model edge on the face: the shortest edge is infinite. Coordinates that need
// the exponent form in the debug notation.
Near near_b() { return Near{11, "discrete", 1, {-0.5, 1e-5, 1e16}, kInf, 0.5}; }

// Pairs one error with the exact text it must display.
struct TextCase {
  BoundaryError error;
  const char* text;
};

TEST(BoundaryError, DisplaysTheUserFacingTextOfEveryVariant) {
  // A Missing error with no Near entries shows only its count; each Near entry adds a clause
  // joined by "; ".
  const std::vector<TextCase> cases = {
      {BoundaryError::Curved{3, "cylinder", "no chart covers the face"},
       "face 3 is curved (cylinder) beyond its chart: no chart covers the face"},
      {BoundaryError::Curved{8, std::string(kCompositeKind), "an outline point lies on no piece"},
       "face 8 is curved (composite) beyond its chart: an outline point lies on no piece"},
      {BoundaryError::Empty{7}, "face 7 has an empty mesh"},
      {BoundaryError::Periodic{2}, "periodic face 2 does not match its original"},
      {BoundaryError::Broken{4, "nurbs", 2, 1, 0},
       "face 4 (nurbs) meshed with 2 open edges, 1 edges on more than two triangles and 0 segments left out"},
      {BoundaryError::Samples{std::vector<std::pair<std::uint32_t, double>>(12, {5, 0.25})},
       "12 edge samples still needed"},
      {BoundaryError::Missing{5, {}}, "5 edges the regions miss, more each round"},
      {BoundaryError::Missing{9, {near_a(), near_b()}},
       "9 edges the regions miss, more each round"
       "; face 3 (plane) misses 2 at [0.0, 1.5, 2.0], shortest edge 1.250e-3, size 2.000e0"
       "; face 11 (discrete) misses 1 at [-0.5, 1e-5, 1e16], shortest edge inf, size 5.000e-1"},
  };
  // Each case is checked through display() and through format, so the formatter must give exactly
  // the same text as display().
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(format("cannot mesh: {}", c.error), std::string("cannot mesh: ") + c.text);
  }
}

TEST(BoundaryError, TagsFollowTheVariantOrder) {
  EXPECT_EQ(BoundaryError(BoundaryError::Curved{}).tag(), BoundaryError::kCurved);
  EXPECT_EQ(BoundaryError(BoundaryError::Empty{}).tag(), BoundaryError::kEmpty);
  EXPECT_EQ(BoundaryError(BoundaryError::Periodic{}).tag(), BoundaryError::kPeriodic);
  EXPECT_EQ(BoundaryError(BoundaryError::Broken{}).tag(), BoundaryError::kBroken);
  EXPECT_EQ(BoundaryError(BoundaryError::Samples{}).tag(), BoundaryError::kSamples);
  EXPECT_EQ(BoundaryError(BoundaryError::Missing{}).tag(), BoundaryError::kMissing);
  // Holds one sample, pairing 1 with 0.5, so front().first must be 1.
  const BoundaryError e = BoundaryError::Samples{{{1, 0.5}}};
  // as<T>() gives a pointer only for the alternative held and nullptr for every other one.
  ASSERT_NE(e.as<BoundaryError::Samples>(), nullptr);
  EXPECT_EQ(e.as<BoundaryError::Samples>()->samples.front().first, 1u);
  EXPECT_EQ(e.as<BoundaryError::Missing>(), nullptr);
}

TEST(Near, StructureFormQuotesTheKindAndKeepsShortestDigits) {
  // Unlike the error text, the structure form puts the kind in quotes.
  EXPECT_EQ(format("{}", near_a()),
            "Near { face: 3, kind: \"plane\", missing: 2, at: [0.0, 1.5, 2.0], shortest: 0.00125, size: 2.0 }");
  EXPECT_EQ(format("{:?}", std::vector<Near>{near_a(), near_b()}),
            "[Near { face: 3, kind: \"plane\", missing: 2, at: [0.0, 1.5, 2.0], shortest: 0.00125, size: 2.0 }, "
            "Near { face: 11, kind: \"discrete\", missing: 1, at: [-0.5, 1e-5, 1e16], shortest: inf, size: 0.5 }]");
  // An empty list still formats as brackets.
  EXPECT_EQ(format("{:?}", std::vector<Near>{}), "[]");
}

TEST(FaceKind, NamesTheCarrierOfTheFaceAndRefusesUnknownFaces) {
  brep::Brep b;
  b.surfaces = {brep::Surface(brep::Surface::Tube{}), brep::Surface(brep::Surface::Cylinder{})};
  b.faces.resize(3);
  b.faces[0].carrier = 1;
  b.faces[1].carrier = 0;
  b.faces[2].carrier = 2;  // no such carrier
  // Face 0 names carrier 1, the Cylinder; face 1 names carrier 0, the Tube.
  EXPECT_EQ(face_kind(b, 0), "cylinder");
  EXPECT_EQ(face_kind(b, 1), "tube");
  // Face 2 names carrier 2 of only two surfaces, and face 3 is past the three faces; both throw
  // InternalError.
  EXPECT_THROW((void)face_kind(b, 2), InternalError);
  EXPECT_THROW((void)face_kind(b, 3), InternalError);
}

}  // namespace
}  // namespace tolvex::tet::surface

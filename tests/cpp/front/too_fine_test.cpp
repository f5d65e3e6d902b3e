// Sizes far too small for the model: every run that would ask for more mesh than a mesh
// can hold fails at once, naming the estimate and the setting to change, instead of
// building the sizing field and surfaces for them until the memory runs out.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "front/builder.hpp"
#include "front/geometry.hpp"
#include "front/mesh.hpp"

namespace tolvex::front {
namespace {

using namespace testing;

struct TooFineCase {
  const char* name;
  std::optional<double> builder_maxh;  // Geometry(maxh=...)
  MeshOptions options;
  bool surface_only;
  const char* estimate;  // the count named
  const char* change;    // the advice at the end of the message
};

void PrintTo(const TooFineCase& c, std::ostream* os) { *os << c.name; }

MeshOptions with(void (*set)(MeshOptions&)) {
  MeshOptions o;
  set(o);
  return o;
}

class TooFine : public ::testing::TestWithParam<TooFineCase> {};

TEST_P(TooFine, FailsAtOnceNamingTheSettingToChange) {
  const TooFineCase& c = GetParam();
  Geometry g = ok(Geometry::make(c.builder_maxh, std::nullopt));
  add_box(g, {0, 0, 0}, {1, 1, 1});
  std::string message;
  if (c.surface_only) {
    SurfaceOptions o;
    o.maxh = c.options.maxh;
    const auto r = g.surface_mesh(o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), Error::Kind::Mesh);
    message = r.error().message();
  } else {
    const auto r = g.mesh(c.options);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), Error::Kind::Mesh);
    message = r.error().message();
  }
  EXPECT_TRUE(message.starts_with("cannot mesh: the sizes ask for about ")) << message;
  EXPECT_NE(message.find(c.estimate), std::string::npos) << message;
  EXPECT_NE(message.find("more than the 2147483648 a mesh can hold"), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with(c.change)) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TooFine,
    ::testing::Values(
        TooFineCase{"builder_maxh_tiny", 1e-4, {}, false, " tetrahedra,", "raise maxh"},
        TooFineCase{"option_maxh_tiny", std::nullopt, with([](MeshOptions& o) { o.maxh = 1e-4; }), false,
                    " tetrahedra,", "raise maxh"},
        TooFineCase{"maxh_vol_tiny", std::nullopt, with([](MeshOptions& o) { o.maxh_vol = 1e-5; }), false,
                    " tetrahedra,", "raise maxh_vol"},
        TooFineCase{"maxh_surf_tiny", std::nullopt, with([](MeshOptions& o) { o.maxh_surf = 1e-6; }), false,
                    " boundary triangles,", "raise maxh_surf"},
        TooFineCase{"cells_across_huge", std::nullopt, with([](MeshOptions& o) { o.cells_across = 1e9; }), false,
                    " tetrahedra,", "lower cells_across"},
        // The first run meshes at maxh 0.5; the re-run scaled towards the target is refused.
        TooFineCase{"target_elements_huge", std::nullopt,
                    with([](MeshOptions& o) {
                      o.maxh = 0.5;
                      o.target_elements = 1'000'000'000'000'000;
                    }),
                    false, " tetrahedra,", "lower target_elements"},
        TooFineCase{"surface_maxh_tiny", std::nullopt, with([](MeshOptions& o) { o.maxh = 1e-4; }), true,
                    " sizing cells,", "raise maxh"}));

TEST(TooFine, OrdinarySizesStillMesh) {
  Geometry g = ok(Geometry::make(0.5, std::nullopt));
  add_box(g, {0, 0, 0}, {1, 1, 1});
  MeshOptions o;
  o.cells_across = 2.0;
  EXPECT_GT(ok(g.mesh(o)).mesh.tets.size(), 0u);
  EXPECT_GT(ok(g.surface_mesh(SurfaceOptions{})).mesh.faces.size(), 0u);
}

}  // namespace
}  // namespace tolvex::front

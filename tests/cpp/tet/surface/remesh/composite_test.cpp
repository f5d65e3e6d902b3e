// Composite faces remeshed in one piece on all their members' facets, through the
// boundary rounds, and handed back to their members.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brep/build.hpp"
#include "brep/model.hpp"
#include "geom/index/discrete.hpp"
#include "platform/parallel.hpp"
#include "tet/box_fixtures.hpp"
#include "tet/params.hpp"
#include "tet/surface/boundary_checks.hpp"
#include "tet/surface/keeping_internal.hpp"
#include "tet/surface/model_fixtures.hpp"
#include "tet/surface/remesh/face.hpp"
#include "tet/surface/remesh/remesh.hpp"
#include "tet/surface/sampling_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using namespace testing;
using V3 = std::array<double, 3>;

// The box [0, 2] x [0, 2] x [0, 1], every side an 8 x 8 grid, whose top has the corners
// [0, 0.25]² and [1.75, 2]² as discrete faces of their own, each small enough to join
// the rest of the top in a composite.
std::unique_ptr<const brep::Model> patched_box() {
  geom::TaggedPlc plc;
  tet::testing::add_box(plc, {0, 0, 0}, {2, 2, 1}, 1, 0, 8);
  for (const double corner : {0.0, 1.75}) {
    const auto kind = static_cast<std::uint32_t>(plc.surface_kinds.size());
    std::vector<std::array<std::uint32_t, 3>> tris;
    for (std::size_t t = 0; t < plc.triangles.size(); ++t) {
      bool inside = true;
      for (const auto v : plc.triangles[t]) {
        const V3& p = plc.vertices[v];
        inside = inside && p[2] == 1.0 && p[0] >= corner && p[0] <= corner + 0.25 && p[1] >= corner &&
                 p[1] <= corner + 0.25;
      }
      if (!inside) continue;
      plc.surfaces[t] = kind;
      tris.push_back(plc.triangles[t]);
    }
    plc.surface_kinds.push_back(
        geom::SurfaceKind::Discrete{std::make_shared<const geom::DiscreteSurface>(plc.vertices, tris)});
    plc.surface_solids.push_back(0);
    plc.surface_roles.push_back(6);
  }
  brep::Brep b = brep::build::from_plc(plc);
  return std::make_unique<const brep::Model>(std::move(plc), std::move(b));
}

struct Keeping {
  std::expected<std::pair<Boundary, KeptRegions>, BoundaryError> result;
  std::vector<CompositeOutline> outlines;  // of every composite meshed, in call order
};

Keeping keep(const brep::Model& model, double h, const RoundSteps& steps = default_steps()) {
  const DomainTree tree = uniform_field(h, {0, 0, 0}, {2, 2, 1});
  const MeshParams params;
  auto outlines = std::make_shared<std::vector<CompositeOutline>>();
  auto guard = std::make_shared<std::mutex>();
  RoundSteps watched = steps;
  watched.mesh_composite = [=, inner = steps.mesh_composite](const CompositeInputs& in) {
    {
      const std::lock_guard<std::mutex> lock(*guard);
      outlines->push_back(composite_outline(in));
    }
    return inner(in);
  };
  Keeping r{boundary_keeping(model, tree, params, watched), {}};
  r.outlines = *outlines;
  return r;
}

double area(const Boundary& b, const std::array<std::uint32_t, 3>& t) {
  using namespace geom::vec;
  return norm(cross(sub(b.points[t[1]], b.points[t[0]]), sub(b.points[t[2]], b.points[t[0]]))) / 2;
}

TEST(CompositeRemesh, TopWithTwoDiscretePatchesMeshesAsOneAndIsHandedBack) {
  const auto model = patched_box();
  const std::vector<std::size_t> top = faces_on_plane(*model, 2, 1.0);
  ASSERT_EQ(top.size(), 3u);
  for (const double h : {0.6, 0.15}) {
    SCOPED_TRACE(h);
    const Keeping run = keep(*model, h);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().display();
    const Boundary& b = run.result->first;
    EXPECT_EQ(unmatched_edges(*model, b), 0u);
    double top_area = 0.0;
    for (const std::size_t f : top) {
      EXPECT_FALSE(b.face_tris[f].empty()) << f;
      for (const auto& t : b.face_tris[f]) {
        top_area += area(b, t);
        for (const std::uint32_t v : t) EXPECT_NEAR(b.points[v][2], 1.0, 1e-15);
      }
    }
    EXPECT_NEAR(top_area, 4.0, 1e-12);
    // With the size beyond the patches, one composite of the three top faces, its outline
    // the top's rim; the last meshing of it used the final samples. With a smaller size
    // each patch is a discrete face of its own.
    if (h < 0.3) {
      EXPECT_TRUE(run.outlines.empty());
      continue;
    }
    ASSERT_FALSE(run.outlines.empty());
    const CompositeOutline& o = run.outlines.back();
    // The members' loops need not run the same way round, so the rim may come in open
    // pieces; every piece runs along the rim.
    EXPECT_GE(o.loops.size(), 1u);
    for (const auto& loop : o.loops) {
      for (const std::uint32_t id : loop) {
        const V3& p = b.points[id];
        EXPECT_TRUE(p[2] == 1.0 && (p[0] == 0.0 || p[0] == 2.0 || p[1] == 0.0 || p[1] == 2.0)) << id;
      }
    }
    EXPECT_TRUE(o.chains.empty());
    EXPECT_TRUE(std::is_sorted(o.vertices.begin(), o.vertices.end()));
    EXPECT_EQ(std::adjacent_find(o.vertices.begin(), o.vertices.end()), o.vertices.end());
  }
}

TEST(CompositeRemesh, BoundaryDoesNotDependOnTheThreadCount) {
  const auto model = patched_box();
  const Keeping many = keep(*model, 0.3);
  std::optional<Keeping> one;
  {
    const ThreadLimit limit(1);
    one = keep(*model, 0.3);
  }
  ASSERT_TRUE(many.result.has_value() && one->result.has_value());
  EXPECT_TRUE(many.result->first == one->result->first);
}

TEST(CompositeRemesh, RefusalNamesTheRepresentativeAsComposite) {
  const auto model = patched_box();
  RoundSteps steps = default_steps();
  steps.mesh_composite = [](const CompositeInputs& in) {
    std::vector<Point> moved(in.points.begin(), in.points.end());
    for (Point& p : moved) p[2] += 0.01;
    return mesh_composite(CompositeInputs{in.model, in.composites, in.face, in.members, moved, in.chains,
                                          in.segment_edges, in.face_coedges, in.face_vertices, in.inside, in.tree,
                                          in.params});
  };
  const Keeping run = keep(*model, 0.5, steps);
  ASSERT_FALSE(run.result.has_value());
  const auto* curved = run.result.error().as<BoundaryError::Curved>();
  ASSERT_NE(curved, nullptr) << run.result.error().display();
  EXPECT_EQ(curved->kind, "composite");
  EXPECT_EQ(curved->reason, remesh::kSampleOffFacets);
  const std::vector<std::size_t> top = faces_on_plane(*model, 2, 1.0);
  // The representative is the largest member, the rest of the top.
  std::size_t largest = top[0];
  for (const std::size_t f : top) {
    if (model->brep.faces[f].facets.size() > model->brep.faces[largest].facets.size()) largest = f;
  }
  EXPECT_EQ(curved->face, largest);
}

TEST(CompositeRemesh, SizeCapIsTheLeastOfTheGlobalAndMemberSizes) {
  struct Case {
    const char* what;
    double global, surface;
    IdList own;
    double cap;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"member sizes", inf, inf, {{2, 0.5}, {5, 0.3}}, 0.3},
      {"a global size below", 0.2, inf, {{2, 0.5}, {5, 0.3}}, 0.2},
      {"a surface size below", inf, 0.1, {{2, 0.5}}, 0.1},
      {"a size of another face", inf, inf, {{3, 0.05}, {5, 0.3}}, 0.3},
      {"NaN ignored", inf, inf, {{2, nan}, {5, 0.3}}, 0.3},
      {"nothing set", inf, inf, {}, inf},
  };
  const std::vector<std::size_t> members{5, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeshParams p;
    p.maxh = c.global;
    p.maxh_surf = c.surface;
    p.maxh_faces = c.own;
    EXPECT_EQ(composite_cap(p, members), c.cap);
  }
}

}  // namespace
}  // namespace tolvex::tet::surface

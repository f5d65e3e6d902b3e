// Whole models with curved faces meshed by the surface mesher: each face goes through the
// chart its surface kind calls for, and the boundary must close up on the exact surfaces.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/parallel.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/surface/boundary_checks.hpp"
#include "tet/surface/face_ctx.hpp"
#include "tet/surface/keeping.hpp"
#include "tet/surface/keeping_run.hpp"
#include "geom/build/sweep.hpp"
#include "tet/surface/model_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using namespace testing;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::sub;

struct Case {
  std::string name;
  std::function<std::unique_ptr<const brep::Model>()> model;
  double h;
  // The carrier kinds that must appear among the faces.
  std::vector<std::string> kinds;
};

std::vector<Case> cases() {
  return {
      {"cylinder", [] { return model_of({{geom::frustum({0, 0, 0}, {0, 0, 2}, 48, 1, 1).value(), 1}}); }, 0.3,
       {"cylinder", "plane"}},
      {"cone with its apex", [] { return model_of({{geom::frustum({0, 0, 0}, {0, 0, 1.5}, 48, 1, 0).value(), 1}}); },
       0.25, {"cone", "plane"}},
      {"truncated cone", [] { return model_of({{geom::frustum({0, 0, 0}, {0, 0, 1}, 48, 1, 0.4).value(), 1}}); }, 0.25,
       {"cone", "plane"}},
      // Half of the sphere taken away by a void box: a cap through the stereographic chart.
      {"hemisphere",
       [] {
         return model_of({{geom::icosphere({0, 0, 0}, 3, 1).value(), 1},
                          {geom::solid_box({-2, -2, -2}, {2, 2, 0}).value(), 0}});
       },
       0.3, {"sphere", "plane"}},
      {"whole torus", [] { return model_of({{geom::torus({0, 0, 0}, {0, 0, 1}, 48, 24, 2, 0.5).value(), 1}}); }, 0.3,
       {"torus"}},
      {"extruded wing",
       [] {
         const auto section = geom::naca0012_profile(40, 1.0).value();
         return model_of(
             {{geom::extrude_spline_profile(section, 80, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0.5}).value(), 1}});
       },
       0.08, {"extruded", "plane"}},
      {"bent pipe",
       [] {
         const std::vector<geom::Vec3> path = {{0, 0, 0}, {0, 0, 1}, {0.4, 0, 1.8}, {1, 0.2, 2.2}};
         return model_of({{geom::pipe(path, 32, 0.2).value(), 1}});
       },
       0.1, {"tube", "plane"}},
      {"cylinder standing on a box",
       [] {
         return model_of({{geom::solid_box({-2, -2, -1}, {2, 2, 0}).value(), 1},
                          {geom::frustum({0, 0, 0}, {0, 0, 2}, 48, 1, 1).value(), 2}});
       },
       0.4, {"cylinder", "plane"}},
  };
}

TEST(CurvedFaces, ModelsMeshEndToEndOntoTheirExactSurfaces) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto model = c.model();
    ASSERT_TRUE(model);
    std::map<std::string, int> kinds;
    for (const auto& s : model->brep.surfaces) ++kinds[std::string(s.name())];
    for (const auto& k : c.kinds) EXPECT_GT(kinds[k], 0) << "no " << k << " face";

    const MeshParams params = sized(c.h);
    const DomainTree tree = build_sizing_domain(*model, params);
    auto result = boundary_keeping(*model, tree, params);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    const Boundary& b = result->first;

    // Around every region each edge is used once in each direction (a face's triangles
    // reversed where the region lies in front of it): the boundary closes up and is
    // oriented consistently across the seams and between faces.
    std::set<std::uint32_t> regions;
    for (const auto& f : model->brep.faces) regions.insert({f.region_front, f.region_back});
    regions.erase(0);
    for (const std::uint32_t r : regions) {
      Directed directed;
      for (std::size_t f = 0; f < b.face_tris.size(); ++f) {
        const auto& face = model->brep.faces[f];
        if (face.region_front != r && face.region_back != r) continue;
        for (const auto& t : b.face_tris[f]) {
          EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]);
          add_edges(directed, t, face.region_front == r);
        }
      }
      EXPECT_EQ(unpaired(directed), 0u) << "edges around region " << r << " not used once each way, of " << directed.size();
    }
    // Every triangle faces the way its face's facets do against the carrier's normal.
    for (std::size_t f = 0; f < b.face_tris.size(); ++f) {
      const brep::Surface& s = model->brep.surfaces[model->brep.faces[f].carrier];
      const double sign = face_sign(*model, static_cast<std::uint32_t>(f), s);
      std::size_t turned = 0;
      for (const auto& t : b.face_tris[f]) {
        const Point& p0 = b.points[t[0]];
        const Point& p1 = b.points[t[1]];
        const Point& p2 = b.points[t[2]];
        const Point g{(p0[0] + p1[0] + p2[0]) / 3, (p0[1] + p1[1] + p2[1]) / 3, (p0[2] + p1[2] + p2[2]) / 3};
        if (!(sign * dot(s.closest(g).second, cross(sub(p1, p0), sub(p2, p0))) > 0)) ++turned;
      }
      EXPECT_EQ(turned, 0u) << "face " << f << " (" << s.name() << ")";
    }

    // Every point a face made lies on the face's carrier surface; the edge samples lie on
    // the edges' polylines.
    std::set<std::uint32_t> on_edges;
    for (const auto& chain : b.chains) on_edges.insert(chain.begin(), chain.end());
    double worst = 0.0;
    for (std::size_t f = 0; f < b.face_tris.size(); ++f) {
      EXPECT_FALSE(b.face_tris[f].empty()) << "face " << f;
      const brep::Surface& s = model->brep.surfaces[model->brep.faces[f].carrier];
      for (const auto& t : b.face_tris[f]) {
        for (const auto v : t) {
          if (on_edges.contains(v)) continue;
          const Point& p = b.points[v];
          const Point q = s.closest(p).first;
          const double d = std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
          worst = std::fmax(worst, d);
        }
      }
    }
    EXPECT_LE(worst, 1e-9);
    // The charts keep the shape and the size of the planar mesh: no curved face has a
    // sliver or an edge far beyond the target size (plane faces follow their outlines,
    // which may be sharp).
    double smallest = 180.0;
    double longest = 0.0;
    for (std::size_t f = 0; f < b.face_tris.size(); ++f) {
      if (model->brep.surfaces[model->brep.faces[f].carrier].tag() == brep::Surface::kPlane) continue;
      for (const auto& t : b.face_tris[f]) {
        for (int i = 0; i < 3; ++i) {
          const Point& a = b.points[t[i]];
          const Point u = sub(b.points[t[(i + 1) % 3]], a);
          const Point w = sub(b.points[t[(i + 2) % 3]], a);
          const double cosine = dot(u, w) / std::sqrt(dot(u, u) * dot(w, w));
          smallest = std::fmin(smallest, std::acos(std::clamp(cosine, -1.0, 1.0)) * 180 / std::numbers::pi);
          longest = std::fmax(longest, std::sqrt(dot(u, u)));
        }
      }
    }
    EXPECT_GE(smallest, 20.0);
    EXPECT_LE(longest, 1.6 * c.h);
  }
}

TEST(CurvedFaces, GiveTheSameBoundaryOnOneThreadAndOnMany) {
  const auto model = model_of({{geom::solid_box({-2, -2, -1}, {2, 2, 0}).value(), 1},
                               {geom::frustum({0, 0, 0}, {0, 0, 2}, 48, 1, 0.5).value(), 2},
                               {geom::torus({0, 0, 3}, {0, 0, 1}, 48, 24, 2, 0.5).value(), 3}});
  expect_same_boundary_on_one_thread_and_many(*model, 0.3);
}

}  // namespace
}  // namespace tolvex::tet::surface

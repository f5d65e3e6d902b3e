// Whole models whose faces have no analytic chart, meshed end to end: each face is laid
// flat in one chart of its facets or cut into an atlas, and the boundary must close up
// with every new point on the face's carrier.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "geom/build/prim.hpp"
#include "geom/build/revolve.hpp"
#include "geom/build/sweep.hpp"
#include "geom/io/import.hpp"
#include "geom/vec.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/surface/atlas_fixtures.hpp"
#include "tet/surface/boundary_checks.hpp"
#include "tet/surface/face_ctx.hpp"
#include "tet/surface/facet_path.hpp"
#include "tet/surface/keeping.hpp"
#include "tet/surface/keeping_run.hpp"
#include "tet/surface/model_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using namespace testing;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::sub;
constexpr double kPi = std::numbers::pi;

// A sphere of radius 1.2: a half circle turned about its diameter.
geom::Faceted revolved_sphere() {
  const std::vector<geom::Point2> v{{0, -1.2}, {0, 1.2}};
  std::vector<geom::ProfileEdge> e(2);
  e[0].kind = geom::ProfileEdge::Arc{1.0};
  return geom::revolve(v, e, {0, 0, 0}, {0, 0, 1}, 0.1, 32, 2 * kPi, 1e-3).value();
}

// A vase: a foot, a spline wall and a lip, turned about the axis.
geom::Faceted vase() {
  const std::vector<geom::Point2> v{{0, 0}, {1, 0}, {0.6, 2}, {0, 2}};
  std::vector<geom::ProfileEdge> e(4);
  e[1].kind = geom::ProfileEdge::Spline{{{1.3, 0.7}, {0.5, 1.4}}};
  return geom::revolve(v, e, {0, 0, 0}, {0, 0, 1}, 0.1, 48, 2 * kPi, 1e-3).value();
}

// A barrel's wall bulging gently, turned through `angle` only.
geom::Faceted barrel_slice(double angle) {
  const std::vector<geom::Point2> v{{0, 0}, {1, 0}, {1, 2}, {0, 2}};
  std::vector<geom::ProfileEdge> e(4);
  e[1].kind = geom::ProfileEdge::Spline{{{1.08, 0.7}, {1.08, 1.3}}};
  return geom::revolve(v, e, {0, 0, 0}, {0, 0, 1}, 0.1, 48, angle, 1e-3).value();
}

// The triangles as an ASCII STL file, read back and welded at a 40 degree crease.
geom::Faceted through_stl(const std::vector<csg::Tri>& tris) {
  std::string text = "solid t\n";
  for (const csg::Tri& t : tris) {
    text += "facet normal 0 0 0\nouter loop\n";
    for (const auto& p : {t.a, t.b, t.c}) text += format("vertex {} {} {}\n", p[0], p[1], p[2]);
    text += "endloop\nendfacet\n";
  }
  text += "endsolid t\n";
  auto soup = geom::parse_stl(std::span<const char>(text.data(), text.size()));
  EXPECT_TRUE(soup.has_value());
  return geom::faceted_from_tris(soup.value_or(geom::TriSoup{}), 40.0);
}

geom::Faceted stl_torus() {
  return through_stl(geom::torus({0, 0, 0}, {0, 0, 1}, 40, 20, 2, 0.6).value().tris);
}

// Two spherical caps of radius 3, each 25 degrees about its pole, meeting at a sharp rim
// in the plane z = 0.
geom::Faceted stl_lens() {
  const int rings = 6;
  const int around = 24;
  const double r = 3;
  const double half = 25 * kPi / 180;
  auto at = [&](int k, int m, double side) -> exact::Vec3 {
    const double th = half * k / rings;
    const double ph = 2 * kPi * m / around;
    const double z = k == rings ? 0.0 : side * (r * std::cos(th) - r * std::cos(half));
    return {r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), z};
  };
  std::vector<csg::Tri> tris;
  for (const double side : {1.0, -1.0}) {
    auto add = [&](exact::Vec3 a, exact::Vec3 b, exact::Vec3 c) {
      if (side > 0) {
        tris.push_back({a, b, c});
      } else {
        tris.push_back({a, c, b});
      }
    };
    for (int m = 0; m < around; ++m) add(at(0, 0, side), at(1, m, side), at(1, m + 1, side));
    for (int k = 1; k < rings; ++k) {
      for (int m = 0; m < around; ++m) {
        add(at(k, m, side), at(k + 1, m, side), at(k + 1, m + 1, side));
        add(at(k, m, side), at(k + 1, m + 1, side), at(k, m + 1, side));
      }
    }
  }
  return through_stl(tris);
}

struct Case {
  std::string name;
  std::function<std::unique_ptr<const brep::Model>()> model;
  double h;
  std::string kind;  // a kind that must be among the faces
};

std::vector<Case> cases() {
  return {
      {"whole analytic sphere", [] { return model_of({{revolved_sphere(), 1}}); }, 0.3, "sphere"},
      {"icosphere", [] { return model_of({{geom::icosphere({0, 0, 0}, 3, 1).value(), 1}}); }, 0.25, "sphere"},
      {"revolved spline solid", [] { return model_of({{vase(), 1}}); }, 0.2, "revolved"},
      {"STL torus", [] { return model_of({{stl_torus(), 1}}); }, 0.3, "discrete"},
  };
}

// The boundary closes around every region with each edge used once each way, every
// triangle faces as its face's facets do, new points lie on their face's carrier, and
// the triangles keep their shape and size.
void expect_sound(const brep::Model& model, const Boundary& b, double h) {
  std::set<std::uint32_t> regions;
  for (const auto& f : model.brep.faces) regions.insert({f.region_front, f.region_back});
  regions.erase(0);
  for (const std::uint32_t r : regions) {
    Directed directed;
    for (std::size_t f = 0; f < b.face_tris.size(); ++f) {
      const auto& face = model.brep.faces[f];
      if (face.region_front != r && face.region_back != r) continue;
      for (const auto& t : b.face_tris[f]) add_edges(directed, t, face.region_front == r);
    }
    EXPECT_EQ(unpaired(directed), 0u) << "edges around region " << r << " not used once each way, of " << directed.size();
  }
  std::set<std::uint32_t> on_edges;
  for (const auto& chain : b.chains) on_edges.insert(chain.begin(), chain.end());
  double worst = 0.0;
  double smallest = 180.0;
  double longest = 0.0;
  for (std::size_t f = 0; f < b.face_tris.size(); ++f) {
    EXPECT_FALSE(b.face_tris[f].empty()) << "face " << f;
    const brep::Surface& s = model.brep.surfaces[model.brep.faces[f].carrier];
    const double sign = face_sign(model, static_cast<std::uint32_t>(f), s);
    std::size_t turned = 0;
    for (const auto& t : b.face_tris[f]) {
      const Point& p0 = b.points[t[0]];
      const Point& p1 = b.points[t[1]];
      const Point& p2 = b.points[t[2]];
      const Point g{(p0[0] + p1[0] + p2[0]) / 3, (p0[1] + p1[1] + p2[1]) / 3, (p0[2] + p1[2] + p2[2]) / 3};
      if (!(sign * dot(s.closest(g).second, cross(sub(p1, p0), sub(p2, p0))) > 0)) ++turned;
      for (int i = 0; i < 3; ++i) {
        const Point& a = b.points[t[i]];
        if (!on_edges.contains(t[i])) {
          const Point q = s.closest(a).first;
          worst = std::fmax(worst, std::hypot(a[0] - q[0], a[1] - q[1], a[2] - q[2]));
        }
        const Point u = sub(b.points[t[(i + 1) % 3]], a);
        const Point w = sub(b.points[t[(i + 2) % 3]], a);
        const double c = dot(u, w) / std::sqrt(dot(u, u) * dot(w, w));
        smallest = std::fmin(smallest, std::acos(std::clamp(c, -1.0, 1.0)) * 180 / kPi);
        longest = std::fmax(longest, std::sqrt(dot(u, u)));
      }
    }
    EXPECT_EQ(turned, 0u) << "face " << f << " (" << s.name() << ")";
  }
  EXPECT_LE(worst, 1e-12);
  // Where cuts of an atlas meet at a sharp angle inside a face, the pieces' corners are
  // that sharp; no triangle is a sliver.
  EXPECT_GE(smallest, 5.0);
  EXPECT_LE(longest, 1.7 * h);
}

TEST(FacetPathModels, MeshEndToEndClosedAndOntoTheirCarriers) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto model = c.model();
    ASSERT_TRUE(model);
    std::set<std::string> kinds;
    for (const auto& s : model->brep.surfaces) kinds.insert(std::string(s.name()));
    EXPECT_TRUE(kinds.contains(c.kind));
    const MeshParams params = sized(c.h);
    const DomainTree tree = build_sizing_domain(*model, params);
    auto result = boundary_keeping(*model, tree, params);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    expect_sound(*model, result->first, c.h);
  }
}

TEST(FacetPathModels, GiveTheSameBoundaryOnOneThreadAndOnMany) {
  const auto model = model_of({{vase(), 1}, {geom::icosphere({0, 0, 3}, 3, 0.8).value(), 2}});
  expect_same_boundary_on_one_thread_and_many(*model, 0.25);
}

// How the facet path meshes the first face of `kind`: its debug events and its result.
struct Seen {
  std::vector<std::string> events;
  bool meshed = false;
};
Seen facet_path_of(const brep::Model& model, brep::Surface::Tag kind, double h) {
  std::uint32_t face = 0;
  while (face < model.brep.faces.size() && model.brep.surfaces[model.brep.faces[face].carrier].tag() != kind) ++face;
  Seen seen;
  std::mutex lock;
  (void)look_at_face(model, h, face, [&](const FaceInputs& in) {
    exact::log::clear();
    const auto out = mesh_on_facets(in, face_outline(in), face_ctx(in));
    const auto log = exact::log::take();
    const std::lock_guard guard(lock);
    seen.meshed = out.has_value() && !out->tris.empty();
    for (const auto& e : log.events) seen.events.push_back(e.stage + ": " + e.message);
  });
  return seen;
}

TEST(FacetPathModels, LayAGentlyCurvedFaceInOneChartWhateverItsKind) {
  struct Flat {
    const char* what;
    std::function<std::unique_ptr<const brep::Model>()> model;
    brep::Surface::Tag kind;
  };
  const std::vector<Flat> flats = {
      {"a slice of a barrel", [] { return model_of({{barrel_slice(0.6), 1}}); }, brep::Surface::kRevolution},
      {"a cap of a lens", [] { return model_of({{stl_lens(), 1}}); }, brep::Surface::kDiscrete},
  };
  for (const Flat& f : flats) {
    SCOPED_TRACE(f.what);
    const auto model = f.model();
    ASSERT_TRUE(model);
    const Seen seen = facet_path_of(*model, f.kind, 0.2);
    EXPECT_TRUE(seen.meshed);
    for (const auto& e : seen.events) EXPECT_FALSE(e.starts_with("surface.atlas")) << e;
  }
}

TEST(FacetPathModels, CutARevolvedFaceIntoAnAtlasAndRemeshASmoothDiscreteOne) {
  // A whole vase wall cannot be laid flat: its atlas says so.
  const auto vase_model = model_of({{vase(), 1}});
  const Seen wall = facet_path_of(*vase_model, brep::Surface::kRevolution, 0.2);
  EXPECT_TRUE(wall.meshed);
  EXPECT_EQ(std::count_if(wall.events.begin(), wall.events.end(),
                          [](const std::string& e) { return e.starts_with("surface.atlas: face 1 (revolved): "); }),
            1);
  // A torus read from an STL file has no crease: it is remeshed on its facets.
  const auto torus_model = model_of({{stl_torus(), 1}});
  const Seen torus = facet_path_of(*torus_model, brep::Surface::kDiscrete, 0.3);
  EXPECT_TRUE(torus.meshed);
  for (const auto& e : torus.events) EXPECT_FALSE(e.starts_with("surface.atlas")) << e;
}

}  // namespace
}  // namespace tolvex::tet::surface

namespace tolvex::tet::surface {
namespace {

TEST(FacetPathModels, KeepTheMeshOfASphereOnCoarseFacetsUnfolded) {
  // An icosphere of 80 facets meshed far finer than its facets: points lifted from the
  // facets to their nearest sphere points landed beside the boundary drawn in the chart
  // and folded triangles over near it. The first mesh of the face is looked at, and the
  // run stopped there.
  const auto model = testing::model_of({{geom::icosphere({0, 0, 0}, 1, 1).value(), 1}});
  struct Stop {};
  std::size_t tris = 0;
  std::size_t folded = 0;
  try {
    (void)look_at_face(*model, 0.05, 0, [&](const FaceInputs& in) {
      const auto out = mesh_face(in);
      if (out) {
        auto at = [&](const Slot& s) { return s.kind == Slot::Kind::Model ? in.points[s.id] : out->made[s.id]; };
        for (const auto& t : out->tris) {
          const Point a = at(out->slots[t[0]]);
          const Point b = at(out->slots[t[1]]);
          const Point c = at(out->slots[t[2]]);
          // Outward on the sphere about the origin.
          const Point g{a[0] + b[0] + c[0], a[1] + b[1] + c[1], a[2] + b[2] + c[2]};
          folded += dot(cross(sub(b, a), sub(c, a)), g) > 0 ? 0 : 1;
        }
        tris = out->tris.size();
      }
      throw Stop{};
    });
  } catch (const Stop&) {
  }
  EXPECT_GT(tris, 10000u);
  EXPECT_EQ(folded, 0u);
}

TEST(FacetPathModels, ABrokenFaceReachesTheCallerAsAnInternalError) {
  // The task meshing the vase's wall on the worker pool sees the wall list a facet
  // beyond the complex; its failure comes back to the caller of the surface mesher.
  const auto good = testing::model_of({{vase(), 1}});
  const MeshParams params = testing::sized(0.3);
  const DomainTree tree = build_sizing_domain(*good, params);
  geom::TaggedPlc plc = good->plc;
  brep::Brep b = good->brep;
  std::uint32_t wall = 0;
  while (b.surfaces[b.faces[wall].carrier].tag() != brep::Surface::kRevolution) ++wall;
  b.faces[wall].facets.push_back(static_cast<std::uint32_t>(plc.triangles.size()) + 5);
  const brep::Model broken(std::move(plc), std::move(b));
  RoundSteps steps = default_steps();
  steps.mesh_face = [&](const FaceInputs& in) {
    if (in.face != wall) return mesh_face(in);
    return mesh_face(FaceInputs{broken, in.face, in.points, in.chains, in.segment_edges, in.coedges, in.vertices,
                                in.inside, in.tree, in.params});
  };
  try {
    (void)boundary_keeping(*good, tree, params, steps);
    FAIL() << "no error";
  } catch (const InternalError& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with("index out of bounds")) << e.what();
  }
}

}  // namespace
}  // namespace tolvex::tet::surface

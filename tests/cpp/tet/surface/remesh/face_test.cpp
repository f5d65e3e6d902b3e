// Discrete and NURBS faces meshed by remeshing on their facets inside whole surface
// meshing runs: imported triangle soups end to end, a NURBS sheet, the error that names
// a refused face, and the same boundary whatever the thread count.

#include "tet/surface/remesh/face.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "geom/build/nurbs_sheet.hpp"
#include "geom/io/import.hpp"
#include "geom/scene/scene.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"
#include "tet/mesher/pipeline.hpp"
#include "tet/surface/boundary_checks.hpp"
#include "tet/surface/keeping.hpp"
#include "tet/surface/keeping_internal.hpp"
#include "tet/surface/mesh_face.hpp"
#include "tet/surface/model_fixtures.hpp"
#include "tet/surface/remesh/remesh_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using namespace testing;
using remesh::Facet;
using remesh::testing::icosphere;

std::unique_ptr<const brep::Model> imported(const std::string& name, double crease) {
  const std::string path = std::string(TOLVEX_TEST_DATA) + "/import/" + name;
  auto solid = name.ends_with(".obj") ? geom::import_obj(path, crease) : geom::import_stl(path, crease);
  EXPECT_TRUE(solid.has_value()) << name;
  if (!solid) return nullptr;
  return model_of({{std::move(*solid), 1}});
}

// An icosphere soup of radius r about c, welded into one discrete face.
geom::Faceted sphere_soup(int levels, double r, const Point& c) {
  geom::TriSoup soup;
  for (const Facet& f : icosphere(levels, r)) {
    soup.push_back({geom::vec::add(f[0], c), geom::vec::add(f[1], c), geom::vec::add(f[2], c)});
  }
  return geom::faceted_from_tris(std::move(soup), 40);
}

std::expected<std::pair<Boundary, KeptRegions>, BoundaryError> keep(const brep::Model& model, double h,
                                                                    const RoundSteps& steps = default_steps()) {
  const MeshParams params = sized(h);
  const DomainTree tree = build_sizing_domain(model, params);
  return boundary_keeping(model, tree, params, steps);
}

// Every directed side once, its reverse once: a closed, consistently oriented surface.
void expect_closed(const Boundary& b) {
  EXPECT_EQ(unmatched_edges(b), 0u);
}

// Every point of a remeshed discrete face lies on the face's facets (a NURBS face's lie
// on its surface instead), and every triangle faces as the nearest facet does (facets
// oriented to the face).
void expect_on_facets(const brep::Model& m, const Boundary& b) {
  for (std::size_t f = 0; f < m.brep.faces.size(); ++f) {
    const brep::Face& face = m.brep.faces[f];
    const auto tag = m.brep.surfaces[face.carrier].tag();
    if (tag != brep::Surface::kDiscrete && tag != brep::Surface::kNurbs) continue;
    const std::vector<Facet> facets = oriented_facets(m, face);
    double off = 0.0;
    double turn = 1.0;
    for (const auto& t : b.face_tris[f]) {
      const Point& p0 = b.points[t[0]];
      const Point& p1 = b.points[t[1]];
      const Point& p2 = b.points[t[2]];
      for (const Point& p : {p0, p1, p2}) off = std::fmax(off, remesh::testing::to_facets(facets, p));
      const Point g = geom::vec::scale(geom::vec::add(geom::vec::add(p0, p1), p2), 1.0 / 3);
      const Point n = remesh::unit_or_up(geom::vec::cross(geom::vec::sub(p1, p0), geom::vec::sub(p2, p0)));
      double best = std::numeric_limits<double>::infinity();
      Point fn{};
      for (const Facet& x : facets) {
        const double d = geom::vec::norm(geom::vec::sub(g, remesh::closest_on_tri(g, x[0], x[1], x[2])));
        if (d < best) {
          best = d;
          fn = remesh::unit_or_up(geom::vec::cross(geom::vec::sub(x[1], x[0]), geom::vec::sub(x[2], x[0])));
        }
      }
      turn = std::fmin(turn, geom::vec::dot(n, fn));
    }
    if (tag == brep::Surface::kDiscrete) {
      EXPECT_LT(off, 1e-9) << "face " << f;
    }
    EXPECT_GT(turn, 0.5) << "face " << f;
  }
}

TEST(RemeshFace, ImportedSoupsMeshEndToEnd) {
  struct Case {
    const char* what;
    std::unique_ptr<const brep::Model> model;
    std::size_t discrete;  // faces of the discrete kind
    double h;
  };
  std::vector<Case> cases;
  cases.push_back({"icosphere", model_of({{sphere_soup(3, 1.0, {0, 0, 0}), 1}}), 1, 0.3});
  cases.push_back({"gmsh sphere", imported("gmsh_sphere_binary.stl", 40), 1, 0.15});
  cases.push_back({"gmsh cylinder", imported("gmsh_cylinder_ascii.stl", 40), 1, 0.1});
  cases.push_back({"meshio torus", imported("meshio_torus.obj", 40), 1, 0.2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.model, nullptr);
    std::size_t discrete = 0;
    for (const auto& face : c.model->brep.faces) {
      discrete += c.model->brep.surfaces[face.carrier].tag() == brep::Surface::kDiscrete;
    }
    EXPECT_EQ(discrete, c.discrete);
    const auto r = keep(*c.model, c.h);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    expect_closed(r->first);
    expect_on_facets(*c.model, r->first);
  }
}

TEST(RemeshFace, ImportedPartsMeshIntoVolumesEndToEnd) {
  // The files' enclosed volumes (tests/data/import/expected.txt): the volume mesh, whose
  // boundary lies on the facets, fills them but for the chords of its coarser triangles:
  // within 2% at the size 0.15, within 10% at the curvature sizes alone (the torus's
  // minor radius of 0.35 gets sizes near 0.34).
  struct Case {
    const char* file;
    double volume;
  };
  const std::vector<Case> cases = {{"gmsh_sphere_binary.stl", 4.131285215487382},
                                   {"gmsh_cylinder_ascii.stl", 1.5295763973288856},
                                   {"meshio_torus.obj", 2.325771057239097}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto model = imported(c.file, 40);
    ASSERT_NE(model, nullptr);
    for (const double h : {std::numeric_limits<double>::infinity(), 0.15}) {
      const MeshParams params = std::isinf(h) ? MeshParams{} : sized(h);
      const auto mesh = mesh_scene(geom::Scene{}, *model, params);
      ASSERT_TRUE(mesh.has_value()) << mesh.error().display();
      double volume = 0.0;
      for (const auto& t : mesh->tets) {
        const double v = orient3d(mesh->points[t[0]].data(), mesh->points[t[1]].data(), mesh->points[t[2]].data(),
                                  mesh->points[t[3]].data()) / 6;
        EXPECT_GT(v, 0.0);
        volume += v;
      }
      EXPECT_LT(volume, c.volume);
      EXPECT_GT(volume, (std::isinf(h) ? 0.9 : 0.98) * c.volume);
    }
  }
}

TEST(RemeshFace, BoundaryDoesNotDependOnTheThreadCount) {
  // Two separate spheres and an imported cylinder: several remeshed faces at once.
  std::vector<std::unique_ptr<const brep::Model>> models;
  models.push_back(model_of({{sphere_soup(3, 1.0, {0, 0, 0}), 1}, {sphere_soup(2, 0.7, {3, 0, 0}), 2}}));
  models.push_back(imported("gmsh_cylinder_ascii.stl", 40));
  for (const auto& model : models) {
    ASSERT_NE(model, nullptr);
    const auto many = keep(*model, 0.2);
    std::expected<std::pair<Boundary, KeptRegions>, BoundaryError> one = std::unexpected(BoundaryError::Empty{});
    {
      const ThreadLimit limit(1);
      one = keep(*model, 0.2);
    }
    ASSERT_TRUE(many.has_value() && one.has_value());
    EXPECT_TRUE(many->first == one->first);
  }
}

// A bicubic NURBS sheet with a bump, on its own.
std::unique_ptr<const brep::Model> nurbs_sheet_model(const geom::NurbsSurface& s) {
  geom::Scene scene;
  auto sheet = geom::sheet_nurbs(s, {12, 12});
  EXPECT_TRUE(sheet.has_value());
  scene.sheets.emplace_back(std::move(*sheet), 1);
  auto plc = scene.try_assemble();
  EXPECT_TRUE(plc.has_value());
  if (!plc) return nullptr;
  brep::Brep b = brep::build::from_plc(*plc);
  return std::make_unique<const brep::Model>(std::move(*plc), std::move(b));
}

TEST(RemeshFace, NurbsFaceStaysOnItsSurface) {
  const auto surface = remesh::testing::bumpy_nurbs();
  const auto model = nurbs_sheet_model(*surface);
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->brep.faces.size(), 1u);
  const brep::Surface& carrier = model->brep.surfaces[model->brep.faces[0].carrier];
  ASSERT_EQ(carrier.tag(), brep::Surface::kNurbs);
  for (const double h : {0.3, 0.08}) {
    SCOPED_TRACE(h);
    const auto r = keep(*model, h);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    const Boundary& b = r->first;
    ASSERT_FALSE(b.face_tris[0].empty());
    double off = 0.0;
    for (const auto& t : b.face_tris[0]) {
      for (const std::uint32_t v : t) {
        off = std::fmax(off, geom::vec::norm(geom::vec::sub(b.points[v], carrier.closest(b.points[v]).first)));
      }
    }
    EXPECT_LT(off, 1e-9);
    // The sheet's open boundary is exactly its edge chains.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
    for (const auto& t : b.face_tris[0]) {
      for (int i = 0; i < 3; ++i) ++uses[std::minmax(t[i], t[(i + 1) % 3])];
    }
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> open;
    for (const auto& [e, n] : uses) {
      if (n == 1) open[e] = 1;
    }
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> chain_sides;
    for (const auto& chain : b.chains) {
      for (std::size_t i = 0; i + 1 < chain.size(); ++i) chain_sides[std::minmax(chain[i], chain[i + 1])] = 1;
    }
    EXPECT_EQ(open, chain_sides);
    expect_on_facets(*model, b);
  }
}

TEST(RemeshFace, RefusalNamesTheFaceAndItsKind) {
  const auto model = imported("gmsh_cylinder_ascii.stl", 40);
  ASSERT_NE(model, nullptr);
  std::size_t side = model->brep.faces.size();
  for (std::size_t f = 0; f < model->brep.faces.size(); ++f) {
    if (model->brep.surfaces[model->brep.faces[f].carrier].tag() == brep::Surface::kDiscrete) side = f;
  }
  ASSERT_LT(side, model->brep.faces.size());
  // Every sample of the discrete face's first loop moved off its facets.
  RoundSteps steps = default_steps();
  auto moved_last = std::make_shared<std::vector<Point>>();
  steps.mesh_face = [side, moved_last](const FaceInputs& in) -> std::expected<FaceOut, BoundaryError> {
    if (in.face != side) return mesh_face(in);
    std::vector<Point>& moved = *moved_last;
    moved.assign(in.points.begin(), in.points.end());
    for (Point& p : moved) p[0] += 0.01;
    const FaceInputs off{in.model, in.face,  moved,   in.chains, in.segment_edges, in.coedges, in.vertices,
                         in.inside, in.tree, in.params};
    return mesh_face(off);
  };
  const auto r = keep(*model, 0.2, steps);
  ASSERT_FALSE(r.has_value());
  // It names the sample it could not place, not some facet of the face.
  const auto* curved = r.error().as<BoundaryError::Curved>();
  ASSERT_TRUE(curved != nullptr && curved->at.has_value()) << r.error().display();
  EXPECT_NE(std::find(moved_last->begin(), moved_last->end(), *curved->at), moved_last->end());
  EXPECT_EQ(r.error(), BoundaryError(BoundaryError::Curved{static_cast<std::uint32_t>(side), "discrete",
                                                           std::string(remesh::kSampleOffFacets), curved->at}));
}

}  // namespace
}  // namespace tolvex::tet::surface

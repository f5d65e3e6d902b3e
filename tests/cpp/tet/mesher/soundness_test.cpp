// The final check of a run: hand-made complexes and surface meshes that a run must never
// hand out (a triangle on three tetrahedra, two tetrahedra on one side of a triangle, a
// region whose faces leave an edge open, faces that no tetrahedron of their region holds,
// faces towards the outside that cross others or lie inside other tetrahedra, a surface
// edge on four triangles of one region),
// beside sound ones that must pass, and meshed models before and after they are spoilt.

#include "tet/mesher/soundness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/parallel.hpp"
#include "platform/predicates.hpp"
#include "tet/assess_fixtures.hpp"

namespace tolvex::tet {
namespace {

using Fault = MeshError::NotFinished::Fault;
using Tri = std::array<std::uint32_t, 3>;

// The triangle (0, 1, 2) in the plane z = 0, the apexes 3 (above), 4 (below) and 5 (above,
// higher), and 6, 7, 8 apart for a sheet.
finish::Complex points_only() {
  finish::Complex c;
  c.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.1, 0.1, 1}, {0.2, 0.1, -1}, {0.2, 0.2, 2}, {5, 5, 5}, {6, 5, 5},
              {5, 6, 5}};
  c.point_class.assign(c.points.size(), PointClass::interior());
  return c;
}

// Adds the tetrahedron, its corners ordered so that it is positive.
void add_tet(finish::Complex& c, std::array<std::uint32_t, 4> k, std::uint32_t region) {
  if (orient3d(c.points[k[0]].data(), c.points[k[1]].data(), c.points[k[2]].data(), c.points[k[3]].data()) < 0) {
    std::swap(k[0], k[1]);
  }
  c.tets.push_back(k);
  c.tet_regions.push_back(region);
}

// A face for every triangle on one tetrahedron (towards the outside) or on two of
// different regions, as the pipeline labels them.
void label_boundary(finish::Complex& c) {
  std::map<Tri, std::vector<std::uint32_t>> regions;
  for (std::size_t t = 0; t < c.tets.size(); ++t) {
    for (int skip = 0; skip < 4; ++skip) {
      Tri tri{};
      for (int k = 0, n = 0; k < 4; ++k) {
        if (k != skip) tri[n++] = c.tets[t][k];
      }
      std::sort(tri.begin(), tri.end());
      regions[tri].push_back(c.tet_regions[t]);
    }
  }
  for (const auto& [tri, r] : regions) {
    if (r.size() == 1) c.faces.push_back({{r[0], 0}, tri, 0});
    if (r.size() == 2 && r[0] != r[1]) c.faces.push_back({{r[0], r[1]}, tri, 0});
  }
}

void drop_face(finish::Complex& c, const Tri& tri) {
  std::erase_if(c.faces, [&](const finish::Face& f) { return f.vertices == tri; });
}

finish::Complex across(std::uint32_t below) {
  finish::Complex c = points_only();
  add_tet(c, {0, 1, 2, 3}, 1);
  add_tet(c, {0, 1, 2, 4}, below);
  label_boundary(c);
  return c;
}

// The corner tetrahedron 0 (0, 0, 0), 1 (1, 0, 0), 2 (0, 1, 0), 3 (0, 0, 1) in region 1, and
// a copy of it moved by `by` in the given region, each with its own faces towards the
// outside.
finish::Complex pressed(std::uint32_t region, const Point& by) {
  finish::Complex c;
  c.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int k = 0; k < 4; ++k) {
    const Point& p = c.points[k];
    c.points.push_back({p[0] + by[0], p[1] + by[1], p[2] + by[2]});
  }
  c.point_class.assign(c.points.size(), PointClass::interior());
  add_tet(c, {0, 1, 2, 3}, 1);
  add_tet(c, {4, 5, 6, 7}, region);
  label_boundary(c);
  return c;
}

// A pocket of the outside between a region below the plane z = 0, one tetrahedron (0 1 3 4)
// whose top is the triangle 0 (0, 0, 0), 1 (1, 0, 0), 3 (0, 1, 0), and a region above a
// tent over that triangle, three tetrahedra round the edge from its apex 2 to point 5 high
// above. With the apex above the plane the pocket is a void between them; below it, the
// tent's walls have passed the triangle without crossing anything, and the tetrahedra of
// both regions cover the pocket.
finish::Complex pocket(double apex) {
  finish::Complex c;
  c.points = {{0, 0, 0}, {1, 0, 0}, {0.3, 0.25, apex}, {0, 1, 0}, {0.2, 0.2, -1}, {0.25, 0.3, 1}};
  c.point_class.assign(c.points.size(), PointClass::interior());
  add_tet(c, {0, 1, 3, 4}, 2);
  add_tet(c, {0, 1, 2, 5}, 1);
  add_tet(c, {1, 3, 2, 5}, 1);
  add_tet(c, {3, 0, 2, 5}, 1);
  label_boundary(c);
  return c;
}

struct ComplexCase {
  std::string name;
  std::function<finish::Complex()> complex;
  std::optional<MeshError> fault;
};

const Point kCentroid{1.0 / 3.0, 1.0 / 3.0, 0.0};

std::vector<ComplexCase> complex_cases() {
  return {
      {"two tetrahedra across a triangle", [] { return across(1); }, std::nullopt},
      {"two regions meeting at a triangle", [] { return across(2); }, std::nullopt},
      {"faces between equal regions and outside every region take no part",
       [] {
         finish::Complex c = across(1);
         c.faces.push_back({{1, 1}, {0, 1, 2}, 0});
         c.faces.push_back({{0, 0}, {6, 7, 8}, 0});
         return c;
       },
       std::nullopt},
      {"a triangle on three tetrahedra",
       [] {
         finish::Complex c = points_only();
         add_tet(c, {0, 1, 2, 3}, 2);
         add_tet(c, {0, 1, 2, 4}, 2);
         add_tet(c, {0, 1, 2, 5}, 2);
         label_boundary(c);
         return c;
       },
       MeshError(MeshError::NotFinished{2, 1, kCentroid, Fault::SharedTriangle})},
      {"two tetrahedra on one side of their triangle",
       [] {
         finish::Complex c = points_only();
         add_tet(c, {0, 1, 2, 5}, 3);
         add_tet(c, {0, 1, 2, 3}, 3);
         label_boundary(c);
         return c;
       },
       MeshError(MeshError::NotFinished{3, 1, kCentroid, Fault::Overlap})},
      {"a boundary triangle without its face",
       [] {
         finish::Complex c = across(1);
         drop_face(c, {0, 1, 3});
         return c;
       },
       // Its three edges, each on one face; the first is 0-1.
       MeshError(MeshError::NotClosed{1, 3, {0, 0, 0}})},
      {"an interface face naming the wrong region",
       [] {
         finish::Complex c = across(2);
         for (finish::Face& f : c.faces) {
           if (f.vertices == Tri{0, 1, 2}) f.regions = {1, 3};
         }
         return c;
       },
       // Region 2 lacks the triangle (and region 3 has nothing else).
       MeshError(MeshError::NotClosed{2, 3, {0, 0, 0}})},
      // A region of no thickness between a tetrahedron and the outside: its faces close,
      // but no tetrahedron of it holds them.
      {"a triangle listed twice with a region between that holds it nowhere",
       [] {
         finish::Complex c = points_only();
         add_tet(c, {0, 1, 2, 3}, 2);
         label_boundary(c);
         for (finish::Face& f : c.faces) {
           if (f.vertices == Tri{0, 1, 2}) f.regions = {1, 2};
         }
         c.faces.push_back({{0, 1}, {0, 1, 2}, 0});
         return c;
       },
       MeshError(MeshError::NotFinished{1, 2, kCentroid, Fault::Unmatched})},
      {"tetrahedra without faces",
       [] {
         finish::Complex c = points_only();
         add_tet(c, {0, 1, 2, 3}, 1);
         return c;
       },
       MeshError(MeshError::NotFinished{1, 4, kCentroid, Fault::Unmatched})},
      // Two closed regions pressed into each other across the gap between them: only the
      // slanted face of the first crosses the second.
      {"two regions crossing each other across a gap", [] { return pressed(2, {0.2, 0.2, 0.2}); },
       MeshError(MeshError::NotFinished{1, 1, {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0},
                                        Fault::Crossing})},
      {"two regions apart across a gap", [] { return pressed(2, {0.4, 0.4, 0.4}); }, std::nullopt},
      // The same in one region: its walls fold over each other, out of its tetrahedra's reach.
      // The slanted face of the first crosses three faces of the second, all of region 1.
      {"walls of one region crossing each other", [] { return pressed(1, {0.2, 0.2, 0.2}); },
       MeshError(MeshError::NotFinished{1, 4, {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0},
                                        Fault::Folded})},
      {"walls of one region apart across a gap", [] { return pressed(1, {0.4, 0.4, 0.4}); }, std::nullopt},
      {"a pocket of the outside between two regions", [] { return pocket(0.1); }, std::nullopt},
      // The three walls of the tent lie inside the tetrahedron below, and the triangle
      // below inside one above: no face crosses another.
      {"a pocket whose walls passed each other", [] { return pocket(-0.1); },
       MeshError(MeshError::NotFinished{
           1, 3, {(0.0 + 1.0 + 0.3) / 3.0, (0.0 + 0.0 + 0.25) / 3.0, (0.0 + 0.0 + -0.1) / 3.0}, Fault::Covered})},
      // Held wholly inside a tetrahedron of another region, a region meets no face.
      {"a region inside a tetrahedron of another",
       [] {
         finish::Complex c;
         c.points = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {0.5, 0.5, 0.5}, {1, 0.5, 0.5}, {0.5, 1, 0.5},
                     {0.5, 0.5, 1}};
         c.point_class.assign(c.points.size(), PointClass::interior());
         add_tet(c, {0, 1, 2, 3}, 1);
         add_tet(c, {4, 5, 6, 7}, 2);
         label_boundary(c);
         return c;
       },
       MeshError(MeshError::NotFinished{2, 4, {(0.0 + 0.5 + 1.0 + 0.5) / 3.0, (0.0 + 0.5 + 0.5 + 1.0) / 3.0,
                                               (0.0 + 0.5 + 0.5 + 0.5) / 3.0},
                                        Fault::Covered})},
      {"two regions meeting at a corner they share",
       [] {
         finish::Complex c = points_only();
         c.points.push_back({-1, -1, -1});
         c.points.push_back({-1, 0, 0});
         c.points.push_back({0, -1, 0});
         c.point_class.resize(c.points.size(), PointClass::interior());
         add_tet(c, {0, 1, 2, 3}, 1);
         add_tet(c, {0, 9, 10, 11}, 2);
         label_boundary(c);
         return c;
       },
       std::nullopt},
      // A region held inside two others that share a face crosses that face alone: three of
      // its faces, through its corner above the face.
      {"a region crossing the face between two others",
       [] {
         finish::Complex c = points_only();
         c.points.push_back({0.3, 0.3, 0.1});
         c.points.push_back({0.35, 0.3, -0.1});
         c.points.push_back({0.3, 0.35, -0.1});
         c.points.push_back({0.3, 0.3, -0.2});
         c.point_class.resize(c.points.size(), PointClass::interior());
         add_tet(c, {0, 1, 2, 3}, 1);
         add_tet(c, {0, 1, 2, 4}, 2);
         add_tet(c, {9, 10, 11, 12}, 3);
         label_boundary(c);
         return c;
       },
       MeshError(MeshError::NotFinished{3, 3, {(0.3 + 0.35 + 0.3) / 3.0, (0.3 + 0.3 + 0.35) / 3.0,
                                               (0.1 + -0.1 + -0.1) / 3.0},
                                        Fault::Crossing})},
  };
}

class FinishedFault : public ::testing::TestWithParam<ComplexCase> {};

TEST_P(FinishedFault, FindsTheFirstFaultWithItsRegionAndPlace) {
  const finish::Complex c = GetParam().complex();
  EXPECT_EQ(finished_fault(c), GetParam().fault);
  ThreadLimit limit(1);
  EXPECT_EQ(finished_fault(c), GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(Complexes, FinishedFault, ::testing::ValuesIn(complex_cases()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// A surface mesh of the given triangles, all with the same region pair.
SurfaceMesh surface_of(const std::vector<std::array<std::uint64_t, 3>>& tris,
                       std::array<std::uint32_t, 2> regions = {1, 0}) {
  SurfaceMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  for (const auto& t : tris) {
    SurfaceFace f;
    f.tri = t;
    f.regions = regions;
    m.faces.push_back(f);
  }
  return m;
}

// The four triangles of the tetrahedron 0 1 2 3, and of 0 4 5 6, which meets it at point 0.
const std::vector<std::array<std::uint64_t, 3>> kTetSurface{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
const std::vector<std::array<std::uint64_t, 3>> kOtherSurface{{0, 5, 4}, {0, 4, 6}, {0, 6, 5}, {4, 5, 6}};

struct SurfaceCase {
  std::string name;
  std::function<SurfaceMesh()> mesh;
  std::optional<MeshError> fault;
};

std::vector<SurfaceCase> surface_cases() {
  return {
      {"a closed surface", [] { return surface_of(kTetSurface); }, std::nullopt},
      {"two closed surfaces meeting at a point",
       [] {
         auto tris = kTetSurface;
         tris.insert(tris.end(), kOtherSurface.begin(), kOtherSurface.end());
         return surface_of(tris);
       },
       std::nullopt},
      {"sheets take no part",
       [] {
         SurfaceMesh m = surface_of(kTetSurface);
         m.faces.push_back(surface_of({{0, 4, 5}}, {0, 0}).faces[0]);
         m.faces.push_back(surface_of({{0, 4, 5}}, {1, 1}).faces[0]);
         return m;
       },
       std::nullopt},
      {"a surface with a triangle missing",
       [] { return surface_of({kTetSurface.begin(), kTetSurface.end() - 1}); },
       MeshError(MeshError::NotClosed{1, 3, {1, 0, 0}})},
      // A second tetrahedron in the opposite quarter round the edge 0-1 of the first: turned
      // as the first, the region's two wedges round the edge only meet there, as where two
      // faces of a region touch along a line; turned inside out, the region lies on the far
      // side of its faces, all round the edge but for the second tetrahedron, and overlaps
      // the first.
      {"two closed surfaces of one region touching along an edge",
       [] {
         SurfaceMesh m = surface_of(kTetSurface);
         for (const auto& t : std::vector<std::array<std::uint64_t, 3>>{{0, 5, 1}, {0, 1, 6}, {0, 6, 5}, {1, 5, 6}}) {
           m.faces.push_back(surface_of({t}).faces[0]);
         }
         return m;
       },
       std::nullopt},
      {"an edge on four triangles of one region whose wedges overlap",
       [] {
         SurfaceMesh m = surface_of(kTetSurface);
         for (const auto& t : std::vector<std::array<std::uint64_t, 3>>{{0, 1, 5}, {0, 6, 1}, {0, 5, 6}, {1, 6, 5}}) {
           m.faces.push_back(surface_of({t}).faces[0]);
         }
         return m;
       },
       MeshError(MeshError::NotFinished{1, 1, {0, 0, 0}, Fault::SharedEdge})},
      {"an edge on four triangles of one region two of them on one half plane",
       [] {
         // The second tetrahedron's wall on y = 0 lies on the first one's.
         SurfaceMesh m = surface_of(kTetSurface);
         m.points.push_back({0, 0, 2});
         for (const auto& t :
              std::vector<std::array<std::uint64_t, 3>>{{0, 7, 1}, {0, 5, 7}, {0, 1, 5}, {1, 7, 5}}) {
           m.faces.push_back(surface_of({t}).faces[0]);
         }
         return m;
       },
       MeshError(MeshError::NotFinished{1, 1, {0, 0, 0}, Fault::SharedEdge})},
      // A second tetrahedron's surface pushed through the first one's: of another region it
      // crosses the walls of two regions, of the same region its own.
      {"walls of two regions crossing",
       [] {
         SurfaceMesh m = surface_of(kTetSurface);
         m.points.push_back({0.5, 0.5, 0.5});
         const SurfaceMesh other = surface_of({{4, 5, 7}, {4, 7, 6}, {5, 6, 7}, {4, 6, 5}}, {2, 0});
         m.faces.insert(m.faces.end(), other.faces.begin(), other.faces.end());
         return m;
       },
       MeshError(MeshError::NotFinished{1, 4, {1.0 / 3, 1.0 / 3, 0.0}, Fault::Crossing})},
      {"walls of one region folded through each other",
       [] {
         SurfaceMesh m = surface_of(kTetSurface);
         m.points.push_back({0.5, 0.5, 0.5});
         const SurfaceMesh other = surface_of({{4, 5, 7}, {4, 7, 6}, {5, 6, 7}, {4, 6, 5}});
         m.faces.insert(m.faces.end(), other.faces.begin(), other.faces.end());
         return m;
       },
       MeshError(MeshError::NotFinished{1, 7, {1.0 / 3, 1.0 / 3, 0.0}, Fault::Folded})},
  };
}

class SurfaceFault : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(SurfaceFault, FindsTheFirstFaultWithItsRegionAndPlace) {
  const auto got = surface_fault(GetParam().mesh());
  EXPECT_EQ(got, GetParam().fault) << (got ? got->display() : "none");
}

INSTANTIATE_TEST_SUITE_P(Surfaces, SurfaceFault, ::testing::ValuesIn(surface_cases()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

finish::Complex complex_of(const TetMesh& m) {
  finish::Complex c;
  c.points = m.points;
  c.point_class = m.point_class;
  for (const auto& t : m.tets) {
    c.tets.push_back({static_cast<std::uint32_t>(t[0]), static_cast<std::uint32_t>(t[1]),
                      static_cast<std::uint32_t>(t[2]), static_cast<std::uint32_t>(t[3])});
  }
  c.tet_regions = m.tet_regions;
  for (const SurfaceFace& f : m.faces) {
    c.faces.push_back({f.regions,
                       {static_cast<std::uint32_t>(f.tri[0]), static_cast<std::uint32_t>(f.tri[1]),
                        static_cast<std::uint32_t>(f.tri[2])},
                       f.face});
  }
  return c;
}

TEST(FinishedFault, MeshedModelsPassAndCopiedTetrahedraFailAlikeOnAnyThreadCount) {
  for (const auto& mc : testing::meshed_cases()) {
    SCOPED_TRACE(mc.name);
    finish::Complex c = complex_of(testing::meshed(mc).mesh);
    EXPECT_EQ(finished_fault(c), std::nullopt);
    // A copy of a tetrahedron puts its inner triangles on three tetrahedra and its hull
    // triangles on two on one side.
    const std::size_t n = c.tets.size();
    for (std::size_t t = 0; t < n; t += 97) {
      c.tets.push_back(c.tets[t]);
      c.tet_regions.push_back(c.tet_regions[t]);
    }
    const auto many = finished_fault(c);
    ASSERT_TRUE(many.has_value());
    const auto* e = many->as<MeshError::NotFinished>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->fault, Fault::SharedTriangle);
    std::optional<MeshError> one;
    {
      ThreadLimit limit(1);
      one = finished_fault(c);
    }
    EXPECT_EQ(one, many);
  }
}

}  // namespace
}  // namespace tolvex::tet

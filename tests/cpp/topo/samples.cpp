// Writes small MSH and VTU files for the independent readers (Gmsh's and meshio's) that
// tests/python/test_topo_files.py runs over them:
//   topo_samples DIR
// one_tet.{msh,vtu}: one finished tetrahedron in region 1.
// cube.{msh,vtu}, cube_order2.msh: the two-region cube of topo/meshes.hpp with its names.
// cube_surface.{msh,vtu}: its six sides as a surface mesh, plus one triangle on no model
//   face through the cube's centre (point 13, which the MSH file then leaves out).
// tagged_surface.msh: the six sides with tags 1..6, every point interior: only surface
//   entities, each with a physical group.

#include <cstdio>
#include <string>

#include "topo/export.hpp"
#include "topo/meshes.hpp"

namespace {

using namespace tolvex;
using namespace tolvex::topo;

bool check(const std::string& what, const std::expected<void, Error>& done) {
  if (done) return true;
  std::fprintf(stderr, "%s: %s\n", what.c_str(), done.error().display().c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: topo_samples DIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  bool ok = true;

  const auto one = testing::one_tet();
  ok &= check("one_tet.msh", write_msh_file(dir + "one_tet.msh", Parts::of(one), {}));
  ok &= check("one_tet.vtu", write_vtu_file(dir + "one_tet.vtu", Parts::of(one)));

  const auto cube = testing::cube();
  const Names names = testing::cube_names();
  ok &= check("cube.msh", write_msh_file(dir + "cube.msh", Parts::of(cube.mesh), names));
  ok &= check("cube.vtu", write_vtu_file(dir + "cube.vtu", Parts::of(cube.mesh)));
  const auto second = testing::second_order(cube.mesh);
  const SecondParts view = second.view();
  Parts quadratic = Parts::of(cube.mesh);
  quadratic.second = &view;
  ok &= check("cube_order2.msh", write_msh_file(dir + "cube_order2.msh", quadratic, names));

  auto surface = cube.surface;
  tet::SurfaceFace loose;
  loose.tri = {13, 0, 1};
  surface.faces.push_back(loose);
  Names surface_names = names;
  surface_names.regions.clear();
  ok &= check("cube_surface.msh", write_msh_file(dir + "cube_surface.msh", Parts::of(surface), surface_names));
  ok &= check("cube_surface.vtu", write_vtu_file(dir + "cube_surface.vtu", Parts::of(surface)));

  auto tagged = cube.surface;
  for (auto& f : tagged.faces) f.tag = f.face + 1;
  tagged.point_class.assign(tagged.points.size(), tet::PointClass::interior());
  tagged.edge_segments.clear();
  ok &= check("tagged_surface.msh", write_msh_file(dir + "tagged_surface.msh", Parts::of(tagged), {}));
  return ok ? 0 : 1;
}

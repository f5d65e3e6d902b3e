// Writes Abaqus INP files and second-order MSH files of meshed solids for the independent
// readers of tests/python/test_inp_files.py (meshio and Gmsh's Python package):
//   inp_samples DIR
// DIR/{box,cylinder}_order{1,2}.inp, DIR/{box,cylinder}_order2.msh and DIR/counts.json
// with each mesh's point, tetrahedron and second-order point counts and its curved nodes:
// box: the unit cube labelled "solid", its face x = 0 named "fixed end", at size 0.25;
// cylinder: radius 1 and height 2 along z from the origin, its top named "top", at 0.3.

#include <cstdio>
#include <string>

#include "builder.hpp"
#include "front/inp.hpp"
#include "front/second_order.hpp"
#include "platform/fmt.hpp"
#include "topo/export.hpp"
#include "values.hpp"

namespace {

using namespace tolvex;
using namespace tolvex::front;

bool check(const std::string& what, const std::expected<void, Error>& done) {
  if (done) return true;
  std::fprintf(stderr, "%s: %s\n", what.c_str(), done.error().display().c_str());
  return false;
}

// Writes the files of one mesh and its entry of counts.json.
bool write(const std::string& dir, const std::string& name, const Mesh& m, std::string& counts) {
  bool good = check(name + "_order1.inp", write_inp(m, dir + "/" + name + "_order1.inp", 1));
  good &= check(name + "_order2.inp", write_inp(m, dir + "/" + name + "_order2.inp", 2));
  const SecondOrder second = second_order(m);
  const topo::SecondParts parts = second.parts();
  topo::Parts quadratic = topo::Parts::of(m.mesh);
  quadratic.second = &parts;
  const auto names = m.labels.msh_names(true, m.mesh.faces);
  if (!names) return check(name + " names", std::unexpected(names.error()));
  good &= check(name + "_order2.msh", topo::write_msh_file(dir + "/" + name + "_order2.msh", quadratic, *names));
  if (!counts.empty()) counts += ",\n";
  counts += format(R"(  "{}": {{"points": {}, "tets": {}, "second_points": {}, "curved": {}, "straightened": {}}})",
                   name, m.mesh.points.size(), m.mesh.tets.size(), second.points.size(), second.curved,
                   second.straightened);
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: inp_samples DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  using testing::D;
  using testing::face_near;
  using testing::I;
  using testing::ok;

  Geometry box = ok(Geometry::make(0.25, std::nullopt));
  testing::add_box(box, {0, 0, 0}, {1, 1, 1});
  box.label_solid(0, "solid");
  ok(box.name(face_near({0, 0.5, 0.5}), "fixed end"));

  Geometry cylinder = ok(Geometry::make(0.3, std::nullopt));
  ok(cylinder.add_solid("cylinder", D({{"radius", I(1)}, {"height", I(2)}}), std::nullopt, false));
  ok(cylinder.name(face_near({0, 0, 2}), "top"));

  std::string counts;
  bool good = write(dir, "box", ok(box.mesh(MeshOptions{})), counts);
  good &= write(dir, "cylinder", ok(cylinder.mesh(MeshOptions{})), counts);
  std::FILE* f = std::fopen((dir + "/counts.json").c_str(), "w");
  if (f == nullptr) return 1;
  std::fprintf(f, "{\n%s\n}\n", counts.c_str());
  good &= std::fclose(f) == 0;
  return good ? 0 : 1;
}

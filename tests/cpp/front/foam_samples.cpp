// Writes OpenFOAM polyMesh directories of meshed boxes for the independent readers of
// tests/python/test_foam_files.py (OpenFOAM's checkMesh, and a reader of its own):
//   foam_samples DIR
// DIR/{box,boxes}_{tets,dual}/constant/polyMesh and DIR/sheet_tets/constant/polyMesh, the
// tetrahedra as cells or the dual polyhedra around the nodes:
// box: the unit cube labelled "fluid region", faces x = 0 "inlet" and x = 1 "outlet";
// boxes: the unit cube "left" and the one beside it up to x = 2 "right", faces x = 0
//   "inlet", x = 2 "outlet" and the shared face x = 1 "interface", which the meshes of
//   tetrahedra also carry as a face zone.
// sheet: box again with a sheet at z = 0.5 reaching out of it on every side; the points of
//   the sheet outside the cube are in no cell.

#include <cstdio>
#include <string>

#include "builder.hpp"
#include "front/foam.hpp"

namespace {

using namespace tolvex;
using namespace tolvex::front;

bool write(const std::string& dir, const Mesh& m, bool polyhedral) {
  const auto done = write_foam(m, dir + "/constant/polyMesh", polyhedral);
  if (!done) std::fprintf(stderr, "%s: %s\n", dir.c_str(), done.error().display().c_str());
  return done.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: foam_samples DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  using testing::face_near;
  using testing::ok;

  Geometry box = ok(Geometry::make(0.25, std::nullopt));
  testing::add_box(box, {0, 0, 0}, {1, 1, 1});
  box.label_solid(0, "fluid region");
  ok(box.name(face_near({0, 0.5, 0.5}), "inlet"));
  ok(box.name(face_near({1, 0.5, 0.5}), "outlet"));
  const Mesh one = ok(box.mesh(MeshOptions{}));

  Geometry sheet = ok(Geometry::make(0.25, std::nullopt));
  testing::add_box(sheet, {0, 0, 0}, {1, 1, 1});
  sheet.label_solid(0, "fluid region");
  ok(sheet.name(face_near({0, 0.5, 0.5}), "inlet"));
  ok(sheet.name(face_near({1, 0.5, 0.5}), "outlet"));
  ok(sheet.add_sheet(Sheet{Sheet::Rect{{-0.5, -0.5, 0.5}, {2, 0, 0}, {0, 2, 0}}}, 3, std::nullopt));
  const Mesh cut = ok(sheet.mesh(MeshOptions{}));

  Geometry boxes = ok(Geometry::make(0.3, std::nullopt));
  testing::add_box(boxes, {0, 0, 0}, {1, 1, 1});
  testing::add_box(boxes, {1, 0, 0}, {2, 1, 1});
  boxes.label_solid(0, "left");
  boxes.label_solid(1, "right");
  ok(boxes.name(face_near({0, 0.5, 0.5}), "inlet"));
  ok(boxes.name(face_near({2, 0.5, 0.5}), "outlet"));
  ok(boxes.name(face_near({1, 0.5, 0.5}), "interface"));
  const Mesh two = ok(boxes.mesh(MeshOptions{}));

  bool good = write(dir + "/box_tets", one, false);
  good &= write(dir + "/box_dual", one, true);
  good &= write(dir + "/boxes_tets", two, false);
  good &= write(dir + "/boxes_dual", two, true);
  good &= write(dir + "/sheet_tets", cut, false);
  return good ? 0 : 1;
}

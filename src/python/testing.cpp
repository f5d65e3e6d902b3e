// tolvex._native_testing: a second module in _native's shared object, built only with
// the tests. Its functions fail the way the library's entry points fail, so the tests
// can watch every kind of failure reach Python through the very translation _native
// uses (the same MeshError object, the same translator), while _native itself carries
// nothing beyond its registered items. The tests load it from _native's file under this
// name.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <expected>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "exact/log.hpp"
#include "platform/error.hpp"
#include "platform/open_file.hpp"
#include "python/borrow.hpp"
#include "python/classes.hpp"
#include "python/errors.hpp"
#include "python/startup.hpp"

namespace nb = nanobind;

namespace tolvex::python {
namespace {

std::expected<void, Error> library_error(std::string_view kind, std::string message) {
  if (kind == "invalid") return std::unexpected(Error::invalid(std::move(message)));
  if (kind == "mesh") return std::unexpected(Error::mesh(std::move(message)));
  if (kind == "io") return std::unexpected(Error::io(std::move(message)));
  throw nb::value_error("kind must be \"invalid\", \"mesh\" or \"io\"");
}

// Opens and closes a file the way the library's readers do.
std::expected<void, Error> open_and_close(const std::string& path) {
  auto fd = tolvex::open_file(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(std::move(fd.error()));
  ::close(*fd);
  return {};
}

// Takes a borrow of one object for the first use, then tries the second while the first
// is still held.
void borrow_twice(std::string_view held, std::string_view wanted) {
  BorrowFlag flag;
  auto take = [&flag](std::string_view use, auto&& then) {
    if (use == "shared") {
      BorrowFlag::Shared s(flag);
      then();
    } else if (use == "exclusive") {
      BorrowFlag::Exclusive e(flag);
      then();
    } else {
      throw nb::value_error("use must be \"shared\" or \"exclusive\"");
    }
  };
  take(held, [&] { take(wanted, [] {}); });
}

// A stand-in for the mesher, so that the result class can be tested through the very
// meshing call of Geometry before (and apart from) the real mesher: the unit cube cut
// into Kuhn's six tetrahedra around its diagonal, in region 1, with its twelve boundary
// triangles, and a run log with a debug and a warning event and a statistic recorded
// twice; or, for a point budget of 13, a meshing failure.
tet::TetMesh kuhn_cube() {
  tet::TetMesh m;
  for (int i = 0; i < 8; ++i) m.points.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  const int axes[6][3] = {{1, 2, 4}, {1, 4, 2}, {2, 1, 4}, {2, 4, 1}, {4, 1, 2}, {4, 2, 1}};
  for (const auto& a : axes) {
    m.tets.push_back({0, std::uint64_t(a[0]), std::uint64_t(a[0] | a[1]), 7});
    m.tet_regions.push_back(1);
  }
  std::map<std::array<std::uint64_t, 3>, int> uses;
  for (const auto& t : m.tets) {
    for (int skip = 0; skip < 4; ++skip) {
      std::array<std::uint64_t, 3> f{};
      for (int k = 0, j = 0; k < 4; ++k) {
        if (k != skip) f[j++] = t[k];
      }
      std::sort(f.begin(), f.end());
      ++uses[f];
    }
  }
  for (const auto& [f, n] : uses) {
    if (n != 1) continue;
    tet::SurfaceFace face;
    face.tri = f;
    face.regions = {1, tet::kNoId};
    // The cube side the triangle lies on: the axis all three corners share, and its side.
    for (int axis = 0; axis < 3; ++axis) {
      const auto bit = std::uint64_t(1) << axis;
      if ((f[0] & bit) == (f[1] & bit) && (f[1] & bit) == (f[2] & bit)) face.face = std::uint32_t(2 * axis + ((f[0] & bit) ? 1 : 0));
    }
    face.tag = face.face + 10;
    face.surface = face.face;
    m.faces.push_back(face);
  }
  m.surface_owners.assign(6, 1);
  for (std::uint32_t i = 0; i < 7; ++i) m.point_class.push_back(tet::PointClass::vertex(i));
  m.point_class.push_back(tet::PointClass::interior());
  m.periodic_points = {{0, 1}, {2, 3}};
  m.plc_points = 8;
  return m;
}

// A stand-in surface mesh whose every answer is known: a strip of three triangles of tag 1
// in the plane z = 0 and a fin of tag 2 standing on the strip's edge 0-2, so that the edge
// 0-2 has three triangles of tags 1, 1 and 2.
//   points 0 (0, 0.5, 0), 1 (1, 0.5, 0), 2 (1, 1.5, 0), 3 (1, 2.5, 0), 4 (0, 1.5, 0),
//   5 (0.3, 1, 1); triangles (0, 1, 2), (0, 2, 4), (4, 2, 3) of tag 1 on model faces
//   0, 0 and 1, and (0, 2, 5) of tag 2 on model face 2; the segment 1-2 lies on model
//   edge 7. A face-count target of 13 asks the stand-in to fail.
tet::SurfaceMesh fin_strip() {
  tet::SurfaceMesh m;
  m.points = {{0, 0.5, 0}, {1, 0.5, 0}, {1, 1.5, 0}, {1, 2.5, 0}, {0, 1.5, 0}, {0.3, 1, 1}};
  const std::array<std::uint64_t, 3> tris[4] = {{0, 1, 2}, {0, 2, 4}, {4, 2, 3}, {0, 2, 5}};
  const std::uint32_t tags[4] = {1, 1, 1, 2};
  const std::uint32_t faces[4] = {0, 0, 1, 2};
  for (int i = 0; i < 4; ++i) {
    tet::SurfaceFace f;
    f.tri = tris[i];
    f.regions = {1, tet::kNoId};
    f.tag = tags[i];
    f.face = faces[i];
    f.surface = faces[i];
    m.faces.push_back(f);
  }
  m.surface_owners = {1, 1, 1};
  m.edge_segments.push_back({1, 2, 7});
  for (std::uint32_t i = 0; i < 5; ++i) m.point_class.push_back(tet::PointClass::face(0));
  m.point_class.push_back(tet::PointClass::interior());
  return m;
}

const front::Mesher& stand_in() {
  static const front::Mesher mesher{
      [](const geom::Scene&, const std::shared_ptr<const brep::Model>&, const tet::MeshParams& params,
         const std::vector<bool>&) -> std::expected<tet::TetMesh, std::string> {
        // A point budget of 13 asks the stand-in to fail as the mesher does.
        if (params.max_points == 13) return std::unexpected("cannot mesh region 1: the stand-in was told to fail");
        exact::log::event(exact::log::Level::Debug, "stand_in", "cutting the cube");
        exact::log::stat("stand_in.count", 1.0);
        exact::log::event(exact::log::Level::Warn, "stand_in", "this is no mesher");
        exact::log::stat("stand_in.other", 5.0);
        exact::log::stat("stand_in.count", 2.0);
        return kuhn_cube();
      },
      [](const geom::Scene&, const std::shared_ptr<const brep::Model>&, const tet::MeshParams& params,
         const std::vector<bool>&) -> std::expected<tet::SurfaceMesh, std::string> {
        if (params.target_triangles == 13) return std::unexpected("cannot mesh: the stand-in was told to fail");
        exact::log::stat("stand_in.count", 1.0);
        return fin_strip();
      }};
  return mesher;
}

void fill(nb::module_& m) {
  m.def(
      "stand_in_mesh", [](PyGeometry& g, nb::handle opts) { return mesh_with(g, opts, stand_in()); },
      nb::arg("geometry"), nb::arg("opts"));
  m.def(
      "stand_in_surface_mesh", [](PyGeometry& g, nb::handle opts) { return surface_mesh_with(g, opts, stand_in()); },
      nb::arg("geometry"), nb::arg("opts"));
  m.def(
      "fail",
      [](const std::string& kind, nb::bytes message) {
        unwrap(library_error(kind, std::string(message.c_str(), message.size())));
      },
      nb::arg("kind"), nb::arg("message"));
  // The (stage, message) pairs of the warn and error events in a surface mesh's run log,
  // which its class does not hand out.
  m.def(
      "surface_warnings",
      [](PySurfaceMesh& mesh) {
        BorrowFlag::Shared borrow(mesh.flag);
        nb::list out;
        for (const exact::log::Event& e : mesh.result.run.events) {
          if (e.level >= exact::log::Level::Warn) out.append(nb::make_tuple(e.stage, e.message));
        }
        return out;
      },
      nb::arg("mesh"));
  m.def("open_file", [](const std::string& path) { unwrap(open_and_close(path)); }, nb::arg("path"));
  m.def("exhaust_memory", [] { throw std::bad_alloc(); });
  m.def("panic", [](const std::string& message) { throw_internal(message); }, nb::arg("message"));
  m.def("borrow_twice", &borrow_twice, nb::arg("held"), nb::arg("wanted"));
  // Takes a result exclusively for a moment: "Already borrowed" while a call of another
  // thread reads it.
  m.def("take_exclusively", [](PyMesh& mesh) { BorrowFlag::Exclusive e(mesh.flag); }, nb::arg("mesh"));
  m.def(
      "break_next_initializer",
      [](const std::string& message, std::size_t after) { testing::break_next_initializer(message.c_str(), after); },
      nb::arg("message"), nb::arg("after") = 1);
}

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_native_testing", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace tolvex::python

PyMODINIT_FUNC PyInit__native_testing() {
  using namespace tolvex::python;
  if (!enter_interpreter() || !start_binding()) return nullptr;
  PyObject* m = PyModule_Create(&definition);
  if (!m) return nullptr;
  try {
    nb::module_ module = nb::borrow<nb::module_>(m);
    fill(module);
  } catch (...) {
    set_python_error(std::current_exception());
    Py_DECREF(m);
    return nullptr;
  }
  return m;
}

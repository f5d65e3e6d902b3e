// PySurfaceMesh: a surface-mesh result. Every method only reads the result and takes it
// shared, with the interpreter lock held throughout; the points leave as a read-only view
// onto the result's own list, every other array as an owned copy.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "front/writers.hpp"
#include "platform/fmt.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/numpy.hpp"
#include "python/registry.hpp"
#include "python/results.hpp"
#include "topo/tri.hpp"

namespace tolvex::python {
namespace {

using front::SurfaceMesh;

constexpr const char* kSurfaceMeshDoc = "A surface mesh (`tolvex::SurfaceMesh`).";

nb::dict stats(const SurfaceMesh& r) {
  nb::dict d;
  d["n_points"] = nb::int_(r.mesh.points.size());
  d["n_faces"] = nb::int_(r.mesh.faces.size());
  d["millis"] = nb::int_(r.millis);
  return d;
}

nb::dict topology(const SurfaceMesh& r) {
  const front::TriView& v = r.view();
  const topo::TriTopology& t = v.topology;
  nb::dict d;
  d["edges"] = numpy::owned_rows(t.edges);
  d["tri_edges"] = numpy::owned_rows(t.tri_edges);
  d["tri_edge_sign"] = numpy::owned_rows(t.tri_edge_sign);
  d["tri_tags"] = numpy::owned(t.tri_tags, {t.tri_tags.size()});
  d["edge_tris_offsets"] = numpy::owned_as<std::int64_t>(t.edge_tris.offsets);
  d["edge_tris"] = numpy::owned_as<std::int64_t>(t.edge_tris.columns);
  d["tri_patch"] = numpy::signed_ids(v.classes.tri_patch);
  d["edge_curve"] = numpy::signed_ids(v.classes.edge_curve);
  d["area"] = numpy::owned(v.geometry.area, {v.geometry.area.size()});
  d["normal"] = numpy::owned_rows(v.geometry.normal);
  d["grad"] = numpy::owned_points(v.geometry.grad);
  return d;
}

nb::object rwg_edges(const SurfaceMesh& r, bool connect_tags) {
  const topo::TriTopology& t = r.view().topology;
  std::vector<std::array<std::int64_t, 4>> rows;
  for (const topo::RwgEdge& e : t.rwg_edges(t.tri_tags, connect_tags)) {
    rows.push_back({e.edge[0], e.edge[1], e.first, e.second});
  }
  return numpy::owned_rows(rows);
}

nb::object boundary_edges(const SurfaceMesh& r) {
  std::vector<std::array<std::int64_t, 3>> rows;
  for (const topo::BoundaryEdge& b : r.view().topology.boundary_edges()) rows.push_back({b.edge[0], b.edge[1], b.tri});
  return numpy::owned_rows(rows);
}

nb::tuple edge_adjacency(const SurfaceMesh& r) {
  const topo::TriTopology& t = r.view().topology;
  std::vector<std::array<std::int64_t, 2>> tags;
  tags.reserve(t.edge_tag_pair.size());
  for (const auto& pair : t.edge_tag_pair) {
    tags.push_back({pair[0] == topo::kNoTag ? -1 : pair[0], pair[1] == topo::kNoTag ? -1 : pair[1]});
  }
  return nb::make_tuple(numpy::owned_rows_as<std::int64_t>(t.edges), numpy::signed_id_rows(t.edge_tri_pair),
                        numpy::owned_rows(tags));
}

nb::object edges_on_line(PySurfaceMesh& self, nb::handle axis_arg, nb::handle value_arg, nb::handle lo_arg,
                         nb::handle hi_arg, nb::handle tol_arg) {
  const std::uint64_t axis = to_index(axis_arg, "axis", UINT64_MAX);
  const double value = to_double(value_arg, "value");
  const double lo = to_double(lo_arg, "lo");
  const double hi = to_double(hi_arg, "hi");
  const double tol = to_double(tol_arg, "tol");
  return reading(self, [&](const SurfaceMesh& r) {
    return numpy::owned_rows_as<std::int64_t>(unwrap(r.edges_on_line(axis, value, lo, hi, tol)));
  });
}

void write_msh(PySurfaceMesh& self, nb::handle path_arg) {
  const std::string path = to_text(path_arg, "path");
  reading(self, [&](const SurfaceMesh& r) { raise_naming_path(path, front::write_msh(r, path)); });
}

void write_vtu(PySurfaceMesh& self, nb::handle path_arg) {
  const std::string path = to_text(path_arg, "path");
  reading(self, [&](const SurfaceMesh& r) { raise_naming_path(path, front::write_vtu(r, path)); });
}

// A method of no argument but the instance that hands `make` the result.
template <class F>
void reader(nb::class_<PySurfaceMesh>& cls, const char* name, const char* sig, F make, const char* doc = nullptr) {
  auto method = [make](PySurfaceMesh& self) { return reading(self, make); };
  if (doc) {
    cls.def(name, method, nb::sig(sig), doc);
  } else {
    cls.def(name, method, nb::sig(sig));
  }
}

}  // namespace

nb::object wrap_surface_mesh(front::SurfaceMesh result) {
  return nb::cast(PySurfaceMesh(std::move(result)), nb::rv_policy::move);
}

void register_surface_mesh(nb::module_& m) {
  export_class<PySurfaceMesh>(m, "PySurfaceMesh", [](nb::module_& scope) {
    nb::class_<PySurfaceMesh> cls(scope, "PySurfaceMesh", nb::is_final(), kSurfaceMeshDoc);
    cls.def(
        "__init__",
        [](PySurfaceMesh*, nb::args, nb::kwargs) { throw nb::type_error("No constructor defined for PySurfaceMesh"); },
        nb::sig("def __init__(self, /, *args, **kwargs) -> None"));

    cls.def(
        "points",
        [](PySurfaceMesh& self) {
          return reading(self, [&](const SurfaceMesh& r) {
            return numpy::view<double, 3>(nb::find(&self), first(r.mesh.points), r.mesh.points.size());
          });
        },
        nb::sig("def points(self)"));
    reader(cls, "faces", "def faces(self)", [](const SurfaceMesh& r) { return face_points(r.mesh.faces); });
    reader(cls, "face_tags", "def face_tags(self)",
           [](const SurfaceMesh& r) { return face_field(r.mesh.faces, &tet::SurfaceFace::tag); });
    reader(cls, "face_patches", "def face_patches(self)",
           [](const SurfaceMesh& r) { return face_field(r.mesh.faces, &tet::SurfaceFace::face); });
    reader(cls, "face_surfaces", "def face_surfaces(self)",
           [](const SurfaceMesh& r) { return face_field(r.mesh.faces, &tet::SurfaceFace::surface); });
    reader(cls, "face_regions", "def face_regions(self)", [](const SurfaceMesh& r) { return face_regions(r.mesh.faces); });
    reader(cls, "surface_owners", "def surface_owners(self)", [](const SurfaceMesh& r) {
      return numpy::owned(r.mesh.surface_owners, {r.mesh.surface_owners.size()});
    });
    reader(cls, "point_class", "def point_class(self)",
           [](const SurfaceMesh& r) { return point_classes(r.mesh.point_class); });
    reader(cls, "areas", "def areas(self)", [](const SurfaceMesh& r) {
      const std::vector<double>& a = r.view().geometry.area;
      return numpy::owned(a, {a.size()});
    });
    reader(cls, "min_angles", "def min_angles(self)", [](const SurfaceMesh& r) {
      const std::vector<double>& a = r.view().geometry.min_angle;
      return numpy::owned(a, {a.size()});
    });

    reader(cls, "labels", "def labels(self)", [](const SurfaceMesh& r) { return labels_of(r.labels); });
    reader(cls, "sets", "def sets(self)", [](const SurfaceMesh& r) { return sets_dict(r.sets(), false); });
    reader(cls, "stats", "def stats(self)", [](const SurfaceMesh& r) { return stats(r); });
    reader(cls, "timings", "def timings(self)", [](const SurfaceMesh& r) { return pairs(r.run.timings); });
    reader(cls, "metrics", "def metrics(self)", [](const SurfaceMesh& r) { return pairs(r.run.stats); });

    reader(cls, "topology", "def topology(self)", [](const SurfaceMesh& r) { return topology(r); },
           "The solver view: topology with edge signs and the full\n"
           "edge-to-triangle incidence, classification, element geometry.");
    cls.def(
        "rwg_edges",
        [](PySurfaceMesh& self, nb::handle connect_tags) {
          const bool connect = to_bool(connect_tags, "connect_tags");
          return reading(self, [&](const SurfaceMesh& r) { return rwg_edges(r, connect); });
        },
        nb::arg("connect_tags").none() = false, nb::sig("def rwg_edges(self, connect_tags=False)"));
    reader(cls, "boundary_edges", "def boundary_edges(self)", [](const SurfaceMesh& r) { return boundary_edges(r); });
    reader(cls, "edge_adjacency", "def edge_adjacency(self)", [](const SurfaceMesh& r) { return edge_adjacency(r); });
    cls.def("edges_on_line", &edges_on_line, nb::arg("axis").none(), nb::arg("value").none(), nb::arg("lo").none(),
            nb::arg("hi").none(), nb::arg("tol").none() = 1e-7,
            nb::sig("def edges_on_line(self, axis, value, lo, hi, tol=1e-7)"));

    cls.def("write_msh", &write_msh, nb::arg("path").none(), nb::sig("def write_msh(self, path)"));
    cls.def("write_vtu", &write_vtu, nb::arg("path").none(), nb::sig("def write_vtu(self, path)"));
    cls.def(
        "viewer_json",
        [](PySurfaceMesh& self, nb::handle name_arg) {
          const std::string name = to_text(name_arg, "name");
          return reading(self, [&](const SurfaceMesh& r) { return text(r.viewer_json(name)); });
        },
        nb::arg("name").none(), nb::sig("def viewer_json(self, name)"));

    cls.def("__repr__", [](PySurfaceMesh& self) {
      return reading(self, [](const SurfaceMesh& r) {
        return text(format("SurfaceMesh({} faces, {} points, {} ms)", r.mesh.faces.size(), r.mesh.points.size(),
                           r.millis));
      });
    });
  });
}

}  // namespace tolvex::python

// PySurfaceMesh: a surface-mesh result. Every method only reads the result and takes it
// shared, with the interpreter lock held throughout; the points leave as a read-only view
// onto the result's own list, every other array as an owned copy.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "front/writers.hpp"
#include "platform/fmt.hpp"
#include "python/bind.hpp"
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

// Counts of points and faces plus the recorded run time in milliseconds, as a dict of Python ints.
nb::dict stats(const SurfaceMesh& r) {
  nb::dict d;
  d["n_points"] = nb::int_(r.mesh.points.size());
  d["n_faces"] = nb::int_(r.mesh.faces.size());
  d["millis"] = nb::int_(r.millis);
  return d;
}

// Every entry is an owned copy taken from r.view(): its topology, classification and geometry.
// edge_tris_offsets and edge_tris are the two arrays of the edge-to-triangle incidence, converted
// to int64. The patch and curve ids use -1 for "none".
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

// Each RWG edge becomes the int64 row (edge[0], edge[1], first, second), giving shape (n, 4);
// connect_tags is passed through to rwg_edges together with the triangle tags.
nb::object rwg_edges(const SurfaceMesh& r, bool connect_tags) {
  const topo::TriTopology& t = r.view().topology;
  std::vector<std::array<std::int64_t, 4>> rows;
  for (const topo::RwgEdge& e : t.rwg_edges(t.tri_tags, connect_tags)) {
    rows.push_back({e.edge[0], e.edge[1], e.first, e.second});
  }
  return numpy::owned_rows(rows);
}

// Rows (edge[0], edge[1], tri) as int64, shape (n, 3).
nb::object boundary_edges(const SurfaceMesh& r) {
  std::vector<std::array<std::int64_t, 3>> rows;
  for (const topo::BoundaryEdge& b : r.view().topology.boundary_edges()) rows.push_back({b.edge[0], b.edge[1], b.tri});
  return numpy::owned_rows(rows);
}

// Returns a tuple of three arrays: the edges copied to int64, the triangle pairs with "none" as
// -1, and the tag pairs with kNoTag as -1.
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

// All five arguments are converted before the borrow is taken, so a conversion error, or any
// Python code a conversion runs, happens outside the read; the borrow covers only the query.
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

// The path is read before the borrow; a failed write raises with the path in an I/O error's
// message.
void write_msh(PySurfaceMesh& self, nb::handle path_arg) {
  const std::string path = to_text(path_arg, "path");
  reading(self, [&](const SurfaceMesh& r) { raise_naming_path(path, front::write_msh(r, path)); });
}

void write_vtu(PySurfaceMesh& self, nb::handle path_arg) {
  const std::string path = to_text(path_arg, "path");
  reading(self, [&](const SurfaceMesh& r) { raise_naming_path(path, front::write_vtu(r, path)); });
}

nb::object points(PySurfaceMesh& self) {
  return reading(self, [&](const SurfaceMesh& r) {
    // nb::find gives the Python object that wraps `self`, which becomes the view's base. For an
    // empty point list, `first` gives null and the view has shape (0, 3).
    return numpy::view<double, 3>(nb::find(&self), first(r.mesh.points), r.mesh.points.size());
  });
}

nb::object rwg_edges_of(PySurfaceMesh& self, nb::handle connect_tags) {
  // The flag is converted to bool before the shared borrow is taken.
  const bool connect = to_bool(connect_tags, "connect_tags");
  return reading(self, [&](const SurfaceMesh& r) { return rwg_edges(r, connect); });
}

nb::str viewer_json(PySurfaceMesh& self, nb::handle name_arg) {
  const std::string name = to_text(name_arg, "name");
  return reading(self, [&](const SurfaceMesh& r) { return text(r.viewer_json(name)); });
}

// Shorthand for the shared reader with Self fixed to PySurfaceMesh.
template <auto Read>
void reader(nb::handle cls, const char* text, const char* doc = nullptr) {
  python::reader<PySurfaceMesh, Read>(cls, text, doc);
}

}  // namespace

nb::object wrap_surface_mesh(front::SurfaceMesh result) {
  // Moves the result into a new Python-owned PySurfaceMesh.
  return nb::cast(PySurfaceMesh(std::move(result)), nb::rv_policy::move);
}

void register_surface_mesh(nb::module_& m) {
  export_class<PySurfaceMesh>(m, "PySurfaceMesh", [](nb::module_& scope) {
    nb::class_<PySurfaceMesh> cls(scope, "PySurfaceMesh", nb::is_final(), kSurfaceMeshDoc);
    bind::no_constructor(cls, "PySurfaceMesh");
    using R = const SurfaceMesh&;

    // The view's owner is this very object, which the array keeps alive.
    bind::method<&points>(cls, "points($self)");
    // The face, surface-owner and point-class readers shared with the volume result.
    face_readers<PySurfaceMesh>(cls);
    // Areas and minimum angles are copied out of the view's geometry as one-dimensional float64
    // arrays.
    reader<([](R r) {
      const std::vector<double>& a = r.view().geometry.area;
      return numpy::owned(a, {a.size()});
    })>(cls, "areas($self)");
    reader<([](R r) {
      const std::vector<double>& a = r.view().geometry.min_angle;
      return numpy::owned(a, {a.size()});
    })>(cls, "min_angles($self)");

    // labels, sets, stats, timings and metrics each build fresh Python objects from the result
    // under the shared borrow.
    reader<[](R r) { return labels_of(r.labels); }>(cls, "labels($self)");
    reader<[](R r) { return sets_dict(r.sets(), false); }>(cls, "sets($self)");
    reader<[](R r) { return stats(r); }>(cls, "stats($self)");
    reader<[](R r) { return pairs(r.run.timings); }>(cls, "timings($self)");
    reader<[](R r) { return pairs(r.run.stats); }>(cls, "metrics($self)");

    reader<[](R r) { return topology(r); }>(cls, "topology($self)",
                                            "The solver view: topology with edge signs and the full\n"
                                            "edge-to-triangle incidence, classification, element geometry.");
    bind::method<&rwg_edges_of>(cls, "rwg_edges($self, connect_tags=False)");
    reader<[](R r) { return boundary_edges(r); }>(cls, "boundary_edges($self)");
    reader<[](R r) { return edge_adjacency(r); }>(cls, "edge_adjacency($self)");
    bind::method<&edges_on_line>(cls, "edges_on_line($self, axis, value, lo, hi, tol=1e-7)");

    bind::method<&write_msh>(cls, "write_msh($self, path)");
    bind::method<&write_vtu>(cls, "write_vtu($self, path)");
    bind::method<&viewer_json>(cls, "viewer_json($self, name)");

    // A mesh of 12 faces and 8 points made in 5 ms prints as SurfaceMesh(12 faces, 8 points, 5
    // ms).
    reader<([](R r) {
      return text(format("SurfaceMesh({} faces, {} points, {} ms)", r.mesh.faces.size(), r.mesh.points.size(),
                         r.millis));
    })>(cls, "__repr__($self, /)", "Return repr(self).");
    bind::hide_constructor(cls);
  });
}

}  // namespace tolvex::python

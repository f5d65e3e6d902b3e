// PyMesh: a volume-mesh result. Every method only reads the result and takes it shared;
// the points, tetrahedra and tet regions leave as read-only views onto the result's own
// lists, every other array as an owned copy.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "front/diagnostics.hpp"
#include "front/foam.hpp"
#include "front/inp.hpp"
#include "front/naming.hpp"
#include "front/second_order.hpp"
#include "front/writers.hpp"
#include "platform/fmt.hpp"
#include "python/bind.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/numpy.hpp"
#include "python/registry.hpp"
#include "python/results.hpp"
#include "topo/foam.hpp"

namespace tolvex::python {
namespace {

// A smallest dihedral angle, or None where no tetrahedron gave one.
nb::object dihedral(double deg) {
  // dihedral_figure decides whether the raw degree counts as a figure; an empty result becomes
  // None instead of a float.
  const std::optional<double> figure = tet::dihedral_figure(deg);
  return figure ? nb::object(nb::float_(*figure)) : nb::none();
}

// The headline counts for the whole mesh: plc_points comes from the mesh itself and millis from
// the run, while the angle, sliver and edge figures come from the quality record.
nb::dict stats(const front::Mesh& r) {
  nb::dict d;
  d["n_points"] = nb::int_(r.mesh.points.size());
  d["plc_points"] = nb::int_(r.mesh.plc_points);
  d["n_tets"] = nb::int_(r.mesh.tets.size());
  d["n_faces"] = nb::int_(r.mesh.faces.size());
  d["min_dihedral_deg"] = dihedral(r.quality.min_dihedral_deg);
  d["n_slivers"] = nb::int_(r.quality.slivers.size());
  d["max_radius_edge"] = nb::float_(r.quality.max_radius_edge);
  d["max_edge"] = nb::float_(r.quality.max_edge);
  d["millis"] = nb::int_(r.millis);
  return d;
}

// Goes further than stats: the worst tetrahedron, where it lies and in which region, and a list
// with one dict for each region quality entry.
nb::dict quality(const front::Mesh& r) {
  const tet::QualityStats& q = r.quality;
  nb::dict d;
  d["n_tets"] = nb::int_(q.n_tets);
  d["min_dihedral_deg"] = dihedral(q.min_dihedral_deg);
  d["n_slivers"] = nb::int_(q.slivers.size());
  d["max_radius_edge"] = nb::float_(q.max_radius_edge);
  d["max_edge"] = nb::float_(q.max_edge);
  // kNoTet marks that no worst tetrahedron was found; Python gets None for it rather than an
  // index.
  d["worst_tet"] = q.worst_tet == tet::kNoTet ? nb::none() : nb::object(nb::int_(q.worst_tet));
  nb::list where;
  for (const double x : q.worst_location) where.append(nb::float_(x));
  d["worst_location"] = where;
  d["worst_region"] = nb::int_(q.worst_region);
  nb::list regions;
  for (const tet::RegionQuality& region : q.regions) {
    nb::dict entry;
    entry["region"] = nb::int_(region.region);
    entry["min_dihedral_deg"] = dihedral(region.min_dihedral_deg);
    entry["n_tets"] = nb::int_(region.n_tets);
    regions.append(entry);
  }
  d["regions"] = regions;
  return d;
}

// The events as dicts; with `at_least_warn` only those of level warn or error.
nb::list events(const front::Mesh& r, bool at_least_warn) {
  nb::list out;
  for (const exact::log::Event& e : r.run.events) {
    // Levels are compared by their order, so warnings mode keeps Warn and anything ranked above it
    // and drops the rest.
    if (at_least_warn && e.level < exact::log::Level::Warn) continue;
    nb::dict d;
    d["level"] = text(front::level_word(e.level));
    d["stage"] = text(e.stage);
    d["message"] = text(e.message);
    d["at"] = nb::float_(e.seconds);
    out.append(d);
  }
  return out;
}

// Every array is an owned copy taken from the result's solver view. face_tets, face_patch and
// edge_curve go through the signed id converters; the other lists go through owned_rows, owned or
// owned_points according to their shape.
nb::dict topology(const front::Mesh& r) {
  const front::TetView& v = r.view();
  const topo::TetTopology& t = v.topology;
  nb::dict d;
  d["edges"] = numpy::owned_rows(t.edges);
  d["faces"] = numpy::owned_rows(t.faces);
  d["tet_edges"] = numpy::owned_rows(t.tet_edges);
  d["tet_edge_sign"] = numpy::owned_rows(t.tet_edge_sign);
  d["tet_faces"] = numpy::owned_rows(t.tet_faces);
  d["tet_face_sign"] = numpy::owned_rows(t.tet_face_sign);
  d["tet_face_perm"] = numpy::owned_rows(t.tet_face_perm);
  d["face_edges"] = numpy::owned_rows(t.face_edges);
  d["face_tets"] = numpy::signed_id_rows(t.face_tets);
  d["face_patch"] = numpy::signed_ids(v.classes.face_patch);
  d["face_tag"] = numpy::owned(v.classes.face_tag, {v.classes.face_tag.size()});
  d["face_regions"] = numpy::owned_rows(v.classes.face_regions);
  d["edge_curve"] = numpy::signed_ids(v.classes.edge_curve);
  d["volume"] = numpy::owned(v.geometry.volume, {v.geometry.volume.size()});
  d["grad"] = numpy::owned_points(v.geometry.grad);
  d["face_area"] = numpy::owned(v.geometry.face_area, {v.geometry.face_area.size()});
  d["face_normal"] = numpy::owned_rows(v.geometry.face_normal);
  return d;
}

// A three-value position as a plain list of floats, used for each defect's pos.
nb::list floats(const std::array<double, 3>& xyz) {
  nb::list out;
  for (const double x : xyz) out.append(nb::float_(x));
  return out;
}

// Gathers the counts and quality figures of the diagnosis, then the per-region volumes, the
// optional fidelity figures and the defect list.
nb::dict diagnostics_dict(const front::Diagnostics& diag) {
  const tet::Diagnosis& g = diag.diagnosis;
  const tet::QualityStats& q = g.quality;
  nb::dict d;
  d["n_tets"] = nb::int_(q.n_tets);
  d["n_points"] = nb::int_(g.n_points);
  d["n_faces"] = nb::int_(g.n_faces);
  d["min_dihedral_deg"] = dihedral(q.min_dihedral_deg);
  d["mean_min_dihedral_deg"] = nb::float_(q.mean_min_dihedral_deg);
  nb::list histogram;
  // The histogram's counts are copied one by one as Python ints, in the record's order.
  for (const auto count : q.dihedral_histogram) histogram.append(nb::int_(count));
  d["dihedral_histogram"] = histogram;
  d["n_slivers"] = nb::int_(q.slivers.size());
  d["max_radius_edge"] = nb::float_(q.max_radius_edge);
  d["watertight"] = nb::bool_(g.watertight);
  d["n_nonmanifold_edges"] = nb::int_(g.n_nonmanifold_edges);
  d["n_straddlers"] = nb::int_(g.n_straddlers);
  d["n_bridge_faces"] = nb::int_(g.n_bridge_faces);
  d["max_surface_deviation"] = nb::float_(g.max_surface_deviation);
  nb::list volumes;
  for (const tet::RegionQuality& region : q.regions) {
    nb::dict entry;
    entry["region"] = nb::int_(region.region);
    entry["volume"] = nb::float_(region.volume);
    volumes.append(entry);
  }
  d["region_volumes"] = volumes;
  // Without a fidelity record the key is left out entirely rather than set to None.
  if (diag.fidelity) {
    const tet::Fidelity& f = *diag.fidelity;
    nb::dict fidelity;
    fidelity["mesh_to_plc"] = nb::float_(f.mesh_to_plc);
    fidelity["plc_to_mesh"] = nb::float_(f.plc_to_mesh);
    fidelity["excess_area"] = nb::float_(f.excess_area);
    fidelity["uncovered_area"] = nb::float_(f.uncovered_area);
    fidelity["feature_dev"] = nb::float_(f.feature_dev);
    fidelity["feature_missed"] = nb::float_(f.feature_missed);
    fidelity["mislabeled_area"] = nb::float_(f.mislabeled_area);
    d["fidelity"] = fidelity;
  }
  nb::list defects;
  for (const tet::Defect& defect : diag.defects()) {
    nb::dict entry;
    entry["kind"] = text(tet::kind_name(defect.kind));
    entry["pos"] = floats(defect.pos);
    entry["value"] = nb::float_(defect.value);
    defects.append(entry);
  }
  d["defects"] = defects;
  return d;
}

// Builds the cell mesh from the result, in tetrahedral or polyhedral form according to the flag,
// and measures it. The quality arrays and the cell volumes are copied out; the volumes are the
// second part of what cells() returns.
nb::dict fvm_quality(const front::Mesh& r, bool polyhedral) {
  const topo::PolyMesh cells = front::poly_mesh(r, polyhedral);
  const topo::FvmQuality q = cells.quality();
  nb::dict d;
  d["cells"] = nb::int_(cells.n_cells());
  d["faces"] = nb::int_(cells.faces.size());
  d["non_orthogonality"] = numpy::owned(q.non_orthogonality, {q.non_orthogonality.size()});
  d["skewness"] = numpy::owned(q.skewness, {q.skewness.size()});
  d["max_non_orthogonality"] = nb::float_(q.max_non_orthogonality);
  d["mean_non_orthogonality"] = nb::float_(q.mean_non_orthogonality);
  d["max_skewness"] = nb::float_(q.max_skewness);
  d["severely_non_orthogonal"] = nb::int_(q.severely_non_orthogonal);
  d["max_openness"] = nb::float_(q.max_openness);
  std::vector<double> volumes = cells.cells().second;
  const std::size_t n = volumes.size();
  d["volumes"] = numpy::owned(std::move(volumes), {n});
  return d;
}

// The second-order mesh as owned arrays, with tets and faces widened to int64, plus the curved and
// straightened counts.
nb::dict second_order_dict(const front::SecondOrder& so) {
  nb::dict d;
  d["points"] = numpy::owned_rows(so.points);
  d["tets"] = numpy::owned_rows_as<std::int64_t>(so.tets);
  d["faces"] = numpy::owned_rows_as<std::int64_t>(so.faces);
  std::vector<double> volumes = so.volumes();
  const std::size_t n = volumes.size();
  d["volumes"] = numpy::owned(std::move(volumes), {n});
  d["curved"] = nb::int_(so.curved);
  d["straightened"] = nb::int_(so.straightened);
  return d;
}

// The order of a written mesh: an integer from 0 to 255, checked for 1 or 2 by the writer.
std::int64_t order_of(nb::handle order) { return static_cast<std::int64_t>(to_index(order, "order", 255)); }

// Path and order are converted before the result is read, so a bad argument raises without
// touching the mesh. Errors from the writer go to raise_naming_path together with the path.
void write_msh(PyMesh& self, nb::handle path_arg, nb::handle order_arg) {
  const std::string path = to_text(path_arg, "path");
  const std::int64_t order = order_of(order_arg);
  reading(self, [&](const front::Mesh& r) { raise_naming_path(path, front::write_msh(r, path, order)); });
}

void write_vtu(PyMesh& self, nb::handle path_arg) {
  const std::string path = to_text(path_arg, "path");
  reading(self, [&](const front::Mesh& r) { raise_naming_path(path, front::write_vtu(r, path)); });
}

// Unlike write_msh and write_vtu, the writer's result goes through unwrap rather than
// raise_naming_path.
void write_inp(PyMesh& self, nb::handle path_arg, nb::handle order_arg) {
  const std::string path = to_text(path_arg, "path");
  const std::int64_t order = order_of(order_arg);
  reading(self, [&](const front::Mesh& r) { unwrap(front::write_inp(r, path, order)); });
}

// polyhedral is converted before the result is read and picks the form handed to write_foam.
void write_foam(PyMesh& self, nb::handle dir_arg, nb::handle polyhedral_arg) {
  const std::string dir = to_text(dir_arg, "dir");
  const bool polyhedral = to_bool(polyhedral_arg, "polyhedral");
  reading(self, [&](const front::Mesh& r) { unwrap(front::write_foam(r, dir, polyhedral)); });
}

void write_vtu_second_order(PyMesh& self, nb::handle path_arg) {
  const std::string path = to_text(path_arg, "path");
  reading(self, [&](const front::Mesh& r) { unwrap(front::write_vtu_second_order(r, path)); });
}

// The interpreter lock is released while the diagnostics are computed, but the shared borrow stays
// held across that block, so the result cannot change meanwhile. diag is an optional only so it
// can be assigned inside the released block. The Python dict is built after the lock is back,
// since building Python objects needs it.
nb::dict diagnostics(PyMesh& self) {
  BorrowFlag::Shared borrow(self.flag);
  std::optional<front::Diagnostics> diag;
  {
    nb::gil_scoped_release release;
    diag = front::diagnostics(self.result);
  }
  return diagnostics_dict(*diag);
}

// The name is converted while the lock is held and before the borrow is taken. The JSON text is
// built with the lock released, then turned into a Python string once the lock is back.
nb::str viewer_json(PyMesh& self, nb::handle name_arg) {
  const std::string name = to_text(name_arg, "name");
  BorrowFlag::Shared borrow(self.flag);
  std::string json;
  {
    nb::gil_scoped_release release;
    json = self.result.viewer_json(name);
  }
  return text(json);
}

nb::object fvm_quality_of(PyMesh& self, nb::handle polyhedral) {
  const bool dual = to_bool(polyhedral, "polyhedral");
  return reading(self, [&](const front::Mesh& r) { return fvm_quality(r, dual); });
}

// Forwards to python::reader fixed to PyMesh, so each reader below names only its read and its
// signature.
template <auto Read>
void reader(nb::handle cls, const char* text, const char* doc = nullptr) {
  python::reader<PyMesh, Read>(cls, text, doc);
}

// A read-only view of N values per row onto a list of the result, kept alive by the very
// object the method is called on.
template <class T, std::size_t N, auto List>
void viewer(nb::handle cls, const char* text) {
  bind::method<([](PyMesh& self) {
    return reading(self, [&](const front::Mesh& r) {
      const auto& rows = List(r);
      if constexpr (N == 1) {
        return numpy::view<T, 1>(nb::find(&self), rows.data(), rows.size());
      } else {
        return numpy::view<T, N>(nb::find(&self), first(rows), rows.size());
      }
    });
  })>(cls, text);
}

}  // namespace

// The result is moved into a new PyMesh, and the move policy lets nanobind take that object over
// instead of copying it.
nb::object wrap_mesh(front::Mesh result) { return nb::cast(PyMesh(std::move(result)), nb::rv_policy::move); }

void register_mesh(nb::module_& m) {
  export_class<PyMesh>(m, "PyMesh", [](nb::module_& scope) {
    nb::class_<PyMesh> cls(scope, "PyMesh", nb::is_final());
    // no_constructor here and hide_constructor at the end together keep Python from building a
    // PyMesh directly; wrap_mesh is how this file makes one.
    bind::no_constructor(cls, "PyMesh");
    using R = const front::Mesh&;

    // The lambdas return references, so each view points into the result's own list and not into a
    // temporary copy.
    viewer<double, 3, [](R r) -> const auto& { return r.mesh.points; }>(cls, "points($self)");
    // Four uint64 values per row, so the tets view has four columns.
    viewer<std::uint64_t, 4, [](R r) -> const auto& { return r.mesh.tets; }>(cls, "tets($self)");
    viewer<std::uint32_t, 1, [](R r) -> const auto& { return r.mesh.tet_regions; }>(cls, "tet_regions($self)");

    face_readers<PyMesh>(cls);
    // Periodic points and feature edges are copied out with owned_rows, unlike the views above.
    reader<[](R r) { return numpy::owned_rows(r.mesh.periodic_points); }>(cls, "periodic_points($self)");
    reader<[](R r) { return numpy::owned_rows(r.mesh.feature_edges()); }>(
        cls, "edges($self)", "Feature (crease) edges of the surface mesh.");

    reader<[](R r) { return labels_of(r.labels); }>(cls, "labels($self)");
    reader<[](R r) { return stats(r); }>(cls, "stats($self)");
    reader<[](R r) { return quality(r); }>(cls, "quality($self)");
    reader<[](R r) { return pairs(r.run.timings); }>(cls, "timings($self)");
    reader<[](R r) { return pairs(r.run.stats); }>(cls, "metrics($self)");
    // log and warnings share events; the flag alone decides whether entries below warn are
    // dropped.
    reader<[](R r) { return events(r, false); }>(cls, "log($self)");
    reader<[](R r) { return events(r, true); }>(cls, "warnings($self)", "The log events at warn or error level.");
    reader<[](R r) { return text(front::log_text(r.run.events)); }>(cls, "log_text($self)");

    reader<[](R r) { return sets_dict(r.sets(), true); }>(cls, "sets($self)");
    reader<[](R r) { return text(r.report()); }>(cls, "report($self)");
    reader<[](R r) { return topology(r); }>(cls, "topology($self)",
                                            "The solver view: topology with signs and face permutations, the\n"
                                            "classification of faces and edges, element geometry.");
    bind::method<&diagnostics>(cls, "diagnostics($self)");
    bind::method<&fvm_quality_of>(cls, "fvm_quality($self, polyhedral=False)");

    bind::method<&write_msh>(cls, "write_msh($self, path, order=1)");
    bind::method<&write_vtu>(cls, "write_vtu($self, path)");
    bind::method<&write_inp>(cls, "write_inp($self, path, order=1)");
    bind::method<&write_foam>(cls, "write_foam($self, dir, polyhedral=False)");
    bind::method<&write_vtu_second_order>(cls, "write_vtu_second_order($self, path)");
    bind::method<&viewer_json>(cls, "viewer_json($self, name)");
    reader<[](R r) { return second_order_dict(front::second_order(r)); }>(
        cls, "second_order($self)", "The second-order mesh as arrays, and its writers.");

    // __repr__ returns the result's headline text; the trailing slash marks self as
    // positional-only.
    reader<[](R r) { return text(r.headline()); }>(cls, "__repr__($self, /)", "Return repr(self).");
    bind::hide_constructor(cls);
  });
}

}  // namespace tolvex::python

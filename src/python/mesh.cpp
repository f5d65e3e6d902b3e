// PyMesh: a volume-mesh result. Every method only reads the result and takes it shared;
// the points, tetrahedra and tet regions leave as read-only views onto the result's own
// lists, every other array as an owned copy.

#include <array>
#include <string>
#include <vector>

#include "front/naming.hpp"
#include "platform/fmt.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/numpy.hpp"
#include "python/registry.hpp"
#include "topo/export.hpp"

namespace tolvex::python {
namespace {

// The first value of a list of rows; null for an empty list.
template <class T, std::size_t N>
const T* first(const std::vector<std::array<T, N>>& rows) {
  return rows.empty() ? nullptr : rows.front().data();
}

// Runs `read` on the result under a shared borrow.
template <class F>
auto reading(PyMesh& self, F&& read) {
  BorrowFlag::Shared borrow(self.flag);
  return read(self.result);
}

// One 32-bit field of every boundary face.
template <class Field>
nb::object face_field(const front::Mesh& r, Field field) {
  std::vector<std::uint32_t> out;
  out.reserve(r.mesh.faces.size());
  for (const tet::SurfaceFace& f : r.mesh.faces) out.push_back(f.*field);
  return numpy::owned(std::move(out), {r.mesh.faces.size()});
}

nb::dict stats(const front::Mesh& r) {
  nb::dict d;
  d["n_points"] = nb::int_(r.mesh.points.size());
  d["plc_points"] = nb::int_(r.mesh.plc_points);
  d["n_tets"] = nb::int_(r.mesh.tets.size());
  d["n_faces"] = nb::int_(r.mesh.faces.size());
  d["min_dihedral_deg"] = nb::float_(r.quality.min_dihedral_deg);
  d["n_slivers"] = nb::int_(r.quality.slivers.size());
  d["max_radius_edge"] = nb::float_(r.quality.max_radius_edge);
  d["max_edge"] = nb::float_(r.quality.max_edge);
  d["millis"] = nb::int_(r.millis);
  return d;
}

nb::dict quality(const front::Mesh& r) {
  const tet::QualityStats& q = r.quality;
  nb::dict d;
  d["n_tets"] = nb::int_(q.n_tets);
  d["min_dihedral_deg"] = nb::float_(q.min_dihedral_deg);
  d["n_slivers"] = nb::int_(q.slivers.size());
  d["max_radius_edge"] = nb::float_(q.max_radius_edge);
  d["max_edge"] = nb::float_(q.max_edge);
  d["worst_tet"] = nb::int_(q.worst_tet);
  nb::list where;
  for (const double x : q.worst_location) where.append(nb::float_(x));
  d["worst_location"] = where;
  d["worst_region"] = nb::int_(q.worst_region);
  nb::list regions;
  for (const tet::RegionQuality& region : q.regions) {
    nb::dict entry;
    entry["region"] = nb::int_(region.region);
    entry["min_dihedral_deg"] = nb::float_(region.min_dihedral_deg);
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

// A writer's failure to reach its file names the path: "{path}: {system text}".
void write_or_raise(const std::string& path, std::expected<void, Error> written) {
  if (written) return;
  if (written.error().kind() == Error::Kind::Io) raise_error(Error::io(path + ": " + written.error().display()));
  raise_error(written.error());
}

void write_msh(PyMesh& self, nb::handle path_arg) {
  reading(self, [&](const front::Mesh& r) {
    const std::string path = to_text(path_arg, "path");
    const topo::Names names = unwrap(r.labels.msh_names(true, r.mesh.faces));
    write_or_raise(path, topo::write_msh_file(path, topo::Parts::of(r.mesh), names));
  });
}

void write_vtu(PyMesh& self, nb::handle path_arg) {
  reading(self, [&](const front::Mesh& r) {
    const std::string path = to_text(path_arg, "path");
    write_or_raise(path, topo::write_vtu_file(path, topo::Parts::of(r.mesh)));
  });
}

}  // namespace

nb::object wrap_mesh(front::Mesh result) { return nb::cast(PyMesh(std::move(result)), nb::rv_policy::move); }

void register_mesh(nb::module_& m) {
  export_class<PyMesh>(m, "PyMesh", [](nb::module_& scope) {
    nb::class_<PyMesh> cls(scope, "PyMesh", nb::is_final());
    cls.def(
        "__init__",
        [](PyMesh*, nb::args, nb::kwargs) { throw nb::type_error("No constructor defined for PyMesh"); },
        nb::sig("def __init__(self, /, *args, **kwargs) -> None"));

    // The views: the owner is this very object, which the array keeps alive.
    cls.def(
        "points",
        [](PyMesh& self) {
          return reading(self, [&](const front::Mesh& r) {
            return numpy::view<double, 3>(nb::find(&self), first(r.mesh.points), r.mesh.points.size());
          });
        },
        nb::sig("def points(self)"));
    cls.def(
        "tets",
        [](PyMesh& self) {
          return reading(self, [&](const front::Mesh& r) {
            return numpy::view<std::uint64_t, 4>(nb::find(&self), first(r.mesh.tets), r.mesh.tets.size());
          });
        },
        nb::sig("def tets(self)"));
    cls.def(
        "tet_regions",
        [](PyMesh& self) {
          return reading(self, [&](const front::Mesh& r) {
            return numpy::view<std::uint32_t, 1>(nb::find(&self), r.mesh.tet_regions.data(),
                                                 r.mesh.tet_regions.size());
          });
        },
        nb::sig("def tet_regions(self)"));

    cls.def(
        "faces",
        [](PyMesh& self) {
          return reading(self, [](const front::Mesh& r) {
            std::vector<std::array<std::uint64_t, 3>> rows;
            rows.reserve(r.mesh.faces.size());
            for (const tet::SurfaceFace& f : r.mesh.faces) rows.push_back(f.tri);
            return numpy::owned_rows(rows);
          });
        },
        nb::sig("def faces(self)"));
    cls.def(
        "face_tags", [](PyMesh& self) { return reading(self, [](const front::Mesh& r) { return face_field(r, &tet::SurfaceFace::tag); }); },
        nb::sig("def face_tags(self)"));
    cls.def(
        "face_patches",
        [](PyMesh& self) { return reading(self, [](const front::Mesh& r) { return face_field(r, &tet::SurfaceFace::face); }); },
        nb::sig("def face_patches(self)"));
    cls.def(
        "face_surfaces",
        [](PyMesh& self) {
          return reading(self, [](const front::Mesh& r) { return face_field(r, &tet::SurfaceFace::surface); });
        },
        nb::sig("def face_surfaces(self)"));
    cls.def(
        "face_regions",
        [](PyMesh& self) {
          return reading(self, [](const front::Mesh& r) {
            std::vector<std::array<std::uint32_t, 2>> rows;
            rows.reserve(r.mesh.faces.size());
            for (const tet::SurfaceFace& f : r.mesh.faces) rows.push_back(f.regions);
            return numpy::owned_rows(rows);
          });
        },
        nb::sig("def face_regions(self)"));
    cls.def(
        "surface_owners",
        [](PyMesh& self) {
          return reading(self, [](const front::Mesh& r) {
            return numpy::owned(r.mesh.surface_owners, {r.mesh.surface_owners.size()});
          });
        },
        nb::sig("def surface_owners(self)"));
    cls.def(
        "periodic_points",
        [](PyMesh& self) { return reading(self, [](const front::Mesh& r) { return numpy::owned_rows(r.mesh.periodic_points); }); },
        nb::sig("def periodic_points(self)"));
    cls.def(
        "point_class",
        [](PyMesh& self) {
          return reading(self, [](const front::Mesh& r) {
            std::vector<std::array<std::uint32_t, 2>> rows;
            rows.reserve(r.mesh.point_class.size());
            for (const tet::PointClass& c : r.mesh.point_class) {
              // An interior point has no entity: its id cell reads "none" whatever is stored.
              const std::uint32_t id = c.kind == tet::PointClass::Interior ? tet::kNoId : c.id;
              rows.push_back({static_cast<std::uint32_t>(c.kind), id});
            }
            return numpy::owned_rows(rows);
          });
        },
        nb::sig("def point_class(self)"));
    cls.def(
        "edges",
        [](PyMesh& self) { return reading(self, [](const front::Mesh& r) { return numpy::owned_rows(r.mesh.feature_edges()); }); },
        nb::sig("def edges(self)"), "Feature (crease) edges of the surface mesh.");

    cls.def(
        "labels", [](PyMesh& self) { return reading(self, [](const front::Mesh& r) { return labels_of(r.labels); }); },
        nb::sig("def labels(self)"));
    cls.def(
        "stats", [](PyMesh& self) { return reading(self, [](const front::Mesh& r) { return stats(r); }); },
        nb::sig("def stats(self)"));
    cls.def(
        "quality", [](PyMesh& self) { return reading(self, [](const front::Mesh& r) { return quality(r); }); },
        nb::sig("def quality(self)"));
    cls.def(
        "timings", [](PyMesh& self) { return reading(self, [](const front::Mesh& r) { return pairs(r.run.timings); }); },
        nb::sig("def timings(self)"));
    cls.def(
        "metrics", [](PyMesh& self) { return reading(self, [](const front::Mesh& r) { return pairs(r.run.stats); }); },
        nb::sig("def metrics(self)"));
    cls.def(
        "log", [](PyMesh& self) { return reading(self, [](const front::Mesh& r) { return events(r, false); }); },
        nb::sig("def log(self)"));
    cls.def(
        "warnings", [](PyMesh& self) { return reading(self, [](const front::Mesh& r) { return events(r, true); }); },
        nb::sig("def warnings(self)"), "The log events at warn or error level.");
    cls.def(
        "log_text",
        [](PyMesh& self) { return reading(self, [](const front::Mesh& r) { return text(front::log_text(r.run.events)); }); },
        nb::sig("def log_text(self)"));

    cls.def("write_msh", &write_msh, nb::arg("path").none(), nb::sig("def write_msh(self, path)"),
            "Writes the mesh as a Gmsh MSH 4.1 file with its physical groups.");
    cls.def("write_vtu", &write_vtu, nb::arg("path").none(), nb::sig("def write_vtu(self, path)"),
            "Writes the tetrahedra and boundary faces as a VTK XML unstructured grid.");

    cls.def("__repr__", [](PyMesh& self) {
      return reading(self, [](const front::Mesh& r) {
        return text(format("Mesh({} tets, {} points, min dihedral {:.1} deg, {} ms)", r.mesh.tets.size(),
                           r.mesh.points.size(), r.quality.min_dihedral_deg, r.millis));
      });
    });
  });
}

}  // namespace tolvex::python

// Scope and PyTopology. A Scope reads its filter dicts once, when it is made, with the
// binding layer's own conversion errors for the values and a ValueError naming the level
// for a key the level does not know; the library resolves the record later against the
// model of the moment.

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fmt.hpp"
#include "python/bind.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/registry.hpp"
#include "python/selection.hpp"

namespace tolvex::python {
namespace {

using brep::EdgeFilter;
using brep::FaceFilter;
using Level = front::Scope::Level;

// The keys each filter dict may hold, per level; the unknown-key message lists the level's whole
// array in this order.
constexpr std::array<std::string_view, 2> kRegionKeys{"id", "tag"};
constexpr std::array<std::string_view, 7> kFaceKeys{"id", "tag", "solid", "role", "normal", "normal_tol", "near"};
constexpr std::array<std::string_view, 4> kEdgeKeys{"id", "kind", "between", "near"};
// The order in which the message lists the edge kinds; the topology numbers them otherwise.
constexpr std::array<std::string_view, 7> kEdgeKindWords{"line",    "circle",       "ellipse", "spline",
                                                         "profile", "intersection", "polyline"};

// Raises the library's invalid-argument error, which reaches Python as the ValueError these checks
// promise.
[[noreturn]] void raise_invalid(std::string message) { raise_error(Error::invalid(std::move(message))); }

// Every key of the filter dict is a str that the level knows; keys are checked in the
// dict's order.
void only(nb::handle dict, std::span<const std::string_view> allowed, std::string_view level) {
  // PyDict_Next yields borrowed key and value references and advances `pos`; only the keys are
  // checked here.
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict.ptr(), &pos, &key, &value)) {
    const std::string name = bare::str(key);
    // The first unknown key in dict order raises: for level "surf" and key "color" the message
    // names the surf filter and that key, and lists all seven face keys.
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      raise_invalid(format("unknown {} filter {:?} (expected one of {:?})", level, name,
                           std::vector<std::string_view>(allowed.begin(), allowed.end())));
    }
  }
}

// The value under `key`, held while it converts (a conversion may run code that changes
// the dict); a missing key and None are both absent.
std::optional<nb::object> get(nb::handle dict, const char* key) {
  nb::str k(key);
  // PyDict_GetItemWithError returns a borrowed reference, or null both for a missing key and for a
  // failed lookup; PyErr_Occurred tells the two apart.
  PyObject* value = PyDict_GetItemWithError(dict.ptr(), k.ptr());
  if (!value) {
    if (PyErr_Occurred()) throw nb::python_error();
    return std::nullopt;
  }
  if (value == Py_None) return std::nullopt;
  // Taking a new reference keeps the value alive even if converting it changes or empties the
  // dict.
  return nb::borrow(value);
}

// Applies `read` only when a value is present, so a missing key or None gives an empty optional
// and never reaches the converter.
template <class Read>
auto get(nb::handle dict, const char* key, Read read) -> std::optional<decltype(read(nb::handle()))> {
  const std::optional<nb::object> value = get(dict, key);
  if (!value) return std::nullopt;
  return read(*value);
}

// Keys are validated before any value converts, so an unknown key is reported first even when
// another value is also bad.
FaceFilter face_filter(nb::handle dict) {
  only(dict, kFaceKeys, "surf");
  FaceFilter f;
  f.id = get(dict, "id", bare::u32);
  f.tag = get(dict, "tag", bare::u32);
  f.solid = get(dict, "solid", bare::u32);
  f.role = get(dict, "role", bare::u32);
  f.normal = get(dict, "normal", bare::point);
  f.near = get(dict, "near", bare::point);
  // A missing or None normal_tol falls back to 0.9; every other field stays empty when absent.
  f.normal_tol = get(dict, "normal_tol", bare::number).value_or(0.9);
  return f;
}

EdgeFilter edge_filter(nb::handle dict) {
  only(dict, kEdgeKeys, "edge");
  EdgeFilter e;
  e.id = get(dict, "id", bare::u32);
  // A word that parse_edge_kind does not recognise, such as "arc", raises a ValueError listing
  // kEdgeKindWords rather than the topology's own numbering.
  if (const std::optional<std::string> word = get(dict, "kind", bare::str)) {
    e.kind = brep::parse_edge_kind(*word);
    if (!e.kind) {
      raise_invalid(format("unknown edge kind {:?} (expected one of {:?})", *word,
                           std::vector<std::string_view>(kEdgeKindWords.begin(), kEdgeKindWords.end())));
    }
  }
  if (const auto between = get(dict, "between", bare::u32_pair)) e.between = {between->first, between->second};
  e.near = get(dict, "near", bare::point);
  return e;
}

// The level is converted to text, and every non-None filter argument is checked to be a dict
// before the level word is matched, so a wrong argument type is reported ahead of an unknown
// level.
front::Scope make_scope(nb::handle level, nb::handle region, nb::handle face, nb::handle edge) {
  const std::string word = to_text(level, "level");
  const std::array<std::pair<nb::handle, const char*>, 3> dicts{{{region, "region"}, {face, "face"}, {edge, "edge"}}};
  for (const auto& [dict, name] : dicts) {
    if (!dict.is_none()) require_dict(dict, name);
  }
  front::Scope scope;
  if (word == "region") {
    scope.level = Level::Region;
  } else if (word == "surf") {
    scope.level = Level::Surf;
  } else if (word == "edge") {
    scope.level = Level::Edge;
  } else {
    raise_invalid(format("unknown level {:?}", word));
  }
  if (!region.is_none()) {
    only(region, kRegionKeys, "region");
    const std::optional<std::uint32_t> id = get(region, "id", bare::u32);
    const std::optional<std::uint32_t> tag = get(region, "tag", bare::u32);
    // Both keys fill the one region field and `id` wins: {"id": 3, "tag": 7} gives 3, {"tag": 7}
    // gives 7. Both are converted first, so a bad tag still raises when id is present.
    scope.region = id ? id : tag;
  }
  if (!face.is_none()) scope.face = face_filter(face);
  if (!edge.is_none()) scope.edge = edge_filter(edge);
  if (auto ok = front::check_scope(scope); !ok) raise_error(ok.error());
  return scope;
}

nb::list list3(const std::array<double, 3>& p) {
  nb::list out;
  for (const double x : p) out.append(nb::float_(x));
  return out;
}

nb::list ids(const std::vector<std::uint32_t>& list) {
  nb::list out;
  for (const std::uint32_t id : list) out.append(nb::int_(id));
  return out;
}

nb::tuple box(const std::array<double, 3>& lo, const std::array<double, 3>& hi) {
  return nb::make_tuple(list3(lo), list3(hi));
}

// A shared borrow of the topology's flag is held until `read` has built its Python value.
template <class F>
auto reading(PyTopology& self, F&& read) {
  BorrowFlag::Shared borrow(self.flag);
  return read(self.topology);
}

nb::list region_bbox(PyTopology& self) {
  return reading(self, [](const brep::Topology& t) {
    nb::list out;
    for (const auto& [lo, hi] : t.region_boxes) out.append(box(lo, hi));
    return out;
  });
}

nb::list faces(PyTopology& self) {
  return reading(self, [](const brep::Topology& t) {
    nb::list out;
    for (const brep::FaceTopo& f : t.faces) {
      // The eleven fields follow the order given in the faces docstring; edge_ids becomes a list
      // of ints.
      out.append(nb::make_tuple(list3(f.centroid), list3(f.normal), nb::float_(f.area), nb::int_(f.region_front),
                                nb::int_(f.region_back), nb::int_(f.tag), nb::int_(f.surface), nb::int_(f.owner),
                                ids(f.edge_ids), nb::int_(f.role), box(f.bbox_min, f.bbox_max)));
    }
    return out;
  });
}

nb::list edges(PyTopology& self) {
  return reading(self, [](const brep::Topology& t) {
    nb::list out;
    for (const brep::EdgeTopo& e : t.edges) {
      out.append(nb::make_tuple(list3(e.p0), list3(e.p1), list3(e.midpoint), nb::float_(e.length),
                                text(brep::edge_kind_name(e.kind)), ids(e.face_ids), box(e.bbox_min, e.bbox_max)));
    }
    return out;
  });
}

}  // namespace

// The shared borrow is held while the record is copied out, so the returned Scope is independent
// of the Python object.
front::Scope scope_of(nb::handle value, const char* name) {
  PyScope& scope = to_instance<PyScope>(value, name, "Scope");
  BorrowFlag::Shared borrow(scope.flag);
  return scope.scope;
}

nb::object wrap_topology(brep::Topology topology) {
  // Moves the topology into a new Python-owned PyTopology; its move constructor carries over only
  // the topology, so the new instance's flag starts default-constructed.
  return nb::cast(PyTopology(std::move(topology)), nb::rv_policy::move);
}

void register_scope(nb::module_& m) {
  export_class<PyScope>(m, "Scope", [](nb::module_& module) {
    nb::class_<PyScope> cls(module, "Scope", nb::is_final(),
                            "Scope(level, region=None, face=None, edge=None)\n--\n\n"
                            "A selection built from the filter dicts of the Python `_Scope`.");
    // The Python constructor calls make_scope, so all the dict checks and ValueErrors above happen
    // when a Scope is made.
    bind::constructor<PyScope, &make_scope>(cls, "(level, region=None, face=None, edge=None)");
    bind::hide_constructor(cls);
  });
}

void register_topology(nb::module_& m) {
  export_class<PyTopology>(m, "PyTopology", [](nb::module_& module) {
    nb::class_<PyTopology> cls(module, "PyTopology", nb::is_final(), "The region, face and edge topology of a model.");
    bind::no_constructor(cls, "PyTopology");
    // regions is a read-only property rather than a method; it copies the region tags into a new
    // list under the shared borrow.
    cls.def_prop_ro(
        "regions", [](PyTopology& self) { return reading(self, [](const brep::Topology& t) { return ids(t.regions); }); },
        nb::sig("def regions(self)"), "Meshed region tags.");
    bind::method<&region_bbox>(cls, "region_bbox($self)",
                               "Per region, parallel to `regions()`: its bounding box `(min, max)`.");
    bind::method<&faces>(cls, "faces($self)",
                         "Per face: (centroid, normal, area, region_front, region_back, tag,\n"
                         "surface, owner, edge_ids, role, (bbox_min, bbox_max)).");
    bind::method<&edges>(cls, "edges($self)",
                         "Per edge: (p0, p1, midpoint, length, kind name, face_ids,\n(bbox_min, bbox_max)).");
    bind::hide_constructor(cls);
  });
}

}  // namespace tolvex::python

// The Abaqus INP writer. Everything the file needs (element sets, node sets, surfaces) is
// gathered and checked first; only then is the file created and written in one go.

#include "front/inp.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "front/naming.hpp"
#include "front/second_order.hpp"
#include "geom/vec.hpp"
#include "platform/file_writer.hpp"
#include "platform/fmt.hpp"

namespace tolvex::front {
namespace {

// Element faces of a tetrahedron by Abaqus's numbering, 0-based positions in the node
// list: S1 = corners 1, 2, 3; S2 = 1, 4, 2; S3 = 2, 4, 3; S4 = 3, 4, 1 (face k + 1 below),
// and for ten-node elements the midside nodes of each face's edges.
constexpr std::array<std::array<int, 3>, 4> kFaceMidside = {{{4, 5, 6}, {7, 8, 4}, {8, 9, 5}, {9, 7, 6}}};
// Node numbers per line of a node set.
constexpr std::size_t kSetLine = 16;

struct ElementSet {
  std::string name;
  std::vector<std::uint32_t> elements;
};

struct SurfaceSet {
  std::vector<std::uint32_t> nodes;  // ascending point ids
  std::vector<std::pair<std::uint32_t, std::uint8_t>> faces;  // (element, face number 1-4)
};

struct Plan {
  std::vector<ElementSet> element_sets;
  std::map<std::string, SurfaceSet> surfaces;  // ascending byte order of the names
};

void put_uint(std::string& s, std::uint64_t v) { format_value(s, static_cast<unsigned long long>(v), FormatSpec{}); }

// The elements of each region group, in group order, then those of no group under
// "rest". An element goes into the first group that holds its region only: where solids
// of two labels share a region, a second definition of the element would be a second
// element of the same number.
std::vector<ElementSet> element_sets(const Mesh& mesh, std::size_t n_elements) {
  const auto& regions = mesh.mesh.tet_regions;
  if (regions.size() < n_elements) {
    throw_internal(format("index out of range: {} tetrahedron regions for {} elements", regions.size(), n_elements));
  }
  std::vector<char> marked(n_elements, 0);
  std::vector<ElementSet> sets;
  const std::vector<NamedIds> groups = mesh.labels.region_groups();
  // The group names and "rest" as distinct Abaqus names: two element sets of one name
  // would be one set to Abaqus, their regions merged.
  std::vector<std::string> names;
  names.reserve(groups.size() + 1);
  for (const NamedIds& group : groups) names.push_back(group.name);
  names.emplace_back("rest");
  const std::vector<std::string> words = distinct_words(names, inp_name);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::vector<std::uint32_t> ids = groups[g].ids;
    std::sort(ids.begin(), ids.end());
    ElementSet set{words[g], {}};
    for (std::size_t e = 0; e < n_elements; ++e) {
      if (marked[e] || !std::binary_search(ids.begin(), ids.end(), regions[e])) continue;
      marked[e] = 1;
      set.elements.push_back(static_cast<std::uint32_t>(e));
    }
    if (!set.elements.empty()) sets.push_back(std::move(set));
  }
  ElementSet rest{words.back(), {}};
  for (std::size_t e = 0; e < n_elements; ++e) {
    if (!marked[e]) rest.elements.push_back(static_cast<std::uint32_t>(e));
  }
  if (!rest.elements.empty()) sets.push_back(std::move(rest));
  return sets;
}

// The view faces of each name: per face name those on its model faces, then per tag label
// those of its tag, keyed by the names' distinct Abaqus names (distinct_words); equal names
// share one list (a face may then be in it twice).
std::map<std::string, std::vector<std::uint32_t>> surface_faces(const Mesh& mesh, const TetView& view) {
  const auto& patch = view.classes.face_patch;
  const auto& tag = view.classes.face_tag;
  std::vector<std::string> names;
  for (const NamedIds& named : mesh.labels.face_names) names.push_back(named.name);
  for (const auto& [t, label] : mesh.labels.tag_labels) names.push_back(label);
  const std::vector<std::string> words = distinct_words(names, inp_name);
  std::size_t next = 0;  // the position of the next name in `words`
  std::map<std::string, std::vector<std::uint32_t>> out;
  for (const NamedIds& named : mesh.labels.face_names) {
    std::vector<std::uint32_t> ids = named.ids;
    std::sort(ids.begin(), ids.end());
    auto& list = out[words[next++]];
    for (std::size_t f = 0; f < patch.size(); ++f) {
      if (std::binary_search(ids.begin(), ids.end(), patch[f])) list.push_back(static_cast<std::uint32_t>(f));
    }
  }
  for (const auto& [t, label] : mesh.labels.tag_labels) {
    auto& list = out[words[next++]];
    for (std::size_t f = 0; f < tag.size(); ++f) {
      if (tag[f] == t) list.push_back(static_cast<std::uint32_t>(f));
    }
  }
  return out;
}

template <std::size_t N>
Plan plan(const Mesh& mesh, std::span<const tet::Point> points, std::span<const std::array<std::uint32_t, N>> elements) {
  if (elements.size() > mesh.mesh.tets.size()) {
    throw_internal(format("index out of range: {} elements for {} tetrahedra", elements.size(), mesh.mesh.tets.size()));
  }
  for (const auto& element : elements) {
    for (const std::uint32_t node : element) {
      if (node >= points.size()) throw_internal(format("index out of range: node {} of {} points", node, points.size()));
    }
  }
  Plan out;
  out.element_sets = element_sets(mesh, elements.size());
  const TetView& view = mesh.view();
  for (const auto& [name, faces] : surface_faces(mesh, view)) {
    SurfaceSet& set = out.surfaces[name];
    for (const std::uint32_t f : faces) {
      const auto [e, other] = view.topology.face_tets[f];
      if (e >= elements.size()) {
        throw_internal(format("index out of range: face {} lies on tetrahedron {} of {} elements", f, e,
                              elements.size()));
      }
      const auto& element = elements[e];
      const auto& corners = view.topology.faces[f];
      const auto on_face = [&](std::uint32_t c) { return std::find(corners.begin(), corners.end(), c) != corners.end(); };
      // The face opposite the first corner missing from it.
      const std::uint8_t s = !on_face(element[0]) ? 3 : !on_face(element[1]) ? 4 : !on_face(element[2]) ? 2 : 1;
      set.nodes.insert(set.nodes.end(), corners.begin(), corners.end());
      if constexpr (N == 10) {
        for (const int k : kFaceMidside[s - 1]) set.nodes.push_back(element[k]);
      }
      if (other == topo::kNone) set.faces.emplace_back(e, s);
    }
    std::sort(set.nodes.begin(), set.nodes.end());
    set.nodes.erase(std::unique(set.nodes.begin(), set.nodes.end()), set.nodes.end());
  }
  return out;
}

template <std::size_t N>
std::expected<void, Error> write(const Mesh& mesh, std::string_view path, std::span<const tet::Point> points,
                                 std::span<const std::array<std::uint32_t, N>> elements, std::string_view type) {
  const Plan p = plan<N>(mesh, points, elements);
  auto created = FileWriter::create(path);
  if (!created) return std::unexpected(created.error());
  FileWriter& out = *created;
  std::string line;
  const auto emit = [&]() {
    const bool ok = out.write(line);
    line.clear();
    return ok;
  };

  line = format("** tolvex: {} nodes, {} {} elements\n*NODE\n", points.size(), elements.size(), type);
  if (!emit()) return out.failure();
  for (std::size_t i = 0; i < points.size(); ++i) {
    put_uint(line, i + 1);
    for (const double c : points[i]) {
      line += ", ";
      line += show_debug(c);
    }
    line += '\n';
    if (!emit()) return out.failure();
  }

  for (const ElementSet& set : p.element_sets) {
    line = format("*ELEMENT, TYPE={}, ELSET={}\n", type, set.name);
    if (!emit()) return out.failure();
    for (const std::uint32_t e : set.elements) {
      put_uint(line, std::uint64_t{e} + 1);
      for (const std::uint32_t node : elements[e]) {
        line += ", ";
        put_uint(line, std::uint64_t{node} + 1);
      }
      line += '\n';
      if (!emit()) return out.failure();
    }
  }

  for (const auto& [name, set] : p.surfaces) {
    line = format("*NSET, NSET={}\n", name);
    if (!emit()) return out.failure();
    for (std::size_t i = 0; i < set.nodes.size(); ++i) {
      if (i % kSetLine != 0) line += ", ";
      put_uint(line, std::uint64_t{set.nodes[i]} + 1);
      if (i % kSetLine == kSetLine - 1 || i + 1 == set.nodes.size()) {
        line += '\n';
        if (!emit()) return out.failure();
      }
    }
    if (set.faces.empty()) continue;
    line = format("*SURFACE, NAME={}, TYPE=ELEMENT\n", name);
    if (!emit()) return out.failure();
    for (const auto& [e, s] : set.faces) {
      put_uint(line, std::uint64_t{e} + 1);
      line += ", S";
      put_uint(line, s);
      line += '\n';
      if (!emit()) return out.failure();
    }
  }
  return out.finish();
}

}  // namespace

std::vector<std::array<std::uint32_t, 4>> c3d4_elements(const tet::TetMesh& mesh) {
  using namespace geom::vec;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::array<std::uint32_t, 4>> out;
  out.reserve(mesh.tets.size());
  for (const auto& tet : mesh.tets) {
    std::array<std::uint32_t, 4> c{};
    for (int k = 0; k < 4; ++k) {
      if (tet[k] >= mesh.points.size() || tet[k] > kMax) {
        throw_internal(format("index out of range: point {} of {} points", tet[k], mesh.points.size()));
      }
      c[k] = static_cast<std::uint32_t>(tet[k]);
    }
    const auto& p = mesh.points;
    if (dot(sub(p[c[1]], p[c[0]]), cross(sub(p[c[2]], p[c[0]]), sub(p[c[3]], p[c[0]]))) < 0.0) std::swap(c[1], c[2]);
    out.push_back(c);
  }
  return out;
}

std::expected<void, Error> write_inp_of(const Mesh& mesh, std::string_view path, std::span<const tet::Point> points,
                                        std::span<const std::array<std::uint32_t, 4>> elements, std::string_view type) {
  return write<4>(mesh, path, points, elements, type);
}

std::expected<void, Error> write_inp_of(const Mesh& mesh, std::string_view path, std::span<const tet::Point> points,
                                        std::span<const std::array<std::uint32_t, 10>> elements,
                                        std::string_view type) {
  return write<10>(mesh, path, points, elements, type);
}

std::expected<void, Error> write_inp(const Mesh& mesh, std::string_view path, std::int64_t order) {
  if (order == 1) return write_inp_of(mesh, path, mesh.mesh.points, c3d4_elements(mesh.mesh), "C3D4");
  if (order == 2) {
    const SecondOrder second = second_order(mesh);
    return write_inp_of(mesh, path, second.points, second.tets, "C3D10");
  }
  return invalid(format("order {}, expected 1 or 2", order));
}

}  // namespace tolvex::front

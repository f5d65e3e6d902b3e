#include "front/viewer.hpp"

#include <charconv>
#include <concepts>
#include <map>
#include <nlohmann/json.hpp>

#include "front/diagnostics.hpp"
#include "front/mesh.hpp"
#include "platform/error.hpp"

namespace tolvex::front {
namespace {

// The document is written straight into its text: a document object model of a large
// mesh would take several times the memory of the text itself. Strings and numbers go
// through the JSON library's own writer, so their escapes and number forms are its own.
class JsonOut {
 public:
  void raw(char c) { text_ += c; }
  void raw(std::string_view s) { text_ += s; }

  void str(std::string_view s) {
    text_ += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // Shortest round-trip digits; the library writes infinities and NaN as null.
  void num(double x) { text_ += nlohmann::json(x).dump(); }
  template <std::integral I>
  void num(I x) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    if (r.ec != std::errc{}) throw_internal("serialize");
    text_.append(buf, r.ptr);
  }

  // `"k":`, after a comma unless it is the object's first key.
  void key(std::string_view k, bool first = false) {
    if (!first) text_ += ',';
    str(k);
    text_ += ':';
  }

  // A JSON array of the items, each written by `each`.
  template <class Range, class F>
  void array(const Range& items, F&& each) {
    text_ += '[';
    bool first = true;
    for (const auto& item : items) {
      if (!first) text_ += ',';
      first = false;
      each(item);
    }
    text_ += ']';
  }

  // An array of integers or of numbers.
  template <class Range>
  void numbers(const Range& items) {
    array(items, [this](const auto& x) { num(x); });
  }

  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// The defects of the mesh's diagnosis in their order and then, when the result holds its
// model and the mesh has a tetrahedron, those of the boundary-fidelity measure.
std::vector<ViewerDefect> located_defects(const Mesh& result) {
  std::vector<ViewerDefect> out;
  for (const tet::Defect& d : diagnostics(result).defects()) {
    out.push_back({std::string(tet::kind_name(d.kind)), d.pos, d.value});
  }
  return out;
}

}  // namespace

Viewer Viewer::make(std::string_view name, std::span<const tet::Point> points,
                    std::span<const tet::SurfaceFace> faces, std::span<const std::uint32_t> surface_owners,
                    const Labels& labels, const ViewerStats& stats) {
  Viewer v;
  v.name = name;
  v.points = points;
  v.faces = faces;
  v.surface_owners = surface_owners;
  v.labels = &labels;
  v.stats = stats;
  return v;
}

std::string Viewer::to_json() const {
  if (labels == nullptr) throw_internal("a viewer document without labels");
  JsonOut o;
  o.raw('{');
  o.key("name", true);
  o.str(name);
  o.key("mesher");
  o.str(mesher);
  o.key("points");
  o.array(points, [&](const tet::Point& p) { o.numbers(p); });
  o.key("tets");
  o.array(tets, [&](const std::array<std::uint64_t, 4>& t) { o.numbers(t); });
  o.key("tet_regions");
  o.numbers(tet_regions);
  o.key("faces");
  o.array(faces, [&](const tet::SurfaceFace& f) {
    o.raw('{');
    o.key("tri", true);
    o.numbers(f.tri);
    o.key("tag");
    o.num(f.tag);
    o.key("regions");
    o.numbers(f.regions);
    o.key("surface");
    o.num(f.surface);
    o.raw('}');
  });
  o.key("surface_owners");
  o.array(surface_owners, [&](std::uint32_t s) { o.num(s == tet::kNoId ? std::int64_t{-1} : std::int64_t{s}); });
  o.key("solids");
  o.array(labels->solids, [&](const SolidInfo& s) {
    o.raw('{');
    o.key("region", true);
    o.num(s.region);
    o.key("label");
    if (s.label) {
      o.str(*s.label);
    } else {
      o.raw("null");
    }
    o.raw('}');
  });
  // Keys in the order of their text, as a viewer reading them into a sorted map sees them:
  // tags 2, 10 and 1 come as "1", "10", "2".
  std::map<std::string, const std::string*> tag_labels;
  for (const auto& [tag, label] : labels->tag_labels) tag_labels.emplace(std::to_string(tag), &label);
  o.key("tag_labels");
  o.raw('{');
  bool first = true;
  for (const auto& [tag, label] : tag_labels) {
    o.key(tag, first);
    o.str(*label);
    first = false;
  }
  o.raw('}');
  o.key("edges");
  o.array(edges, [&](const std::array<std::uint64_t, 2>& e) { o.numbers(e); });
  o.key("stats");
  o.raw('{');
  o.key("n_points", true);
  o.num(stats.n_points);
  o.key("n_tets");
  o.num(stats.n_tets);
  o.key("min_dihedral_deg");
  o.num(stats.min_dihedral_deg);
  o.key("max_radius_edge");
  o.num(stats.max_radius_edge);
  o.key("max_edge");
  o.num(stats.max_edge);
  o.key("millis");
  o.num(stats.millis);
  o.raw('}');
  if (defects) {
    o.key("defects");
    o.array(*defects, [&](const ViewerDefect& d) {
      o.raw('{');
      o.key("kind", true);
      o.str(d.kind);
      o.key("pos");
      o.numbers(d.pos);
      o.key("value");
      o.num(d.value);
      o.raw('}');
    });
  }
  o.raw('}');
  return o.take();
}

std::string Mesh::viewer_json(std::string_view name) const {
  const ViewerStats stats{.n_points = mesh.points.size(),
                          .n_tets = mesh.tets.size(),
                          .min_dihedral_deg = quality.min_dihedral_deg,
                          .max_radius_edge = quality.max_radius_edge,
                          .max_edge = quality.max_edge,
                          .millis = millis};
  Viewer v = Viewer::make(name, mesh.points, mesh.faces, mesh.surface_owners, labels, stats);
  v.tets = mesh.tets;
  v.tet_regions = mesh.tet_regions;
  v.edges = mesh.feature_edges();
  v.defects = located_defects(*this);
  return v.to_json();
}

std::string SurfaceMesh::viewer_json(std::string_view name) const {
  const ViewerStats stats{.n_points = mesh.points.size(), .millis = millis};
  return Viewer::make(name, mesh.points, mesh.faces, mesh.surface_owners, labels, stats).to_json();
}

}  // namespace tolvex::front

// The Gmsh MSH 4.1 writer. Every node goes into the entity of the lowest dimension it is
// known to lie on (model vertex, edge or face, else its region), every element into the
// entity of its model vertex, edge, face or region, and every entity gets its bounding
// box and physical groups, so that a reader gets the geometry classification back.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "platform/fmt.hpp"
#include "topo/export.hpp"

namespace tolvex::topo {
namespace {

using Key = std::pair<std::uint8_t, std::uint32_t>;  // (dimension, entity tag)

// Gmsh element type numbers.
constexpr std::uint8_t kPoint1 = 15;
constexpr std::uint8_t kLine2 = 1;
constexpr std::uint8_t kLine3 = 8;
constexpr std::uint8_t kTri3 = 2;
constexpr std::uint8_t kTri6 = 9;
constexpr std::uint8_t kTet4 = 4;
constexpr std::uint8_t kTet10 = 11;

// The elements of one entity, written as one Gmsh element block. The block type comes from the
// first element added, while `sizes` keeps each element's own node count so that emit can step
// through `nodes`.
struct Block {
  std::uint8_t type = 0;  // the type of its first element
  std::vector<std::uint64_t> nodes;  // node indices of all elements, element after element
  std::vector<std::uint8_t> sizes;   // node count per element
  void add(std::uint8_t t, std::initializer_list<std::uint64_t> element) {
    if (sizes.empty()) type = t;
    nodes.insert(nodes.end(), element.begin(), element.end());
    sizes.push_back(static_cast<std::uint8_t>(element.size()));
  }
};

// Boxes start inverted, at +kBig for the minima and -kBig for the maxima, so the first point
// widened into a box sets both its minimum and its maximum.
constexpr double kBig = std::numeric_limits<double>::max();
using Box = std::array<double, 6>;  // min x, y, z, max x, y, z

// Everything emit writes, worked out before any output. The keyed maps are ordered by (dimension,
// tag), and that order becomes the order of entities, blocks and names in the file.
struct Plan {
  std::span<const Point> points;
  std::map<Key, std::vector<std::uint64_t>> node_blocks;
  std::map<Key, Block> element_blocks;
  std::set<Key> entities;
  std::map<Key, Box> boxes;
  std::map<Key, std::vector<std::uint32_t>> phys;
  std::vector<std::pair<Key, std::string>> physical_names;  // (dimension, physical tag), name
  std::size_t n_nodes = 0;
  std::size_t n_elements = 0;
};

// Any index at or past the list size is a broken invariant and throws, rather than being returned
// as an Error.
void check_index(std::uint64_t i, std::size_t size, const char* what) {
  if (i >= size) throw_internal(format("index out of range: {} {} of {}", what, i, size));
}

// An order-free key for the pair {a, b}, with the smaller end in the high half: both (7, 3) and
// (3, 7) give (3 << 32) | 7.
std::uint64_t pair_key(std::uint64_t a, std::uint64_t b) {
  // Second-order node ids are 32-bit, so both fit.
  return a < b ? (a << 32) | b : (b << 32) | a;
}

// Lookup order: a named group of this dimension and physical tag comes first. Dimension 3 then
// tries the region names, matched by their physical tag, and falls back to "region_p". Other
// dimensions try `tags` and fall back to "tag_p".
std::string physical_name(const Names& names, std::uint8_t d, std::uint32_t p) {
  for (const auto& g : names.groups) {
    if (g.dim == d && g.phys == p) return g.name;
  }
  if (d == 3) {
    for (const auto& [region, entry] : names.regions) {
      if (entry.first == p) return entry.second;
    }
    return format("region_{}", p);
  }
  if (const auto it = names.tags.find(p); it != names.tags.end()) return it->second;
  return format("tag_{}", p);
}

// Only a refused physical name is returned as an Error. Every inconsistent list or index throws an
// internal error instead.
std::expected<Plan, Error> plan_msh(const Parts& parts, const Names& names) {
  if (parts.point_class.size() != parts.points.size()) {
    throw_internal(format("index out of range: {} point classes for {} points", parts.point_class.size(),
                          parts.points.size()));
  }
  const SecondParts* second = parts.second;
  Plan plan;
  // In second order the point list is the longer second-order one, so first-order ids still index
  // into it.
  plan.points = second ? second->points : parts.points;
  const std::size_t n = plan.points.size();
  if (second) {
    if (n < parts.points.size()) throw_internal("second-order points shorter than the points");
    // Mid-edge ids are stored as 32-bit values and packed by pair_key, so every node id must fit
    // in 32 bits.
    if (n > kNone) throw_internal("second-order node ids do not fit 32 bits");
    if (second->tets.size() < parts.tets.size() || second->faces.size() < parts.faces.size()) {
      throw_internal("index out of range: second-order lists shorter than the element lists");
    }
  }
  if (parts.tet_regions.size() < parts.tets.size()) {
    throw_internal(format("index out of range: {} regions for {} tetrahedra", parts.tet_regions.size(),
                          parts.tets.size()));
  }

  // 1-2. Homes and classes, extended over the mid-edge nodes in second order.
  std::vector<Parts::Home> homes = parts.homes();
  std::vector<tet::PointClass> classes(parts.point_class.begin(), parts.point_class.end());
  std::unordered_map<std::uint64_t, std::uint32_t> mid;
  // Finds the mid-edge node recorded for the edge {a, b}. An id above 32 bits cannot be in any
  // key, so it gives none at once.
  auto mid_of = [&mid](std::uint64_t a, std::uint64_t b) -> std::optional<std::uint32_t> {
    if (a > kNone || b > kNone) return std::nullopt;
    const auto it = mid.find(pair_key(a, b));
    if (it == mid.end()) return std::nullopt;
    return it->second;
  };
  if (second) {
    // New mid-edge nodes start with no home and as interior points, until a tetrahedron or a face
    // gives them one.
    homes.resize(n);
    classes.resize(n, tet::PointClass::interior());
    // Mid-edge node 4 + k of a second-order tetrahedron sits on corner pair k of this table. The
    // order differs from kTetEdges.
    static constexpr int kMidPairs[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    for (std::size_t t = 0; t < parts.tets.size(); ++t) {
      const auto& node = second->tets[t];
      for (std::uint32_t v : node) check_index(v, n, "node");
      for (int k = 0; k < 6; ++k) {
        // A mid-edge node shared by several tetrahedra keeps the region of the last one visited,
        // just as corners do in Parts::homes.
        mid[pair_key(node[kMidPairs[k][0]], node[kMidPairs[k][1]])] = node[4 + k];
        homes[node[4 + k]] = Key{3, parts.tet_regions[t]};
      }
    }
    // A written face on no tetrahedron (a model of sheets alone) gives its mid-edge nodes
    // the home its corners have, so that the six-node triangle names only written nodes.
    for (std::size_t j = 0; j < parts.faces.size(); ++j) {
      const auto& f = parts.faces[j];
      if (f.face == kNone) continue;
      for (std::uint64_t v : f.tri) check_index(v, homes.size(), "node");
      if (!homes[f.tri[0]] || !homes[f.tri[1]] || !homes[f.tri[2]]) continue;
      const auto& q = second->faces[j];
      for (std::size_t k = 0; k < kTriEdges.size(); ++k) {
        const auto& [a, b] = kTriEdges[k];
        const std::uint32_t m = q[3 + k];
        check_index(m, n, "node");
        // A mid-edge node already homed by a tetrahedron keeps its region, and try_emplace keeps
        // any pair already recorded.
        if (homes[m]) continue;
        homes[m] = homes[f.tri[a]];
        mid.try_emplace(pair_key(f.tri[a], f.tri[b]), m);
      }
    }
    // Face classes are set before edge classes, so a mid-edge node on a model edge ends up classed
    // by the edge.
    for (const auto& f : parts.faces) {
      if (f.face == kNone) continue;
      for (const auto& [i, j] : kTriEdges) {
        if (const auto m = mid_of(f.tri[i], f.tri[j])) classes[*m] = tet::PointClass::face(f.face);
      }
    }
    for (const auto& s : parts.edge_segments) {
      if (s.edge == kNone) continue;
      if (const auto m = mid_of(s.a, s.b)) classes[*m] = tet::PointClass::edge(s.edge);
    }
  }

  // 3. Element blocks: points, lines, triangles, tetrahedra.
  auto home_set = [&homes](std::uint64_t v) {
    check_index(v, homes.size(), "node");
    return homes[v].has_value();
  };
  // Model vertex, edge and face ids start at 0, while Gmsh entity tags start at 1, hence the + 1
  // on every such key.
  for (std::size_t i = 0; i < parts.point_class.size(); ++i) {
    const auto& c = parts.point_class[i];
    if (c.kind != tet::PointClass::Vertex || c.id == kNone || !homes[i]) continue;
    plan.element_blocks[{0, c.id + 1}].add(kPoint1, {i});
  }
  for (const auto& s : parts.edge_segments) {
    if (s.edge == kNone || !home_set(s.a) || !home_set(s.b)) continue;
    Block& block = plan.element_blocks[{1, s.edge + 1}];
    // A segment becomes a three-node line only in second order and only when its mid-edge node is
    // known. Otherwise it stays a two-node line.
    if (const auto m = second ? mid_of(s.a, s.b) : std::nullopt) {
      block.add(kLine3, {s.a, s.b, *m});
    } else {
      block.add(kLine2, {s.a, s.b});
    }
  }
  for (std::size_t j = 0; j < parts.faces.size(); ++j) {
    const auto& f = parts.faces[j];
    if (f.face == kNone) continue;
    if (!home_set(f.tri[0]) || !home_set(f.tri[1]) || !home_set(f.tri[2])) continue;
    Block& block = plan.element_blocks[{2, f.face + 1}];
    if (second) {
      const auto& q = second->faces[j];
      for (std::uint32_t v : q) check_index(v, n, "node");
      block.add(kTri6, {q[0], q[1], q[2], q[3], q[4], q[5]});
    } else {
      block.add(kTri3, {f.tri[0], f.tri[1], f.tri[2]});
    }
  }
  for (std::size_t t = 0; t < parts.tets.size(); ++t) {
    // Region tags are used as they stand, without + 1, matching the dimension-3 homes.
    Block& block = plan.element_blocks[{3, parts.tet_regions[t]}];
    if (second) {
      const auto& q = second->tets[t];
      // Gmsh orders the last two mid-edge nodes (2,3) then (1,3).
      block.add(kTet10, {q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], q[9], q[8]});
    } else {
      const auto& v = parts.tets[t];
      for (std::uint64_t x : v) check_index(x, n, "node");
      // Finished tetrahedra turn the other way from Gmsh's: exchanging the last two
      // vertices gives them a positive Gmsh volume.
      block.add(kTet4, {v[0], v[1], v[3], v[2]});
    }
  }
  // The total element count goes into the header of the Elements section.
  for (const auto& [key, block] : plan.element_blocks) plan.n_elements += block.sizes.size();

  // 4. Node blocks: the home, or the model entity the node's class names.
  for (std::size_t i = 0; i < n; ++i) {
    if (!homes[i]) continue;
    Key key = *homes[i];
    const auto& c = classes[i];
    // Class kinds up to Face are used directly as the dimension. A node on model edge 4, for
    // example, moves from its home into entity (1, 5).
    if (c.kind <= tet::PointClass::Face && c.id != kNone) key = {static_cast<std::uint8_t>(c.kind), c.id + 1};
    plan.node_blocks[key].push_back(i);
    ++plan.n_nodes;
  }

  // 5-6. Entities and their boxes, widened by every node of the entity and of its elements.
  auto widen = [&plan](const Key& key, std::uint64_t node) {
    auto [it, fresh] = plan.boxes.try_emplace(key, Box{kBig, kBig, kBig, -kBig, -kBig, -kBig});
    Box& box = it->second;
    const Point& p = plan.points[node];
    for (int a = 0; a < 3; ++a) {
      box[a] = std::fmin(box[a], p[a]);
      box[3 + a] = std::fmax(box[3 + a], p[a]);
    }
  };
  for (const auto& [key, nodes] : plan.node_blocks) {
    plan.entities.insert(key);
    for (std::uint64_t v : nodes) widen(key, v);
  }
  // Element nodes widen the box too, because an element's corners may be written under a
  // lower-dimension entity.
  for (const auto& [key, block] : plan.element_blocks) {
    plan.entities.insert(key);
    for (std::uint64_t v : block.nodes) widen(key, v);
  }

  // 7-9. Physical tags: region or face tag first, then the named groups in list order.
  std::map<std::uint32_t, std::uint32_t> face_tag;
  for (const auto& f : parts.faces) {
    if (f.face != kNone && f.tag != 0) face_tag[f.face + 1] = f.tag;
  }
  std::map<std::pair<std::uint8_t, std::uint64_t>, std::vector<std::uint32_t>> group_phys;
  // Groups of dimension 0 are skipped. Members are deduplicated and shifted by + 1 to entity tags,
  // so no entity lists one physical twice from the same group.
  for (const auto& g : names.groups) {
    if (g.dim == 0) continue;
    std::vector<std::uint32_t> members = g.members;
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    for (std::uint32_t m : members) group_phys[{g.dim, std::uint64_t{m} + 1}].push_back(g.phys);
  }
  std::set<Key> physical;
  // For each entity: a region entity gets its named physical tag or its own region tag, a face
  // entity gets its user tag, and then any named groups follow. Point entities end up with no
  // physicals.
  for (const Key& key : plan.entities) {
    const auto [d, k] = key;
    std::vector<std::uint32_t> list;
    if (d == 3) {
      const auto it = names.regions.find(k);
      list.push_back(it != names.regions.end() ? it->second.first : k);
    } else if (d == 2) {
      if (const auto it = face_tag.find(k); it != face_tag.end()) list.push_back(it->second);
    }
    if (d != 0) {
      if (const auto it = group_phys.find({d, k}); it != group_phys.end()) {
        list.insert(list.end(), it->second.begin(), it->second.end());
      }
    }
    // The set keeps each (dimension, physical) pair once, however many entities share it, so each
    // name is written once.
    for (std::uint32_t p : list) physical.insert({d, p});
    if (!list.empty()) plan.phys[key] = std::move(list);
  }
  for (const Key& key : physical) {
    std::string name = physical_name(names, key.first, key.second);
    // A name sits between double quotes on a line of its own, and readers take it up to
    // the next quote: a quote, a line break or a NUL inside would cut the name or break
    // the section, and the format offers no escape, so such names are refused.
    if (name.find_first_of(std::string_view("\"\n\r\0", 4)) != std::string::npos) {
      return std::unexpected(Error::invalid(
          format("cannot write the physical group name {:?} to an MSH file: a name there may not hold a double "
                 "quote, a line break or a NUL",
                 name)));
    }
    plan.physical_names.emplace_back(key, std::move(name));
  }
  return plan;
}

void put_uint(std::string& s, std::uint64_t v) {
  char buf[24];
  // 24 characters hold the 20 digits of the largest 64-bit value, so to_chars cannot run out of
  // room.
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, res.ptr);
}

// Each line is built in `line` and passed to the writer. The first failed write stops output and
// returns the writer's failure.
std::expected<void, Error> emit(const Plan& plan, FileWriter& out) {
  std::string line;
  // `line` is cleared even after a failed write, but the caller returns at once anyway.
  auto flush_line = [&out, &line] {
    const bool ok = out.write(line);
    line.clear();
    return ok;
  };
  auto uint_line = [&line](std::initializer_list<std::uint64_t> values) {
    bool first = true;
    for (std::uint64_t v : values) {
      if (!first) line += ' ';
      first = false;
      put_uint(line, v);
    }
    line += '\n';
  };
  // Writes "0" for an entity with no physicals. Otherwise it writes the count followed by the
  // tags.
  auto phys_list = [&plan, &line](const Key& key) {
    const auto it = plan.phys.find(key);
    if (it == plan.phys.end()) {
      line += '0';
      return;
    }
    put_uint(line, it->second.size());
    for (std::uint32_t p : it->second) {
      line += ' ';
      put_uint(line, p);
    }
  };

  // Version 4.1, file type 0 (ASCII), and a data size of 8.
  line += "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$PhysicalNames\n";
  uint_line({plan.physical_names.size()});
  if (!flush_line()) return out.failure();
  for (const auto& [key, name] : plan.physical_names) {
    put_uint(line, key.first);
    line += ' ';
    put_uint(line, key.second);
    line += " \"";
    line += name;
    line += "\"\n";
    if (!flush_line()) return out.failure();
  }
  line += "$EndPhysicalNames\n$Entities\n";
  std::array<std::uint64_t, 4> per_dim{};
  // `key.first` is a dimension from 0 to 3, so the four counters cover every entity.
  for (const Key& key : plan.entities) ++per_dim[key.first];
  uint_line({per_dim[0], per_dim[1], per_dim[2], per_dim[3]});
  if (!flush_line()) return out.failure();
  for (const Key& key : plan.entities) {
    const auto it = plan.boxes.find(key);
    const Box box = it != plan.boxes.end() ? it->second : Box{};
    put_uint(line, key.second);
    // A point entity writes a single position, the first three values of its box. Curves, surfaces
    // and volumes write the full min and max box.
    const int values = key.first == 0 ? 3 : 6;
    for (int a = 0; a < values; ++a) {
      line += ' ';
      line += show(box[a]);
    }
    line += ' ';
    phys_list(key);
    // Entities above dimension 0 write a count of zero bounding entities.
    if (key.first != 0) line += " 0";
    line += '\n';
    if (!flush_line()) return out.failure();
  }
  line += "$EndEntities\n$Nodes\n";
  std::uint64_t min_tag = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t max_tag = 0;
  for (const auto& [key, nodes] : plan.node_blocks) {
    for (std::uint64_t v : nodes) {
      min_tag = std::min(min_tag, v + 1);
      max_tag = std::max(max_tag, v + 1);
    }
  }
  // Node tags are index + 1. With no nodes written, the range is written as 0 0 rather than the
  // unchanged maximum.
  if (plan.n_nodes == 0) min_tag = 0;
  uint_line({plan.node_blocks.size(), plan.n_nodes, min_tag, max_tag});
  if (!flush_line()) return out.failure();
  for (const auto& [key, nodes] : plan.node_blocks) {
    // Block header: entity dimension, entity tag, 0 for no parametric coordinates, and the node
    // count.
    uint_line({key.first, key.second, 0, nodes.size()});
    if (!flush_line()) return out.failure();
    for (std::uint64_t v : nodes) {
      uint_line({v + 1});
      if (!flush_line()) return out.failure();
    }
    // In each block all tags come first and all coordinates second, in the same node order.
    for (std::uint64_t v : nodes) {
      const Point& p = plan.points[v];
      append_point(line, p);
      line += '\n';
      if (!flush_line()) return out.failure();
    }
  }
  line += "$EndNodes\n$Elements\n";
  // Element tags run from 1 to n_elements without gaps, because `tag` keeps counting across
  // blocks.
  uint_line({plan.element_blocks.size(), plan.n_elements, 1, plan.n_elements});
  if (!flush_line()) return out.failure();
  std::uint64_t tag = 0;
  for (const auto& [key, block] : plan.element_blocks) {
    // Block header: entity dimension, entity tag, the Gmsh element type, and the element count.
    uint_line({key.first, key.second, block.type, block.sizes.size()});
    if (!flush_line()) return out.failure();
    std::size_t at = 0;
    for (std::uint8_t size : block.sizes) {
      put_uint(line, ++tag);
      for (std::size_t i = 0; i < size; ++i) {
        line += ' ';
        put_uint(line, block.nodes[at + i] + 1);
      }
      at += size;
      line += '\n';
      if (!flush_line()) return out.failure();
    }
  }
  line += "$EndElements\n";
  if (!flush_line()) return out.failure();
  return {};
}

}  // namespace

// With tetrahedra, each corner's home is its tetrahedron's region, and the last tetrahedron
// visited wins. Without tetrahedra, the corners of each classified face take its face entity.
std::vector<Parts::Home> Parts::homes() const {
  std::vector<Home> home(points.size());
  if (!tets.empty()) {
    if (tet_regions.size() < tets.size()) {
      throw_internal(format("index out of range: {} regions for {} tetrahedra", tet_regions.size(), tets.size()));
    }
    for (std::size_t t = 0; t < tets.size(); ++t) {
      for (std::uint64_t v : tets[t]) {
        check_index(v, home.size(), "node");
        home[v] = std::pair<std::uint8_t, std::uint32_t>{3, tet_regions[t]};
      }
    }
  } else {
    for (const auto& f : faces) {
      if (f.face == kNone) continue;
      for (std::uint64_t v : f.tri) {
        check_index(v, home.size(), "node");
        home[v] = std::pair<std::uint8_t, std::uint32_t>{2, f.face + 1};
      }
    }
  }
  return home;
}

Parts Parts::of(const tet::TetMesh& mesh) {
  Parts p;
  p.points = mesh.points;
  p.point_class = mesh.point_class;
  p.tets = mesh.tets;
  p.tet_regions = mesh.tet_regions;
  p.faces = mesh.faces;
  p.edge_segments = mesh.edge_segments;
  return p;
}

// A surface mesh leaves tets and regions empty, so homes fall back to the faces.
Parts Parts::of(const tet::SurfaceMesh& mesh) {
  Parts p;
  p.points = mesh.points;
  p.point_class = mesh.point_class;
  p.faces = mesh.faces;
  p.edge_segments = mesh.edge_segments;
  return p;
}

// Planning comes first, so a refused name or a broken list stops before anything is written.
std::expected<void, Error> write_parts(const Parts& parts, const Names& names, FileWriter& out) {
  auto plan = plan_msh(parts, names);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return emit(*plan, out);
}

std::expected<void, Error> write_msh_file(std::string_view path, const Parts& parts, const Names& names) {
  auto plan = plan_msh(parts, names);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // The file is created only after the plan succeeds, and finish runs only after every write has
  // gone through.
  auto out = FileWriter::create(path);
  if (!out) return std::unexpected(std::move(out.error()));
  if (auto done = emit(*plan, *out); !done) return done;
  return out->finish();
}

}  // namespace tolvex::topo

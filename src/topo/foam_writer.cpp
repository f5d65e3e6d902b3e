// The OpenFOAM polyMesh writer. OpenFOAM reads faces in one fixed order: the internal
// faces first, sorted by owner and then by neighbour (so that every cell's faces run in
// the order of the cells across them), then the boundary faces patch by patch; a
// patch is then just a start and a count in the boundary file.

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "platform/file_writer.hpp"
#include "platform/fmt.hpp"
#include "topo/foam.hpp"

namespace tolvex::topo {
namespace {

// The written position of every face, and the count of internal faces.
struct Order {
  std::vector<std::uint32_t> faces;     // mesh face ids in written order
  std::vector<std::uint32_t> position;  // written position of each mesh face
  std::size_t n_internal = 0;
};

// The two faults of a mesh that OpenFOAM's face order rests on, reported to the caller;
// the first offending face in mesh order decides. Everything else a mesh or a zone could
// break is a broken invariant, caught before anything is written so that no corrupt
// directory is left behind.
std::expected<void, Error> check(const PolyMesh& mesh, std::span<const std::string> patch_names,
                                 std::span<const FoamZone> cell_zones, std::span<const FoamZone> face_zones) {
  const std::size_t nf = mesh.faces.size();
  if (mesh.owner.size() != nf || mesh.neighbour.size() != nf || mesh.patch.size() != nf) {
    throw_internal(format("index out of range: {} faces, {} owners, {} neighbours, {} patches", nf, mesh.owner.size(),
                          mesh.neighbour.size(), mesh.patch.size()));
  }
  if (nf >= kNone) throw_internal("too many faces for 32-bit labels");
  for (std::size_t f = 0; f < nf; ++f) {
    if (mesh.neighbour[f] != kNone) {
      if (mesh.owner[f] >= mesh.neighbour[f]) {
        return std::unexpected(Error::io(format("face {}: owner not below neighbour", f)));
      }
    } else if (mesh.patch[f] == kNone || mesh.patch[f] >= patch_names.size()) {
      return std::unexpected(Error::io(format("boundary face {} in no patch", f)));
    }
  }
  const std::size_t nc = mesh.n_cells();
  for (std::size_t f = 0; f < nf; ++f) {
    if (mesh.owner[f] >= nc || (mesh.neighbour[f] != kNone && mesh.neighbour[f] >= nc)) {
      throw_internal(format("index out of range: face {} between cells {} and {} of {}", f, mesh.owner[f],
                            mesh.neighbour[f], nc));
    }
    if (mesh.faces[f].size() < 3) throw_internal(format("face {} has {} points", f, mesh.faces[f].size()));
    for (const std::uint32_t p : mesh.faces[f]) {
      if (p >= mesh.points.size()) throw_internal(format("index out of range: face {} point {} of {}", f, p, mesh.points.size()));
    }
  }
  auto check_zones = [](std::span<const FoamZone> zones, std::size_t count, const char* what) {
    for (const FoamZone& z : zones) {
      for (const std::uint32_t l : z.labels) {
        if (l >= count) throw_internal(format("index out of range: {} {} of {} in zone {}", what, l, count, z.name));
      }
    }
  };
  check_zones(cell_zones, nc, "cell");
  check_zones(face_zones, nf, "face");
  return {};
}

Order written_order(const PolyMesh& mesh) {
  struct Key {
    bool boundary;
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t face;
    auto operator<=>(const Key&) const = default;
  };
  const std::size_t nf = mesh.faces.size();
  std::vector<Key> keys(nf);
  Order order;
  for (std::size_t f = 0; f < nf; ++f) {
    const auto id = static_cast<std::uint32_t>(f);
    const bool boundary = mesh.neighbour[f] == kNone;
    keys[f] = boundary ? Key{true, mesh.patch[f], mesh.owner[f], id} : Key{false, mesh.owner[f], mesh.neighbour[f], id};
    order.n_internal += !boundary;
  }
  std::sort(keys.begin(), keys.end());
  order.faces.resize(nf);
  order.position.resize(nf);
  for (std::size_t i = 0; i < nf; ++i) {
    order.faces[i] = keys[i].face;
    order.position[keys[i].face] = static_cast<std::uint32_t>(i);
  }
  return order;
}

// The points the faces use, in their order, and the written id of every point (kNone for
// a point no face uses). A mesh may keep points that no cell holds (the part of a sheet
// outside every solid); OpenFOAM counts those as a fault of the mesh.
struct UsedPoints {
  std::vector<std::uint32_t> points;  // mesh point ids in written order
  std::vector<std::uint32_t> id;      // written id of each mesh point
};

UsedPoints used_points(const PolyMesh& mesh) {
  UsedPoints used;
  used.id.assign(mesh.points.size(), kNone);
  for (const auto& ring : mesh.faces) {
    for (const std::uint32_t p : ring) used.id[p] = 0;
  }
  for (std::size_t p = 0; p < used.id.size(); ++p) {
    if (used.id[p] == kNone) continue;
    used.id[p] = static_cast<std::uint32_t>(used.points.size());
    used.points.push_back(static_cast<std::uint32_t>(p));
  }
  return used;
}

void put(std::string& s, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

std::string header(std::string_view cls, std::string_view object, std::string_view note) {
  // OpenFOAM refuses a header without its version entry.
  std::string s = "FoamFile\n{\n    version     2.0;\n    format      ascii;\n";
  s += format("    class       {};\n", cls);
  if (!note.empty()) s += format("    note        \"{}\";\n", note);
  s += "    location    \"constant/polyMesh\";\n";
  s += format("    object      {};\n", object);
  s += "}\n\n";
  return s;
}

std::string count_open(std::size_t n) { return format("{}\n(\n", n); }

std::expected<FileWriter, Error> create(const std::filesystem::path& dir, const char* name) {
  return FileWriter::create((dir / name).string());
}

// A zone file: the header, then one block per zone.
std::expected<void, Error> write_zones(const std::filesystem::path& dir, std::span<const FoamZone> zones,
                                       bool faces, std::span<const std::uint32_t> position) {
  if (zones.empty()) return {};
  const char* object = faces ? "faceZones" : "cellZones";
  auto out = create(dir, object);
  if (!out) return std::unexpected(std::move(out.error()));
  std::string s = header("regIOobject", object, "");
  s += count_open(zones.size());
  if (!out->write(s)) return out->failure();
  for (const FoamZone& z : zones) {
    s.clear();
    s += format("{}\n{{\n    type {};\n", z.name, faces ? "faceZone" : "cellZone");
    s += format("    {} List<label> {}\n    (\n", faces ? "faceLabels" : "cellLabels", z.labels.size());
    if (!out->write(s)) return out->failure();
    for (const std::uint32_t l : z.labels) {
      s.assign("        ");
      put(s, faces ? position[l] : l);
      s += '\n';
      if (!out->write(s)) return out->failure();
    }
    s.assign("    );\n");
    if (faces) {
      s += format("    flipMap List<bool> {} (\n", z.labels.size());
      if (!out->write(s)) return out->failure();
      for (std::size_t i = 0; i < z.labels.size(); ++i) {
        if (!out->write("        0\n")) return out->failure();
      }
      s.assign("    );\n");
    }
    s += "}\n";
    if (!out->write(s)) return out->failure();
  }
  if (!out->write(")\n")) return out->failure();
  return out->finish();
}

}  // namespace

std::expected<void, Error> write_poly_mesh(std::string_view dir, const PolyMesh& mesh,
                                           std::span<const std::string> patch_names,
                                           std::span<const FoamZone> cell_zones, std::span<const FoamZone> face_zones) {
  if (auto checked = check(mesh, patch_names, cell_zones, face_zones); !checked) return checked;
  const Order order = written_order(mesh);
  const UsedPoints used = used_points(mesh);
  const std::size_t nf = mesh.faces.size();

  if (dir.find('\0') != std::string_view::npos) {
    return std::unexpected(Error::io("file name contained an unexpected NUL byte"));
  }
  const std::filesystem::path root{std::string(dir)};
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(Error::io_errno(ec.value()));

  const std::string note = format("nPoints:{} nCells:{} nFaces:{} nInternalFaces:{}", used.points.size(),
                                  mesh.n_cells(), nf, order.n_internal);
  std::string s;

  {
    auto out = create(root, "points");
    if (!out) return std::unexpected(std::move(out.error()));
    s = header("vectorField", "points", "");
    s += count_open(used.points.size());
    if (!out->write(s)) return out->failure();
    for (const std::uint32_t id : used.points) {
      const Point& p = mesh.points[id];
      s.assign("(");
      s += show_debug(p[0]);
      s += ' ';
      s += show_debug(p[1]);
      s += ' ';
      s += show_debug(p[2]);
      s += ")\n";
      if (!out->write(s)) return out->failure();
    }
    if (!out->write(")\n")) return out->failure();
    if (auto done = out->finish(); !done) return done;
  }

  {
    auto faces = create(root, "faces");
    if (!faces) return std::unexpected(std::move(faces.error()));
    auto owner = create(root, "owner");
    if (!owner) return std::unexpected(std::move(owner.error()));
    auto neighbour = create(root, "neighbour");
    if (!neighbour) return std::unexpected(std::move(neighbour.error()));
    if (!faces->write(header("faceList", "faces", "")) || !faces->write(count_open(nf))) return faces->failure();
    if (!owner->write(header("labelList", "owner", note)) || !owner->write(count_open(nf))) return owner->failure();
    if (!neighbour->write(header("labelList", "neighbour", note)) || !neighbour->write(count_open(order.n_internal))) {
      return neighbour->failure();
    }
    for (const std::uint32_t f : order.faces) {
      const auto& ring = mesh.faces[f];
      s.clear();
      put(s, ring.size());
      s += '(';
      for (std::size_t i = 0; i < ring.size(); ++i) {
        if (i > 0) s += ' ';
        put(s, used.id[ring[i]]);
      }
      s += ")\n";
      if (!faces->write(s)) return faces->failure();
      s.clear();
      put(s, mesh.owner[f]);
      s += '\n';
      if (!owner->write(s)) return owner->failure();
      if (mesh.neighbour[f] != kNone) {
        s.clear();
        put(s, mesh.neighbour[f]);
        s += '\n';
        if (!neighbour->write(s)) return neighbour->failure();
      }
    }
    for (FileWriter* out : {&*faces, &*owner, &*neighbour}) {
      if (!out->write(")\n")) return out->failure();
      if (auto done = out->finish(); !done) return done;
    }
  }

  {
    // Patches with faces, ascending; boundary faces are already grouped by patch.
    std::vector<std::pair<std::uint32_t, std::size_t>> patches;
    for (std::size_t i = order.n_internal; i < nf; ++i) {
      const std::uint32_t p = mesh.patch[order.faces[i]];
      if (patches.empty() || patches.back().first != p) patches.emplace_back(p, 0);
      ++patches.back().second;
    }
    auto out = create(root, "boundary");
    if (!out) return std::unexpected(std::move(out.error()));
    s = header("polyBoundaryMesh", "boundary", "");
    s += count_open(patches.size());
    std::size_t start = order.n_internal;
    for (const auto& [p, n] : patches) {
      s += format("    {}\n    {{\n", patch_names[p]);
      s += "        type            patch;\n";
      s += format("        nFaces          {};\n", n);
      s += format("        startFace       {};\n", start);
      s += "    }\n";
      start += n;
      if (!out->write(s)) return out->failure();
      s.clear();
    }
    s += ")\n";
    if (!out->write(s)) return out->failure();
    if (auto done = out->finish(); !done) return done;
  }

  if (auto done = write_zones(root, cell_zones, false, order.position); !done) return done;
  return write_zones(root, face_zones, true, order.position);
}

}  // namespace tolvex::topo

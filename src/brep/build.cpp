/*
 * Builds a Brep from a tagged complex. from_plc first checks the complex's list lengths and ids,
 * then builds a Context holding a length tolerance of 1e-9 times the largest side and a SideMap of
 * every triangle side. Triangles are grouped into faces by union-find across the sides they share.
 * Provisional carriers are then computed, absorb_thin_faces may merge faces (the carriers are
 * recomputed if it does), and build_topology and canonicalize finish the result. The SideMap is
 * built once and read by every phase through the Context.
 */
#include "brep/build.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "brep/build_internal.hpp"
#include "brep/vec_internal.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "platform/union_find.hpp"

namespace tolvex::brep::build {

namespace {

// Every per-triangle and per-surface list the construction indexes must match the
// triangle list, and every id must name something that exists.
void check_complex(const geom::TaggedPlc& plc) {
  const std::size_t nt = plc.triangles.size();
  // This keeps every slot id 3 × t + k, where k ≤ 2, within u32, because SideMap stores sides in
  // that encoding.
  if (nt > (std::numeric_limits<std::uint32_t>::max() - 2) / 3) throw InternalError("too many triangles for u32 ids");
  // The later phases index these per-triangle lists by triangle id.
  if (plc.tags.size() != nt || plc.surfaces.size() != nt || plc.regions.size() != nt) {
    throw InternalError("tagged complex lists differ in length from its triangles");
  }
  const std::size_t nv = plc.vertices.size();
  for (std::size_t t = 0; t < nt; ++t) {
    for (std::uint32_t v : plc.triangles[t]) {
      if (v >= nv) throw InternalError(format("triangle {} names missing vertex {}", t, v));
    }
    if (plc.surfaces[t] >= plc.surface_kinds.size()) {
      throw InternalError(format("triangle {} names missing surface kind {}", t, plc.surfaces[t]));
    }
  }
}

// Sorts a region pair so that the pairs {2, 5} and {5, 2} compare equal, which lets triangles
// whose front and back are swapped still join one face.
std::array<std::uint32_t, 2> unordered(const std::array<std::uint32_t, 2>& r) {
  return {std::min(r[0], r[1]), std::max(r[0], r[1])};
}

}  // namespace

SideMap::SideMap(const geom::TaggedPlc& plc) {
  const std::size_t nt = plc.triangles.size();
  const std::size_t nv = plc.vertices.size();
  // Bucket the sides by their smaller end (a counting sort), then order each small bucket
  // by (larger end, slot): keys come out ascending without a global sort.
  struct Entry {
    std::uint32_t far;   // the larger end
    std::uint32_t slot;  // 3 × triangle + side
  };
  // start[v + 1] first counts the sides whose smaller end is v; the prefix sum then turns start[v]
  // into the bucket's offset. For sides (0,1), (0,2) and (1,2), the counts [0,2,1,0] become
  // [0,2,3,3].
  std::vector<std::uint32_t> start(nv + 1, 0);
  for (std::size_t t = 0; t < nt; ++t) {
    const auto& tri = plc.triangles[t];
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = tri[k];
      const std::uint32_t b = tri[(k + 1) % 3];
      if (a != b) ++start[std::min(a, b) + 1];
    }
  }
  for (std::size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
  std::vector<Entry> entries(start[nv]);
  // Gives each bucket its own write cursor, starting at the bucket's offset.
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  for (std::size_t t = 0; t < nt; ++t) {
    const auto& tri = plc.triangles[t];
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = tri[k];
      const std::uint32_t b = tri[(k + 1) % 3];
      if (a == b) continue;
      entries[fill[std::min(a, b)]++] = {std::max(a, b), static_cast<std::uint32_t>(3 * t + k)};
    }
  }
  // The buckets are disjoint ranges of entries, so each can be sorted independently of the others.
  parallel_for(nv, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t v = lo; v < hi; ++v) {
      std::sort(entries.begin() + start[v], entries.begin() + start[v + 1], [](const Entry& x, const Entry& y) {
        return x.far != y.far ? x.far < y.far : x.slot < y.slot;
      });
    }
  }, 4096);

  // Slots of degenerate sides stay kNone, and side_of reports these as none.
  tri_side_.assign(3 * nt, kNone);
  keys_.reserve(entries.size() / 2 + 1);
  tris_.reserve(entries.size());
  offsets_.reserve(entries.size() / 2 + 2);
  // The buckets are visited in ascending smaller end and each is sorted by larger end, so keys_
  // comes out ascending, as find's lower_bound needs. Equal keys are adjacent, so each run of
  // equal keys becomes one side whose triangles are ascending because the slots are sorted.
  for (std::uint32_t v = 0; v < nv; ++v) {
    for (std::uint32_t i = start[v]; i < start[v + 1]; ++i) {
      const Entry& e = entries[i];
      const std::uint64_t k = key(v, e.far);
      const bool new_key = keys_.empty() || keys_.back() != k;
      if (new_key) {
        offsets_.push_back(static_cast<std::uint32_t>(tris_.size()));
        keys_.push_back(k);
      }
      const std::uint32_t t = e.slot / 3;
      // A triangle with a repeated corner can name one side twice; it is listed once.
      if (new_key || tris_.back() != t) tris_.push_back(t);
      tri_side_[e.slot] = static_cast<std::uint32_t>(keys_.size() - 1);
    }
  }
  // The closing offset lets triangles(s) read offsets_[s + 1] for the last side as well.
  offsets_.push_back(static_cast<std::uint32_t>(tris_.size()));
}

std::optional<std::size_t> SideMap::find(std::uint32_t a, std::uint32_t b) const {
  if (a == b) return std::nullopt;
  const std::uint64_t k = key(a, b);
  const auto it = std::lower_bound(keys_.begin(), keys_.end(), k);
  if (it == keys_.end() || *it != k) return std::nullopt;
  return static_cast<std::size_t>(it - keys_.begin());
}

double largest_side(const geom::TaggedPlc& plc) { return geom::vec::longest_side(plc.vertices, 0.0); }

// Each side joins every pair of its triangles that agree on surface, tag and unordered regions.
// The work grows quadratically with the number of triangles on a single side.
std::vector<Face> group_faces(const Context& cx, std::vector<std::uint32_t>& face_of) {
  const geom::TaggedPlc& plc = cx.plc;
  const std::size_t nt = plc.triangles.size();
  UnionFind uf(nt);
  for (std::size_t s = 0; s < cx.sides.size(); ++s) {
    const auto tris = cx.sides.triangles(s);
    for (std::size_t i = 0; i < tris.size(); ++i) {
      for (std::size_t j = i + 1; j < tris.size(); ++j) {
        const std::uint32_t a = tris[i];
        const std::uint32_t b = tris[j];
        if (plc.surfaces[a] != plc.surfaces[b] || plc.tags[a] != plc.tags[b] ||
            unordered(plc.regions[a]) != unordered(plc.regions[b])) {
          continue;
        }
        // The smaller root wins, so a group's root is its smallest triangle.
        uf.join_low(a, b);
      }
    }
  }
  std::vector<Face> faces;
  std::vector<std::uint32_t> root_face(nt, kNone);
  face_of.assign(nt, kNone);
  for (std::uint32_t t = 0; t < nt; ++t) {
    const std::uint32_t r = uf.find(t);
    // Triangles are visited in ascending order, so the first triangle seen for a root is the
    // group's smallest. Faces are therefore numbered in order of their smallest triangle, take
    // that triangle's labels, and receive their facets in ascending order.
    if (root_face[r] == kNone) {
      root_face[r] = static_cast<std::uint32_t>(faces.size());
      Face f;
      f.region_front = plc.regions[t][0];
      f.region_back = plc.regions[t][1];
      f.surface = plc.surfaces[t];
      // This carrier is provisional. canonicalize later sets each face's carrier to its own id.
      f.carrier = f.surface;
      f.tag = plc.tags[t];
      // The owner is kNone when surface_solids has no entry for this surface.
      f.owner = f.surface < plc.surface_solids.size() ? plc.surface_solids[f.surface] : kNone;
      f.role = 0;
      faces.push_back(std::move(f));
    }
    faces[root_face[r]].facets.push_back(t);
    face_of[t] = root_face[r];
  }
  return faces;
}

Brep from_plc(const geom::TaggedPlc& plc) {
  check_complex(plc);
  const Context cx{plc, 1e-9 * largest_side(plc), SideMap(plc)};

  std::vector<std::uint32_t> face_of;
  std::vector<Face> faces = group_faces(cx, face_of);
  // A lambda, so the carriers can be recomputed over the current faces after absorb_thin_faces has
  // rebuilt them.
  const auto provisional = [&] {
    std::vector<std::optional<Surface>> carriers(faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f) carriers[f] = face_carrier(faces[f], plc, cx.eps);
    return carriers;
  };
  std::vector<std::optional<Surface>> carriers = provisional();
  if (absorb_thin_faces(cx, faces, face_of, carriers)) carriers = provisional();

  Brep brep;
  brep.faces = std::move(faces);
  build_topology(cx, brep, face_of, carriers);
  // The role must be set before canonicalize, because the face sort key includes it. When
  // surface_roles has no entry for a surface, the role falls back to the surface index.
  for (Face& f : brep.faces) f.role = f.surface < plc.surface_roles.size() ? plc.surface_roles[f.surface] : f.surface;
  return canonicalize(plc, std::move(brep));
}

}  // namespace tolvex::brep::build

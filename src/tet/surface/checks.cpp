/*
 * Checks run between rounds on the faces just meshed or edited. broken_face tests each named face,
 * taken as its representative, for edges of its triangles used once off the edge chains, edges
 * used more than twice, and chain segments of its co-edges that no triangle uses. It counts these
 * on the pool and reports the lowest broken face with the point where the first fault lies.
 * check_regions runs the caller's check on every region beside those faces, handing each region
 * the state kept from its last check and storing the new state back. near_faces then ranks the
 * faces with the most misses for a failure report.
 */
#include "tet/surface/checks.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "tet/sizing/tree.hpp"
#include "tet/surface/face_ctx.hpp"

namespace tolvex::tet::surface {

namespace {

using FaceEdge = volume::Check::FaceEdge;

// The representatives of both lists, sorted, each once.
std::vector<std::size_t> union_of(std::span<const std::size_t> a, std::span<const std::size_t> b,
                                  std::span<const std::size_t> rep) {
  std::vector<std::size_t> out;
  for (const auto list : {a, b}) {
    // With an empty rep every face is its own representative; e.g. a = {3, 5}, b = {5} with rep[3]
    // = rep[5] = 1 gives {1}.
    for (const std::size_t f : list) out.push_back(rep.empty() ? f : checked(rep, f));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Orders face edges by face first, so check_regions' sorted output keeps each face's edges in one
// run, which near_faces counts.
auto face_edge_key(const FaceEdge& e) { return std::tuple(e.face, e.a, e.b, e.diagonal); }

}  // namespace

std::expected<void, BoundaryError> broken_face(const Boundary& boundary, std::span<const std::size_t> faces,
                                               std::span<const std::size_t> edited, const brep::Model& model,
                                               std::span<const std::size_t> rep) {
  const brep::Brep& brep = model.brep;
  const std::vector<std::size_t> tested = union_of(faces, edited, rep);
  // Nothing named: nothing to test, and neither the segment set nor the co-edge table is built.
  if (tested.empty()) return {};
  // Every consecutive pair of every edge chain, unordered; a triangle edge used once is allowed
  // only if it is one of these.
  std::unordered_set<IdPair, IdPairHash> segments;
  for (const auto& chain : boundary.chains) {
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) segments.insert(id_pair(chain[i], chain[i + 1]));
  }
  // The co-edges of every face in model order; those of a composite's members all under
  // its representative.
  std::vector<std::vector<std::uint32_t>> coedges(brep.faces.size());
  for (std::size_t ce = 0; ce < brep.coedges.size(); ++ce) {
    const std::size_t f = brep.coedges[ce].face;
    checked(coedges, rep.empty() ? f : checked(rep, f)).push_back(static_cast<std::uint32_t>(ce));
  }
  // The use count of every edge of the face's triangles.
  auto uses_of = [&](std::size_t r) {
    std::unordered_map<IdPair, std::uint32_t, IdPairHash> uses;
    for (const auto& t : checked(boundary.face_tris, r)) {
      for (int i = 0; i < 3; ++i) ++uses[id_pair(t[i], t[(i + 1) % 3])];
    }
    return uses;
  };
  // One use is the face's own boundary when the edge is a chain segment.
  auto open_edge = [&](const IdPair& e, std::uint32_t n) {
    // With no chains at all, every edge used once counts as open.
    return n == 1 && (segments.empty() || !segments.contains(e));
  };
  struct Faults {
    std::size_t open = 0;
    std::size_t overused = 0;
    std::size_t left_out = 0;
  };
  // The faces are counted on the pool; the first broken one in order is reported.
  const std::vector<Faults> faults = parallel_map(tested.size(), [&](std::size_t k) {
    const std::size_t r = tested[k];
    const auto uses = uses_of(r);
    Faults out;
    // An edge may count as open, as overused, or as neither, never as both, since the first needs
    // exactly one use.
    for (const auto& [e, n] : uses) {
      if (open_edge(e, n)) ++out.open;
      if (n > 2) ++out.overused;
    }
    // A segment of the face's chains counts once per co-edge that lists it, so a composite's
    // shared edge can count more than once.
    for (const std::uint32_t ce : checked(coedges, r)) {
      const auto& chain = checked(boundary.chains, brep.coedges[ce].edge);
      if (chain.size() < 2) continue;
      // No triangles at all: every segment is left out, the same count the loop below would give,
      // without lookups.
      if (uses.empty()) {
        out.left_out += chain.size() - 1;
        continue;
      }
      for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        if (!uses.contains(id_pair(chain[i], chain[i + 1]))) ++out.left_out;
      }
    }
    return out;
  });
  // Scanning in tested order, which is sorted by representative, reports the lowest broken face
  // whatever order the pool ran them in.
  for (std::size_t k = 0; k < tested.size(); ++k) {
    const auto [open, overused, left_out] = faults[k];
    if (open == 0 && overused == 0 && left_out == 0) continue;
    const std::size_t r = tested[k];
    const auto& tris = checked(boundary.face_tris, r);
    // Recounted for this one face; the pool's results keep only the three counts.
    const auto uses = uses_of(r);

    const std::string_view kind = face_kind(brep, r);
    std::vector<std::pair<IdPair, std::uint32_t>> faulty;
    for (const auto& [e, n] : uses) {
      if (open_edge(e, n) || n > 2) faulty.emplace_back(e, n);
    }
    // The map's order is unspecified; sorting by pair then count makes the logged list and the
    // edge named below the same on every run.
    std::sort(faulty.begin(), faulty.end());
    std::string list = "[";
    for (std::size_t i = 0; i < faulty.size(); ++i) {
      const auto& [e, n] = faulty[i];
      if (i > 0) list += ", ";
      list += format("({}, ({:?}, {:?}))", n, std::span<const double>(checked(boundary.points, e.first)),
                     std::span<const double>(checked(boundary.points, e.second)));
    }
    list += ']';
    exact::log::event(exact::log::Level::Debug, "surface.broken",
                      format("face {} ({}): {} triangles, edges (use count, ends) {}", r, kind, tris.size(), list));
    // The refusal names the first faulty edge listed, or else the first segment left out.
    std::optional<IdPair> at;
    if (!faulty.empty()) at = faulty.front().first;
    for (const std::uint32_t ce : checked(coedges, r)) {
      const auto& chain = checked(boundary.chains, brep.coedges[ce].edge);
      // The !at test ends the search at the first missing segment, and skips it when a faulty edge
      // was already named.
      for (std::size_t j = 0; !at && j + 1 < chain.size(); ++j) {
        if (!uses.contains(id_pair(chain[j], chain[j + 1]))) at = id_pair(chain[j], chain[j + 1]);
      }
    }
    BoundaryError::Broken broken{static_cast<std::uint32_t>(r), std::string(kind), open, overused, left_out};
    if (at) {
      // The midpoint of that edge; e.g. ends (0, 0, 0) and (2, 0, 0) give (1, 0, 0).
      broken.at = geom::vec::scale(
          geom::vec::add(checked(boundary.points, at->first), checked(boundary.points, at->second)), 0.5);
    }
    return std::unexpected(std::move(broken));
  }
  return {};
}

Missed check_regions(Rounds& rounds, const Boundary& boundary, std::span<const std::size_t> faces,
                     std::span<const std::size_t> edited, const RegionCheck& check) {
  const auto t0 = std::chrono::steady_clock::now();
  const brep::Brep& brep = rounds.model.brep;
  std::vector<std::uint32_t> regions;
  for (const auto list : {faces, edited}) {
    for (const std::size_t f : list) {
      const brep::Face& face = checked(brep.faces, f);
      for (const std::uint32_t r : {face.region_front, face.region_back}) {
        // Both sides of each face are checked; region 0 is skipped.
        if (r != 0) regions.push_back(r);
      }
    }
  }
  // Sorted and each once, so a region between two named faces is checked once, and the weighting
  // below can find it by binary search.
  std::sort(regions.begin(), regions.end());
  regions.erase(std::unique(regions.begin(), regions.end()), regions.end());

  auto& kept = rounds.kept_regions;
  std::vector<std::optional<volume::Kept>> taken(regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i) {
    // The state kept from the region's last check is moved out and erased, so the check owns it;
    // the new state is stored back after the check.
    if (const auto it = kept.find(regions[i]); it != kept.end()) {
      taken[i] = std::move(it->second);
      kept.erase(it);
    }
  }
  // A region's check costs about as much as its boundary has triangles, and regions
  // differ widely: the dearest start first, so that none starts last and ends the loop
  // alone (Graham's rule, 1969). Results land in region order whatever the order of work.
  std::vector<double> triangles(regions.size(), 0.0);
  // Only faces that have both a model face and a triangle list are weighed; e.g. a region bounded
  // by faces of 40 and 60 triangles weighs 100.
  const std::size_t n = std::min(boundary.face_tris.size(), brep.faces.size());
  for (std::size_t f = 0; f < n; ++f) {
    const brep::Face& face = brep.faces[f];
    for (const std::uint32_t r : {face.region_front, face.region_back}) {
      const auto it = std::lower_bound(regions.begin(), regions.end(), r);
      if (r != 0 && it != regions.end() && *it == r) {
        triangles[static_cast<std::size_t>(it - regions.begin())] += static_cast<double>(boundary.face_tris[f].size());
      }
    }
  }
  auto results = parallel_map_in_order(dearest_first(triangles), [&](std::size_t i) {
    return check(boundary, brep, regions[i], std::move(taken[i]));
  });

  Missed out;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    auto& [found, tets] = results[i];
    kept.insert_or_assign(regions[i], std::move(tets));
    // The count replaces the region's old one, so total below sums the latest count of every
    // region ever checked, including those this call did not touch.
    rounds.region_missing.insert_or_assign(regions[i], found.missing.size() + found.face_edges.size());
    // Segments are appended as found, with repeats kept; only the face edges are sorted and made
    // unique.
    out.segments.insert(out.segments.end(), found.missing.begin(), found.missing.end());
    out.inside.insert(out.inside.end(), found.face_edges.begin(), found.face_edges.end());
  }
  // Sorting by face first leaves each face's edges in one run, with the smallest first, which
  // near_faces relies on.
  std::sort(out.inside.begin(), out.inside.end(),
            [](const FaceEdge& x, const FaceEdge& y) { return face_edge_key(x) < face_edge_key(y); });
  out.inside.erase(std::unique(out.inside.begin(), out.inside.end()), out.inside.end());
  for (const auto& [region, n] : rounds.region_missing) out.total += n;
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - t0;
  exact::log::stage("surface.segment_check", seconds.count());
  return out;
}

std::vector<Near> near_faces(const Rounds& rounds, const Boundary& boundary, std::span<const FaceEdge> inside,
                             std::span<const std::array<std::uint32_t, 2>> segments) {
  // Per face its count and the first point of its first (smallest) miss, faces in the
  // order first met.
  std::vector<std::pair<std::uint32_t, std::size_t>> counts;  // (face, count)
  std::vector<std::uint32_t> first;
  for (const FaceEdge& e : inside) {
    // A new entry starts where the face changes; with inside sorted, each face gets one entry and
    // first holds the a of its smallest edge.
    if (counts.empty() || counts.back().first != e.face) {
      counts.emplace_back(e.face, 0);
      first.push_back(e.a);
    }
    ++counts.back().second;
  }
  // A pass whose regions miss only segments of model edges (a plane face asks no edge
  // inside it to be a Delaunay edge, so faces of planes miss only those) places them on
  // the faces along their edges: a failure that ends such passes still says where.
  if (inside.empty() && !segments.empty()) {
    std::vector<std::array<std::uint32_t, 2>> missed(segments.begin(), segments.end());
    for (auto& s : missed) {
      // Each segment as (low, high), matching the chain pairs formed the same way below in either
      // direction.
      if (s[1] < s[0]) std::swap(s[0], s[1]);
    }
    std::sort(missed.begin(), missed.end());
    missed.erase(std::unique(missed.begin(), missed.end()), missed.end());
    // (face, segment) for every face along the edge of each missed segment.
    std::vector<std::pair<std::uint32_t, std::array<std::uint32_t, 2>>> on;
    for (std::size_t e = 0; e < boundary.chains.size(); ++e) {
      const auto& chain = boundary.chains[e];
      for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
        const std::array<std::uint32_t, 2> s{std::min(chain[k], chain[k + 1]), std::max(chain[k], chain[k + 1])};
        // A missed segment on chain e is placed on every face along model edge e.
        if (!std::binary_search(missed.begin(), missed.end(), s)) continue;
        for (const std::size_t f : checked(rounds.edge_faces, e)) on.emplace_back(static_cast<std::uint32_t>(f), s);
      }
    }
    // Sorted by face then segment, so each face forms one run and its first point is the low end
    // of its smallest missed segment.
    std::sort(on.begin(), on.end());
    on.erase(std::unique(on.begin(), on.end()), on.end());
    for (const auto& [face, s] : on) {
      if (counts.empty() || counts.back().first != face) {
        counts.emplace_back(face, 0);
        first.push_back(s[0]);
      }
      ++counts.back().second;
    }
  }
  std::vector<std::size_t> order(counts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Most misses first, ties by lower face id; e.g. counts (7, 3), (2, 5), (9, 3) give faces 2, 7,
  // 9.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    if (counts[x].second != counts[y].second) return counts[x].second > counts[y].second;
    return counts[x].first < counts[y].first;
  });
  const brep::Brep& brep = rounds.model.brep;
  std::vector<Near> out;
  // At most four faces are reported.
  for (std::size_t i = 0; i < std::min<std::size_t>(4, order.size()); ++i) {
    const auto [face, count] = counts[order[i]];
    const Point& at = checked(boundary.points, first[order[i]]);
    double shortest = std::numeric_limits<double>::infinity();
    // The shortest length among the face's edges that have a curve; +inf when none do.
    for (const std::size_t e : checked(rounds.face_edges, face)) {
      if (const auto& c = checked(rounds.curves, e)) shortest = std::fmin(shortest, c->length());
    }
    out.push_back(Near{face, std::string(face_kind(brep, face)), count, at, shortest, rounds.tree.floored_size_at(at)});
  }
  return out;
}

}  // namespace tolvex::tet::surface

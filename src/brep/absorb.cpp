// Thin-face absorption: slivers that the faceting of a model left between two larger faces
// (a strip along a fillet or a seam, a narrow band where one exact surface was cut by
// another) are merged into the neighbour whose carrier explains their points.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <tuple>

#include "brep/build_internal.hpp"
#include "brep/vec_internal.hpp"
#include "exact/log.hpp"
#include "platform/cast.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "platform/union_find.hpp"

namespace tolvex::brep::build {

using namespace vec;  // NOLINT

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// The share of a closed region's volume that a face's absorption may move onto the
// neighbour's surface.
constexpr double kMovedShare = 0.01;

struct Neighbour {
  double shared = 0.0;
  std::vector<std::uint32_t> ends;  // two vertex ids per shared side and neighbouring triangle
  double err = 0.0;
};

// The largest of the values, NaN winning: a distance that cannot be measured must not
// pass for a small one.
void raise_nan_wins(double& acc, double v) {
  if (std::isnan(v) || v > acc) acc = v;
}

double distance_to(const Surface& s, const V3& p) { return dist(p, s.closest(p).first); }

std::array<std::uint32_t, 2> unordered(std::uint32_t a, std::uint32_t b) { return {std::min(a, b), std::max(a, b)}; }

bool same_regions(const Face& a, const Face& b) {
  return unordered(a.region_front, a.region_back) == unordered(b.region_front, b.region_back);
}

}  // namespace

bool absorb_thin_faces(const Context& cx, std::vector<Face>& faces, std::vector<std::uint32_t>& face_of,
                       const std::vector<std::optional<Surface>>& carriers) {
  namespace log = exact::log;
  const geom::TaggedPlc& plc = cx.plc;
  const std::size_t nf = faces.size();
  const std::size_t nt = plc.triangles.size();

  // 1. Faceting error of every facet: its centroid's distance to its face's carrier.
  const std::vector<double> dist_of = parallel_map(nt, [&](std::size_t t) {
    const auto& c = carriers[face_of[t]];
    if (!c) return 0.0;
    const auto [a, b, d] = cx.corners(static_cast<std::uint32_t>(t));
    const V3 m = scale(add(add(a, b), d), 1.0 / 3.0);
    return distance_to(*c, m);
  });

  // 2. and 3.
  std::vector<double> err_self(nf, 0.0);
  std::vector<double> area(nf, 0.0);
  std::vector<double> perimeter(nf, 0.0);
  std::vector<std::map<std::uint32_t, Neighbour>> nbrs(nf);
  for (std::size_t t = 0; t < nt; ++t) err_self[face_of[t]] = std::fmax(err_self[face_of[t]], dist_of[t]);
  for (std::uint32_t t = 0; t < nt; ++t) {
    const std::uint32_t f = face_of[t];
    const auto [pa, pb, pc] = cx.corners(t);
    area[f] += 0.5 * norm(cross(sub(pb, pa), sub(pc, pa)));
    for (int k = 0; k < 3; ++k) {
      const auto side = cx.sides.side_of(t, k);
      if (!side) continue;
      const std::uint32_t a = plc.triangles[t][k];
      const std::uint32_t b = plc.triangles[t][(k + 1) % 3];
      const double len = dist(cx.point(a), cx.point(b));
      bool counted = false;
      for (std::uint32_t s : cx.sides.triangles(*side)) {
        const std::uint32_t g = face_of[s];
        if (g == f) continue;
        if (!counted) {
          perimeter[f] += len;
          counted = true;
        }
        Neighbour& n = nbrs[f][g];
        n.shared += len;
        n.ends.push_back(a);
        n.ends.push_back(b);
        n.err = std::fmax(n.err, dist_of[s]);
      }
    }
  }

  // 4. Candidates, narrowest first.
  std::vector<std::uint32_t> candidates;
  std::vector<double> width(nf, 0.0);
  for (std::uint32_t f = 0; f < nf; ++f) {
    width[f] = 2.0 * area[f] / perimeter[f];
    if (perimeter[f] > 0.0) candidates.push_back(f);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return total_less(width[a], width[b]); });

  // The volume of every closed region (each side of its triangles bounds it an even number
  // of times), which a face's absorption must not change by much; found when first asked.
  std::optional<std::map<std::uint32_t, double>> region_volume;
  const auto volumes = [&]() -> const std::map<std::uint32_t, double>& {
    if (region_volume) return *region_volume;
    region_volume.emplace();
    for (const auto& r : plc.region_volumes()) (*region_volume)[r.region] = r.volume;
    std::vector<std::uint32_t> odd;
    std::vector<std::pair<std::uint32_t, int>> uses;
    for (std::size_t side = 0; side < cx.sides.size(); ++side) {
      uses.clear();
      for (const std::uint32_t t : cx.sides.triangles(side)) {
        const auto [r0, r1] = plc.regions[t];
        if (r0 == r1) continue;
        for (const std::uint32_t r : {r0, r1}) {
          const auto it = std::find_if(uses.begin(), uses.end(), [&](const auto& u) { return u.first == r; });
          if (it == uses.end()) {
            uses.emplace_back(r, 1);
          } else {
            ++it->second;
          }
        }
      }
      for (const auto& [r, n] : uses) {
        if (n % 2 != 0) odd.push_back(r);
      }
    }
    for (const std::uint32_t r : odd) region_volume->erase(r);
    return *region_volume;
  };

  UnionFind groups(nf);
  const auto root = [&](std::uint32_t x) { return groups.find(x); };
  bool merged = false;

  // 5. Every value below is that of the unmerged faces.
  for (const std::uint32_t f : candidates) {
    std::vector<std::pair<std::uint32_t, double>> list;
    for (const auto& [g, n] : nbrs[f]) list.emplace_back(g, n.shared);
    std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) {
      if (total_less(y.second, x.second)) return true;
      if (total_less(x.second, y.second)) return false;
      return x.first < y.first;
    });
    if (list.size() > 2) list.resize(2);
    const double w = width[f];
    double e = err_self[f];
    for (const auto& [g, shared] : list) e += nbrs[f].at(g).err;
    if (!(w <= 2.0 * e)) continue;

    const auto accepts = [&](std::uint32_t g) {
      if (!same_regions(faces[f], faces[g]) || !carriers[g]) return false;
      double t = cx.eps;
      if (!cx.kind_of(faces[g]).is_flat()) t = std::fmax(cx.eps, e);
      // Corners alone do not tell: every corner of a flat cap can lie on the cylinder it
      // closes, while its middle lies on the axis. The centroids are where the faceting
      // errors above were measured, so they are held to the same tolerance.
      double d = 0.0;
      for (std::uint32_t tri : faces[f].facets) {
        const auto corners = cx.corners(tri);
        for (const V3& p : corners) raise_nan_wins(d, distance_to(*carriers[g], p));
        raise_nan_wins(d, distance_to(*carriers[g], scale(add(add(corners[0], corners[1]), corners[2]), 1.0 / 3.0)));
      }
      if (!(d <= t)) {
        log::event(log::Level::Debug, "brep.absorb",
                   format("face {} kept from face {}: {:.3e} off its carrier, {:.3e} explained", f, g, d, t));
        return false;
      }
      // A face that a thin solid needs (the plane end of the lens that a rod's rim leaves in
      // a wall it dips into) lies as far off the neighbour's carrier as the solid is thick:
      // laid onto it, the solid loses that much of its volume.
      double moved = 0.0;
      for (std::uint32_t tri : faces[f].facets) {
        const auto [a, b, c] = cx.corners(tri);
        moved += 0.5 * norm(cross(sub(b, a), sub(c, a))) * distance_to(*carriers[g], scale(add(add(a, b), c), 1.0 / 3.0));
      }
      for (const std::uint32_t r : {faces[f].region_front, faces[f].region_back}) {
        const auto it = volumes().find(r);
        if (r == 0 || it == volumes().end() || !(moved > kMovedShare * it->second)) continue;
        log::event(log::Level::Debug, "brep.absorb",
                   format("face {} kept from face {}: it would move {:.3e} of the {:.3e} of region {}", f, g, moved,
                          it->second, r));
        return false;
      }
      return true;
    };
    const auto boundary_distance = [&](std::uint32_t g) {
      const auto other = std::find_if(list.begin(), list.end(), [&](const auto& x) { return x.first != g; });
      if (other == list.end()) return 0.0;
      const auto& oc = carriers[other->first];
      if (!oc) return kInf;
      double d = 0.0;
      for (std::uint32_t v : nbrs[f].at(g).ends) raise_nan_wins(d, distance_to(*oc, cx.point(v)));
      return d;
    };

    std::vector<bool> ok;
    for (const auto& [g, shared] : list) ok.push_back(accepts(g));
    std::optional<std::uint32_t> choice;
    if (ok.size() == 2 && ok[0] && ok[1]) {
      const std::uint32_t g1 = list[0].first;
      const std::uint32_t g2 = list[1].first;
      const double d1 = boundary_distance(g1);
      const double d2 = boundary_distance(g2);
      if (total_less(d2, d1)) {
        choice = g1;
      } else if (total_less(d1, d2)) {
        choice = g2;
      } else {
        choice = std::min(g1, g2);
      }
    } else {
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (ok[i]) {
          choice = list[i].first;
          break;
        }
      }
    }
    if (!choice) {
      std::vector<std::tuple<std::uint32_t, bool, bool>> tested;
      for (const auto& [g, shared] : list) {
        tested.emplace_back(g, same_regions(faces[f], faces[g]), carriers[g].has_value());
      }
      log::event(log::Level::Debug, "brep.absorb",
                 format("face {} (width {:.3e}, faceting errors {:.3e}) taken by no neighbour of {}", f, w, e, tested));
      continue;
    }
    log::event(log::Level::Debug, "brep.absorb",
               format("face {} ({} facets, width {:.3e}, faceting errors {:.3e}) into face {}", f,
                      faces[f].facets.size(), w, e, *choice));
    if (groups.join_into(f, *choice)) merged = true;
  }

  // 6. Re-join faces with the same labels that an absorbed sliver used to separate.
  for (std::uint32_t i = 0; i < nf; ++i) {
    for (const auto& [g, n] : nbrs[i]) {
      const std::uint32_t ri = root(i);
      const std::uint32_t rg = root(g);
      if (ri == rg) continue;
      const Face& a = faces[ri];
      const Face& b = faces[rg];
      if (a.surface == b.surface && a.tag == b.tag && same_regions(a, b)) {
        groups.join_into(ri, rg);
        merged = true;
      }
    }
  }
  if (!merged) return false;

  // 7. Rebuild: one face per group, a copy of the group's root with the group's facets.
  std::vector<std::uint32_t> new_of_root(nf, kNone);
  std::vector<Face> out;
  for (std::uint32_t i = 0; i < nf; ++i) {
    const std::uint32_t r = root(i);
    if (new_of_root[r] != kNone) continue;
    new_of_root[r] = static_cast<std::uint32_t>(out.size());
    Face copy = faces[r];
    copy.facets.clear();
    out.push_back(std::move(copy));
  }
  for (std::uint32_t t = 0; t < nt; ++t) {
    const std::uint32_t nfid = new_of_root[root(face_of[t])];
    out[nfid].facets.push_back(t);
    face_of[t] = nfid;
  }
  faces = std::move(out);
  return true;
}

}  // namespace tolvex::brep::build

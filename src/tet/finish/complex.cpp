/*
 * Checks that a tetrahedral complex is consistent and finds its unsound tetrahedra. validate_live
 * works in passes: sizes of the parallel arrays, finite points, and index ranges of faces and edge
 * segments come first, then every live tetrahedron's corners and orientation while counting how
 * often each triangle is used, then every hull or region-separating triangle is looked up among
 * the live faces. validate runs it with every slot live. unsound_tets scans fixed chunks in
 * parallel with a cheap volume test before the exact predicates, and merges the chunks in slot
 * order.
 */
#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "geom/vec.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"
#include "tet/finish/complex.hpp"
#include "tet/finish/validate_internal.hpp"
#include "tet/measures.hpp"

namespace tolvex::tet::finish {

namespace {

using Triple = std::array<std::uint32_t, 3>;

// The keys are sorted triples, so any corner order of a triangle hashes alike; the first two ids
// fill one word, the third is folded in by a multiply, and shifts and a multiply then spread
// nearby ids.
struct TripleHash {
  std::size_t operator()(const Triple& k) const noexcept {
    std::uint64_t h = (std::uint64_t{k[0]} << 32) ^ k[1];
    h ^= std::uint64_t{k[2]} * 0x9E3779B97F4A7C15ull;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// One key per triangle whatever corner order a tetrahedron or face gives it.
Triple sorted(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  Triple t{a, b, c};
  std::sort(t.begin(), t.end());
  return t;
}

// A null flag list counts every slot as live.
bool live(const std::vector<bool>* alive, std::size_t i) { return alive == nullptr || (*alive)[i]; }

// Per triangle of the live tetrahedra: how many hold it and the regions of the first two.
struct Use {
  // region0 comes from the first tetrahedron that holds the triangle and region1 from the second;
  // with a count of 1, region1 stays 0 and is never read.
  std::uint32_t count = 0;
  std::uint32_t region0 = 0;
  std::uint32_t region1 = 0;
};

}  // namespace

// Returns the first failure found as a message, or nullopt when every check passes. The size
// checks come first because the later passes index the flag lists and tet_regions by slot.
std::optional<std::string> validate_live(const Complex& c, const std::vector<bool>* tet_alive,
                                         const std::vector<bool>* face_alive) {
  const std::size_t n = c.points.size();
  if (c.point_class.size() != n) return format("point_class has {} entries for {} points", c.point_class.size(), n);
  if (c.tet_regions.size() != c.tets.size())
    return format("tet_regions has {} entries for {} tetrahedra", c.tet_regions.size(), c.tets.size());
  if (tet_alive != nullptr && tet_alive->size() != c.tets.size())
    return format("{} live flags for {} tetrahedra", tet_alive->size(), c.tets.size());
  if (face_alive != nullptr && face_alive->size() != c.faces.size())
    return format("{} live flags for {} faces", face_alive->size(), c.faces.size());
  for (std::size_t v = 0; v < n; ++v) {
    const Point& p = c.points[v];
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      return format("point {} is not finite", v);
  }
  // Every face is checked here, dead or live.
  for (std::size_t f = 0; f < c.faces.size(); ++f) {
    const auto& fv = c.faces[f].vertices;
    for (std::uint32_t v : fv) {
      if (v >= n) return format("face {} has vertex {} beyond the {} points", f, v, n);
    }
    if (fv[0] == fv[1] || fv[1] == fv[2] || fv[0] == fv[2]) return format("face {} repeats a vertex", f);
  }
  for (std::size_t s = 0; s < c.edge_segments.size(); ++s) {
    const auto& seg = c.edge_segments[s];
    if (seg[0] >= n || seg[1] >= n) return format("edge segment {} has a point beyond the {} points", s, n);
  }
  std::unordered_map<Triple, Use, TripleHash> uses;
  // Dead tetrahedra are skipped entirely, so their corners are never range-checked.
  for (std::size_t t = 0; t < c.tets.size(); ++t) {
    if (!live(tet_alive, t)) continue;
    const auto& k = c.tets[t];
    for (std::uint32_t v : k) {
      if (v >= n) return format("tetrahedron {} has corner {} beyond the {} points", t, v, n);
    }
    for (int i = 0; i < 4; ++i) {
      for (int j = i + 1; j < 4; ++j) {
        if (k[i] == k[j]) return format("tetrahedron {} repeats corner {}", t, k[i]);
      }
    }
    // Written as !(… > 0) so that a flat tetrahedron, where orient3d gives 0, is rejected as well.
    if (!(orient3d(c.points[k[0]].data(), c.points[k[1]].data(), c.points[k[2]].data(), c.points[k[3]].data()) > 0.0))
      return format("tetrahedron {} {:?} is not positive", t, std::span<const std::uint32_t>(k));
    for (int j = 0; j < 4; ++j) {
      // Face j is the triangle opposite corner j.
      Use& u = uses[sorted(k[(j + 1) % 4], k[(j + 2) % 4], k[(j + 3) % 4])];
      if (u.count == 0) u.region0 = c.tet_regions[t];
      if (u.count == 1) u.region1 = c.tet_regions[t];
      // A third tetrahedron on the same triangle fails as soon as it is counted.
      if (++u.count > 2) return format("tetrahedron {} shares a triangle with two others", t);
    }
  }
  std::unordered_set<Triple, TripleHash> face_triples;
  for (std::size_t f = 0; f < c.faces.size(); ++f) {
    if (!live(face_alive, f)) continue;
    const auto& fv = c.faces[f].vertices;
    face_triples.insert(sorted(fv[0], fv[1], fv[2]));
  }
  // A second pass is needed because a triangle's count is final only once every live tetrahedron
  // has been seen. Faces that match no tetrahedron's triangle are not rejected.
  for (std::size_t t = 0; t < c.tets.size(); ++t) {
    if (!live(tet_alive, t)) continue;
    const auto& k = c.tets[t];
    for (int j = 0; j < 4; ++j) {
      const Triple tri = sorted(k[(j + 1) % 4], k[(j + 2) % 4], k[(j + 3) % 4]);
      const Use& u = uses[tri];
      if (u.count == 1 && !face_triples.contains(tri))
        return format("hull triangle {:?} of tetrahedron {} is no face", std::span<const std::uint32_t>(tri), t);
      if (u.count == 2 && u.region0 != u.region1 && !face_triples.contains(tri))
        return format("triangle {:?} between regions {} and {} is no face", std::span<const std::uint32_t>(tri),
                      u.region0, u.region1);
    }
  }
  return std::nullopt;
}

std::optional<std::string> validate(const Complex& complex) { return validate_live(complex, nullptr, nullptr); }

bool flat_tet(const Point& a, const Point& b, const Point& c, const Point& d) {
  using geom::vec::cross;
  using geom::vec::dot;
  using geom::vec::sub;
  const Point ab = sub(b, a), ac = sub(c, a), ad = sub(d, a), bc = sub(c, b), bd = sub(d, b), cd = sub(d, c);
  const double longest2 =
      std::max({dot(ab, ab), dot(ac, ac), dot(ad, ad), dot(bc, bc), dot(bd, bd), dot(cd, cd)});
  // six_volume is 6V, tested against kFlatVolume·L³ with L the longest edge. For the corner
  // tetrahedron with unit legs, 6V is 1 and longest2 is 2, so it is flat only when kFlatVolume
  // exceeds about 0.354. The negated test counts a NaN as flat.
  const double six_volume = std::fabs(dot(ab, cross(ac, ad)));
  return !(six_volume >= kFlatVolume * longest2 * std::sqrt(longest2));
}

Unsound unsound_tets(const Complex& c) {
  using geom::vec::cross;
  using geom::vec::dot;
  using geom::vec::sub;
  constexpr std::size_t kChunk = 1 << 14;
  // Chunks round up: 40000 tetrahedra make 3 chunks of up to 16384.
  const std::size_t chunks = (c.tets.size() + kChunk - 1) / kChunk;
  // Per chunk in slot order, so the first one found does not depend on the threads.
  const std::vector<Unsound> parts = parallel_map(chunks, [&](std::size_t k) {
    Unsound part;
    for (std::size_t t = k * kChunk; t < std::min(c.tets.size(), (k + 1) * kChunk); ++t) {
      const auto& v = c.tets[t];
      const Point& a = c.points[v[0]];
      const Point& b = c.points[v[1]];
      const Point& d = c.points[v[2]];
      const Point& e = c.points[v[3]];
      // A volume far above the rounding of the products that measure it, and big enough
      // that no dihedral angle rounds to 0, decides every test at once (a positive
      // tetrahedron has a negative (b - a) . ((d - a) x (e - a))): no edge is more than
      // twice the longest through a, so 6V / L^3 is then above 1e-6 / 8. Only nearly
      // flat ones are measured in full.
      const Point ab = sub(b, a), ad = sub(d, a), ae = sub(e, a);
      const double det = dot(ab, cross(ad, ae));
      // Only the three edges through a are measured here.
      const double longest2 = std::max({dot(ab, ab), dot(ad, ad), dot(ae, ae)});
      // Clearly positive by the cheap test, so it is sound and the exact predicates are skipped.
      if (det < -1e-6 * longest2 * std::sqrt(longest2)) continue;
      // Otherwise it is sound only if the exact orientation is positive, the smallest dihedral
      // angle is above 0 and it is not flat.
      if (orient3d(a.data(), b.data(), d.data(), e.data()) > 0.0 && tet_min_dihedral(a, b, d, e) > 0.0 &&
          !flat_tet(a, b, d, e))
        continue;
      if (part.count++ == 0) part.first = t;
    }
    return part;
  });
  Unsound all;
  // Taking first from the earliest chunk with any find gives the lowest unsound slot overall.
  for (const Unsound& part : parts) {
    if (part.count > 0 && all.count == 0) all.first = part.first;
    all.count += part.count;
  }
  return all;
}

}  // namespace tolvex::tet::finish

// Carrying out plans on the calling thread, one at a time: flips, moves, stuck marks and
// peels, with the bookkeeping every change goes through.

#include <algorithm>

#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/parallel.hpp"
#include "platform/prefetch.hpp"
#include "tet/finish/improve.hpp"

namespace tolvex::tet::finish {

namespace {

using geom::vec::cross;
using geom::vec::dot;
using geom::vec::sub;

constexpr double kBridge = 0.1;
// Fewer deferred entries than this are carried out on the calling thread.
constexpr std::size_t kParallelFlush = 512;
// The most parts deferred entries are carried out in side by side.
constexpr std::size_t kMaxParts = 16;
// How many entries ahead a part asks for a point's list header and mark.
constexpr std::size_t kFlushAhead = 16;

// Which of `parts` groups point v falls in, by a multiplicative hash (Knuth 1973) of its id.
std::size_t part_of(std::uint32_t v, std::size_t parts) {
  const std::uint64_t h = (std::uint64_t{v} * 0x9E3779B97F4A7C15ull) >> 32;
  return static_cast<std::size_t>((h * parts) >> 32);
}

Point normal(const Point& x, const Point& y, const Point& z) { return cross(sub(y, x), sub(z, x)); }

using Triple = std::array<std::uint32_t, 3>;

// Whether two triangles on the same three vertices run round them the same way.
bool same_turn(const Triple& a, const Triple& b) {
  for (int r = 0; r < 3; ++r) {
    if (a[0] == b[r] && a[1] == b[(r + 1) % 3] && a[2] == b[(r + 2) % 3]) return true;
  }
  return false;
}

// The face of the positive tetrahedron k opposite its corner i, wound so that its normal
// points out of it. Read off the corner order, not the coordinates, so that it holds for a
// tetrahedron flat within rounding too, where no side test of its points can tell.
Triple outward_face(const std::array<std::uint32_t, 4>& k, std::size_t i) {
  switch (i) {
    case 0: return {k[1], k[3], k[2]};
    case 1: return {k[0], k[2], k[3]};
    case 2: return {k[0], k[3], k[1]};
    default: return {k[0], k[1], k[2]};
  }
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

std::uint64_t Improver::stuck_seq(std::uint32_t v) const { return checked(stamps_, v).stuck_seq; }
std::uint64_t Improver::change_seq(std::uint32_t v) const { return checked(stamps_, v).change_seq; }

void Improver::unlist(std::uint32_t v, std::uint32_t t) {
  auto& list = tets_of_[v];
  const auto it = std::ranges::find(list, t);
  if (it == list.end()) throw InternalError("a live tetrahedron is missing from its corner's list");
  *it = list.back();
  list.pop_back();
}

void Improver::kill(std::uint32_t t) { kill(t, checked(complex_->tets, t)); }

void Improver::kill(std::uint32_t t, const std::array<std::uint32_t, 4>& corners) {
  checked(tet_alive_, t) = false;
  for (std::uint32_t v : corners) {
    if (deferring_) {
      defer(v, Deferred::Unlist, t);
    } else {
      unlist(v, t);
    }
  }
  dead_tets_.push_back(t);
}

void Improver::carry_out(const Deferred& d) {
  switch (d.kind) {
    case Deferred::Unlist:
      unlist(d.vertex, d.slot);
      break;
    case Deferred::List:
      tets_of_[d.vertex].push_back(d.slot);
      break;
    case Deferred::Done:
      break;
  }
}

void Improver::flush_deferred_of(const std::array<std::uint32_t, 4>& points) {
  std::vector<std::uint32_t> chain;
  for (std::uint32_t v : points) {
    chain.clear();
    for (std::uint32_t e = stamps_[v].pending; e != kNoId; e = deferred_[e].before) chain.push_back(e);
    stamps_[v].pending = kNoId;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      carry_out(deferred_[*it]);
      deferred_[*it].kind = Deferred::Done;
    }
  }
}

void Improver::grow_deferred() {
  deferred_.resize(std::max<std::size_t>(kParallelFlush, 2 * deferred_.size()));
}

void Improver::flush_deferred() {
  // Each point's entries are carried out in the order they were made, which is all their
  // outcome depends on. The points are cut into parts by a hash of their id: each piece
  // of the record sorts its entries out by part, then each part carries out its entries
  // piece by piece, on its own.
  const std::size_t total = deferred_size_;
  if (total == 0) return;
  // The points' lists and marks lie scattered: each entry's are asked for ahead, the list
  // itself once its header is near.
  auto run = [&](std::span<const std::uint32_t> mine) {
    for (std::size_t j = 0; j < mine.size(); ++j) {
      if (j + kFlushAhead < mine.size()) {
        const std::uint32_t v = deferred_[mine[j + kFlushAhead]].vertex;
        prefetch_for_read(&tets_of_[v]);
        prefetch_for_write(&stamps_[v]);
      }
      if (j + kFlushAhead / 2 < mine.size()) {
        const MiVector<std::uint32_t>& list = tets_of_[deferred_[mine[j + kFlushAhead / 2]].vertex];
        if (!list.empty()) prefetch_for_write(list.data());
      }
      const Deferred& d = deferred_[mine[j]];
      carry_out(d);
      stamps_[d.vertex].pending = kNoId;
    }
  };
  if (total < kParallelFlush) {
    for (std::size_t i = 0; i < total; ++i) {
      carry_out(deferred_[i]);
      stamps_[deferred_[i].vertex].pending = kNoId;
    }
  } else {
    const std::size_t parts = std::clamp<std::size_t>(pool_concurrency(), 2, kMaxParts);
    flush_parts_.resize(parts * parts);
    parallel_for_each(parts, [&](std::size_t piece) {
      for (std::size_t k = 0; k < parts; ++k) flush_parts_[piece * parts + k].clear();
      for (std::size_t i = total * piece / parts; i < total * (piece + 1) / parts; ++i) {
        const Deferred& d = deferred_[i];
        if (d.kind == Deferred::Done) continue;
        flush_parts_[piece * parts + part_of(d.vertex, parts)].push_back(static_cast<std::uint32_t>(i));
      }
    });
    parallel_for_each(parts, [&](std::size_t k) {
      for (std::size_t piece = 0; piece < parts; ++piece) run(flush_parts_[piece * parts + k]);
    });
  }
  deferred_size_ = 0;
}

bool Improver::apply(std::uint32_t t, Plan plan) {
  Complex& c = *complex_;
  return std::visit(
      Overloaded{
          [](Plan::Skip&) { return false; },
          [&](Plan::Replace& r) {
            const std::uint32_t region = r.region;
            // The plan names the slots it removes with their corners as planned; a plan that
            // passed the staleness test must still find them so, or the lists it edits would
            // go wrong without a trace.
            for (std::size_t j = 0; j < r.old.size(); ++j) {
              const std::uint32_t old = r.old[j];
              if (!checked(tet_alive_, old) || c.tets[old] != r.old_corners[j] || c.tet_regions[old] != region) {
                throw InternalError("a flip's plan no longer matches the tetrahedra it removes");
              }
            }
            for (std::size_t j = 0; j < r.old.size(); ++j) kill(r.old[j], r.old_corners[j]);
            for (const Plan::NewTet& made : r.made) {
              std::uint32_t slot;
              if (dead_tets_.empty()) {
                slot = static_cast<std::uint32_t>(c.tets.size());
                c.tets.push_back(made.corners);
                c.tet_regions.push_back(region);
                tet_alive_.push_back(true);
                quality_.push_back(made.quality);
              } else {
                // The most recently freed slot first: the first new tetrahedron takes the
                // slot of the last old one.
                slot = dead_tets_.back();
                dead_tets_.pop_back();
                c.tets[slot] = made.corners;
                c.tet_regions[slot] = region;
                tet_alive_[slot] = true;
                quality_[slot] = made.quality;
              }
              for (std::uint32_t v : made.corners) {
                if (deferring_) {
                  checked(tets_of_, v);
                  defer(v, Deferred::List, slot);
                } else {
                  checked(tets_of_, v).push_back(slot);
                }
                touch(v);
              }
            }
            ++flips_[static_cast<std::size_t>(r.kind)];
            return true;
          },
          [&](Plan::Move& m) {
            // Planned against the state the batch began with: a point across a groove,
            // which shares no tetrahedron with this one, may have moved since.
            if (crosses_groove(m.vertex, m.target)) return false;
            const Mobility mob = checked(mobility_, m.vertex);
            if (!region_drift_.empty() && (mob == Mobility::OnFace || mob == Mobility::OnEdge)) {
              std::vector<std::uint32_t> star;
              star.reserve(m.tets.size());
              for (const auto& [slot, q] : m.tets) star.push_back(slot);
              for (const auto& [r, dv] : volume_change(star, m.vertex, m.target)) {
                if (r < region_drift_.size()) region_drift_[r] += dv;
              }
            }
            checked(c.points, m.vertex) = m.target;
            touch(m.vertex);
            for (const auto& [slot, q] : m.tets) {
              checked(quality_, slot) = q;
              for (std::uint32_t w : c.tets[slot]) mark_changed(w);
            }
            ++moves_;
            return true;
          },
          [&](Plan::Peel&) { return peel(t); },
          [&](Plan::Stuck&) {
            ++next_seq_;
            for (std::uint32_t w : checked(c.tets, t)) stamps_[w].stuck_seq = next_seq_;
            return false;
          },
      },
      plan.v);
}

bool Improver::peel(std::uint32_t t) {
  Complex& c = *complex_;
  const std::array<std::uint32_t, 4> k = checked(c.tets, t);
  // When the boundary cannot be changed here, one of the corners may still move.
  auto fallback = [&] {
    for (std::uint32_t v : k) {
      if (auto move = plan_move(v)) return apply(t, std::move(*move));
    }
    return false;
  };
  if (!may_peel(t)) return fallback();
  std::array<std::uint32_t, 2> apex{};
  std::array<std::uint32_t, 2> face{};
  int found = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t* index = face_index_.find(ascending({k[(i + 1) % 4], k[(i + 2) % 4], k[(i + 3) % 4]}));
    if (index == nullptr) continue;
    if (found < 2) {
      apex[found] = k[i];
      face[found] = *index;
    }
    ++found;
  }
  if (found != 2) return fallback();
  const Face f1 = c.faces[face[0]];
  const Face f2 = c.faces[face[1]];
  const std::uint32_t region = c.tet_regions[t];
  auto other_side = [&](const Face& f) -> std::optional<std::uint32_t> {
    if ((f.regions[0] == region) == (f.regions[1] == region)) return std::nullopt;
    return f.regions[0] == region ? f.regions[1] : f.regions[0];
  };
  const auto s1 = other_side(f1);
  const auto s2 = other_side(f2);
  if (!s1 || !s2 || *s1 != *s2 || f1.label == kNoId || f1.label != f2.label) return fallback();
  const std::uint32_t beyond = *s1;
  // A face on a face of a periodic pair has every vertex pinned: its mesh must keep
  // matching its partner's, so it is never peeled.
  if (std::ranges::all_of(f1.vertices, [&](std::uint32_t v) { return is_pinned(v); })) return fallback();
  const auto [a1, a2] = apex;
  std::array<std::uint32_t, 2> e{};
  int n = 0;
  for (std::uint32_t v : k) {
    if (v != a1 && v != a2) e[n++] = v;
  }
  const auto [e1, e2] = e;
  if (feature(e1, e2)) return fallback();
  for (std::uint32_t f : faces_of_[a1]) {
    if (face_alive_[f] && std::ranges::find(c.faces[f].vertices, a2) != c.faces[f].vertices.end()) return fallback();
  }
  const auto& P = c.points;
  const Point w = normal(P[f1.vertices[0]], P[f1.vertices[1]], P[f1.vertices[2]]);
  auto corner = [&](std::uint32_t v) { return static_cast<std::size_t>(std::ranges::find(k, v) - k.begin()); };
  // t is positive, so which way its faces turn follows from its corner order alone: F1
  // points into t when it turns against t's outward face there.
  const bool inward = !same_turn(f1.vertices, outward_face(k, corner(a1)));
  // Each new face points out of t exactly when F1 points into it, so that it separates
  // the same two regions in the same sense as F1.
  std::array<std::uint32_t, 3> g1{e1, a1, a2};
  if (inward != same_turn(g1, outward_face(k, corner(e2)))) g1 = {e1, a2, a1};
  std::array<std::uint32_t, 3> g2{e2, a1, a2};
  if (inward != same_turn(g2, outward_face(k, corner(e1)))) g2 = {e2, a2, a1};
  auto points_of = [&](const std::array<std::uint32_t, 3>& v) {
    return std::array<Point, 3>{P[v[0]], P[v[1]], P[v[2]]};
  };
  if (!(dot(w, normal(P[g1[0]], P[g1[1]], P[g1[2]])) > 0) || !(dot(w, normal(P[g2[0]], P[g2[1]], P[g2[2]])) > 0))
    return fallback();
  for (const auto& [g, f] : {std::pair{g1, f1}, std::pair{g2, f2}}) {
    const double r_new = bridge_ratio(g, f1.label, points_of(g));
    if (r_new > kBridge && r_new > bridge_ratio(g, f1.label, points_of(f.vertices))) return fallback();
  }
  // Each new face held against F1's normal is not enough where t lies flat on a curved
  // face: across a quadrangle that is not convex there, the diagonal turned lays one new
  // face over the other, each still turned like F1 by t's corners.
  if (hold_folds_) {
    const std::array<std::array<std::uint32_t, 3>, 2> made{g1, g2};
    const std::array<std::array<std::uint32_t, 3>, 2> were{f1.vertices, f2.vertices};
    const double now = least_cosine(made, f1.label, face, kNoId, Point{});
    if (now < 0.0 && now < least_cosine(were, f1.label, {}, kNoId, Point{})) return fallback();
  }

  if (beyond != 0) {
    c.tet_regions[t] = beyond;
  } else {
    kill(t);
  }
  for (std::uint32_t f : face) {
    face_alive_[f] = false;
    face_index_.erase(ascending(c.faces[f].vertices));
  }
  for (const auto& g : {g1, g2}) {
    const auto index = static_cast<std::uint32_t>(c.faces.size());
    face_index_.put(ascending(g), index);
    face_alive_.push_back(true);
    for (std::uint32_t v : g) {
      faces_of_[v].push_back(index);
      if (!on_face_[v]) on_face_[v] = true;
    }
    c.faces.push_back({f1.regions, g, f1.label});
  }
  // Inside the region beyond, t must now flip away; there it would be a bad tetrahedron
  // of that region instead.
  if (beyond == 0 || flip_any(t)) {
    for (std::uint32_t v : k) touch(v);
    return true;
  }
  c.tet_regions[t] = region;
  const auto last = static_cast<std::uint32_t>(c.faces.size());
  for (std::uint32_t f : {last - 2, last - 1}) {
    face_alive_[f] = false;
    face_index_.erase(ascending(c.faces[f].vertices));
  }
  for (std::uint32_t f : face) {
    face_alive_[f] = true;
    face_index_.put(ascending(c.faces[f].vertices), f);
  }
  return fallback();
}

}  // namespace tolvex::tet::finish

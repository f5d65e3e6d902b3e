// Repair of bad tetrahedra by flips (the 2-3, 3-2 and 4-4 replacements of Joe 1995 and
// Shewchuk 2002), peels and vertex moves (Freitag and Ollivier-Gooch 1997), in rounds of
// batches planned in parallel against a frozen state and applied in order.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "platform/cast.hpp"
#include "platform/checked.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"
#include "platform/prefetch.hpp"
#include "tet/finish/improve.hpp"
#include "tet/finish/parallel_internal.hpp"
#include "tet/measures.hpp"

namespace tolvex::tet::finish {

namespace {

constexpr double kGain = 0.001;             // degrees a flip must win
constexpr std::size_t kLongList = 256;      // incidence lists longer than this are not scanned first
constexpr std::size_t kMinBatch = 32;
constexpr std::size_t kMaxBatch = 1024;
constexpr int kRoundsPerCall = 4;

// The six edges of a tetrahedron as corner pairs, in this order.
constexpr std::array<std::array<int, 2>, 6> kEdges{{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}};

double orient(const Complex& c, std::uint32_t a, std::uint32_t b, std::uint32_t d, std::uint32_t e) {
  return orient3d(c.points[a].data(), c.points[b].data(), c.points[d].data(), c.points[e].data());
}

bool holds(const std::array<std::uint32_t, 4>& k, std::uint32_t v) { return std::ranges::find(k, v) != k.end(); }

// Applying a batch in order is bound by memory latency: the slots, corners and incidence
// lists of consecutive plans lie scattered over the complex, and the pool has just read
// them for planning. Each plan's data is asked for ahead of its turn in three steps
// (slots, then what the corners index, then the incidence lists themselves), each step a
// little closer to the turn; what the calling thread will write is asked for owned.
constexpr int kWarmStages = 3;
constexpr std::array<std::size_t, kWarmStages> kWarmAhead{12, 7, 3};
// The records written one after another (the deferred entries and the touched list) are
// asked for this many bytes ahead of the next write, a line at a time.
constexpr std::size_t kAppendAhead = 1024;
constexpr std::size_t kLine = 64;

// The word of a bit vector that holds bit i, for asking for it ahead: libstdc++ keeps the
// bits in words its iterators point into. Null where the layout is not known.
const void* word_of(const std::vector<bool>& bits, std::size_t i) {
#if defined(__GLIBCXX__)
  return (bits.begin() + static_cast<std::ptrdiff_t>(i))._M_p;
#else
  (void)bits;
  (void)i;
  return nullptr;
#endif
}

// Bitmaps marked on the pool: a word is shared by the threads marking its bits.
void mark(std::vector<std::uint64_t>& bits, std::size_t i) {
  std::atomic_ref<std::uint64_t>(bits[i >> 6]).fetch_or(std::uint64_t{1} << (i & 63), std::memory_order_relaxed);
}
// The marked i with keep(i), ascending; words without a mark are passed over whole.
template <class Keep>
std::vector<std::uint32_t> ascending_marked(const std::vector<std::uint64_t>& bits, Keep&& keep) {
  return joined<std::uint32_t>(bits.size(), [&](std::size_t b, std::size_t e, std::vector<std::uint32_t>& out) {
    for (std::size_t w = b; w < e; ++w) {
      for (std::uint64_t x = bits[w]; x != 0; x &= x - 1) {
        const auto i = static_cast<std::uint32_t>(64 * w + static_cast<std::size_t>(std::countr_zero(x)));
        if (keep(i)) out.push_back(i);
      }
    }
  }, 1024);
}
// Marks item(i) for every i in [0, n).
template <class Item>
void mark_in(std::vector<std::uint64_t>& bits, std::size_t n, Item&& item) {
  parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) mark(bits, item(i));
  }, std::size_t{1} << 14);
}

// Asks for the lines of buffer[.. next + kAppendAhead) not yet asked for, within the
// buffer's room; `asked` is where the last call stopped.
template <class T>
void ask_ahead(const T* buffer, std::size_t next, std::size_t room, std::size_t& asked) {
  const std::size_t step = std::max<std::size_t>(1, kLine / sizeof(T));
  const std::size_t end = std::min(room, next + kAppendAhead / sizeof(T));
  if (asked < next || asked > next + 2 * kAppendAhead / sizeof(T)) asked = next;  // behind, or emptied
  for (; asked < end; asked += step) prefetch_for_write(buffer + asked);
}

}  // namespace

void Improver::warm(std::uint32_t t, const Plan& plan, int stage, bool lists) const {
  const Complex& c = *complex_;
  auto corner = [&](std::uint32_t w) {
    if (w >= stamps_.size()) return;
    prefetch_for_write(&stamps_[w]);
    if (lists) prefetch_for_write(&tets_of_[w]);
  };
  if (const auto* r = std::get_if<Plan::Replace>(&plan.v)) {
    // A flip names the corners of the slots it removes: nothing waits on the slots.
    switch (stage) {
      case 0:
        for (std::uint32_t old : r->old) {
          if (old >= c.tets.size()) continue;
          prefetch_for_write(&c.tets[old]);
          prefetch_for_write(&c.tet_regions[old]);
          prefetch_for_write(&quality_[old]);
          if (const void* word = word_of(tet_alive_, old)) prefetch_for_write(word);
        }
        break;
      case 1:
        for (const auto& k : r->old_corners) {
          for (std::uint32_t w : k) corner(w);
        }
        break;
      default:
        if (!lists) break;
        for (const auto& k : r->old_corners) {
          for (std::uint32_t w : k) {
            if (w >= tets_of_.size()) continue;
            const MiVector<std::uint32_t>& list = tets_of_[w];
            prefetch_for_write(list.data());
            if (list.size() > 16) prefetch_for_write(list.data() + 16);
          }
        }
        break;
    }
    return;
  }
  const auto* m = std::get_if<Plan::Move>(&plan.v);
  auto each_slot = [&](auto&& f) {
    if (t < c.tets.size()) f(t);
    if (m == nullptr) return;
    for (const auto& [slot, q] : m->tets) {
      if (slot < c.tets.size()) f(slot);
    }
  };
  switch (stage) {
    case 0:
      each_slot([&](std::uint32_t slot) {
        prefetch_for_read(&c.tets[slot]);
        if (m != nullptr) prefetch_for_write(&quality_[slot]);
      });
      if (m != nullptr && m->vertex < c.points.size()) prefetch_for_write(&c.points[m->vertex]);
      break;
    case 1:
      each_slot([&](std::uint32_t slot) {
        for (std::uint32_t w : c.tets[slot]) corner(w);
      });
      break;
    default:
      break;
  }
}

bool Improver::indexed(std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
  auto off = [&](std::uint32_t v) { return v >= on_face_.size() || !on_face_[v]; };
  if (off(a) || off(b) || off(c)) return false;
  return face_index_.contains(ascending({a, b, c}));
}

bool Improver::feature(std::uint32_t a, std::uint32_t b) const {
  auto off = [&](std::uint32_t v) { return v >= on_feature_.size() || !on_feature_[v]; };
  if (off(a) || off(b)) return false;
  return feature_edges_.contains({std::min(a, b), std::max(a, b)});
}

Improver::Ring Improver::ring(std::uint32_t a, std::uint32_t b) const {
  const auto& la = checked(tets_of_, a);
  const auto& lb = checked(tets_of_, b);
  const auto& list = la.size() > kLongList && lb.size() < la.size() ? lb : la;
  Ring out;
  for (std::uint32_t t : list) {
    if (tet_alive_[t] && holds(complex_->tets[t], a) && holds(complex_->tets[t], b)) out.add(t);
  }
  return out;
}

bool Improver::crosses(std::uint32_t a, std::uint32_t b, const std::array<std::uint32_t, 3>& tri,
                       int max_zeros) const {
  const Complex& c = *complex_;
  const double f = orient(c, tri[0], tri[1], tri[2], a);
  const double g = orient(c, tri[0], tri[1], tri[2], b);
  if (!((f > 0 && g < 0) || (f < 0 && g > 0))) return false;
  const double h = orient(c, tri[0], tri[1], a, b);
  const double l = orient(c, tri[1], tri[2], a, b);
  const double m = orient(c, tri[2], tri[0], a, b);
  const int zeros = (h == 0) + (l == 0) + (m == 0);
  if (zeros > max_zeros) return false;
  return (h >= 0 && l >= 0 && m >= 0) || (h <= 0 && l <= 0 && m <= 0);
}

std::optional<Plan> Improver::plan_replace(std::span<const std::uint32_t> old,
                                           std::span<const std::array<std::uint32_t, 4>> made, FlipKind kind) const {
  const Complex& c = *complex_;
  double q_old = checked(quality_, old[0]);
  for (std::uint32_t t : old) q_old = std::fmin(q_old, checked(quality_, t));
  Plan::Replace r;
  r.kind = kind;
  r.region = c.tet_regions[old[0]];
  for (std::uint32_t t : old) {
    r.old.push_back(t);
    r.old_corners.push_back(c.tets[t]);
  }
  // Taking off a flat tetrahedron is a win however thin what replaces it: between faces
  // far closer than the size every tetrahedron is thinner than the gain asked elsewhere.
  auto wins = [&](double q_new) { return q_new > q_old + kGain || (q_old == 0.0 && q_new > 0.0); };
  double q_new = 0.0;
  for (std::size_t i = 0; i < made.size(); ++i) {
    std::array<std::uint32_t, 4> k = made[i];
    const double o = orient(c, k[0], k[1], k[2], k[3]);
    if (o == 0) return std::nullopt;
    if (o < 0) std::swap(k[2], k[3]);
    const double q = tet_min_dihedral(c.points[k[0]], c.points[k[1]], c.points[k[2]], c.points[k[3]]);
    q_new = i == 0 ? q : std::fmin(q_new, q);
    // Most replacements tried lose on their first or second tetrahedron: the smallest
    // angle only falls as more are measured (a NaN, which the smallest passes over, aside).
    if (!std::isnan(q_new) && !wins(q_new)) return std::nullopt;
    r.made.push_back({k, q});
  }
  if (!wins(q_new)) return std::nullopt;
  return Plan{r};
}

std::optional<Plan> Improver::plan_flip(std::uint32_t t) const {
  const Complex& c = *complex_;
  const auto k = checked(c.tets, t);
  const std::uint32_t region = c.tet_regions[t];
  // The searches below read the corners of every tetrahedron around t's corners, which
  // lie scattered over the complex: asking for them all at once overlaps their misses.
  for (std::uint32_t v : k) {
    const auto& list = checked(tets_of_, v);
    if (list.size() > kLongList) continue;
    for (std::uint32_t n : list) __builtin_prefetch(&c.tets[n]);
  }

  // 2-3: the face j and the tetrahedron across it become three around the segment
  // joining the two apexes, which must pass through the face's interior.
  for (int j = 0; j < 4; ++j) {
    const std::array<std::uint32_t, 3> f{k[(j + 1) % 4], k[(j + 2) % 4], k[(j + 3) % 4]};
    const std::uint32_t p = k[j];
    if (indexed(f[0], f[1], f[2])) continue;
    const MiVector<std::uint32_t>* list = &tets_of_[f[0]];
    if (list->size() > kLongList) {
      for (std::uint32_t w : {f[1], f[2]}) {
        if (tets_of_[w].size() < list->size()) list = &tets_of_[w];
      }
    }
    std::optional<std::uint32_t> across;
    for (std::uint32_t n : *list) {
      const auto& kn = c.tets[n];
      if (n != t && tet_alive_[n] && holds(kn, f[0]) && holds(kn, f[1]) && holds(kn, f[2])) {
        across = n;
        break;
      }
    }
    if (!across || c.tet_regions[*across] != region) continue;
    std::uint32_t q = kNoId;
    for (std::uint32_t w : c.tets[*across]) {
      if (w != f[0] && w != f[1] && w != f[2]) q = w;
    }
    if (!crosses(p, q, f, 0)) continue;
    const std::array<std::uint32_t, 2> old{t, *across};
    const std::array<std::array<std::uint32_t, 4>, 3> made{
        {{f[0], f[1], p, q}, {f[1], f[2], p, q}, {f[2], f[0], p, q}}};
    if (auto plan = plan_replace(old, made, FlipKind::TwoThree)) return plan;
  }

  // The rings of t's edges that hold only tetrahedra of t's region, and the other
  // corners of a ring in ring order and slot order. The 3-2 and the 4-4 pass both ask for
  // each edge's ring; it is gathered once, when first asked for.
  std::array<std::optional<Ring>, 6> rings;
  std::array<bool, 6> gathered{};
  auto ring_of = [&](std::size_t edge, std::size_t size) -> std::optional<std::span<const std::uint32_t>> {
    const std::uint32_t a = k[kEdges[edge][0]], b = k[kEdges[edge][1]];
    if (!gathered[edge]) {
      gathered[edge] = true;
      if (!feature(a, b)) rings[edge] = ring(a, b);
    }
    if (!rings[edge] || rings[edge]->size() != size) return std::nullopt;
    const std::span<const std::uint32_t> r = rings[edge]->items();
    if (std::ranges::find(r, t) == r.end()) return std::nullopt;
    for (std::uint32_t u : r) {
      if (c.tet_regions[u] != region) return std::nullopt;
    }
    return r;
  };

  // 3-2: an edge with exactly three tetrahedra around it is removed when it passes
  // through the triangle of their other corners (or through one of its sides).
  for (std::size_t edge = 0; edge < kEdges.size(); ++edge) {
    const std::uint32_t a = k[kEdges[edge][0]], b = k[kEdges[edge][1]];
    const auto r = ring_of(edge, 3);
    if (!r) continue;
    std::vector<std::uint32_t> others;
    for (std::uint32_t u : *r) {
      for (std::uint32_t w : c.tets[u]) {
        if (w != a && w != b && std::ranges::find(others, w) == others.end()) others.push_back(w);
      }
    }
    if (others.size() != 3) continue;
    if (indexed(a, b, others[0]) || indexed(a, b, others[1]) || indexed(a, b, others[2])) continue;
    const std::array<std::uint32_t, 3> tri{others[0], others[1], others[2]};
    if (!crosses(a, b, tri, 1)) continue;
    const std::array<std::array<std::uint32_t, 4>, 2> made{{{tri[0], tri[1], tri[2], a}, {tri[0], tri[1], tri[2], b}}};
    if (auto plan = plan_replace(*r, made, FlipKind::ThreeTwo)) return plan;
  }

  // 4-4: an edge with four tetrahedra around it is swapped for one of the two diagonals
  // of the quadrilateral of their other corners.
  for (std::size_t edge = 0; edge < kEdges.size(); ++edge) {
    const std::uint32_t a = k[kEdges[edge][0]], b = k[kEdges[edge][1]];
    const auto r = ring_of(edge, 4);
    if (!r) continue;
    std::array<std::array<std::uint32_t, 2>, 4> opposite{};
    for (std::size_t i = 0; i < 4; ++i) {
      int n = 0;
      for (std::uint32_t w : c.tets[(*r)[i]]) {
        if (w != a && w != b && n < 2) opposite[i][n++] = w;
      }
    }
    std::array<std::uint32_t, 4> cyc{opposite[0][0], opposite[0][1], 0, 0};
    std::array<bool, 4> used{true, false, false, false};
    bool closed = true;
    for (int step = 2; step < 4 && closed; ++step) {
      closed = false;
      for (std::size_t i = 1; i < 4; ++i) {
        if (used[i]) continue;
        const auto& o = opposite[i];
        if (o[0] != cyc[step - 1] && o[1] != cyc[step - 1]) continue;
        used[i] = true;
        cyc[step] = o[0] == cyc[step - 1] ? o[1] : o[0];
        closed = true;
        break;
      }
    }
    if (!closed) continue;
    std::size_t last = 0;
    for (std::size_t i = 1; i < 4; ++i) {
      if (!used[i]) last = i;
    }
    const auto& lo = opposite[last];
    if (!((lo[0] == cyc[3] && lo[1] == cyc[0]) || (lo[1] == cyc[3] && lo[0] == cyc[0]))) continue;
    bool distinct = true;
    for (int i = 0; i < 4; ++i) {
      distinct = distinct && cyc[i] != a && cyc[i] != b;
      for (int j = i + 1; j < 4; ++j) distinct = distinct && cyc[i] != cyc[j];
    }
    if (!distinct) continue;
    if (indexed(a, b, cyc[0]) || indexed(a, b, cyc[1]) || indexed(a, b, cyc[2]) || indexed(a, b, cyc[3])) continue;
    const std::array<std::array<std::uint32_t, 4>, 2> attempts{{{cyc[0], cyc[2], cyc[1], cyc[3]},
                                                                {cyc[1], cyc[3], cyc[2], cyc[0]}}};
    for (const auto& [d1, d2, e1, e2] : attempts) {
      if (indexed(d1, d2, e1) || indexed(d1, d2, e2)) continue;
      if (!crosses(d1, d2, {a, b, e1}, 1) || !crosses(a, b, {d1, d2, e2}, 1)) continue;
      const std::array<std::array<std::uint32_t, 4>, 4> made{
          {{d1, d2, e1, a}, {d1, d2, e1, b}, {d1, d2, e2, a}, {d1, d2, e2, b}}};
      if (auto plan = plan_replace(*r, made, FlipKind::FourFour)) return plan;
    }
  }
  return std::nullopt;
}

bool Improver::may_peel(std::uint32_t t) const {
  if (face_index_.size() == 0) return false;
  const auto& k = checked(complex_->tets, t);
  int found = 0;
  for (int j = 0; j < 4; ++j) found += indexed(k[(j + 1) % 4], k[(j + 2) % 4], k[(j + 3) % 4]);
  return found == 2;
}

bool Improver::flip_any(std::uint32_t t) {
  std::optional<Plan> plan = plan_flip(t);
  return plan && apply(t, std::move(*plan));
}

Plan Improver::plan_now(std::uint32_t t) const {
  if (!checked(tet_alive_, t) || !(quality_[t] < kBadDeg)) return Plan{Plan::Skip{}};
  if (auto flip = plan_flip(t)) return std::move(*flip);
  if (may_peel(t)) return Plan{Plan::Peel{}};
  const std::array<std::uint32_t, 4> k = complex_->tets[t];
  for (std::uint32_t v : k) {
    if (auto move = plan_move(v)) return std::move(*move);
  }
  return Plan{Plan::Stuck{}};
}

std::vector<Plan> Improver::plan_batch(std::span<const std::uint32_t> batch) const {
  // Against one frozen state a corner's move comes out the same whichever tetrahedron asks
  // for it, so each tetrahedron is planned whole in one task, its corners tried in turn
  // up to the first that moves.
  return parallel_map(batch.size(), [&](std::size_t i) { return plan_now(batch[i]); });
}

void Improver::repair(bool first) {
  const Complex& c = *complex_;
  const std::uint32_t s = round_;
  for (std::uint32_t r = s + 1; r <= s + kRoundsPerCall; ++r) {
    round_ = r;
    // The candidates are a set (the live bad tetrahedra, or those of them around points
    // touched in the last two rounds), gathered on the pool and then put in a fixed order.
    std::vector<std::uint32_t> candidates;
    auto bad = [&](std::uint32_t t) { return tet_alive_[t] && quality_[t] < kBadDeg; };
    if (first && r == s + 1) {
      touched_.clear();
      candidates = ascending_where(c.tets.size(), [&](std::size_t t) { return bad(static_cast<std::uint32_t>(t)); });
    } else {
      // The touched list names most points many times over: rather than sorted, the points
      // and then their bad tetrahedra are marked in bitmaps on the pool and read back in
      // ascending order, which is the same set in the same order.
      std::vector<std::uint32_t> points = std::move(touched_);
      touched_.clear();
      std::vector<std::uint64_t> marked((c.points.size() + 63) / 64, 0);
      mark_in(marked, points.size(), [&](std::size_t i) { return points[i]; });
      // touch_round >= r - 1
      const std::vector<std::uint32_t> recent =
          ascending_marked(marked, [&](std::uint32_t v) { return stamps_[v].touch_round + 1 >= r; });
      std::vector<std::uint64_t> bad_marked((c.tets.size() + 63) / 64, 0);
      parallel_for(recent.size(), [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
          for (std::uint32_t t : tets_of_[recent[i]]) {
            if (bad(t)) mark(bad_marked, t);
          }
        }
      }, 1024);
      candidates = ascending_marked(bad_marked, [](std::uint32_t) { return true; });
      // The touched list grows to millions in a round; it keeps its room.
      points.clear();
      touched_.swap(points);
    }
    if (candidates.empty()) return;
    // Worst first; equal qualities stay in ascending slot order.
    parallel_sort(candidates, [&](std::uint32_t a, std::uint32_t b) { return total_less(quality_[a], quality_[b]); });
    bool changed = false;
    const bool defer = pool_concurrency() > 1;
    std::size_t touched_asked = 0;
    for (std::size_t start = 0; start < candidates.size();) {
      const std::size_t b = std::min(batch_size_, candidates.size() - start);
      const std::span<const std::uint32_t> batch(candidates.data() + start, b);
      std::vector<Plan> plans = plan_batch(batch);
      ++epoch_;
      std::size_t replans = 0;
      std::size_t deferred_asked = 0;
      for (std::size_t i = 0; i < b; ++i) {
        for (int stage = 0; stage < kWarmStages; ++stage) {
          const std::size_t ahead = i + kWarmAhead[stage];
          if (ahead < b) warm(batch[ahead], plans[ahead], stage, !defer);
        }
        ask_ahead(deferred_.data(), deferred_size_, deferred_.size(), deferred_asked);
        ask_ahead(touched_.data(), touched_.size(), touched_.capacity(), touched_asked);
        const std::uint32_t t = batch[i];
        // A corner changed by an earlier application of this batch makes the plan stale. A
        // flip names t's corners among those of the slots it removes: t was alive when
        // planned, and its slot changes only along with its corners' marks.
        const std::array<std::uint32_t, 4>* corners = &c.tets[t];
        if (const auto* r = std::get_if<Plan::Replace>(&plans[i].v)) {
          for (std::size_t j = 0; j < r->old.size(); ++j) {
            if (r->old[j] == t) corners = &r->old_corners[j];
          }
        }
        const bool stale = std::ranges::any_of(*corners, [&](std::uint32_t w) { return stamps_[w].epoch == epoch_; });
        if (stale) {
          ++replans;
          flush_deferred_of(c.tets[t]);
          // Made again on this thread alone: the few that reach the corners' moves would
          // not repay waking the pool.
          plans[i] = plan_now(t);
        }
        // A peel reads the incidences and the face index as it goes.
        const bool plain = !std::holds_alternative<Plan::Peel>(plans[i].v);
        if (!plain) flush_deferred();
        deferring_ = defer && plain;
        changed = apply(t, std::move(plans[i])) || changed;
        deferring_ = false;
      }
      flush_deferred();
      if (b < 4 * replans) {
        batch_size_ = std::max(batch_size_ / 2, kMinBatch);
      } else if (b > 16 * replans) {
        batch_size_ = std::min(2 * batch_size_, kMaxBatch);
      }
      start += b;
    }
    if (!changed) return;
  }
}

}  // namespace tolvex::tet::finish

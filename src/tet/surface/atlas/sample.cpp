// Sampling the cuts of an atlas once for all pieces, and handing the face's outline and
// inner chains to the pieces.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "brep/model.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "tet/surface/atlas/atlas.hpp"

namespace tolvex::tet::surface {

namespace {

using geom::vec::add;
using geom::vec::dot;
using geom::vec::scale;
using geom::vec::sub;

// The most samples one cut may ask for: more than memory can sensibly hold for one face.
constexpr double kMaxCutSegments = 1 << 26;

// Slots in the order (variant, payload): Model before Made.
bool slot_less(const Slot& a, const Slot& b) {
  if (a.kind != b.kind) return a.kind == Slot::Kind::Model;
  return a.id < b.id;
}
std::pair<Slot, Slot> slot_pair(const Slot& a, const Slot& b) {
  return slot_less(b, a) ? std::pair{b, a} : std::pair{a, b};
}
struct SlotPairLess {
  bool operator()(const std::pair<Slot, Slot>& x, const std::pair<Slot, Slot>& y) const {
    if (x.first != y.first) return slot_less(x.first, y.first);
    return slot_less(x.second, y.second);
  }
};

// The squared distance from m to the straight segment pu–pv.
double segment_dist2(const Point& m, const Point& pu, const Point& pv) {
  const Point d = sub(pv, pu);
  double t = dot(sub(m, pu), d) / std::fmax(dot(d, d), 1e-300);
  t = std::fmin(std::fmax(t, 0.0), 1.0);
  const Point e = sub(m, add(pu, scale(d, t)));
  return dot(e, e);
}

}  // namespace

std::vector<SampledCut> sample_cuts(std::span<const Chain> chains, std::size_t base,
                                    std::span<const std::size_t> factors, std::vector<Point>& made,
                                    const brep::Surface& surface, const SizeAt& size) {
  // 1. How many chains join each pair of end slots.
  std::map<std::pair<Slot, Slot>, std::size_t, SlotPairLess> ends;
  for (const Chain& c : chains) ++ends[slot_pair(c.start.first, c.end.first)];
  // 2. Every attempt starts from the same made points.
  if (base > made.size()) throw InternalError(format("made points cut back to {} of {}", base, made.size()));
  made.resize(base);
  std::vector<SampledCut> out;
  const std::size_t count = std::min(chains.size(), factors.size());
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Chain& c = chains[i];
    const std::size_t np = c.points.size();
    if (np < 2 || c.arc.size() != np) {
      throw InternalError(format("a cut chain of {} points and {} arc lengths", np, c.arc.size()));
    }
    const double total = c.arc.back();
    const std::size_t f = factors[i];
    // a. The fewest segments: a closed ring needs three to stay a ring; a chain between
    // two boundary samples, or one of several joining the same ends, two, so that no two
    // cuts collapse onto one segment.
    std::size_t m0 = 2;
    if (c.start.first == c.end.first) {
      m0 = 3;
    } else if (ends[slot_pair(c.start.first, c.end.first)] < 2 &&
               (c.start.first.kind == Slot::Kind::Made || c.end.first.kind == Slot::Kind::Made)) {
      m0 = 1;
    }
    // b, c. Spaced to the size at the middle vertex, times the factor.
    const double h = std::fmax(size(c.points[np / 2]), 1e-300);
    const double wanted = std::fmax(static_cast<double>(m0), std::ceil(total / h)) * static_cast<double>(f);
    if (!(wanted <= kMaxCutSegments)) {
      throw InternalError(format("a cut of length {} asks for {} segments at size {}", total, wanted, h));
    }
    const auto n = static_cast<std::size_t>(wanted);
    SampledCut cut;
    cut.pieces = c.pieces;
    cut.samples.push_back(c.start);
    auto push_made = [&](const Point& p) {
      if (made.size() >= std::numeric_limits<std::uint32_t>::max()) throw InternalError("made points fit 32 bits");
      made.push_back(p);
      cut.samples.emplace_back(Slot::made(static_cast<std::uint32_t>(made.size() - 1)), p);
    };
    if (f <= 1 || n + 1 < np || np <= m0) {
      // d. n − 1 samples evenly along the chain, projected onto the carrier.
      for (std::size_t k = 1; k < n; ++k) {
        const double s = total * static_cast<double>(k) / static_cast<double>(n);
        const auto j = static_cast<std::size_t>(std::upper_bound(c.arc.begin(), c.arc.end(), s) - c.arc.begin());
        const std::size_t i1 = std::clamp<std::size_t>(j, 1, np - 1);
        const std::size_t i0 = i1 - 1;
        double t = (s - c.arc[i0]) / std::fmax(c.arc[i1] - c.arc[i0], 1e-300);
        t = std::fmin(std::fmax(t, 0.0), 1.0);
        const Point q = add(c.points[i0], scale(sub(c.points[i1], c.points[i0]), t));
        push_made(surface.closest(q).first);
      }
    } else {
      // e. A refined chain that asks for as many segments as it has: its own vertices,
      // which lie on the facets both pieces were cut from.
      for (std::size_t k = 1; k + 1 < np; ++k) push_made(c.points[k]);
    }
    cut.samples.push_back(c.end);
    out.push_back(std::move(cut));
  }
  return out;
}

namespace {

// Where one divide between two pieces alone (a cut, or an inner chain between them)
// ends on a loop, at a point the loops pass once, the loop on its one side belongs to one
// of the pieces and on its other side to the other: were both runs there given to one
// piece, the other piece's outline would stop dead at the divide's end and close no loop.
// The votes can do that on a short run, a chord of edge samples over a stretch of facet
// outline shorter than the facets beside it, whose midpoint lies about as near the
// neighbours' outline edges as its own. Such a pair gives way on the run with fewer
// votes for the piece they share, while the other piece is one of its candidates; each
// run gives way at most once, so the settling ends.
void settle_divides(std::span<const std::uint32_t> loop, std::span<const std::pair<std::size_t, std::size_t>> runs,
                    const std::unordered_map<std::uint32_t, std::vector<std::size_t>>& junctions,
                    const std::unordered_map<std::uint32_t, std::size_t>& seen,
                    std::span<const std::vector<std::size_t>> candidates,
                    std::span<const std::vector<std::size_t>> votes, std::vector<std::size_t>& winners) {
  const std::size_t m = runs.size();
  if (m < 2) return;
  auto tally = [&](std::size_t r, std::size_t p) { return votes[r].empty() ? std::size_t{0} : checked(votes[r], p); };
  auto takes = [&](std::size_t r, std::size_t p) {
    return std::find(candidates[r].begin(), candidates[r].end(), p) != candidates[r].end();
  };
  std::vector<bool> moved(m, false);
  bool again = true;
  while (again) {
    again = false;
    for (std::size_t r = 0; r < m; ++r) {
      const std::size_t before = (r + m - 1) % m;
      const std::uint32_t at = checked(loop, runs[r].first);
      const auto j = junctions.find(at);
      if (j == junctions.end() || j->second.size() != 2 || j->second[0] == j->second[1]) continue;
      if (const auto v = seen.find(at); v != seen.end() && v->second > 1) continue;
      const std::size_t p = winners[r];
      if (winners[before] != p) continue;
      const std::size_t q = j->second[0] == p ? j->second[1] : j->second[1] == p ? j->second[0] : p;
      if (q == p) continue;
      // The weaker claim gives way first; the later run on a tie.
      std::array<std::size_t, 2> order{r, before};
      if (tally(before, p) < tally(r, p)) order = {before, r};
      for (const std::size_t k : order) {
        if (moved[k] || !takes(k, q)) continue;
        winners[k] = q;
        moved[k] = true;
        again = true;
        break;
      }
    }
  }
}

using PiecePair = std::pair<std::size_t, std::size_t>;

PiecePair piece_pair(std::size_t a, std::size_t b) { return {std::min(a, b), std::max(a, b)}; }

// A run of an inner chain between two junctions (indices s < t into the chain), its
// segments, the votes of its facet edges for the pieces on its two sides, and the pair
// it goes to.
struct InnerRun {
  std::size_t s = 0;
  std::size_t t = 0;
  std::vector<IdSegment> segments;
  std::map<PiecePair, std::size_t> votes;
  PiecePair pair;
};

// Whether a run may lie between `after` where the run before it lies between `before`
// and one cut (between the pieces of `cut`) meets the chain at their junction: the cut
// parts one side of the chain, so across it one piece of the pair gives way to the
// other. Where several cuts meet the chain there, or none, any pair may follow.
bool follows(const PiecePair& before, const PiecePair& after, const std::vector<std::size_t>* cut) {
  if (cut == nullptr || cut->size() != 2 || (*cut)[0] == (*cut)[1]) return true;
  for (const auto& [from, to] : {std::pair{(*cut)[0], (*cut)[1]}, std::pair{(*cut)[1], (*cut)[0]}}) {
    if (before.first == from && piece_pair(to, before.second) == after) return true;
    if (before.second == from && piece_pair(before.first, to) == after) return true;
  }
  return false;
}

// The runs of one inner chain, each at its most-voted pair. Where two runs in a row do
// not follow each other across the cut between them, the votes fell on facet edges past
// that cut's end: the cut ends at a facet vertex of the chain, drawn at the chain's sample
// nearest to it, and a run's samples reach the facet edges beyond. A piece's outline
// would then fork at the junction and close no loop. Each stretch of runs in a row then
// takes the pairs that follow each other across every cut with the most votes in all,
// drawn from the pieces of its votes and of the cuts at its ends.
void settle_inner_runs(std::span<const std::uint32_t> chain,
                       const std::unordered_map<std::uint32_t, std::vector<std::size_t>>& junctions,
                       std::vector<InnerRun>& runs) {
  const auto cut_at = [&](std::size_t k) -> const std::vector<std::size_t>* {
    const auto it = junctions.find(checked(chain, k));
    return it == junctions.end() ? nullptr : &it->second;
  };
  std::size_t first = 0;
  while (first < runs.size()) {
    std::size_t last = first;
    bool settled = true;
    while (last + 1 < runs.size() && runs[last].t == runs[last + 1].s) {
      settled = settled && follows(runs[last].pair, runs[last + 1].pair, cut_at(runs[last].t));
      ++last;
    }
    if (!settled) {
      // Every pair a run may take, and the best total of votes up to it along the stretch.
      const std::size_t m = last - first + 1;
      std::vector<std::vector<PiecePair>> pairs(m);
      std::vector<std::vector<std::int64_t>> best(m);
      std::vector<std::vector<std::size_t>> from(m);
      for (std::size_t i = 0; i < m; ++i) {
        const InnerRun& r = runs[first + i];
        std::vector<std::size_t> pieces;
        for (const auto& [pq, n] : r.votes) {
          pieces.push_back(pq.first);
          pieces.push_back(pq.second);
        }
        for (const std::size_t k : {r.s, r.t}) {
          if (const auto* cut = cut_at(k)) pieces.insert(pieces.end(), cut->begin(), cut->end());
        }
        std::sort(pieces.begin(), pieces.end());
        pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
        for (std::size_t a = 0; a < pieces.size(); ++a) {
          for (std::size_t b = a; b < pieces.size(); ++b) pairs[i].push_back({pieces[a], pieces[b]});
        }
        best[i].assign(pairs[i].size(), -1);
        from[i].assign(pairs[i].size(), 0);
        for (std::size_t k = 0; k < pairs[i].size(); ++k) {
          const auto v = r.votes.find(pairs[i][k]);
          const std::int64_t own = v == r.votes.end() ? 0 : static_cast<std::int64_t>(v->second);
          if (i == 0) {
            best[i][k] = own;
            continue;
          }
          for (std::size_t j = 0; j < pairs[i - 1].size(); ++j) {
            if (best[i - 1][j] < 0 || !follows(pairs[i - 1][j], pairs[i][k], cut_at(r.s))) continue;
            if (best[i - 1][j] + own > best[i][k]) {
              best[i][k] = best[i - 1][j] + own;
              from[i][k] = j;
            }
          }
        }
      }
      const auto top = std::max_element(best[m - 1].begin(), best[m - 1].end());
      if (top != best[m - 1].end() && *top >= 0) {
        std::size_t k = static_cast<std::size_t>(top - best[m - 1].begin());
        for (std::size_t i = m; i-- > 0;) {
          runs[first + i].pair = pairs[i][k];
          k = from[i][k];
        }
      }
    }
    first = last + 1;
  }
}

}  // namespace

std::expected<OutlineShares, std::string> assign_outline(const AtlasFace& in, const AtlasFacets& facets,
                                                         std::span<const std::size_t> piece_of,
                                                         std::size_t n_pieces,
                                                         std::span<const SampledCut> sampled, const Cuts& cuts) {
  const auto& vertices = in.model.plc.vertices;
  // 1. The outline facet edges by their midpoints.
  std::vector<Point> mids;
  mids.reserve(cuts.outline_edges.size());
  for (const auto& [e, f] : cuts.outline_edges) {
    mids.push_back(scale(add(checked(vertices, e.first), checked(vertices, e.second)), 0.5));
  }
  const auto grid = near_grid(mids);
  auto nearest_outline = [&](const Point& m) {
    return nearest(grid, m, 1.0, [&](std::size_t i) {
      const IdPair& e = cuts.outline_edges[i].first;
      return segment_dist2(m, vertices[e.first], vertices[e.second]);
    });
  };
  auto mid = [&](const IdSegment& s) {
    return scale(add(checked(in.points, s.first), checked(in.points, s.second)), 0.5);
  };

  // 2. Cut ends on the outline: the pieces that meet there.
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> junctions;
  for (const SampledCut& cut : sampled) {
    if (cut.samples.empty()) throw InternalError("a sampled cut has its ends");
    for (const Placed* end : {&cut.samples.front(), &cut.samples.back()}) {
      if (end->first.kind != Slot::Kind::Model) continue;
      auto& list = junctions[end->first.id];
      list.push_back(cut.pieces[0]);
      list.push_back(cut.pieces[1]);
    }
  }

  // 3. Inner chains, run by run between junctions, to the pieces their facet edges lie
  // between.
  OutlineShares out;
  out.first.resize(n_pieces);
  out.second.resize(n_pieces);
  out.third.resize(n_pieces);
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> chain_ends;
  const std::size_t n_inner = std::min(in.inner.size(), in.inner_edges.size());
  for (std::size_t c = 0; c < n_inner; ++c) {
    const auto& L = in.inner[c];
    const std::uint32_t e = in.inner_edges[c];
    const std::size_t len = L.size();
    if (len == 0) continue;
    std::vector<std::size_t> breaks{0};
    if (len >= 3) {
      for (std::size_t k = 1; k + 2 <= len; ++k) {
        if (junctions.contains(L[k])) breaks.push_back(k);
      }
    }
    breaks.push_back(len - 1);
    const auto seg_it = cuts.feature_segments.find(e);
    std::vector<InnerRun> runs;
    for (std::size_t b = 0; b + 1 < breaks.size(); ++b) {
      InnerRun r{breaks[b], breaks[b + 1], {}, {}, {}};
      for (std::size_t k = r.s; k < r.t; ++k) {
        if (L[k] != L[k + 1]) r.segments.emplace_back(L[k], L[k + 1]);
      }
      if (r.segments.empty()) continue;
      if (seg_it != cuts.feature_segments.end() && !seg_it->second.empty()) {
        for (const IdSegment& sg : r.segments) {
          const Point m = mid(sg);
          const IdPair* best = nullptr;
          double best_d = 0.0;
          for (const IdPair& cand : seg_it->second) {
            const double d = segment_dist2(m, checked(vertices, cand.first), checked(vertices, cand.second));
            if (best == nullptr || total_less(d, best_d)) {
              best = &cand;
              best_d = d;
            }
          }
          const auto& fs = facets_of(facets.edge_facets, *best);
          if (fs.empty()) throw InternalError("a facet edge has a facet");
          ++r.votes[piece_pair(checked(piece_of, fs.front()), checked(piece_of, fs.back()))];
        }
      }
      if (r.votes.empty()) continue;
      // Most votes; the ascending map leaves the smaller pair first among equals.
      auto win = r.votes.begin();
      for (auto it = r.votes.begin(); it != r.votes.end(); ++it) {
        if (it->second > win->second) win = it;
      }
      r.pair = win->first;
      runs.push_back(std::move(r));
    }
    settle_inner_runs(L, junctions, runs);
    for (const InnerRun& r : runs) {
      const auto [p, q] = r.pair;
      if (p >= n_pieces || q >= n_pieces) throw InternalError(format("piece {} of {}", q, n_pieces));
      if (p == q) {
        out.third[p].insert(out.third[p].end(), r.segments.begin(), r.segments.end());
        continue;
      }
      out.second[p].insert(out.second[p].end(), r.segments.begin(), r.segments.end());
      out.second[q].insert(out.second[q].end(), r.segments.begin(), r.segments.end());
      for (const std::size_t at : {r.s == 0 ? std::size_t{0} : len, r.t == len - 1 ? len - 1 : len}) {
        if (at == len) continue;
        auto& list = chain_ends[L[at]];
        list.push_back(p);
        list.push_back(q);
      }
    }
  }
  // 4. Ends of inner-chain runs between two pieces are junctions of the loops.
  for (auto& [id, list] : chain_ends) {
    auto& j = junctions[id];
    j.insert(j.end(), list.begin(), list.end());
  }
  // 5. Outline points met more than once: every piece with a facet at that model point.
  std::unordered_map<std::uint32_t, std::size_t> seen;
  for (const auto& loop : in.loops) {
    for (const std::uint32_t id : loop) ++seen[id];
  }
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> corner_facets;
  for (std::size_t f = 0; f < facets.verts.size(); ++f) {
    for (const std::uint32_t v : facets.verts[f]) {
      auto& list = corner_facets[v];
      if (list.empty() || list.back() != f) list.push_back(f);
    }
  }
  for (const auto& [id, n] : seen) {
    if (n < 2) continue;
    const auto at = cuts.by_position.find(bits_of(checked(in.points, id)));
    if (at == cuts.by_position.end()) continue;
    auto& j = junctions[id];
    if (const auto cf = corner_facets.find(at->second); cf != corner_facets.end()) {
      for (const std::size_t f : cf->second) j.push_back(checked(piece_of, f));
    }
  }

  // 6. Loops, run by run between junctions.
  std::vector<std::size_t> votes(n_pieces);
  for (const auto& loop : in.loops) {
    const std::size_t n = loop.size();
    if (n == 0) throw InternalError("a face loop has points");
    std::vector<std::size_t> breaks;
    for (std::size_t k = 0; k < n; ++k) {
      if (junctions.contains(loop[k])) breaks.push_back(k);
    }
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    if (breaks.empty()) {
      runs.emplace_back(0, n);
    } else {
      for (std::size_t b = 0; b < breaks.size(); ++b) {
        const std::size_t s = breaks[b];
        const std::size_t c = b + 1 < breaks.size() ? breaks[b + 1] - s : breaks[0] + n - s;
        runs.emplace_back(s, c);
      }
    }
    std::vector<std::vector<IdSegment>> run_segments(runs.size());
    std::vector<std::vector<std::size_t>> run_candidates(runs.size());
    std::vector<std::vector<std::size_t>> run_votes(runs.size());
    std::vector<std::size_t> winners(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const auto [s, c] = runs[r];
      std::vector<IdSegment>& run = run_segments[r];
      for (std::size_t m = 0; m < c; ++m) {
        const std::uint32_t a = loop[(s + m) % n];
        const std::uint32_t b = loop[(s + m + 1) % n];
        if (a != b) run.emplace_back(a, b);
      }
      std::vector<std::size_t>& candidates = run_candidates[r];
      const auto ja = junctions.find(loop[s]);
      const auto jb = junctions.find(loop[(s + c) % n]);
      if (ja != junctions.end() && jb != junctions.end()) {
        for (const std::size_t p : ja->second) {
          if (std::find(jb->second.begin(), jb->second.end(), p) != jb->second.end()) candidates.push_back(p);
        }
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      }
      if (candidates.empty()) {
        for (std::size_t p = 0; p < n_pieces; ++p) candidates.push_back(p);
      }
      std::size_t winner = candidates.front();
      if (candidates.size() > 1) {
        std::fill(votes.begin(), votes.end(), 0);
        for (const IdSegment& sg : run) {
          const auto k = nearest_outline(mid(sg));
          if (!k) return std::unexpected(std::string(kOutlineWithoutFacets));
          ++checked(votes, checked(piece_of, cuts.outline_edges[*k].second));
        }
        for (const std::size_t p : candidates) {
          if (checked(votes, p) >= votes[winner]) winner = p;
        }
        run_votes[r] = votes;
      }
      winners[r] = winner;
    }
    settle_divides(loop, runs, junctions, seen, run_candidates, run_votes, winners);
    for (std::size_t r = 0; r < runs.size(); ++r) {
      checked(out.first, winners[r]).insert(out.first[winners[r]].end(), run_segments[r].begin(),
                                            run_segments[r].end());
    }
  }
  return out;
}

}  // namespace tolvex::tet::surface

/*
 * Keeps per-point and per-slot bookkeeping over a complex and shape it points to but does not own:
 * the tetrahedra and faces of each point, a face index keyed by sorted vertex triples, each
 * point's mobility and surface parameters, each slot's minimum dihedral angle, live flags and a
 * stack of free slots. The constructor builds all of it at once on two branches of the pool. Moves
 * go through move_point, which reprojects the parameters and stores new qualities, then
 * commit_marks, which marks the points around them changed. compact squeezes dead records out of
 * the complex and frees the bookkeeping, after which only the live flags describe it; validate
 * checks the invariants between batches.
 */
#include "tet/finish/improve.hpp"

#include <algorithm>
#include <exception>

#include "platform/checked.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "tet/finish/parallel_internal.hpp"
#include "tet/finish/validate_internal.hpp"
#include "tet/measures.hpp"

namespace tolvex::tet::finish {

// Throws InternalError when the per-point or per-slot lists of the complex differ in length from
// the points or tetrahedra.
Improver::Improver(Complex& complex, const Shape& shape, std::span<const std::uint32_t> pinned)
    : complex_(&complex), shape_(&shape) {
  Complex& c = complex;
  const std::size_t n = c.points.size();
  if (c.point_class.size() != n || c.tet_regions.size() != c.tets.size())
    throw InternalError("the complex's per-point or per-tetrahedron lists differ in length");
  // The big per-point and per-slot lists come fresh from the system: their pages are
  // faulted in on the pool before this thread fills them.
  resize_prefaulted(faces_of_, n);
  // is_pinned binary-searches this copy, so `pinned` must already be ascending without repeats.
  pinned_.assign(pinned.begin(), pinned.end());
  // The face lists, face index and mobilities are built on this thread while the pool
  // checks the corners and builds the incidence lists, parameters and qualities; a
  // failure of the first is reported first. The edge neighbours, live flags and marks
  // follow on this thread, which is done long before the pool; a failure there is
  // reported last.
  std::exception_ptr serial_failure;
  std::exception_ptr pool_failure;
  std::exception_ptr tail_failure;
  // Each branch records its failures instead of throwing, and they are rethrown in a fixed order
  // below, so which error is reported does not depend on how the two branches interleave.
  parallel_invoke(
      [&] {
        try {
          // faces_of_ is filled first because the OnFace test in build_faces_and_mobility reads
          // it.
          for (std::size_t f = 0; f < c.faces.size(); ++f) {
            for (std::uint32_t v : c.faces[f].vertices) checked(faces_of_, v).push_back(static_cast<std::uint32_t>(f));
          }
          build_faces_and_mobility(shape);
          find_grooves();
        } catch (...) {
          serial_failure = std::current_exception();
        }
        // A separate try, so the live flags and stamps are still built after a failure above; that
        // failure is still the one rethrown.
        try {
          for (const auto& s : c.edge_segments) {
            // A segment end gets the other end as an edge neighbour only when it is classed on
            // this segment's own model edge; an end at a model vertex or on another edge gets
            // none.
            const PointClass on_edge = PointClass::edge(s[2]);
            if (checked(c.point_class, s[0]) == on_edge) edge_neighbours_[s[0]].push_back(s[1]);
            if (checked(c.point_class, s[1]) == on_edge) edge_neighbours_[s[1]].push_back(s[0]);
          }
          tet_alive_.assign(c.tets.size(), true);
          face_alive_.assign(c.faces.size(), true);
          resize_prefaulted(stamps_, n);
          idle_seq_.assign(n, kNoSeq);
        } catch (...) {
          tail_failure = std::current_exception();
        }
      },
      [&] {
        try {
          // A corner beyond the points is reported as the first one in slot order.
          const std::size_t chunks = (c.tets.size() + kChunk - 1) / kChunk;
          // Each chunk answers its first corner beyond the points, or kNoId; checking the answers
          // in chunk order makes the reported corner the one in the lowest slot.
          const std::vector<std::uint32_t> stray = parallel_map(chunks, [&](std::size_t k) {
            for (std::size_t t = k * kChunk; t < std::min(c.tets.size(), (k + 1) * kChunk); ++t) {
              for (std::uint32_t v : c.tets[t]) {
                if (v >= n) return v;
              }
            }
            return kNoId;
          });
          for (std::uint32_t v : stray) {
            if (v != kNoId) checked(c.points, v);
          }
          // Built only after every corner is known to be in range, since it indexes its counts by
          // corner without checks.
          build_tets_of();
          // Parameters exist only for points classed on a model face, and shape.param may answer
          // none for them.
          surface_uv_ = parallel_map(n, [&](std::size_t v) -> std::optional<Uv> {
            const PointClass pc = c.point_class[v];
            if (pc.kind != PointClass::Face) return std::nullopt;
            return shape.param(pc, c.points[v]);
          });
          quality_ = parallel_map(c.tets.size(), [&](std::size_t t) {
            const auto p = corners(static_cast<std::uint32_t>(t));
            return tet_min_dihedral(p[0], p[1], p[2], p[3]);
          });
        } catch (...) {
          pool_failure = std::current_exception();
        }
      });
  if (serial_failure) std::rethrow_exception(serial_failure);
  if (pool_failure) std::rethrow_exception(pool_failure);
  if (tail_failure) std::rethrow_exception(tail_failure);
}

// Example with two pieces: if point v is a corner of two slots in piece 0 and three in piece 1,
// its counts become the offsets 0 and 2 and its list gets five entries; piece 1 writes at 2, 3 and
// 4. The lists come out ascending because the pieces are ascending ranges, each walked in slot
// order.
void Improver::build_tets_of() {
  // Each point's list holds its tetrahedra in ascending order, with room for exactly
  // them. The slots are cut into a few pieces, each counted on its own; a point's entries
  // from piece k start after those of the pieces before it, so the pieces fill the lists
  // side by side.
  const Complex& c = *complex_;
  const std::size_t n = c.points.size();
  // Between 1 and 16 pieces whatever the pool size; each piece costs a count array of n entries.
  const std::size_t pieces = std::clamp<std::size_t>(pool_concurrency(), 1, 16);
  std::vector<std::vector<std::uint32_t>> counts(pieces);
  auto piece_range = [&](std::size_t k) {
    // Integer split: 10 slots in 3 pieces give [0,3), [3,6) and [6,10).
    return std::pair{c.tets.size() * k / pieces, c.tets.size() * (k + 1) / pieces};
  };
  parallel_for_each(pieces, [&](std::size_t k) {
    std::vector<std::uint32_t>& count = counts[k];
    count.assign(n, 0);
    const auto [b, e] = piece_range(k);
    for (std::size_t t = b; t < e; ++t) {
      for (std::uint32_t v : c.tets[t]) ++count[v];
    }
  });
  resize_prefaulted(tets_of_, n);
  parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t v = b; v < e; ++v) {
      // Exclusive prefix sum done in place: each piece's count becomes its start offset, and `at`
      // ends as the point's total.
      std::uint32_t at = 0;
      for (std::vector<std::uint32_t>& count : counts) {
        const std::uint32_t here = count[v];
        count[v] = at;
        at += here;
      }
      tets_of_[v].resize(at);
    }
  }, kChunk);
  parallel_for_each(pieces, [&](std::size_t k) {
    std::vector<std::uint32_t>& at = counts[k];
    const auto [b, e] = piece_range(k);
    for (std::size_t t = b; t < e; ++t) {
      for (std::uint32_t v : c.tets[t]) tets_of_[v][at[v]++] = static_cast<std::uint32_t>(t);
    }
  });
}

void Improver::build_faces_and_mobility(const Shape& shape) {
  const Complex& c = *complex_;
  const std::size_t n = c.points.size();
  face_index_.reserve(c.faces.size());
  for (std::size_t f = 0; f < c.faces.size(); ++f) {
    // Keyed by the ascending triple, so a face is found whatever the order of its vertices.
    face_index_.put(ascending(c.faces[f].vertices), static_cast<std::uint32_t>(f));
  }
  on_face_.assign(n, false);
  for (const Face& f : c.faces) {
    for (std::uint32_t v : f.vertices) {
      // Vertices beyond the points are skipped here; the faces_of_ fill before this has already
      // checked them.
      if (v < n) on_face_[v] = true;
    }
  }
  on_feature_.assign(n, false);
  for (const auto& s : c.edge_segments) {
    // Stored smaller endpoint first, so a lookup must order the pair the same way.
    feature_edges_.insert({std::min(s[0], s[1]), std::max(s[0], s[1])});
    for (std::uint32_t v : {s[0], s[1]}) {
      if (v < n) on_feature_[v] = true;
    }
  }
  // Every point starts Fixed. Pinned points and points at model vertices stay so; an edge point
  // moves only if the shape calls its edge smooth, a face point only if every face of the complex
  // on it carries its own label, an interior point only if it lies on no face.
  mobility_.resize(n, Mobility::Fixed);
  parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t v = b; v < e; ++v) {
      if (is_pinned(static_cast<std::uint32_t>(v))) continue;
      const PointClass pc = c.point_class[v];
      switch (pc.kind) {
        case PointClass::Vertex:
          break;
        case PointClass::Edge:
          if (shape.smooth(pc)) mobility_[v] = Mobility::OnEdge;
          break;
        case PointClass::Face: {
          const bool one_face =
              std::ranges::all_of(faces_of_[v], [&](std::uint32_t f) { return c.faces[f].label == pc.id; });
          if (one_face) mobility_[v] = Mobility::OnFace;
          break;
        }
        case PointClass::Interior:
          if (faces_of_[v].empty()) mobility_[v] = Mobility::Interior;
          break;
      }
    }
  }, kChunk);
}

std::array<Point, 4> Improver::corners(std::uint32_t t) const {
  const auto& k = checked(complex_->tets, t);
  const auto& pts = complex_->points;
  return {checked(pts, k[0]), checked(pts, k[1]), checked(pts, k[2]), checked(pts, k[3])};
}

// Replaces every corner equal to v; corners other than v keep their current positions.
std::array<Point, 4> Improver::corners_with(std::uint32_t t, std::uint32_t v, const Point& p) const {
  const auto& k = checked(complex_->tets, t);
  std::array<Point, 4> out = corners(t);
  for (int i = 0; i < 4; ++i) {
    if (k[i] == v) out[i] = p;
  }
  return out;
}

std::vector<std::uint32_t> Improver::live_tets(std::uint32_t v) const {
  std::vector<std::uint32_t> out;
  for (std::uint32_t t : checked(tets_of_, v)) {
    if (checked(tet_alive_, t)) out.push_back(t);
  }
  return out;
}

bool Improver::is_pinned(std::uint32_t v) const { return std::binary_search(pinned_.begin(), pinned_.end(), v); }

void Improver::commit_move(std::uint32_t v, std::span<const std::uint32_t> tets, const Point& target) {
  move_point(v, tets, target);
  commit_marks(v, tets);
}

// Moves with empty spans first, which only reprojects the parameters and sets the point, then
// recomputes each given slot's quality from its new corners.
void Improver::move_point(std::uint32_t v, std::span<const std::uint32_t> tets, const Point& target) {
  move_point(v, {}, target, {});
  for (std::uint32_t t : tets) {
    const auto p = corners(t);
    checked(quality_, t) = tet_min_dihedral(p[0], p[1], p[2], p[3]);
  }
}

void Improver::move_point(std::uint32_t v, std::span<const std::uint32_t> tets, const Point& target,
                          std::span<const double> qualities) {
  if (qualities.size() != tets.size()) throw InternalError("a move's qualities do not match its tetrahedra");
  // Reprojection starts from the stored parameters. If it fails they are dropped, so later
  // projections of this point go through shape_->project without a start. The point takes `target`
  // either way.
  std::optional<Uv>& uv = checked(surface_uv_, v);
  if (uv) {
    const auto found = shape_->project_from(complex_->point_class[v], target, *uv);
    if (found) {
      uv = found->uv;
    } else {
      uv.reset();
    }
  }
  complex_->points[v] = target;
  // Qualities are stored as given, without being recomputed, so they must be those of the slots
  // with the point at `target`.
  for (std::size_t i = 0; i < tets.size(); ++i) checked(quality_, tets[i]) = qualities[i];
}

void Improver::commit_marks(std::uint32_t v, std::span<const std::uint32_t> tets) {
  touch(v);
  for (std::uint32_t t : tets) {
    // Every corner of each slot is marked, v included.
    for (std::uint32_t w : complex_->tets[t]) mark_changed(w);
  }
}

// The stored parameters are used as a start only when v is classed on `entity`. A projection from
// that start that fails answers nullopt; it does not fall back to a projection without a start.
std::optional<Point> Improver::project_from(PointClass entity, const Point& p, std::uint32_t v) const {
  const std::optional<Uv>& uv = checked(surface_uv_, v);
  if (uv && complex_->point_class[v] == entity) {
    const auto found = shape_->project_from(entity, p, *uv);
    if (!found) return std::nullopt;
    return found->point;
  }
  return shape_->project(entity, p);
}

std::size_t Improver::count_bad() const {
  const std::size_t chunks = (quality_.size() + kChunk - 1) / kChunk;
  const std::vector<std::size_t> bad = parallel_map(chunks, [&](std::size_t k) {
    std::size_t n = 0;
    for (std::size_t t = k * kChunk; t < std::min(quality_.size(), (k + 1) * kChunk); ++t) {
      // Dead slots keep their last quality, so the live flag is tested first.
      if (tet_alive_[t] && quality_[t] < kBadDeg) ++n;
    }
    return n;
  });
  std::size_t total = 0;
  for (std::size_t n : bad) total += n;
  return total;
}

// Afterwards only the live flags (all true) and the empty free stack still match the complex; the
// incidence lists, qualities, parameters, stamps and face index are emptied, and calling anything
// that reads them is not supported.
void Improver::compact() {
  Complex& c = *complex_;
  // The live faces and tetrahedra are moved down in place: a fresh copy of them would be
  // zeroed and faulted in page by page on one thread. The incidences, qualities and marks
  // no longer describe the complex, and nothing may use them after this: the many small
  // lists and the big arrays are given back on the pool meanwhile, so that the system
  // takes their pages back off this thread.
  parallel_invoke(
      [&] {
        const std::size_t live_faces = compact_in_place(
            c.faces.size(), [&](std::size_t f) { return static_cast<bool>(face_alive_[f]); },
            [&](std::size_t from, std::size_t to, std::size_t count) {
              std::copy_n(c.faces.begin() + static_cast<std::ptrdiff_t>(from), count,
                          c.faces.begin() + static_cast<std::ptrdiff_t>(to));
            });
        c.faces.resize(live_faces);
        // Regions are moved over the same ranges as the tetrahedra, so each slot keeps its region.
        const std::size_t live = compact_in_place(
            c.tets.size(), [&](std::size_t t) { return static_cast<bool>(tet_alive_[t]); },
            [&](std::size_t from, std::size_t to, std::size_t count) {
              std::copy_n(c.tets.begin() + static_cast<std::ptrdiff_t>(from), count,
                          c.tets.begin() + static_cast<std::ptrdiff_t>(to));
              std::copy_n(c.tet_regions.begin() + static_cast<std::ptrdiff_t>(from), count,
                          c.tet_regions.begin() + static_cast<std::ptrdiff_t>(to));
            });
        c.tets.resize(live);
        c.tet_regions.resize(live);
      },
      [&] {
        parallel_for(tets_of_.size(), [&](std::size_t b, std::size_t e) {
          for (std::size_t v = b; v < e; ++v) {
            // Swapping each list with an empty one frees its storage here, on the pool, before the
            // outer vectors are freed below.
            MiVector<std::uint32_t>().swap(tets_of_[v]);
            MiVector<std::uint32_t>().swap(faces_of_[v]);
          }
        }, kChunk);
        parallel_invoke(
            [&] {
              std::vector<MiVector<std::uint32_t>>().swap(tets_of_);
              std::vector<double>().swap(quality_);
              face_index_ = {};
            },
            [&] {
              std::vector<MiVector<std::uint32_t>>().swap(faces_of_);
              std::vector<Stamp>().swap(stamps_);
              std::vector<std::uint64_t>().swap(idle_seq_);
              std::vector<std::optional<Uv>>().swap(surface_uv_);
            });
      });
  // Every remaining record is live, and no slot is free.
  tet_alive_.assign(c.tets.size(), true);
  face_alive_.assign(c.faces.size(), true);
  dead_tets_.clear();
}

Mobility Improver::mobility(std::uint32_t v) const { return checked(mobility_, v); }
double Improver::quality(std::uint32_t t) const { return checked(quality_, t); }
bool Improver::tet_alive(std::uint32_t t) const { return checked(tet_alive_, t); }
bool Improver::face_alive(std::uint32_t f) const { return checked(face_alive_, f); }
const MiVector<std::uint32_t>& Improver::tets_of(std::uint32_t v) const { return checked(tets_of_, v); }
const MiVector<std::uint32_t>& Improver::faces_of(std::uint32_t v) const { return checked(faces_of_, v); }
const std::optional<Uv>& Improver::surface_uv(std::uint32_t v) const { return checked(surface_uv_, v); }

// Answers a description of the first broken invariant it finds, or nullopt when all hold.
std::optional<std::string> Improver::validate() const {
  const Complex& c = *complex_;
  const std::size_t n = c.points.size();
  if (faces_of_.size() != n || tets_of_.size() != n || mobility_.size() != n || surface_uv_.size() != n ||
      stamps_.size() != n)
    return format("a per-point list does not have the {} entries of the points", n);
  if (tet_alive_.size() != c.tets.size() || quality_.size() != c.tets.size())
    return format("a per-slot list does not have the {} entries of the slots", c.tets.size());
  if (face_alive_.size() != c.faces.size())
    return format("face_alive does not have the {} entries of the faces", c.faces.size());
  if (auto broken = validate_live(c, &tet_alive_, &face_alive_)) return broken;
  // Between batches every deferred change of the incidence lists has been carried out.
  if (deferred_size_ != 0)
    return format("{} deferred changes of the incidence lists are pending", deferred_size_);
  for (std::size_t v = 0; v < n; ++v) {
    if (stamps_[v].pending != kNoId) return format("point {} still names a deferred change", v);
  }
  std::vector<bool> on_stack(c.tets.size(), false);
  // The free stack must hold exactly the dead slots, each once.
  for (std::uint32_t t : dead_tets_) {
    if (t >= c.tets.size() || tet_alive_[t]) return format("slot {} is free but not dead", t);
    if (on_stack[t]) return format("slot {} is free twice", t);
    on_stack[t] = true;
  }
  for (std::size_t t = 0; t < c.tets.size(); ++t) {
    if (!tet_alive_[t] && !on_stack[t]) return format("dead slot {} is not free", t);
  }
  for (std::size_t v = 0; v < n; ++v) {
    for (std::uint32_t t : tets_of_[v]) {
      if (t >= c.tets.size() || !tet_alive_[t]) return format("point {} lists slot {}, which is not live", v, t);
      if (std::ranges::find(c.tets[t], static_cast<std::uint32_t>(v)) == c.tets[t].end())
        return format("point {} lists slot {}, which does not hold it", v, t);
    }
  }
  for (std::size_t t = 0; t < c.tets.size(); ++t) {
    if (!tet_alive_[t]) continue;
    for (std::uint32_t v : c.tets[t]) {
      // Each live slot must appear exactly once in the list of each of its corners, duplicates
      // included.
      if (std::ranges::count(tets_of_[v], static_cast<std::uint32_t>(t)) != 1)
        return format("slot {} is not listed once by its corner {}", t, v);
    }
    const auto p = corners(static_cast<std::uint32_t>(t));
    // Compared exactly: a move that changes a slot's corners without recomputing its quality fails
    // here.
    if (quality_[t] != tet_min_dihedral(p[0], p[1], p[2], p[3]))
      return format("slot {} holds quality {}, not that of its corners", t, quality_[t]);
  }
  for (std::size_t f = 0; f < c.faces.size(); ++f) {
    // faces_of_ must list dead faces too, while only live faces must be in the face index.
    for (std::uint32_t v : c.faces[f].vertices) {
      if (std::ranges::find(faces_of_[v], static_cast<std::uint32_t>(f)) == faces_of_[v].end())
        return format("face {} is not listed by its vertex {}", f, v);
    }
    if (!face_alive_[f]) continue;
    if (!face_index_.contains(ascending(c.faces[f].vertices)))
      return format("live face {} is missing from the face index", f);
  }
  // Which broken entry is named must not depend on the table's order: the smallest face
  // index among them is.
  std::optional<std::uint32_t> stray;
  face_index_.for_each([&](const std::array<std::uint32_t, 3>& key, std::uint32_t f) {
    const bool ok = f < c.faces.size() && face_alive_[f] && ascending(c.faces[f].vertices) == key;
    if (!ok && (!stray || f < *stray)) stray = f;
  });
  if (stray) return format("the face index names face {} for a triangle that is not its live triple", *stray);
  return std::nullopt;
}

}  // namespace tolvex::tet::finish

#pragma once
// The working record of finishing: incidence lists, qualities and change stamps over the
// complex being finished, with the operations of the passes that run on it: snapping onto
// the model, repair of bad tetrahedra by flips, peels and vertex moves, and relaxation of
// the surface. Element quality is the smallest dihedral
// angle in degrees; a tetrahedron is bad below 25.
//
// Planning reads a frozen state on the pool; every change is made on the calling thread
// in input order, so the result never depends on the thread count.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "platform/alloc.hpp"
#include "platform/checked.hpp"
#include "platform/hash.hpp"
#include "platform/parallel.hpp"
#include "tet/finish/complex.hpp"
#include "tet/finish/shape.hpp"
#include "tet/volume/face_table_internal.hpp"

namespace tolvex::tet::finish {

inline constexpr double kBadDeg = 25.0;  // strictly below is bad

// How vertex moves and relaxation may move a point.
enum class Mobility : std::uint8_t {
  Fixed = 0,
  Interior = 1,  // moves in space
  OnFace = 2,    // moves on its face's carrier surface
  OnEdge = 3,    // moves along its smooth edge's curve
};

// The three replacement patterns of repair, which also index its flip counters.
enum class FlipKind : std::uint8_t { TwoThree = 0, ThreeTwo = 1, FourFour = 2 };

// At most four items kept inline: the slots and the tetrahedra of one flip.
template <class T>
struct Four {
  std::array<T, 4> items{};
  std::uint8_t n = 0;

  void push_back(const T& x) { items[n++] = x; }
  std::size_t size() const { return n; }
  const T* begin() const { return items.data(); }
  const T* end() const { return items.data() + n; }
  const T& operator[](std::size_t i) const { return items[i]; }
  friend bool operator==(const Four& a, const Four& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
};

// A triangle's corners in ascending order: the key of the face index.
inline std::array<std::uint32_t, 3> ascending(std::array<std::uint32_t, 3> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// One planned change for one bad tetrahedron; "no plan" is an empty optional beside it.
struct Plan {
  struct Skip {  // the tetrahedron is dead or no longer bad
    friend bool operator==(const Skip&, const Skip&) = default;
  };
  struct NewTet {
    std::array<std::uint32_t, 4> corners{};
    double quality = 0.0;
    friend bool operator==(const NewTet&, const NewTet&) = default;
  };
  struct Replace {
    FlipKind kind = FlipKind::TwoThree;
    Four<std::uint32_t> old;  // slots removed
    Four<NewTet> made;        // positive tetrahedra created, with their qualities
    // The corners of the slots removed and their region, as planned: the planning threads
    // read them anyway, and a plan still good when applied finds them unchanged.
    Four<std::array<std::uint32_t, 4>> old_corners;
    std::uint32_t region = 0;
    friend bool operator==(const Replace&, const Replace&) = default;
  };
  struct Move {
    std::uint32_t vertex = 0;
    Point target{};
    std::vector<std::pair<std::uint32_t, double>> tets;  // the star, worst first, with new qualities
    friend bool operator==(const Move&, const Move&) = default;
  };
  struct Peel {  // take the tetrahedron off the boundary
    friend bool operator==(const Peel&, const Peel&) = default;
  };
  struct Stuck {  // nothing was found
    friend bool operator==(const Stuck&, const Stuck&) = default;
  };
  std::variant<Skip, Replace, Move, Peel, Stuck> v;
  friend bool operator==(const Plan&, const Plan&) = default;
};

class Improver {
 public:
  // Builds the incidences, mobilities, cached carrier parameters and qualities of the
  // complex, which the Improver holds exclusively until it is dropped. `pinned` is
  // ascending without repeats; the shape and the complex must outlive the Improver.
  Improver(Complex& complex, const Shape& shape, std::span<const std::uint32_t> pinned);
  Improver(const Improver&) = delete;
  Improver& operator=(const Improver&) = delete;

  // --- snapping onto the model ---

  // Moves the listed vertices towards their model entities (edge vertices first, then
  // the others, each pass in list order), each as far as the tetrahedra around it allow
  // of the whole, half, ... a sixteenth of the way; answers the vertices that did not
  // get all the way, in the order processed.
  std::vector<std::uint32_t> snap(std::span<const std::uint32_t> vertices);
  // Moves each listed vertex of a smooth model edge that snapping left off the edge's
  // curve onto another point of that curve, a little way along it towards a neighbour on
  // the edge, where every tetrahedron around it stays positive and above the worst of
  // them before; the point that leaves the worst one best wins. Answers the vertices
  // still off their entities, in list order.
  std::vector<std::uint32_t> slide_onto_curves(std::span<const std::uint32_t> vertices);
  // The foot of p on the entity, searched from v's cached carrier parameters when v lies
  // on that very entity and has them.
  std::optional<Point> project_from(PointClass entity, const Point& p, std::uint32_t v) const;
  // Moves v to a target its caller has judged, refreshing its cached parameters and the
  // qualities of the given slots.
  void commit_move(std::uint32_t v, std::span<const std::uint32_t> tets, const Point& target);

  // Notes every region's volume as it stands: the measure of how far later moves of
  // boundary points may change it (see search_move).
  void note_volumes();

  // --- repair of bad tetrahedra ---

  // At most four rounds over the bad tetrahedra worth looking at (all of them in the first
  // round of a `first` call, else those around points touched since), worst first, in
  // batches planned in parallel and applied in order.
  void repair(bool first);
  // One plan per tetrahedron of the batch, against the current state.
  std::vector<Plan> plan_batch(std::span<const std::uint32_t> batch) const;
  // The first acceptable 2-3, 3-2 or 4-4 flip that removes t.
  std::optional<Plan> plan_flip(std::uint32_t t) const;
  // A `Replace` of the old slots by the new tetrahedra (reoriented to be positive) when
  // none is flat and their worst quality beats the old worst by more than 0.001 degrees.
  std::optional<Plan> plan_replace(std::span<const std::uint32_t> old,
                                   std::span<const std::array<std::uint32_t, 4>> made, FlipKind kind) const;
  // Whether the segment ab passes through the triangle: a and b strictly on opposite
  // sides of its plane, and at most `max_zeros` of the three edge orientations zero.
  bool crosses(std::uint32_t a, std::uint32_t b, const std::array<std::uint32_t, 3>& tri, int max_zeros) const;
  // Plans a flip for t and applies it when there is one; answers whether the mesh changed.
  bool flip_any(std::uint32_t t);
  // Whether exactly two faces of t are boundary or interface faces.
  bool may_peel(std::uint32_t t) const;

  // --- vertex moves ---

  // The best of a few trial positions of v on its model entity that raises the worst
  // quality of its star by more than 0.001 degrees without tearing a boundary triangle
  // off its face.
  std::optional<Plan> plan_move(std::uint32_t v) const;
  std::optional<Plan> search_move(std::uint32_t v) const;
  // The point put onto v's model entity as v's mobility allows; none for a fixed point.
  std::optional<Point> place(std::uint32_t v, const Point& point) const;
  // How far the centroid of the triangle lies off model face `label`, over its longest side.
  double bridge_ratio(const std::array<std::uint32_t, 3>& vertices, std::uint32_t label,
                      const std::array<Point, 3>& tri) const;

  // --- applying plans ---

  // Carries out the plan made for slot t; answers whether the mesh changed.
  bool apply(std::uint32_t t, Plan plan);
  // Retires slot t: off its corners' lists and onto the stack of free slots.
  void kill(std::uint32_t t);
  // The same, given t's corners (as a plan names them).
  void kill(std::uint32_t t, const std::array<std::uint32_t, 4>& corners);
  // Takes t off the boundary through its two boundary faces, or moves one of its corners.
  bool peel(std::uint32_t t);

  // --- relaxation of the surface ---

  // At most two rounds of moves of surface points towards the middle of their
  // neighbourhood on the model; answers the number of committed moves.
  std::size_t relax_surface(double threshold);
  // A target for v that makes its surface triangles better, keeps them as close to
  // their faces and keeps the tetrahedra around it valid and not worse in total.
  std::optional<Point> plan_relax(std::uint32_t v, double threshold) const;
  // The same, and the qualities of v's tetrahedra (live_tets order) at the target in
  // `qualities`.
  std::optional<Point> plan_relax(std::uint32_t v, double threshold, std::vector<double>& qualities) const;

  // --- shared acceptance test ---

  // With v at `position`: the smallest quality of the listed slots when every one stays
  // positive and above `threshold` and no live boundary face of v turns over; none
  // otherwise (+inf for an empty list).
  std::optional<double> star_quality(std::uint32_t v, std::span<const std::uint32_t> tets, const Point& position,
                                     double threshold) const;

  // --- holding faces' meshes from folding ---

  // From now on, moves and peels may not fold the boundary faces they change over their
  // neighbours on the same model face (see folds); off unless set.
  void hold_folds(bool on) { hold_folds_ = on; }
  // From now on, moves of repair may not draw a point's boundary triangles further off
  // their faces than the furthest of them stands (see search_move); off unless set.
  void hold_chords(bool on) { hold_chords_ = on; }
  // Whether v at `position` folds its live boundary faces over their neighbours on the
  // same model faces further than they are folded now: a fold is a pair of neighbours
  // whose normals, turned alike, stand more than a right angle apart. Never while folds
  // are not held.
  bool folds(std::uint32_t v, const Point& position) const;
  // The least cosine between the normals of each of `tris` (on model face `label`) and
  // its neighbour across each of its edges, turned alike: another of `tris` on that edge,
  // else the one live face on the same model face there that is not in `gone`; 1 when
  // there is none. Corner `moved` is taken at `position`.
  double least_cosine(std::span<const std::array<std::uint32_t, 3>> tris, std::uint32_t label,
                      std::span<const std::uint32_t> gone, std::uint32_t moved, const Point& position) const;

  // --- holding walls apart at sharp grooves ---

  // Whether v lies on a face beside a groove: a model edge along which two faces of
  // different model faces, both between one region and the outside, meet at a sharp
  // angle (see crosses_groove).
  bool near_groove(std::uint32_t v) const { return checked(near_groove_, v); }
  // Whether v at `position` makes one of its live boundary faces meet improperly a live
  // face of another model face between the same region and the outside with a corner
  // among its fan's corners, where the two did not meet so before; never for a point away
  // from a groove. Where two faces meet at a few degrees with the outside between them,
  // no tetrahedron stands between their walls to keep a moved point from pushing one wall
  // through the other.
  bool crosses_groove(std::uint32_t v, const Point& position) const;
  // Appends the corners of the faces that crosses_groove reads for v (with repeats);
  // nothing for a point away from a groove.
  void groove_points(std::uint32_t v, std::vector<std::uint32_t>& out) const;

  // --- bookkeeping ---

  // Marks v as changed: touch round, change epoch and sequence, and the touched list.
  void touch(std::uint32_t v);

  // Live tetrahedra of quality strictly below kBadDeg.
  std::size_t count_bad() const;
  // Drops dead faces and tetrahedra from the complex, keeping the order of the rest
  // (points stay). The Improver is spent afterwards.
  void compact();

  // The first broken invariant of the record and its complex, or none.
  std::optional<std::string> validate() const;

  // --- read access ---
  const Complex& complex() const { return *complex_; }
  Mobility mobility(std::uint32_t v) const;
  double quality(std::uint32_t t) const;
  bool tet_alive(std::uint32_t t) const;
  bool face_alive(std::uint32_t f) const;
  const MiVector<std::uint32_t>& tets_of(std::uint32_t v) const;
  const MiVector<std::uint32_t>& faces_of(std::uint32_t v) const;
  const std::optional<Uv>& surface_uv(std::uint32_t v) const;
  const std::vector<std::uint32_t>& touched() const { return touched_; }
  std::uint64_t moves() const { return moves_; }
  std::uint64_t stuck_seq(std::uint32_t v) const;
  std::uint64_t change_seq(std::uint32_t v) const;
  const std::vector<std::uint32_t>& dead_tets() const { return dead_tets_; }
  std::size_t batch_size() const { return batch_size_; }
  const std::array<std::uint64_t, 3>& flips() const { return flips_; }

 private:
  // The construction's two independent parts: the incidence lists of the tetrahedra (on
  // the pool), and the face index, feature edges and mobilities (on the calling thread).
  void build_tets_of();
  void build_faces_and_mobility(const Shape& shape);
  // near_groove_, from the face lists and the edge segments.
  void find_grooves();
  // The two halves of commit_move: the move itself (cached parameters, point, qualities
  // of the given slots), which reads and writes only v and those slots, and the marks of
  // the change (touch of v, fresh sequence numbers of the slots' corners).
  void move_point(std::uint32_t v, std::span<const std::uint32_t> tets, const Point& target);
  // The same with the tetrahedra's qualities at the target already measured, in their
  // order: the trials that chose the target measured each one with the same corners.
  void move_point(std::uint32_t v, std::span<const std::uint32_t> tets, const Point& target,
                  std::span<const double> qualities);
  void commit_marks(std::uint32_t v, std::span<const std::uint32_t> tets);
  // commit_marks(point(i), star(i)) for each i of `items` in order, with the same result
  // but on the pool: the sequence numbers each commit takes are counted ahead, and a
  // point marked by several keeps the largest, the last it would get.
  template <class PointOf, class StarOf>
  void commit_marks_in_order(std::span<const std::uint32_t> items, PointOf&& point, StarOf&& star);
  // How snapping one point ended: at its target, part of the way, not moved, or already
  // there.
  enum class SnapOutcome : std::uint8_t { All, Part, None, Same };
  // Snaps v towards the target as far as its live tetrahedra `tets` allow, without the
  // marks.
  SnapOutcome snap_one(std::uint32_t v, std::span<const std::uint32_t> tets, const Point& target);
  // The pass of snap over the points `order` names (indices into `vertices`, in the order
  // handled), run in waves of points that share no tetrahedron; none when a point is
  // named twice. Answers the points left short, as snapping them one after another does.
  std::optional<std::vector<std::uint32_t>> snap_in_waves(std::span<const std::uint32_t> vertices,
                                                          std::span<const std::optional<Point>> targets,
                                                          std::span<const std::uint32_t> order);
  // Settles the candidates `items` names (indices into `candidates`, in order) with
  // settle(i, its live tetrahedra), in waves of candidates whose neighbourhoods are
  // disjoint, then marks the moves in order; answers the number of moves.
  template <class Settle>
  std::size_t relax_in_waves(std::span<const std::uint32_t> items, Settle&& settle,
                             std::span<const std::uint32_t> candidates);
  // The four corner points of slot t with v's point replaced by p.
  std::array<Point, 4> corners_with(std::uint32_t t, std::uint32_t v, const Point& p) const;
  std::array<Point, 4> corners(std::uint32_t t) const;
  // The live slots listed for v, in list order.
  std::vector<std::uint32_t> live_tets(std::uint32_t v) const;
  bool is_pinned(std::uint32_t v) const;
  // Gives v a fresh change sequence number in the current epoch.
  void mark_changed(std::uint32_t v);
  // Whether the ascending triple of a, b, c is a boundary or interface face.
  bool indexed(std::uint32_t a, std::uint32_t b, std::uint32_t c) const;
  bool feature(std::uint32_t a, std::uint32_t b) const;
  // The live tetrahedra holding a and b, from the shorter list once a's is long, in list
  // order: the flips ask only for rings of three or four, so the first four are kept and
  // the rest only counted.
  class Ring {
   public:
    void add(std::uint32_t t) {
      if (n_ < kept_.size()) kept_[n_] = t;
      ++n_;
    }
    std::size_t size() const { return n_; }
    std::span<const std::uint32_t> items() const { return {kept_.data(), std::min(n_, kept_.size())}; }

   private:
    std::array<std::uint32_t, 4> kept_{};
    std::size_t n_ = 0;
  };
  Ring ring(std::uint32_t a, std::uint32_t b) const;
  // The plan for t from the current state: a skip, the first flip, a peel, the move of
  // the first corner that has one, or stuck. Batches are planned with it on the pool, and
  // a stale plan is replaced by it on the spot.
  Plan plan_now(std::uint32_t t) const;
  // Takes slot t off v's incidence list.
  void unlist(std::uint32_t v, std::uint32_t t);
  // Carries out the deferred bookkeeping, point by point in the order it was made: all of
  // it, or that of the given points (all that planning for a tetrahedron with those
  // corners reads of it).
  void flush_deferred();
  void flush_deferred_of(const std::array<std::uint32_t, 4>& points);
  // Asks the memory for what applying `plan` to slot t will touch: stage 0 the slots,
  // stage 1 what their corners index, stage 2 the incidence lists of the slots removed
  // (the lists only when `lists`: they are not touched while their changes are deferred).
  // Changes nothing.
  void warm(std::uint32_t t, const Plan& plan, int stage, bool lists) const;

  // Relaxation's measures of v's fan (its live boundary faces) with v at p. The smallest
  // angle stops at the first face that takes it to `floor` or below (a test against the
  // floor needs no more).
  double fan_min_angle(std::span<const std::uint32_t> fan, std::uint32_t v, const Point& p,
                       double floor = -std::numeric_limits<double>::infinity()) const;
  double fan_max_gap(std::span<const std::uint32_t> fan, std::uint32_t v, const Point& p) const;
  // How much moving v to p changes the volume of each region of the tetrahedra of star,
  // as (region, change) pairs in order of first appearance.
  std::vector<std::pair<std::uint32_t, double>> volume_change(std::span<const std::uint32_t> star, std::uint32_t v,
                                                              const Point& p) const;
  // The foot of m on model face `label`, searched from the first of the face's vertices
  // that lies on that face.
  std::optional<Point> face_foot(const std::array<std::uint32_t, 3>& vertices, std::uint32_t label,
                                 const Point& m) const;

  // The incidence lists come from mimalloc: they are many, small, and grown, built and
  // given back on many threads.
  std::vector<MiVector<std::uint32_t>> faces_of_;
  std::vector<bool> tet_alive_;
  std::vector<double> quality_;
  std::vector<MiVector<std::uint32_t>> tets_of_;
  std::vector<bool> face_alive_;
  std::vector<std::optional<Uv>> surface_uv_;
  std::vector<Mobility> mobility_;
  // Per region: its volume when noted, and how much moves of boundary points have changed
  // it since (both empty until noted).
  std::vector<double> region_volume_;
  std::vector<double> region_drift_;
  std::vector<std::uint32_t> pinned_;
  std::vector<std::uint32_t> touched_;
  // The marks of a point side by side, so that marking it touches one line: its touch
  // round, change epoch, change and stuck sequence numbers, and its last deferred entry
  // not yet carried out (kNoId when none; see below).
  struct alignas(32) Stamp {
    std::uint32_t touch_round = 0;
    std::uint32_t epoch = 0;
    std::uint64_t change_seq = 0;
    std::uint64_t stuck_seq = 0;
    std::uint32_t pending = kNoId;
  };
  std::vector<Stamp> stamps_;
  // Per point, the change sequence number at which its move search last found nothing
  // (kNoSeq for none). Everything the search reads marks the point when it changes, so while that
  // number stands the search would find nothing again; it is written while planning on
  // the pool, where every writer of a point writes the same number.
  static constexpr std::uint64_t kNoSeq = ~std::uint64_t{0};
  mutable std::vector<std::uint64_t> idle_seq_;
  std::vector<std::uint32_t> dead_tets_;
  // While a batch is applied on many threads, the changes of the incidence lists, which
  // only later planning reads, are written down here in the order made and carried out on
  // the pool before anything reads them. Writing one down is all the calling thread does
  // for it: the entries are sorted out by point only when they are carried out.
  struct Deferred {
    enum Kind : std::uint32_t { Unlist, List, Done };
    std::uint32_t vertex;
    Kind kind;
    std::uint32_t slot;
    std::uint32_t before;  // the point's previous entry, or kNoId
  };
  // The first `deferred_size_` entries of `deferred_` are in use; the rest is room kept
  // from batch to batch, so that writing an entry down is a store and a count.
  std::vector<Deferred> deferred_;
  std::size_t deferred_size_ = 0;
  void defer(std::uint32_t v, Deferred::Kind kind, std::uint32_t slot) {
    if (deferred_size_ == deferred_.size()) grow_deferred();
    std::uint32_t& last = stamps_[v].pending;
    deferred_[deferred_size_] = {v, kind, slot, last};
    last = static_cast<std::uint32_t>(deferred_size_++);
  }
  void grow_deferred();
  // Scratch of flush_deferred: the entries of each piece of the record, by part.
  std::vector<std::vector<std::uint32_t>> flush_parts_;
  void carry_out(const Deferred& d);
  bool deferring_ = false;
  Complex* complex_;
  // Every live boundary or interface face under its ascending triple: open addressing,
  // so that the many lookups of planning do not chase a node each.
  volume::FaceTable<std::uint32_t> face_index_;
  std::unordered_set<std::array<std::uint32_t, 2>, WordsHash> feature_edges_;
  // Per point, whether it is a corner of any face of the complex (live or not) and an end
  // of any feature edge. Most triples and pairs that planning looks up have a corner off
  // the boundary: these bits, which fit the cache, answer them without the tables.
  std::vector<bool> on_face_;
  std::vector<bool> on_feature_;
  // Per point, whether it is a corner of a face that has a corner on a sharp groove.
  std::vector<bool> near_groove_;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> edge_neighbours_;
  const Shape* shape_;
  std::uint64_t next_seq_ = 0;
  std::size_t batch_size_ = 256;
  std::array<std::uint64_t, 3> flips_{};
  std::uint64_t moves_ = 0;
  std::uint32_t epoch_ = 0;
  std::uint32_t round_ = 0;
  bool hold_folds_ = false;
  bool hold_chords_ = false;
};

// Marking is on the path of every change repair makes on the calling thread: it is kept
// where callers can inline it.
inline void Improver::mark_changed(std::uint32_t v) {
  Stamp& s = checked(stamps_, v);
  s.epoch = epoch_;
  s.change_seq = ++next_seq_;
}

inline void Improver::touch(std::uint32_t v) {
  Stamp& s = checked(stamps_, v);
  s.touch_round = round_;
  s.epoch = epoch_;
  s.change_seq = ++next_seq_;
  touched_.push_back(v);
}

template <class PointOf, class StarOf>
void Improver::commit_marks_in_order(std::span<const std::uint32_t> items, PointOf&& point, StarOf&& star) {
  const std::size_t n = items.size();
  std::vector<std::uint64_t> first(n + 1, next_seq_);
  for (std::size_t i = 0; i < n; ++i) first[i + 1] = first[i] + 1 + 4 * star(items[i]).size();
  for (std::size_t i = 0; i < n; ++i) touched_.push_back(point(items[i]));
  const std::uint32_t epoch = epoch_;
  parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      std::uint64_t seq = first[i];
      auto mark = [&](std::uint32_t w) {
        std::atomic_ref<std::uint32_t>(stamps_[w].epoch).store(epoch, std::memory_order_relaxed);
        std::atomic_ref<std::uint64_t> at(stamps_[w].change_seq);
        std::uint64_t old = at.load(std::memory_order_relaxed);
        ++seq;
        while (old < seq && !at.compare_exchange_weak(old, seq, std::memory_order_relaxed)) {
        }
      };
      const std::uint32_t v = point(items[i]);
      checked(stamps_, v).touch_round = round_;
      mark(v);
      for (std::uint32_t t : star(items[i])) {
        for (std::uint32_t w : complex_->tets[t]) mark(w);
      }
    }
  }, 64);
  next_seq_ = first[n];
}

}  // namespace tolvex::tet::finish

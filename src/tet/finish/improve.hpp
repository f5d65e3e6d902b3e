#pragma once
// The working record of finishing: incidence lists, qualities and change stamps over the
// complex being finished, with the operations of the passes that run on it (snapping
// onto the model, relaxation of the surface). Element quality is the smallest dihedral
// angle in degrees; a tetrahedron is bad below 25.
//
// Planning reads a frozen state on the pool; every change is made on the calling thread
// in input order, so the result never depends on the thread count.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tet/finish/complex.hpp"
#include "tet/finish/shape.hpp"

namespace tolvex::tet::finish {

inline constexpr double kBadDeg = 25.0;  // strictly below is bad

// How vertex moves and relaxation may move a point.
enum class Mobility : std::uint8_t {
  Fixed = 0,
  Interior = 1,  // moves in space
  OnFace = 2,    // moves on its face's carrier surface
  OnEdge = 3,    // moves along its smooth edge's curve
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
  // The foot of p on the entity, searched from v's cached carrier parameters when v lies
  // on that very entity and has them.
  std::optional<Point> project_from(PointClass entity, const Point& p, std::uint32_t v) const;
  // Moves v to a target its caller has judged, refreshing its cached parameters and the
  // qualities of the given slots.
  void commit_move(std::uint32_t v, std::span<const std::uint32_t> tets, const Point& target);

  // --- repair of bad tetrahedra ---

  // Repair by flips, peels and vertex moves (rounds of batches over the bad
  // tetrahedra) is not built yet: this pass leaves the complex as it is.
  void repair(bool first);

  // --- relaxation of the surface ---

  // At most two rounds of moves of surface points towards the middle of their
  // neighbourhood on the model; answers the number of committed moves.
  std::size_t relax_surface(double threshold);
  // A target for v that makes its surface triangles better, keeps them as close to
  // their faces and keeps the tetrahedra around it valid and not worse in total.
  std::optional<Point> plan_relax(std::uint32_t v, double threshold) const;

  // --- shared acceptance test ---

  // With v at `position`: the smallest quality of the listed slots when every one stays
  // positive and above `threshold` and no live boundary face of v turns over; none
  // otherwise (+inf for an empty list).
  std::optional<double> star_quality(std::uint32_t v, std::span<const std::uint32_t> tets, const Point& position,
                                     double threshold) const;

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
  const std::vector<std::uint32_t>& tets_of(std::uint32_t v) const;
  const std::vector<std::uint32_t>& faces_of(std::uint32_t v) const;
  const std::optional<Uv>& surface_uv(std::uint32_t v) const;
  const std::vector<std::uint32_t>& touched() const { return touched_; }
  std::uint64_t moves() const { return moves_; }
  const std::array<std::uint64_t, 3>& flips() const { return flips_; }

 private:
  struct TripleHash {
    std::size_t operator()(const std::array<std::uint32_t, 3>& k) const noexcept;
  };
  struct PairHash {
    std::size_t operator()(const std::array<std::uint32_t, 2>& k) const noexcept;
  };

  // The four corner points of slot t with v's point replaced by p.
  std::array<Point, 4> corners_with(std::uint32_t t, std::uint32_t v, const Point& p) const;
  std::array<Point, 4> corners(std::uint32_t t) const;
  // The live slots listed for v, in list order.
  std::vector<std::uint32_t> live_tets(std::uint32_t v) const;
  bool is_pinned(std::uint32_t v) const;
  // Gives v a fresh change sequence number in the current epoch.
  void mark_changed(std::uint32_t v);

  // Relaxation's measures of v's fan (its live boundary faces) with v at p.
  double fan_min_angle(std::span<const std::uint32_t> fan, std::uint32_t v, const Point& p) const;
  double fan_max_gap(std::span<const std::uint32_t> fan, std::uint32_t v, const Point& p) const;
  // The foot of m on model face `label`, searched from the first of the face's vertices
  // that lies on that face.
  std::optional<Point> face_foot(const std::array<std::uint32_t, 3>& vertices, std::uint32_t label,
                                 const Point& m) const;

  std::vector<std::vector<std::uint32_t>> faces_of_;
  std::vector<bool> tet_alive_;
  std::vector<double> quality_;
  std::vector<std::vector<std::uint32_t>> tets_of_;
  std::vector<bool> face_alive_;
  std::vector<std::optional<Uv>> surface_uv_;
  std::vector<Mobility> mobility_;
  std::vector<std::uint32_t> pinned_;
  std::vector<std::uint32_t> touch_round_;
  std::vector<std::uint32_t> touched_;
  std::vector<std::uint32_t> change_epoch_;
  std::vector<std::uint64_t> change_seq_;
  std::vector<std::uint64_t> stuck_seq_;
  std::vector<std::uint32_t> queued_round_;
  std::vector<std::uint32_t> dead_tets_;
  Complex* complex_;
  std::unordered_map<std::array<std::uint32_t, 3>, std::uint32_t, TripleHash> face_index_;
  std::unordered_set<std::array<std::uint32_t, 2>, PairHash> feature_edges_;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> edge_neighbours_;
  const Shape* shape_;
  std::uint64_t next_seq_ = 0;
  std::size_t batch_size_ = 256;
  std::array<std::uint64_t, 3> flips_{};
  std::uint64_t moves_ = 0;
  std::uint32_t epoch_ = 0;
  std::uint32_t round_ = 0;
};

}  // namespace tolvex::tet::finish

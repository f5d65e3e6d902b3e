// The advancing front of the constrained tetrahedralization: opening and closing faces,
// and the test that a new tetrahedron lies clear of every open face.

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "tet/predicates_internal.hpp"
#include "tet/volume/cdt.hpp"
#include "tet/volume/tets.hpp"

namespace tolvex::tet::volume {
namespace {

using predicates::orient_inline;
using tets::FACES;

constexpr std::uint32_t kEnd = 0xFFFFFFFFu;
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Box {
  Point lo{kInf, kInf, kInf};
  Point hi{-kInf, -kInf, -kInf};
  void add(const Point& p) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], p[k]);
      hi[k] = std::fmax(hi[k], p[k]);
    }
  }
  // Touching boxes are not disjoint.
  bool disjoint(const Box& o) const {
    for (int k = 0; k < 3; ++k) {
      if (hi[k] < o.lo[k] || o.hi[k] < lo[k]) return true;
    }
    return false;
  }
};

}  // namespace

Incidence::Incidence(std::span<const Tet4> tets, std::size_t n) : start(n + 1, 0) {
  for (std::uint32_t t = 0; t < tets.size(); ++t) {
    for (std::uint32_t v : tets[t]) {
      if (v >= n) throw tolvex::InternalError(tolvex::format("cdt: tet {} has vertex {} beyond {}", t, v, n));
      ++start[v + 1];
    }
  }
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  list.resize(start[n]);
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  for (std::uint32_t t = 0; t < tets.size(); ++t) {
    for (std::uint32_t v : tets[t]) list[fill[v]++] = t;
  }
}

std::optional<Wrap::KeptFace> Wrap::kept_face(const FaceIds& face) const {
  if (face[0] >= n_) return std::nullopt;
  const FaceIds key = face_key(face);
  auto holds = [](const Tet4& v, std::uint32_t x) { return v[0] == x || v[1] == x || v[2] == x || v[3] == x; };
  for (std::uint32_t t : at_vertex_.of(face[0])) {
    const Tet4& v = kept_[t];
    // Most tetrahedra at the first vertex lack one of the other two, and then none of
    // their faces can be this one.
    if (!holds(v, face[1]) || !holds(v, face[2])) continue;
    for (int k = 0; k < 4; ++k) {
      if (face_key({v[FACES[k][0]], v[FACES[k][1]], v[FACES[k][2]]}) == key) return KeptFace{v[k], t};
    }
  }
  return std::nullopt;
}

Wrap::Wrap(std::vector<Point> points, std::vector<std::uint32_t> ids, std::vector<std::uint8_t> removed,
           std::vector<std::vector<std::uint32_t>> vertex_cavities, std::vector<std::vector<std::uint32_t>> cavities,
           std::vector<Tet4> kept)
    : points_(std::move(points)),
      ids_(std::move(ids)),
      removed_(std::move(removed)),
      vertex_cavities_(std::move(vertex_cavities)),
      cavities_(std::move(cavities)),
      kept_(std::move(kept)) {
  n_ = points_.size();
  if (ids_.size() != n_ || vertex_cavities_.size() != n_ || removed_.size() != kept_.size()) {
    throw tolvex::InternalError(tolvex::format("cdt: front of {} points with {} ids, {} cavity lists, {} flags for {} tets",
                                               n_, ids_.size(), vertex_cavities_.size(), removed_.size(), kept_.size()));
  }
  tree_ = points::PointTree::over(points_);
  at_vertex_ = Incidence(kept_, n_);

  // Cells about as large as the mean spacing of the region's points: a box's volume over
  // half the point count, with each side raised to a thousandth of the largest so that a
  // flat region does not get needle-thin cells.
  Box box;
  for (const Point& p : points_) box.add(p);
  Point ext;
  double D = 1e-300;
  for (int k = 0; k < 3; ++k) {
    ext[k] = std::fmax(box.hi[k] - box.lo[k], 0.0);
    D = std::fmax(D, ext[k]);
  }
  for (double& e : ext) e = std::fmax(e, 0.001 * D);
  cell_ = std::cbrt(2.0 * ext[0] * ext[1] * ext[2] / static_cast<double>(std::max<std::size_t>(n_, 1)));
  cell_ = std::fmax(cell_, 1e-9 * D);
  origin_ = box.lo;
  // That rule takes the points to fill their box. A thin-walled region (an impeller's
  // blades, a shell) fills a few hundredths of it, so that each occupied cell held tens
  // of points and every validity test walked the lists of a thousand faces: the fill of
  // such a region took many minutes. The cells shrink, at most to a quarter, until the
  // occupied ones hold a few points each; the validity tests find the same faces.
  const double widest = cell_;
  for (int pass = 0; pass < kCellPasses && n_ > 0; ++pass) {
    FaceTable<std::uint8_t> occupied;
    for (const Point& p : points_) occupied.put({cell_index(p[0], 0), cell_index(p[1], 1), cell_index(p[2], 2)}, 1);
    const double per_cell = static_cast<double>(n_) / static_cast<double>(std::max<std::size_t>(occupied.size(), 1));
    if (per_cell <= kPointsPerCell) break;
    // Points on sheets fill cells by area: the count per cell falls with the square of
    // the side.
    cell_ = std::fmax(std::fmax(cell_ * std::sqrt(2.0 / per_cell), 0.25 * widest), 1e-9 * D);
    if (cell_ <= 0.25 * widest) break;
  }
  budget_ = static_cast<std::uint64_t>(n_) * kWorkPerPoint + 65536;
  steiner_limit_ = std::max<std::size_t>(n_ / 16, 64);
}

const Point& Wrap::at(std::uint32_t local) const {
  if (local >= points_.size()) {
    throw tolvex::InternalError(tolvex::format("cdt: local point {} beyond {}", local, points_.size()));
  }
  return points_[local];
}

std::uint32_t Wrap::output_id(std::uint32_t local) const {
  if (local < n_) return ids_[local];
  return kSteinerTag + (local - static_cast<std::uint32_t>(n_));
}

std::uint32_t Wrap::cell_index(double x, int axis) const {
  const auto i = tolvex::saturating_cast<std::int32_t>(std::floor((x - origin_[axis]) / cell_));
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(i) + (std::int64_t{1} << 31));
}

std::uint32_t Wrap::list_of(std::size_t level, const FaceIds& cell) {
  if (level >= levels_.size()) levels_.resize(level + 1);
  Level& l = levels_[level];
  if (const std::uint32_t* list = l.cells.find(cell)) return *list;
  const auto list = static_cast<std::uint32_t>(cell_lists_.size());
  l.cells.put(cell, list);
  l.lists.push_back(list);
  cell_lists_.push_back({kEnd, kEnd, kEnd});
  cell_keys_.push_back(cell);
  return list;
}

namespace {

// f(cell) for every cell of the index box [lo, hi] (inclusive, each side non-empty),
// until f returns true.
template <class F>
bool for_cells(const std::uint32_t lo[3], const std::uint32_t hi[3], F&& f) {
  for (std::uint32_t x = lo[0];; ++x) {
    for (std::uint32_t y = lo[1];; ++y) {
      for (std::uint32_t z = lo[2];; ++z) {
        if (f(FaceIds{x, y, z})) return true;
        if (z == hi[2]) break;
      }
      if (y == hi[1]) break;
    }
    if (x == hi[0]) break;
  }
  return false;
}

}  // namespace

template <class F>
bool Wrap::any_list(std::size_t level, const Point& lo_p, const Point& hi_p, F&& f) {
  if (level >= levels_.size()) return false;
  const Level& grid = levels_[level];
  std::uint32_t lo[3], hi[3];
  std::uint64_t cells = 1;
  for (int k = 0; k < 3; ++k) {
    lo[k] = cell_index(lo_p[k], k) >> level;
    hi[k] = cell_index(hi_p[k], k) >> level;
    if (lo[k] > hi[k]) return false;
    cells = std::min<std::uint64_t>(cells * (std::uint64_t{hi[k]} - lo[k] + 1), std::uint64_t{1} << 40);
  }
  if (cells > grid.lists.size()) {
    // A box over more cells than the level has lists: visit the lists instead.
    for (std::size_t i = 0; i < grid.lists.size(); ++i) {
      const std::uint32_t list = grid.lists[i];
      const FaceIds& cell = cell_keys_[list];
      bool in = true;
      for (int k = 0; k < 3; ++k) in = in && lo[k] <= cell[k] && cell[k] <= hi[k];
      if (in && f(list)) return true;
    }
    return false;
  }
  return for_cells(lo, hi, [&](const FaceIds& cell) {
    const std::uint32_t* list = grid.cells.find(cell);
    return list != nullptr && f(*list);
  });
}

void Wrap::push(const FaceIds& face) {
  front_.put(face_key(face), 0);
  if (listed_) {
    list(face);
  } else {
    unlisted_.push_back(face);
  }
  stack_.push_back(face);
}

void Wrap::list(const FaceIds& face) {
  const FaceIds key = face_key(face);
  Box box;
  for (std::uint32_t v : face) box.add(at(v));
  std::uint32_t lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = cell_index(box.lo[k], k);
    hi[k] = cell_index(box.hi[k], k);
    if (lo[k] > hi[k]) return;
  }
  // A face listed in every cell of its box took as many entries as the box has cells: the
  // faces of the Delaunay tetrahedra that span a region bounded by its surface points
  // alone (the box round a cone seated in it) cross hundreds of cells each, and such a
  // fill held gigabytes of entries. A face goes to the finest level whose cells, each
  // twice as wide as the level's below, its box covers at most kListCells of; a test
  // walks every level, so that it meets the same faces.
  std::size_t level = 0;
  for (;; ++level) {
    std::uint64_t cells = 1;
    for (int k = 0; k < 3; ++k) {
      cells = std::min<std::uint64_t>(cells * (std::uint64_t{hi[k] >> level} - (lo[k] >> level) + 1),
                                      std::uint64_t{1} << 40);
    }
    if (cells <= kListCells) break;
  }
  for (std::uint32_t& x : lo) x >>= level;
  for (std::uint32_t& x : hi) x >>= level;
  for_cells(lo, hi, [&](const FaceIds& cell) {
    const std::uint32_t list = list_of(level, cell);
    const auto e = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back({key, kEnd});
    CellList& l = cell_lists_[list];
    if (l.head == kEnd) {
      l.head = e;
    } else {
      entries_[l.tail].next = e;
    }
    l.tail = e;
    return false;
  });
}

void Wrap::mark_searched(const FaceIds& face, std::uint32_t d) {
  Box box;
  for (std::uint32_t v : face) box.add(at(v));
  box.add(at(d));
  std::uint32_t lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = cell_index(box.lo[k], k);
    hi[k] = cell_index(box.hi[k], k);
    if (lo[k] > hi[k]) return;
  }
  const auto made = static_cast<std::uint32_t>(searched_tets_.size());
  searched_tets_.push_back({face[0], face[1], face[2], d});
  made_seen_.push_back(0);
  for_cells(lo, hi, [&](const FaceIds& cell) {
    CellList& l = cell_lists_[list_of(0, cell)];
    searched_cells_ += l.searched == kEnd;
    made_links_.push_back({made, l.searched});
    l.searched = static_cast<std::uint32_t>(made_links_.size() - 1);
    return false;
  });
}

namespace {

// Whether a face plane of the positive tetrahedron t (face, apex) has every corner of u
// strictly beyond it, so that t and u do not meet at all. Two that touch are not apart: a
// face of one against part of a face of the other leaves the front faces that no
// tetrahedron can close, which the validity test sees.
bool plane_apart(const std::array<const Point*, 4>& t, const std::array<const Point*, 4>& u) {
  static constexpr int kFaces[4][3] = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
  for (const auto& f : kFaces) {
    const Point& f0 = *t[f[0]];
    const Point& f1 = *t[f[1]];
    const Point& f2 = *t[f[2]];
    if (orient_inline(f0, f1, f2, *u[0]) < 0 && orient_inline(f0, f1, f2, *u[1]) < 0 &&
        orient_inline(f0, f1, f2, *u[2]) < 0 && orient_inline(f0, f1, f2, *u[3]) < 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool Wrap::near_searched(const FaceIds& face, std::uint32_t d) {
  if (searched_cells_ == 0) return false;
  const std::array<const Point*, 4> t{&at(face[0]), &at(face[1]), &at(face[2]), &at(d)};
  Box box;
  for (const Point* p : t) box.add(*p);
  if (++near_calls_ == 0) {
    std::fill(made_seen_.begin(), made_seen_.end(), 0);
    near_calls_ = 1;
  }
  // The Delaunay tetrahedra of a region's surface points span it, and where the region is
  // a ball each one's box holds most of the ball: with the cells marked alone, every
  // tetrahedron kept beside a few made by a search near a dent in the ball's wall was
  // tested against the open faces of its box, thousands of cells each, for ten seconds.
  // A face plane of either tetrahedron that has the other strictly beyond it shows that
  // the two do not meet.
  return any_list(0, box.lo, box.hi, [&](std::uint32_t list) {
    for (std::uint32_t link = cell_lists_[list].searched; link != kEnd; link = made_links_[link].next) {
      const std::uint32_t m = made_links_[link].made;
      if (made_seen_[m] == near_calls_) continue;
      made_seen_[m] = near_calls_;
      const Tet4& v = searched_tets_[m];
      const std::array<const Point*, 4> u{&at(v[0]), &at(v[1]), &at(v[2]), &at(v[3])};
      Box ubox;
      for (const Point* p : u) ubox.add(*p);
      if (ubox.disjoint(box) || plane_apart(t, u) || plane_apart(u, t)) continue;
      return true;
    }
    return false;
  });
}

void Wrap::close(const FaceIds& face, std::uint32_t d) {
  const auto [a, b, c] = face;
  front_.erase(face_key(face));
  const FaceIds sides[3] = {{a, d, b}, {b, d, c}, {c, d, a}};
  for (const FaceIds& g : sides) {
    if (!front_.erase(face_key(g))) push(reversed(g));
  }
  ++made_;
}

bool Wrap::valid(const FaceIds& face, std::uint32_t d) {
  const auto [a, b, c] = face;
  const FaceIds sides[3] = {{a, d, b}, {b, d, c}, {c, d, a}};
  for (const FaceIds& g : sides) {
    if (front_.contains(face_key(reversed(g))) && !front_.contains(face_key(g))) return false;
  }
  const Point& Pa = at(a);
  const Point& Pb = at(b);
  const Point& Pc = at(c);
  const Point& Pd = at(d);
  const std::array<Point, 4> T{Pa, Pb, Pc, Pd};
  Box tbox;
  for (const Point& p : T) tbox.add(p);
  if (!listed_) {
    listed_ = true;
    // A face closed before the grid is first read can make no tetrahedron invalid: only the
    // faces still open are listed.
    for (const FaceIds& f : unlisted_) {
      if (front_.contains(face_key(f))) list(f);
    }
    std::vector<FaceIds>().swap(unlisted_);
  }
  if (++valid_calls_ == 0) {
    front_.for_each([](const FaceIds&, std::uint32_t& s) { s = 0; });
    valid_calls_ = 1;
  }
  const FaceIds fkey = face_key(face);
  // T's faces in the order of the separation test, each with T on its open side.
  const FaceIds tfaces[4] = {{a, b, c}, {a, d, b}, {a, c, d}, {b, d, c}};
  const FaceIds new_faces[3] = {{a, b, d}, {b, c, d}, {c, a, d}};

  // 0: clear of T, 1: T invalid. A face of a coarser level shares its cells with faces
  // far from T and counts only where its box meets T's, as it did in the cells of T's box.
  auto examine = [&](const FaceIds& h, bool coarse) -> bool {
    if (h == fkey) return false;
    std::uint32_t* seen = front_.find(h);
    if (seen == nullptr || *seen == valid_calls_) return false;
    work_ += !coarse;
    *seen = valid_calls_;
    const Point* hp[3] = {&at(h[0]), &at(h[1]), &at(h[2])};
    Box hbox;
    for (const Point* p : hp) hbox.add(*p);
    if (hbox.disjoint(tbox)) return false;
    work_ += coarse;
    if (orient_inline(Pa, Pb, Pc, *hp[0]) <= 0 && orient_inline(Pa, Pb, Pc, *hp[1]) <= 0 &&
        orient_inline(Pa, Pb, Pc, *hp[2]) <= 0) {
      return false;
    }
    for (const FaceIds& f : tfaces) {
      const Point& f0 = at(f[0]);
      const Point& f1 = at(f[1]);
      const Point& f2 = at(f[2]);
      if (orient_inline(f0, f1, f2, *hp[0]) < 0 && orient_inline(f0, f1, f2, *hp[1]) < 0 &&
          orient_inline(f0, f1, f2, *hp[2]) < 0) {
        return false;
      }
    }
    int above = 0, below = 0;
    for (const Point& x : T) {
      const int o = orient_inline(*hp[0], *hp[1], *hp[2], x);
      above += o > 0;
      below += o < 0;
    }
    if (above == 4 || below == 4) return false;
    if (seg_meets_tri(points_, a, d, h) || seg_meets_tri(points_, b, d, h) || seg_meets_tri(points_, c, d, h)) {
      return true;
    }
    const std::uint32_t hedges[3][2] = {{h[0], h[1]}, {h[1], h[2]}, {h[2], h[0]}};
    for (const auto& e : hedges) {
      for (const FaceIds& f : new_faces) {
        if (seg_meets_tri(points_, e[0], e[1], f)) return true;
      }
    }
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t v = h[i];
      if (v != a && v != b && v != c && v != d && strictly_inside(T, *hp[i])) return true;
    }
    return false;
  };
  // The work counts each open face a test examines once, and each entry of a closed face
  // once, as the walk unlinks it: a face closed since it was listed makes no tetrahedron
  // invalid, and where the Delaunay tetrahedra span a region (the inside of a fat tube)
  // their faces are listed in hundreds of cells each, so that counting every entry met, a
  // region ran out of work after one search with a few hundred tests left to fill it.
  bool coarse = false;
  auto walk_list = [&](std::uint32_t list) -> bool {
    CellList& l = cell_lists_[list];
    std::uint32_t prev = kEnd;
    for (std::uint32_t e = l.head; e != kEnd;) {
      const std::uint32_t next = entries_[e].next;
      if (!front_.contains(entries_[e].key)) {
        ++work_;
        if (prev == kEnd) {
          l.head = next;
        } else {
          entries_[prev].next = next;
        }
        if (l.tail == e) l.tail = prev;
        e = next;
        continue;
      }
      if (examine(entries_[e].key, coarse)) return true;
      prev = e;
      e = next;
    }
    return false;
  };

  // A tetrahedron that reaches far from F is mostly blocked right beside F. In a layer a
  // hair thin between two walls meshed apart (a sheet 1e-3 above a cube's face) the
  // circumsphere of a face and its first apex spans the region, and the search tries the
  // dozens of points inside it, each reaching across the region; walked through its whole
  // box, each such test met thousands of open faces before one beside F that blocks it,
  // and the fill spent its work budget on them. The cells of F's own box are walked
  // first: a face met there is not examined again, so that the test decides as before.
  Box fbox;
  for (const Point& p : {Pa, Pb, Pc}) fbox.add(p);
  bool reaches = false;
  for (int k = 0; k < 3; ++k) {
    reaches = reaches || cell_index(tbox.lo[k], k) != cell_index(fbox.lo[k], k) ||
              cell_index(tbox.hi[k], k) != cell_index(fbox.hi[k], k);
  }
  for (std::size_t level = 0; reaches && level < levels_.size(); ++level) {
    coarse = level > 0;
    if (any_list(level, fbox.lo, fbox.hi, walk_list)) return false;
  }
  for (std::size_t level = 0; level < levels_.size(); ++level) {
    coarse = level > 0;
    if (any_list(level, tbox.lo, tbox.hi, walk_list)) return false;
  }
  return true;
}

std::optional<std::string> Wrap::validate() const {
  const std::size_t np = points_.size();
  if (vertex_cavities_.size() != np) return tolvex::format("{} cavity lists for {} points", vertex_cavities_.size(), np);
  if (np != n_ + steiner_.size()) return tolvex::format("{} points, {} region points and {} Steiner points", np, n_, steiner_.size());
  for (std::size_t k = 0; k < steiner_.size(); ++k) {
    if (steiner_[k] != n_ + k) return tolvex::format("Steiner point {} has local number {}", k, steiner_[k]);
  }
  if (chain_.size() != steiner_.size()) return tolvex::format("{} chain lengths for {} Steiner points", chain_.size(), steiner_.size());
  if (placed_.size() != steiner_.size()) return tolvex::format("{} placings for {} Steiner points", placed_.size(), steiner_.size());
  if (removed_.size() != kept_.size()) return tolvex::format("{} removed flags for {} kept tets", removed_.size(), kept_.size());
  auto beyond = [&](const FaceIds& f) { return f[0] >= np || f[1] >= np || f[2] >= np; };
  FaceTable<std::uint8_t> stacked;
  for (const FaceIds& f : stack_) {
    if (beyond(f)) return tolvex::format("stacked face {:?} names a point beyond {}", std::vector<std::uint32_t>(f.begin(), f.end()), np);
    stacked.put(face_key(f), 1);
  }
  std::optional<std::string> bad;
  front_.for_each([&](const FaceIds& key, const std::uint32_t&) {
    if (bad) return;
    if (face_key(key) != key) bad = tolvex::format("open key {:?} is not a key", std::vector<std::uint32_t>(key.begin(), key.end()));
    else if (!stacked.contains(key)) bad = tolvex::format("open face {:?} is not on the stack", std::vector<std::uint32_t>(key.begin(), key.end()));
  });
  if (bad) return bad;
  for (std::size_t i = 0; i < cell_lists_.size(); ++i) {
    const CellList& l = cell_lists_[i];
    std::uint32_t last = kEnd;
    for (std::uint32_t e = l.head; e != kEnd; e = entries_[e].next) {
      if (e >= entries_.size()) return tolvex::format("grid list {} links to entry {} beyond {}", i, e, entries_.size());
      if (beyond(entries_[e].key)) return tolvex::format("grid list {} names a point beyond {}", i, np);
      last = e;
    }
    if (last != l.tail) return tolvex::format("grid list {} ends at {}, not at its tail {}", i, last, l.tail);
  }
  return std::nullopt;
}

}  // namespace tolvex::tet::volume

#pragma once
// Two small building blocks of the planar mesher: a stack of hashed point grids for
// spacing tests whose radius varies by orders of magnitude over one domain, and an
// even-odd point-in-polygon test that reads the loop edges of one horizontal band only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "geom/cdt2.hpp"
#include "geom/index/hash_grid.hpp"

namespace tolvex::tet::surface {

using P2 = geom::P2;

// Every point is listed on every level; level k has origin (0, 0) and cell side
// base * 2^k. A query reads one level, whose cells are about as large as its radius, so
// a spacing test costs a few cells whatever the local size. A level is filled when a
// query first needs it (every point so far, then every later one), which spares the
// levels that no radius of the domain ever reaches; the grids are flat open-addressing
// tables with the ids of a cell chained through one array per level, since the spacing
// tests of the point fill are dominated by cell lookups. Given the box the points will
// lie in, a level of not too many cells over it is a plain array of cells instead; a
// point outside the box turns that level into a table.
class LevelGrid {
 public:
  struct Box {
    double min_x, min_y, max_x, max_y;
  };

  // `levels` empty grids (at least one), no points; `box`, when given, is where the
  // points are expected (any point may still come).
  LevelGrid(double base, std::size_t levels, std::optional<Box> box = std::nullopt);

  // Drops every point, as a new grid with the same base and levels would have none, but
  // keeps the memory of the levels for the points to come.
  void reset();
  // Appends p, alive, on every level; returns its id (the previous number of points).
  std::uint32_t insert(const P2& p);
  // True when no alive point other than `skip` lies at a squared distance below r2 from
  // p: a point at exactly the radius does not block. Not const: it may fill a level.
  bool clear(const P2& p, double r2, std::optional<std::uint32_t> skip);

  // Whether a point still counts; ids are never reused, and a dead one stays listed.
  void set_alive(std::uint32_t id, bool alive) { alive_.at(id) = alive ? 1 : 0; }
  bool alive(std::uint32_t id) const { return alive_.at(id) != 0; }
  const std::vector<P2>& points() const { return points_; }
  std::size_t levels() const { return levels_.size(); }
  double cell(std::size_t level) const { return levels_.at(level).cell; }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  struct Entry {
    std::int64_t kx, ky;
    std::uint32_t head;  // the newest id of the cell; kNone for an empty slot
  };
  struct Level {
    double cell = 0;
    bool filled = false;
    std::vector<Entry> table;       // a power of two long, at most half full
    std::size_t used = 0;
    std::vector<std::uint32_t> next;  // per id: the next older id of its cell
    // A dense level: the newest id of every cell of keys kx0 .. kx0 + nx - 1 by
    // ky0 .. ky0 + ny - 1, row by row; every listed point lies in one of them.
    bool dense = false;
    std::int64_t kx0 = 0, ky0 = 0, nx = 0, ny = 0;
    std::vector<std::uint32_t> heads;
  };

  geom::CellKey<2> key_of(const Level& level, const P2& p) const;
  std::size_t find(const Level& level, std::int64_t kx, std::int64_t ky) const;
  std::uint32_t head(const Level& level, std::int64_t kx, std::int64_t ky) const;
  void sparse(Level& level, std::uint32_t upto);
  void list(Level& level, std::uint32_t id);
  void fill(Level& level);
  bool blocks(std::uint32_t id, const P2& p, double r2, std::optional<std::uint32_t> skip) const;

  std::vector<P2> points_;
  std::vector<std::uint8_t> alive_;
  std::vector<Level> levels_;
  std::optional<Box> box_;
};

// The boundary loops of a face in its chart, cut into horizontal bands about one mean
// edge long; each band lists the loop edges that reach into it. The bands are stored one
// after another in one list, and edges with both ends at the same height are left out:
// the crossing rule never counts them.
struct PipRows {
  // The edges (x0, y0, x1, y1) of band r are edges[starts[r]] .. edges[starts[r + 1]],
  // ends and edges in loop order; starts has one entry more than there are bands.
  std::vector<std::array<double, 4>> edges;
  // Per edge, an interval of x beyond which the crossing test needs no division: a point
  // left of spans[e][0] lies left of the edge's crossing at its height, one right of
  // spans[e][1] does not (an infinite interval for an edge the bound does not cover).
  std::vector<std::array<double, 2>> spans;
  std::vector<std::size_t> starts;
  double y0 = 0;  // the lower edge of band 0
  double dy = 1;  // the height of every band

  std::size_t bands() const { return starts.empty() ? 0 : starts.size() - 1; }
  // From loops given without their first vertex repeated; loops of two points or fewer
  // are ignored. Empty (every test false) when no loop is left or all are horizontal.
  static PipRows build(const std::vector<std::vector<P2>>& loops);
  // The even-odd test over the band of q: an edge counts when exactly one end lies
  // strictly above q, so horizontal edges never count and a shared vertex counts once.
  bool contains(const P2& q) const;
};

}  // namespace tolvex::tet::surface

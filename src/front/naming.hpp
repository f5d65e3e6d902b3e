#pragma once
// The small rules behind the result records' answers: the text of a run log, numbers in
// reports, names cleaned for OpenFOAM and Abaqus files, faces and edges grouped into
// named sets, boundary edges on a line, cells selected by region, the cell zones of a
// polyMesh, and the volumes of curved ten-node tetrahedra. Each is a pure function of its
// inputs.

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exact/log.hpp"
#include "front/labels.hpp"

namespace tolvex::front {

// "debug", "info", "warn", "error": the level names results hand out.
std::string_view level_word(exact::log::Level level);

// One line per event, in recorded order, joined by line feeds (none after the last):
// "[{seconds:8.3}s {level:>5} {stage}] {message}" with the lower-case level word.
std::string log_text(std::span<const exact::log::Event> events);

// Four significant digits: fixed notation for decimal exponents -4 to 3, otherwise the
// exponent form "1.235e+05" with a sign and at least two exponent digits; trailing zeros
// and a trailing point trimmed. Zero, infinities and NaN in their plain form.
std::string fmt_g4(double x);

// An OpenFOAM word: letters, digits, '_', '-' and '.' kept, every other character (each
// non-ASCII code point included) one '_', and a '_' in front unless it starts with a
// letter or '_'.
std::string foam_word(std::string_view name);

// An Abaqus name: letters and digits kept, every other character one '_', and a '_' in
// front unless it starts with a letter.
std::string inp_name(std::string_view name);

// The word `clean` makes of each name, kept apart: equal names share one word, and a name
// whose word an earlier, different name already holds takes the first suffix "_2", "_3",
// ... that no name's own word and no earlier word is. OpenFOAM refuses two patches of one
// name and Abaqus merges two sets of one name, so different names must not meet in one.
std::vector<std::string> distinct_words(std::span<const std::string> names, std::string (*clean)(std::string_view));

// The named sets of a result: cells, faces and edges by name, patches and curves by
// model id; each list holds ascending positions in the result's own numbering.
struct Sets {
  std::map<std::string, std::vector<std::uint32_t>> cells;
  std::map<std::string, std::vector<std::uint32_t>> faces;
  std::map<std::string, std::vector<std::uint32_t>> edges;
  std::map<std::uint32_t, std::vector<std::uint32_t>> patches;
  std::map<std::uint32_t, std::vector<std::uint32_t>> curves;
  friend bool operator==(const Sets&, const Sets&) = default;
};

// The positions of each key, ascending, by key; positions whose key is "none" (all bits
// set) belong to no entry.
std::map<std::uint32_t, std::vector<std::uint32_t>> group_by(std::span<const std::uint32_t> keys);

// Fills the faces and edges of `sets` from the labels' face and edge names (a later name
// of one spelling replaces an earlier one; a name matching nothing gets an empty list) and
// replaces patches and curves by group_by of the keys. face_keys and edge_keys hold the
// model face and model edge of every face and edge position. Cells are left alone.
void named_sets(const Labels& labels, std::span<const std::uint32_t> face_keys,
                std::span<const std::uint32_t> edge_keys, Sets& sets);

// The boundary edges whose two ends both lie on the line where coordinate `axis` is
// `value` and the other in-plane coordinate (1 for axis 0, else 0) lies in [lo, hi], each
// within tol, as (first, second) pairs in the order given. Each boundary edge is
// (first vertex, second vertex, triangle). `axis` must be 0, 1 or 2; a larger one and a
// vertex id past the points are broken invariants (callers check both).
std::vector<std::array<std::uint32_t, 2>> edges_on_line(std::span<const std::array<double, 3>> points,
                                                        std::span<const std::array<std::uint32_t, 3>> boundary_edges,
                                                        std::uint32_t axis, double value, double lo, double hi,
                                                        double tol);

// The ascending indices of the tetrahedra whose region is one of `selected`.
std::vector<std::uint32_t> select_regions(std::span<const std::uint32_t> tet_regions,
                                          std::span<const std::uint32_t> selected);

// One zone per region group that holds a cell: named the distinct foam_word of the group's
// name (distinct_words),
// with the ascending cells whose zone index is the group's position.
std::vector<NamedIds> cell_zones(std::span<const NamedIds> region_groups, std::span<const std::uint32_t> cell_zone);

// The Jacobian determinant of a ten-node tetrahedron's quadratic map (corners 0-3, then
// the midside nodes of the edges 01, 12, 20, 03, 13, 23) with respect to the barycentric
// coordinates (L1, L2, L3), L0 = 1 - L1 - L2 - L3, at `l`. On a straight element it is
// (x1 - x0) . ((x2 - x0) x (x3 - x0)) everywhere.
double tet10_jacobian(const std::array<std::array<double, 3>, 10>& x, const std::array<double, 4>& l);

// The volume of each ten-node tetrahedron (node order as for tet10_jacobian) by Keast's
// (1986) eleven-point degree-4 rule, without taking an absolute value. A point id past the
// points is a broken invariant.
std::vector<double> second_order_volumes(std::span<const std::array<double, 3>> points,
                                         std::span<const std::array<std::uint32_t, 10>> tets);

}  // namespace tolvex::front

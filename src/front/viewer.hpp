#pragma once
// The document a mesh viewer reads: the points and elements of a result, its boundary
// faces with their tags and regions, the solids and labels, the feature edges, a few
// statistics and, for a volume result, the located defects. Written as compact JSON
// with its keys in a fixed order.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "front/labels.hpp"
#include "tet/mesh.hpp"

namespace tolvex::front {

// One located problem of a mesh: what it is (its kind's name, "sliver" and so on), where
// it is, and its size in the kind's own measure.
struct ViewerDefect {
  std::string kind;
  std::array<double, 3> pos{};
  double value = 0;
  friend bool operator==(const ViewerDefect&, const ViewerDefect&) = default;
};

struct ViewerStats {
  std::uint64_t n_points = 0;
  std::uint64_t n_tets = 0;
  double min_dihedral_deg = 0;
  double max_radius_edge = 0;
  double max_edge = 0;
  std::uint64_t millis = 0;
};

// The document, borrowing the lists it writes from the result for one serialisation.
// Fields in the order of the document's keys; "solids" and "tag_labels" come from the
// labels.
struct Viewer {
  std::string_view name;
  std::string_view mesher = "tolvex";
  std::span<const tet::Point> points;
  std::span<const std::array<std::uint64_t, 4>> tets;
  std::span<const std::uint32_t> tet_regions;
  std::span<const tet::SurfaceFace> faces;
  std::span<const std::uint32_t> surface_owners;  // all bits set (none) is written as -1
  const Labels* labels = nullptr;
  std::vector<std::array<std::uint64_t, 2>> edges;
  ViewerStats stats;
  std::optional<std::vector<ViewerDefect>> defects;  // the key is left out when absent

  // No tetrahedra, no edges and no defects yet.
  static Viewer make(std::string_view name, std::span<const tet::Point> points,
                     std::span<const tet::SurfaceFace> faces, std::span<const std::uint32_t> surface_owners,
                     const Labels& labels, const ViewerStats& stats);

  // Compact JSON: integers in decimal, finite numbers in the shortest form that reads back
  // to the same double, infinities and NaN as null, strings escaped by the JSON writer
  // (bytes that are not UTF-8 become U+FFFD).
  std::string to_json() const;
};

}  // namespace tolvex::front

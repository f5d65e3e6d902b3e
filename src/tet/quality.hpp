#pragma once
// The quality summary of a finished tetrahedral mesh, and its report to the run log.
// Element quality is the smallest dihedral angle of a tetrahedron in degrees.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "tet/mesh.hpp"

namespace tolvex::tet {

inline constexpr double kSliverDeg = 10.0;  // strictly below is a sliver
inline constexpr double kThinTriangleDeg = 15.0;
inline constexpr std::size_t kNoTet = std::numeric_limits<std::size_t>::max();

struct RegionQuality {
  std::uint32_t region = 0;
  double min_dihedral_deg = std::numeric_limits<double>::max();
  std::size_t n_tets = 0;
  double volume = 0;
  friend bool operator==(const RegionQuality&, const RegionQuality&) = default;
};

struct QualityStats {
  std::vector<std::size_t> slivers;   // ascending tet indices
  std::vector<RegionQuality> regions;  // regions holding tetrahedra, ascending
  std::size_t n_tets = 0;
  double min_dihedral_deg = std::numeric_limits<double>::max();
  double mean_min_dihedral_deg = 0;
  std::array<std::size_t, 18> dihedral_histogram{};  // bins of 10 degrees; bin 17 from 170 on
  double max_radius_edge = 0;
  double max_edge = 0;
  std::size_t worst_tet = kNoTet;
  std::array<double, 3> worst_location{};
  std::uint32_t worst_region = 0;
  friend bool operator==(const QualityStats&, const QualityStats&) = default;
};

// A smallest dihedral angle that some tetrahedron gave; none where the record keeps its
// start value, the largest double (a mesh or region without tetrahedra), which no report
// should print as an angle.
inline std::optional<double> dihedral_figure(double deg) {
  if (deg < std::numeric_limits<double>::max()) return deg;
  return std::nullopt;
}

// One parallel pass in chunks combined in chunk order: the same record on any thread count.
QualityStats quality_stats(const TetMesh& mesh);

// Six statistics ("mesh.tets", ...) and the "metrics" events of a volume mesh.
void log_metrics(const QualityStats& stats, std::size_t n_points);
// Four statistics ("surface.faces", ...) and two "metrics" events of a surface-only mesh.
void log_surface_metrics(const SurfaceMesh& mesh);

}  // namespace tolvex::tet

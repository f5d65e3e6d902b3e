// The text report of a volume result: its size, the run's stage timings, its quality
// overall and per region, and the warnings of the run.

#include <optional>
#include <string>
#include <vector>

#include "front/mesh.hpp"
#include "front/naming.hpp"
#include "platform/fmt.hpp"

namespace tolvex::front {

std::string Mesh::headline() const {
  const std::optional<double> smallest = tet::dihedral_figure(quality.min_dihedral_deg);
  return format("Mesh({} tets, {} points, min dihedral {}, {} ms)", mesh.tets.size(), mesh.points.size(),
                smallest ? format("{:.1} deg", *smallest) : std::string("None"), millis);
}

std::string Mesh::report() const {
  std::vector<std::string> lines;
  lines.push_back(headline());
  lines.emplace_back();
  lines.emplace_back("timings (s):");
  // A name longer than its column is kept whole and pushes the seconds along.
  for (const auto& [stage, seconds] : run.timings) lines.push_back(format("  {:<22} {:8.3}", stage, seconds));
  lines.emplace_back();
  lines.emplace_back("quality:");
  const auto& at = quality.worst_location;
  if (const std::optional<double> smallest = tet::dihedral_figure(quality.min_dihedral_deg)) {
    lines.push_back(format("  min dihedral {:.2} deg in region {} near ({}, {}, {})", *smallest, quality.worst_region,
                           fmt_g4(at[0]), fmt_g4(at[1]), fmt_g4(at[2])));
  } else {
    lines.emplace_back("  min dihedral None");
  }
  lines.push_back(format("  max radius/edge {:.2}", quality.max_radius_edge));
  for (const tet::RegionQuality& r : quality.regions) {
    lines.push_back(format("  region {:<3} min dihedral {:6.2} deg ({} tets)", r.region, r.min_dihedral_deg, r.n_tets));
  }
  // Errors, should a stage ever record one, are listed with the warnings rather than lost.
  bool warned = false;
  for (const exact::log::Event& e : run.events) {
    if (e.level < exact::log::Level::Warn) continue;
    if (!warned) {
      lines.emplace_back();
      lines.emplace_back("warnings:");
      warned = true;
    }
    lines.push_back(format("  [{}] {}", e.stage, e.message));
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace tolvex::front

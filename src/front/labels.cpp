#include "front/labels.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/fmt.hpp"

namespace tolvex::front {

std::vector<NamedIds> Labels::region_groups() const {
  std::vector<NamedIds> groups;
  for (const SolidInfo& solid : solids) {
    if (solid.region == 0) continue;
    std::string name = solid.label ? *solid.label : format("region_{}", solid.region);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const NamedIds& g) { return g.name == name; });
    if (it == groups.end()) {
      groups.push_back(NamedIds{std::move(name), {solid.region}});
    } else if (std::find(it->ids.begin(), it->ids.end(), solid.region) == it->ids.end()) {
      it->ids.push_back(solid.region);
    }
  }
  return groups;
}

std::expected<topo::Names, Error> Labels::msh_names(bool with_regions, std::span<const tet::SurfaceFace> faces) const {
  topo::Names names;
  if (with_regions) {
    for (const NamedIds& group : region_groups()) {
      const std::uint32_t phys = *std::min_element(group.ids.begin(), group.ids.end());
      // When one region sits in two groups (solids of two labels united), the later group names it.
      for (const std::uint32_t region : group.ids) names.regions.insert_or_assign(region, std::pair{phys, group.name});
    }
  }
  // A face tag that no label names still becomes a physical group of dimension 2 under its
  // own number, so the named groups start past every tag in use, labelled or not.
  std::uint64_t largest = 0;
  if (!tag_labels.empty()) largest = tag_labels.rbegin()->first;
  for (const tet::SurfaceFace& f : faces) largest = std::max<std::uint64_t>(largest, f.tag);
  const std::uint64_t first = largest + 1;
  const std::uint64_t count = face_names.size() + edge_names.size();
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint32_t>::max();
  if (count > 0 && first + (count - 1) > kLast) {
    return invalid(format("cannot number {} named groups past the tag {}: physical numbers end at {}", count,
                          largest, kLast));
  }
  std::uint64_t next = first;
  for (const NamedIds& n : face_names) names.groups.push_back({n.name, static_cast<std::uint32_t>(next++), 2, n.ids});
  for (const NamedIds& n : edge_names) names.groups.push_back({n.name, static_cast<std::uint32_t>(next++), 1, n.ids});
  names.tags = tag_labels;
  return names;
}

}  // namespace tolvex::front

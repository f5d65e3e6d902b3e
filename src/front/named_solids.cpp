// Solids read from a file, added as one step.

#include <limits>

#include "front/fields.hpp"
#include "front/geometry.hpp"
#include "platform/text.hpp"

namespace tolvex::front {

std::expected<std::vector<SolidRef>, Error> Geometry::add_named_solids(std::vector<NamedBody> bodies,
                                                                       std::optional<double> size) {
  if (size) {
    if (auto ok = check_size("maxh", *size); !ok) return std::unexpected(ok.error());
  }
  // Each body takes a region number: a file must not get half its solids in.
  if (bodies.size() > std::numeric_limits<std::uint32_t>::max() - state_.scene.last_region) {
    return invalid("every region number is in use");
  }
  std::vector<SolidRef> refs;
  refs.reserve(bodies.size());
  for (NamedBody& b : bodies) {
    auto ref = add_faceted(std::move(b.body), {}, size, false);
    if (!ref) throw_internal("a checked solid was refused: " + ref.error().message());
    state_.solid_info[ref->second].from_file = true;
    const std::string_view name = trim_space(b.name);
    if (!name.empty()) label_solid(ref->second, std::string(name));
    refs.push_back(*ref);
  }
  return refs;
}

}  // namespace tolvex::front

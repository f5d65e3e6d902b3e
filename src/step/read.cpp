#include "step/read.hpp"

#include <algorithm>

#include "step/entities.hpp"
#include "step/part21.hpp"

namespace tolvex::step {

namespace {

constexpr const char* kNoSolid = "no solid (MANIFOLD_SOLID_BREP) in the file";

}  // namespace

std::expected<Reading, std::string> read(std::string_view text, std::size_t segments, double chord) {
  auto exchange = parse(text);
  if (!exchange) return std::unexpected(exchange.error().display());
  auto model = decode(*exchange);
  if (!model) return std::unexpected(model.error().display());
  exchange = {};  // the instances are no longer needed; the model holds what was read
  if (model->solids.empty()) return std::unexpected(std::string(kNoSolid));
  // A shell that the file leaves open is named by its face and edge before any face is
  // tessellated: the assembly would only find it open somewhere along the facets.
  if (auto closed = shells_close(*model, segments, chord); !closed) return std::unexpected(closed.error().display());
  auto made = bodies(*model, segments, chord);
  if (!made) return std::unexpected(made.error().display());
  // A solid record whose shells hold no face gives a body with no triangle; a file of
  // nothing but such bodies read as a success would hand the caller nothing at all.
  const bool any = std::any_of(made->begin(), made->end(), [](const Body& b) { return !b.faceted.tris.empty(); });
  if (!any) return std::unexpected(std::string(kNoSolid));
  return Reading{std::move(*made), model->length_unit};
}

}  // namespace tolvex::step

#pragma once
// A keeping run of a whole model with the log it leaves, for the tests of the boundary
// rounds that read both.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/surface/keeping.hpp"
#include "tet/surface/keeping_internal.hpp"
#include "tet/surface/model_fixtures.hpp"

namespace tolvex::tet::surface::testing {

// A keeping run of a whole model at size h, with what it logged.
struct Outcome {
  std::expected<std::pair<Boundary, KeptRegions>, BoundaryError> result;
  exact::log::Contents log;
};

inline Outcome keep(const brep::Model& model, double h, const RoundSteps& steps = default_steps()) {
  const MeshParams params = sized(h);
  const DomainTree tree = build_sizing_domain(model, params);
  exact::log::clear();
  auto result = boundary_keeping(model, tree, params, steps);
  return {std::move(result), exact::log::take()};
}

// The messages logged at one stage, in order.
inline std::vector<std::string> events_of(const exact::log::Contents& c, std::string_view stage) {
  std::vector<std::string> out;
  for (const auto& e : c.events) {
    if (e.stage == stage) out.push_back(e.message);
  }
  return out;
}

}  // namespace tolvex::tet::surface::testing

#pragma once
// Keeping runs of whole models for the tests of the boundary rounds: one with the log it
// leaves, and one on one thread against many.

#include <gtest/gtest.h>

#include <expected>
#include <utility>
#include <vector>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "exact/log_contents.hpp"
#include "platform/parallel.hpp"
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

using exact::testing::events_of;

// The boundary that keeping gives `model` at size h must not depend on the thread count.
inline void expect_same_boundary_on_one_thread_and_many(const brep::Model& model, double h) {
  const MeshParams params = sized(h);
  const DomainTree tree = build_sizing_domain(model, params);
  std::vector<Boundary> got;
  for (const std::size_t threads : {1u, 8u}) {
    ThreadLimit limit(threads);
    auto result = boundary_keeping(model, tree, params);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    got.push_back(std::move(result->first));
  }
  EXPECT_EQ(got[0], got[1]);
}

}  // namespace tolvex::tet::surface::testing

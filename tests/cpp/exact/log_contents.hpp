#pragma once
// Reading a taken run log in the tests: the messages of one stage and the values of one
// statistic, in the order they were logged.

#include <string>
#include <string_view>
#include <vector>

#include "exact/log.hpp"

namespace tolvex::exact::testing {

inline std::vector<std::string> events_of(const log::Contents& c, std::string_view stage) {
  std::vector<std::string> out;
  for (const auto& e : c.events) {
    if (e.stage == stage) out.push_back(e.message);
  }
  return out;
}

inline std::vector<double> stats_named(const log::Contents& c, std::string_view name) {
  std::vector<double> out;
  for (const auto& [n, v] : c.stats) {
    if (n == name) out.push_back(v);
  }
  return out;
}

}  // namespace tolvex::exact::testing

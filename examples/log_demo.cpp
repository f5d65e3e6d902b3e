// The run log at work: a few timed stages and statistics recorded on the calling thread
// while a parallel loop runs, printed live from the level that TOLVEX_LOG names.

#include <cmath>
#include <cstdio>

#include "exact/log.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"

int main() {
  namespace log = tolvex::exact::log;
  log::clear();
  {
    log::StageTimer timer("demo.parallel_sum");
    auto parts = tolvex::parallel_map(64, [](std::size_t i) {
      double s = 0;
      for (int k = 1; k <= 200000; ++k) s += std::sin(static_cast<double>(i * k));
      return s;
    });
    double total = 0;
    for (double p : parts) total += p;  // fixed order: the same sum on every thread count
    log::stat("demo.items", static_cast<double>(parts.size()));
    log::event(log::Level::Info, "demo", tolvex::format("sum of sines {:.6}", total));
  }
  log::event(log::Level::Debug, "demo", "a debug event prints only from level debug");
  auto c = log::take();
  for (const auto& [name, secs] : c.timings) std::printf("stage %s: %s s\n", name.c_str(), tolvex::show_fixed(secs, 3).c_str());
  for (const auto& [name, value] : c.stats) std::printf("stat %s = %s\n", name.c_str(), tolvex::show(value).c_str());
  std::printf("%zu events recorded\n", c.events.size());
  return 0;
}

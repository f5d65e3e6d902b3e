#include "platform/parallel.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>

#include "platform/cast.hpp"

namespace tolvex {
namespace parallel_detail {

void for_ranges(std::size_t n, std::size_t grain, void* ctx, RangeFn fn) {
  if (grain == 0) grain = 1;
  if (n <= grain) {
    fn(ctx, 0, n);
    return;
  }
  // A grain of 1 means "the caller does not know": let the auto partitioner pick chunk
  // sizes. With an explicit grain, ranges never exceed it.
  if (grain == 1) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n),
                      [&](const tbb::blocked_range<std::size_t>& r) { fn(ctx, r.begin(), r.end()); });
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                      [&](const tbb::blocked_range<std::size_t>& r) { fn(ctx, r.begin(), r.end()); },
                      tbb::simple_partitioner());
  }
}

void invoke2(void* a_ctx, TaskFn a, void* b_ctx, TaskFn b) {
  tbb::parallel_invoke([&] { a(a_ctx); }, [&] { b(b_ctx); });
}

void isolate(void* ctx, TaskFn fn) {
  tbb::this_task_arena::isolate([&] { fn(ctx); });
}

}  // namespace parallel_detail

std::vector<std::size_t> dearest_first(std::span<const double> cost) {
  std::vector<std::size_t> order(cost.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return total_less(cost[b], cost[a]); });
  return order;
}

std::size_t pool_concurrency() {
  return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

void prefault_on_pool(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  static const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0 || (page_size & (page_size - 1)) != 0) return;
  const auto kPage = static_cast<std::uintptr_t>(page_size);
  const std::size_t kRun = std::max<std::size_t>(1, (std::size_t{1} << 20) / kPage);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t lo = (begin + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t hi = (begin + bytes) & ~(kPage - 1);
  // Less than two runs would be one task on this thread: the first writes fault the pages
  // in there at no more cost than the call would.
  if (hi <= lo || (hi - lo) / kPage < 2 * kRun) return;
  parallel_for(
      (hi - lo) / kPage,
      [&](std::size_t b, std::size_t e) {
        madvise(reinterpret_cast<void*>(lo + b * kPage), (e - b) * kPage, MADV_POPULATE_WRITE);
      },
      kRun);
#else
  (void)data;
  (void)bytes;
#endif
}

ThreadLimit::ThreadLimit(std::size_t n)
    : control_(new tbb::global_control(tbb::global_control::max_allowed_parallelism, n == 0 ? 1 : n)) {}

ThreadLimit::~ThreadLimit() { delete static_cast<tbb::global_control*>(control_); }

}  // namespace tolvex

#pragma once
// Data-parallel loops on the one process-wide work-stealing pool (oneTBB behind the
// scenes, created on first use with its default size). Loops may nest. An exception
// thrown by an item reaches the caller of the loop. Results never depend on the number
// of threads: maps land in input order and the sort is stable.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvex {
namespace parallel_detail {

using RangeFn = void (*)(void* ctx, std::size_t begin, std::size_t end);
using TaskFn = void (*)(void* ctx);

void for_ranges(std::size_t n, std::size_t grain, void* ctx, RangeFn fn);
void invoke2(void* a_ctx, TaskFn a, void* b_ctx, TaskFn b);
void isolate(void* ctx, TaskFn fn);

}  // namespace parallel_detail

// The number of threads the pool may use now.
std::size_t pool_concurrency();

// body(begin, end) over sub-ranges of [0, n), each at most `grain` long when grain > 0.
template <class F>
void parallel_for(std::size_t n, F&& body, std::size_t grain = 1) {
  if (n == 0) return;
  using Body = std::remove_reference_t<F>;
  parallel_detail::for_ranges(n, grain, const_cast<void*>(static_cast<const void*>(&body)),
                              [](void* ctx, std::size_t b, std::size_t e) { (*static_cast<Body*>(ctx))(b, e); });
}

// body(i) for every i in [0, n).
template <class F>
void parallel_for_each(std::size_t n, F&& body) {
  parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) body(i);
  });
}

// Runs a and b, possibly at the same time, and returns when both are done.
template <class A, class B>
void parallel_invoke(A&& a, B&& b) {
  using FA = std::remove_reference_t<A>;
  using FB = std::remove_reference_t<B>;
  parallel_detail::invoke2(
      const_cast<void*>(static_cast<const void*>(&a)), [](void* c) { (*static_cast<FA*>(c))(); },
      const_cast<void*>(static_cast<const void*>(&b)), [](void* c) { (*static_cast<FB*>(c))(); });
}

// Runs f on this thread; while a loop inside f waits for its own parts, this thread runs
// only tasks of that loop, never one of the loops around f. A task that blocks until other
// tasks are done must keep what it waits for from being stolen underneath it.
template <class F>
void isolated(F&& f) {
  using Fn = std::remove_reference_t<F>;
  parallel_detail::isolate(const_cast<void*>(static_cast<const void*>(&f)), [](void* c) { (*static_cast<Fn*>(c))(); });
}

// Takes the page faults of the first writes into [data, data + bytes) on the pool, a
// megabyte of pages per task, leaving the contents as they are. An array of millions of
// entries comes fresh from the system and its first writes fault in one page after
// another: on one thread that costs more than the writes do. Where the system cannot
// prefault, the pages fault in on first write as before.
void prefault_on_pool(void* data, std::size_t bytes);

// Copies `from` to `to` in runs of at most `grain` items spread over the pool: a list of
// millions goes out as fast as the memory takes it, however few lists there are.
template <class T>
void parallel_copy(std::span<const T> from, T* to, std::size_t grain = std::size_t{1} << 14) {
  parallel_for(
      from.size(), [&](std::size_t b, std::size_t e) { std::copy(from.begin() + b, from.begin() + e, to + b); },
      grain);
}

// v.resize(n) with the page faults of the memory it grows into taken on the pool first, so
// that the calling thread only moves and zero-fills resident pages.
template <class T, class A>
void resize_prefaulted(std::vector<T, A>& v, std::size_t n) {
  if (n > v.capacity()) {
    std::vector<T, A> grown(v.get_allocator());
    grown.reserve(n);
    prefault_on_pool(grown.data(), n * sizeof(T));
    grown.insert(grown.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
    v.swap(grown);
  } else if (n > v.size()) {
    prefault_on_pool(v.data() + v.size(), (n - v.size()) * sizeof(T));
  }
  v.resize(n);
}

// f(i) for every i in [0, n), results in input order.
template <class F>
auto parallel_map(std::size_t n, F&& f) -> std::vector<std::invoke_result_t<F&, std::size_t>> {
  using R = std::invoke_result_t<F&, std::size_t>;
  if constexpr (std::is_default_constructible_v<R> && std::is_move_assignable_v<R>) {
    std::vector<R> out;
    resize_prefaulted(out, n);
    parallel_for_each(n, [&](std::size_t i) { out[i] = f(i); });
    return out;
  } else {
    std::vector<std::optional<R>> slots(n);
    parallel_for_each(n, [&](std::size_t i) { slots[i].emplace(f(i)); });
    std::vector<R> out;
    out.reserve(n);
    for (auto& s : slots) out.push_back(std::move(*s));
    return out;
  }
}

// f(i) for every i in [0, n), results in input order like parallel_map, but the items
// start in the order `first` gives (a permutation of [0, n)), each on the next free thread.
// For a few items of very unequal cost listed dearest first, the dearest never starts
// last and ends the loop alone (Graham's longest-processing-time rule, 1969). Once an
// item has thrown no new item starts, and the exception reaches the caller.
template <class F>
auto parallel_map_in_order(std::span<const std::size_t> first, F&& f)
    -> std::vector<std::invoke_result_t<F&, std::size_t>> {
  using R = std::invoke_result_t<F&, std::size_t>;
  const std::size_t n = first.size();
  std::vector<std::uint8_t> seen(n, 0);
  for (std::size_t i : first) {
    if (i >= n || seen[i]) throw std::invalid_argument("parallel_map_in_order: the order is no permutation");
    seen[i] = 1;
  }
  std::vector<std::optional<R>> slots(n);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // One task per thread, each taking the next item until none is left.
  const std::size_t workers = std::min(n, std::max<std::size_t>(pool_concurrency(), 1));
  parallel_for(
      workers,
      [&](std::size_t b, std::size_t e) {
        for (std::size_t w = b; w < e; ++w) {
          while (!failed.load(std::memory_order_relaxed)) {
            const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= n) break;
            const std::size_t i = first[k];
            try {
              slots[i].emplace(f(i));
            } catch (...) {
              failed.store(true, std::memory_order_relaxed);
              throw;
            }
          }
        }
      },
      1);
  std::vector<R> out;
  out.reserve(n);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

// The indexes of `cost`, dearest first in the total order of doubles (equal costs in index
// order): the order in which parallel_map_in_order starts items of very unequal cost.
std::vector<std::size_t> dearest_first(std::span<const double> cost);

// A fallible map: f(i) returns std::expected<T, E>. After the first failure no new item
// starts; items already running finish. The error reported is one of the failures; with
// several failing items which one may depend on timing.
template <class F>
auto try_parallel_map(std::size_t n, F&& f)
    -> std::expected<std::vector<typename std::invoke_result_t<F&, std::size_t>::value_type>,
                     typename std::invoke_result_t<F&, std::size_t>::error_type> {
  using Ex = std::invoke_result_t<F&, std::size_t>;
  using T = typename Ex::value_type;
  using E = typename Ex::error_type;
  std::vector<std::optional<T>> slots(n);
  std::atomic<bool> stop{false};
  std::mutex slot_lock;
  std::optional<E> first_error;
  parallel_for_each(n, [&](std::size_t i) {
    if (stop.load(std::memory_order_relaxed)) return;
    Ex r = f(i);
    if (r) {
      slots[i].emplace(std::move(*r));
      return;
    }
    // Never wait for the slot: whoever holds the lock is recording an error already.
    if (slot_lock.try_lock()) {
      if (!first_error) first_error.emplace(std::move(r.error()));
      slot_lock.unlock();
    }
    stop.store(true, std::memory_order_relaxed);
  });
  if (stop.load()) {
    std::lock_guard guard(slot_lock);
    return std::unexpected(std::move(*first_error));
  }
  std::vector<T> out;
  out.reserve(n);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

// Stable sort on the pool: fixed-size runs are sorted in parallel and merged pairwise,
// so the result is the same as std::stable_sort's for every thread count.
template <class T, class Cmp>
void parallel_sort(std::vector<T>& v, Cmp cmp) {
  constexpr std::size_t kRun = std::size_t{1} << 13;
  const std::size_t n = v.size();
  if (n <= kRun) {
    std::stable_sort(v.begin(), v.end(), cmp);
    return;
  }
  const std::size_t runs = (n + kRun - 1) / kRun;
  parallel_for_each(runs, [&](std::size_t r) {
    auto b = v.begin() + static_cast<std::ptrdiff_t>(r * kRun);
    auto e = v.begin() + static_cast<std::ptrdiff_t>(std::min(n, (r + 1) * kRun));
    std::stable_sort(b, e, cmp);
  });
  std::vector<T> buf(n);
  std::vector<T>* src = &v;
  std::vector<T>* dst = &buf;
  for (std::size_t width = kRun; width < n; width *= 2) {
    const std::size_t pairs = (n + 2 * width - 1) / (2 * width);
    parallel_for_each(pairs, [&](std::size_t p) {
      const std::size_t lo = p * 2 * width;
      const std::size_t mid = std::min(n, lo + width);
      const std::size_t hi = std::min(n, lo + 2 * width);
      auto s = src->begin();
      std::merge(std::make_move_iterator(s + static_cast<std::ptrdiff_t>(lo)),
                 std::make_move_iterator(s + static_cast<std::ptrdiff_t>(mid)),
                 std::make_move_iterator(s + static_cast<std::ptrdiff_t>(mid)),
                 std::make_move_iterator(s + static_cast<std::ptrdiff_t>(hi)),
                 dst->begin() + static_cast<std::ptrdiff_t>(lo), cmp);
    });
    std::swap(src, dst);
  }
  if (src != &v) v = std::move(*src);
}

template <class T>
void parallel_sort(std::vector<T>& v) {
  parallel_sort(v, std::less<T>{});
}

// While alive, limits every loop of the process to at most n threads (n = 1 runs loops
// on the calling thread). For tests that compare 1 and N threads, and for benchmarks.
class ThreadLimit {
 public:
  explicit ThreadLimit(std::size_t n);
  ~ThreadLimit();
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

 private:
  void* control_;
};

}  // namespace tolvex

#pragma once
// Asking the memory for a line ahead of its use, in a way the compiler keeps. GCC takes a
// function whose only effect is __builtin_prefetch (a helper, or a lambda) for one
// without effects and drops the calls to it, inline or not, prefetches and all (a
// prefetch written in a loop of a function that does more stays); an asm statement is
// never dropped. The address goes in as a register, not as a memory operand, so that
// asking for an empty list's null data dereferences nothing. A line about to be written
// is asked for with PREFETCHW where the processor has it, so that it arrives owned: a
// line asked for with a plain prefetch arrives shared, and when other cores hold copies
// (a pool that has just read it) the write still waits for them to be dropped.

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tolvex {

#if defined(__x86_64__)
namespace prefetch_detail {
inline bool has_prefetchw() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 8)) != 0;
}
inline const bool kPrefetchw = has_prefetchw();
}  // namespace prefetch_detail
#endif

inline void prefetch_for_read(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
  __builtin_prefetch(p, 0);
#endif
}

inline void prefetch_for_write(const void* p) {
#if defined(__x86_64__)
  if (prefetch_detail::kPrefetchw) {
    asm volatile("prefetchw (%0)" : : "r"(p));
    return;
  }
  asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
  __builtin_prefetch(p, 1);
#endif
}

}  // namespace tolvex

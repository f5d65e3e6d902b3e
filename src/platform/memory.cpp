#include "platform/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "platform/fmt.hpp"

namespace tolvex {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double page_size() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<double>(page) : 4096.0;
}

// The first number of a file, or +inf when it cannot be read ("max" in a control group's
// limit means none).
double first_number(const char* path) {
  std::ifstream in(path);
  double x = 0.0;
  if (!(in >> x) || !(x >= 0.0)) return kInf;
  return x;
}

// x rounded to two significant digits, as text: positional, with decimals only below 10
// and no trailing zeros.
std::string two_digits(double x) {
  if (!(x > 0.0) || !std::isfinite(x)) return format("{}", x);
  int e = static_cast<int>(std::floor(std::log10(x))) - 1;
  double m = std::round(x / std::pow(10.0, e));
  if (m >= 100.0) {
    m = std::round(m / 10.0);
    ++e;
  }
  if (e >= 0) return format("{}", m * std::pow(10.0, e));
  // Fixed decimals, without the zeros a round value leaves at the end ("1", not "1.0").
  std::string text = format("{:." + std::to_string(-e) + "}", m * std::pow(10.0, e));
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

double usable_memory() {
  double usable = kInf;
  const long pages = sysconf(_SC_PHYS_PAGES);
  if (pages > 0) usable = static_cast<double>(pages) * page_size();
  usable = std::fmin(usable, first_number("/sys/fs/cgroup/memory.max"));
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // The first field of statm is the address space in use, in pages.
    const double used = first_number("/proc/self/statm");
    const double held = std::isfinite(used) ? used * page_size() : 0.0;
    usable = std::fmin(usable, std::fmax(static_cast<double>(limit.rlim_cur) - held, 0.0));
  }
  return usable;
}

std::string count_text(double n) {
  if (!std::isfinite(n)) return "unboundedly many";
  if (n >= 1e15) return format("{:.1e}", n);
  if (n >= 1e9) return two_digits(n / 1e9) + " billion";
  if (n >= 1e6) return two_digits(n / 1e6) + " million";
  return format("{}", std::ceil(n));
}

std::string bytes_text(double bytes) {
  if (!std::isfinite(bytes)) return "unbounded memory";
  if (bytes >= 1e15) return format("{:.1e} bytes", bytes);
  if (bytes >= 1e9) return two_digits(bytes / 1e9) + " GB";
  return two_digits(bytes / 1e6) + " MB";
}

}  // namespace tolvex

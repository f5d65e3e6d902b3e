#pragma once
// Exact real numbers. An Expansion is a floating-point expansion (Shewchuk 1997:
// non-overlapping doubles in increasing magnitude whose exact sum is the value) while its
// components stay well inside the double range, and an exact binary number m * 2^e with
// a big-integer mantissa once a product could leave that range. Nothing else ever leaves
// the float form, so the common case costs no big-integer work and, up to eight
// components, no heap memory.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>

#include "exact/sign.hpp"
#include "platform/bigint.hpp"

namespace tolvex::exact {

// A small vector of doubles with eight inline slots; longer ones move to the heap.
class Components {
 public:
  static constexpr std::uint32_t kInline = 8;

  Components() = default;
  Components(const Components& o);
  Components(Components&& o) noexcept;
  Components& operator=(const Components& o);
  Components& operator=(Components&& o) noexcept;
  ~Components() { delete[] heap_; }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return cap_; }
  bool on_heap() const { return heap_ != nullptr; }
  const double* data() const { return heap_ ? heap_ : inline_; }
  double* data() { return heap_ ? heap_ : inline_; }
  double operator[](std::size_t i) const { return data()[i]; }
  double front() const { return data()[0]; }
  double back() const { return data()[size_ - 1]; }
  std::span<const double> span() const { return {data(), size_}; }

  void clear() { size_ = 0; }
  // Keeps the first n components (n at most size()).
  void resize_down(std::size_t n) { size_ = static_cast<std::uint32_t>(n); }
  // Room for n components in all; keeps the current ones.
  void reserve(std::size_t n);
  void push_back(double x) {
    if (size_ == cap_) reserve(std::size_t{cap_} * 2);
    data()[size_++] = x;
  }
  // The caller has reserved room.
  void push_unchecked(double x) { data()[size_++] = x; }

 private:
  double* heap_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = kInline;
  double inline_[kInline];
};

// The exact number m * 2^exp: sign and magnitude of m, the exponent of two. In normal
// form zero has sign Zero, magnitude 0 and exponent 0, and a nonzero magnitude is odd.
struct Big {
  Sign sign = Sign::Zero;
  BigUint mag;
  std::int64_t exp = 0;

  // m * 2^e in normal form, m given as a sign and a magnitude.
  static Big norm(Sign sign, BigUint mag, std::int64_t e);
  // The exact value of a double (infinities and NaNs decompose by the same bit rule).
  static Big from_f64(double x);
  static Big add(const Big& a, const Big& b);
  static Big mul(const Big& a, const Big& b);
  Big neg() const;
  // The leading bits: the value is about f * 2^k. Zero gives (0, 0).
  std::pair<double, std::int64_t> top() const;

  friend bool operator==(const Big& a, const Big& b) = default;
};

class Expansion {
 public:
  // The float zero [0].
  Expansion() { std::get<Components>(repr_).push_unchecked(0.0); }

  // A Big when |x| > 1e290, otherwise the one-component expansion [x].
  static Expansion from_f64(double x);
  static Expansion from_big(Big b) { return Expansion(std::move(b)); }
  // The caller guarantees the expansion invariants (non-overlapping, increasing
  // magnitude, no zero component unless it is the only one, not empty).
  static Expansion from_components(Components c) { return Expansion(std::move(c)); }

  Expansion add(const Expansion& b) const;
  Expansion neg() const;
  Expansion mul(const Expansion& b) const;
  Expansion scale(double x) const;
  // The same value with its components compressed (Shewchuk's COMPRESS): the largest
  // approximates the value to within its own last place.
  Expansion compressed() const;
  // The exact value in normal form.
  Big big() const;
  Sign sign() const;
  bool is_zero() const;
  bool is_big() const { return repr_.index() == 1; }
  // The float components (empty for a Big).
  std::span<const double> components() const;
  const Big* as_big() const { return std::get_if<Big>(&repr_); }

  // An approximation of a / b, without a rounding guarantee.
  static double ratio_approx(const Expansion& a, const Expansion& b);

  friend Expansion operator+(const Expansion& a, const Expansion& b) { return a.add(b); }
  friend Expansion operator-(const Expansion& a, const Expansion& b) { return a.add(b.neg()); }
  friend Expansion operator*(const Expansion& a, const Expansion& b) { return a.mul(b); }
  friend Expansion operator-(const Expansion& a) { return a.neg(); }

 private:
  explicit Expansion(Components c) : repr_(std::move(c)) {}
  explicit Expansion(Big b) : repr_(std::move(b)) {}
  std::variant<Components, Big> repr_;
};

// The double nearest to a / b (ties to the even bit pattern, never -0); b is not zero.
// A quotient beyond the double range comes back as the signed infinity.
double div_round(const Expansion& a, const Expansion& b);

// Shewchuk's FAST-EXPANSION-SUM-ZEROELIM: h := e + f. Both inputs non-empty.
void fast_expansion_sum_zeroelim(std::span<const double> e, std::span<const double> f, Components& h);
// Shewchuk's SCALE-EXPANSION-ZEROELIM: h := e * b. e non-empty.
void scale_expansion_zeroelim(std::span<const double> e, double b, Components& h);

}  // namespace tolvex::exact

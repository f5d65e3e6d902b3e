/*
 * Exact arithmetic for the Expansion type. Components is a small vector of doubles with eight
 * inline slots that spills to the heap. Shewchuk's zero-eliminating sum and scale build float
 * results from these components. Big holds exact numbers m * 2^e with a big-integer mantissa.
 * Expansion operations stay on the float path until operand magnitudes near the double range
 * limits, then redo the work in Big, and compress sums and products longer than eight components.
 * div_round estimates a quotient, refines it with residuals, then settles it to the nearest double
 * one ulp at a time using only exact sign tests.
 */
#include "exact/expansion.hpp"

#include "platform/eft.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "exact/interval.hpp"
#include "platform/error.hpp"

namespace tolvex::exact {

// ---------------------------------------------------------------------------------------
// Components

Components::Components(const Components& o) : size_(o.size_) {
  // A source longer than the inline slots gets a heap block of exactly its size; otherwise heap_
  // stays null and data() reads inline_.
  if (o.size_ > kInline) {
    heap_ = new double[o.size_];
    cap_ = o.size_;
  }
  std::memcpy(data(), o.data(), sizeof(double) * o.size_);
}

// The heap block is stolen and the source falls back to its inline buffer with kInline capacity;
// an inline source is copied because inline_ cannot be handed over. Either way the source ends
// empty.
Components::Components(Components&& o) noexcept : size_(o.size_), cap_(o.cap_) {
  if (o.heap_) {
    heap_ = o.heap_;
    o.heap_ = nullptr;
    o.cap_ = kInline;
  } else {
    std::memcpy(inline_, o.inline_, sizeof(double) * o.size_);
  }
  o.size_ = 0;
}

Components& Components::operator=(const Components& o) {
  if (this == &o) return *this;
  // size_ is cleared before reserve so that reserve copies no stale components into a fresh block.
  size_ = 0;
  reserve(o.size_);
  std::memcpy(data(), o.data(), sizeof(double) * o.size_);
  size_ = o.size_;
  return *this;
}

Components& Components::operator=(Components&& o) noexcept {
  if (this == &o) return *this;
  // The old heap block is freed first; then this object either adopts the source's block or copies
  // its inline values.
  delete[] heap_;
  heap_ = nullptr;
  cap_ = kInline;
  size_ = o.size_;
  if (o.heap_) {
    heap_ = o.heap_;
    cap_ = o.cap_;
    o.heap_ = nullptr;
    o.cap_ = kInline;
  } else {
    std::memcpy(inline_, o.inline_, sizeof(double) * o.size_);
  }
  o.size_ = 0;
  return *this;
}

void Components::reserve(std::size_t n) {
  if (n <= cap_) return;
  // cap_ and size_ are 32-bit, so a longer request is refused before any allocation.
  if (n > std::numeric_limits<std::uint32_t>::max()) throw InternalError("expansion too long");
  // Only the size_ live components are copied. Capacity never shrinks, because reserve returns
  // early when n <= cap_.
  double* fresh = new double[n];
  std::memcpy(fresh, data(), sizeof(double) * size_);
  delete[] heap_;
  heap_ = fresh;
  cap_ = static_cast<std::uint32_t>(n);
}

// ---------------------------------------------------------------------------------------
// Error-free transformations come from platform/eft.hpp.

namespace {

using eft::fast_two_sum;
using eft::split;
using eft::two_product_presplit;
using eft::two_sum;

// Limits of the float path: a magnitude above kBigAbove, or a product of lowest components below
// kTinyBelow, sends the work to Big.
constexpr double kBigAbove = 1e290;
constexpr double kTinyBelow = 1e-250;

// Longer results are compressed before they are returned: sums and products of long
// expansions otherwise keep many small components that the next operation multiplies.
constexpr std::size_t kCompressAbove = Components::kInline;

// Shewchuk's COMPRESS (1997), in place: the same value as a nonadjacent expansion, in
// increasing magnitude, usually far shorter. Input: a nonoverlapping expansion without
// zero components (the zero-eliminating operations give one).
void compress(Components& c) {
  // The first pass walks down from the largest component, folding each one into q. Where
  // fast_two_sum leaves a nonzero error, the sum is parked at the top end and q continues with the
  // error. The second pass walks back up through the parked values, keeping nonzero errors at the
  // front. Example: [1.0, 2.0] gives q = 2, then 2 + 1 = 3 with zero error, so the result is
  // [3.0].
  const std::size_t n = c.size();
  if (n < 2) return;
  double* h = c.data();
  std::size_t bottom = n - 1;
  double q = h[bottom];
  for (std::size_t i = n - 1; i-- > 0;) {
    double qnew, lo;
    fast_two_sum(q, h[i], qnew, lo);
    if (lo != 0.0) {
      h[bottom--] = qnew;
      q = lo;
    } else {
      q = qnew;
    }
  }
  std::size_t top = 0;
  for (std::size_t i = bottom + 1; i < n; ++i) {
    double qnew, lo;
    fast_two_sum(h[i], q, qnew, lo);
    if (lo != 0.0) h[top++] = lo;
    q = qnew;
  }
  // The last carry is the largest component; resize_down drops the slots the two passes vacated.
  h[top] = q;
  c.resize_down(top + 1);
}

}  // namespace

void fast_expansion_sum_zeroelim(std::span<const double> e, std::span<const double> f, Components& h) {
  // An empty input throws instead of reading e[0].
  if (e.empty() || f.empty()) throw InternalError("index out of bounds: the len is 0 but the index is 0");
  h.clear();
  // Each output comes from one input component, so e.size() + f.size() slots let every push be
  // unchecked.
  h.reserve(e.size() + f.size());
  const std::size_t elen = e.size(), flen = f.size();
  std::size_t ei = 0, fi = 0;
  double enow = e[0], fnow = f[0];
  double q, qnew, hh;
  // Take the smaller-magnitude head first; the comparison is Shewchuk's branch-light test.
  if ((fnow > enow) == (fnow > -enow)) {
    q = enow;
    ++ei;
  } else {
    q = fnow;
    ++fi;
  }
  if (ei < elen && fi < flen) {
    enow = e[ei];
    fnow = f[fi];
    if ((fnow > enow) == (fnow > -enow)) {
      fast_two_sum(enow, q, qnew, hh);
      ++ei;
    } else {
      fast_two_sum(fnow, q, qnew, hh);
      ++fi;
    }
    q = qnew;
    // Zero error terms are dropped, which is the zero elimination.
    if (hh != 0.0) h.push_unchecked(hh);
    while (ei < elen && fi < flen) {
      enow = e[ei];
      fnow = f[fi];
      if ((fnow > enow) == (fnow > -enow)) {
        two_sum(q, enow, qnew, hh);
        ++ei;
      } else {
        two_sum(q, fnow, qnew, hh);
        ++fi;
      }
      q = qnew;
      if (hh != 0.0) h.push_unchecked(hh);
    }
  }
  // Whichever input still has components is folded in alone.
  for (; ei < elen; ++ei) {
    two_sum(q, e[ei], qnew, hh);
    q = qnew;
    if (hh != 0.0) h.push_unchecked(hh);
  }
  for (; fi < flen; ++fi) {
    two_sum(q, f[fi], qnew, hh);
    q = qnew;
    if (hh != 0.0) h.push_unchecked(hh);
  }
  // The final carry is kept unless it is zero. An all-zero result still gets one 0.0 so it is
  // never empty, since Expansion::sign throws on an empty one.
  if (q != 0.0 || h.empty()) h.push_unchecked(q);
}

void scale_expansion_zeroelim(std::span<const double> e, double b, Components& h) {
  if (e.empty()) throw InternalError("index out of bounds: the len is 0 but the index is 0");
  h.clear();
  // Each input component yields at most two outputs.
  h.reserve(2 * e.size());
  double bhi, blo;
  // b is split once and reused for every product.
  split(b, bhi, blo);
  double q, hh;
  two_product_presplit(e[0], b, bhi, blo, q, hh);
  if (hh != 0.0) h.push_unchecked(hh);
  for (std::size_t i = 1; i < e.size(); ++i) {
    double p1, p0, sum;
    two_product_presplit(e[i], b, bhi, blo, p1, p0);
    two_sum(q, p0, sum, hh);
    if (hh != 0.0) h.push_unchecked(hh);
    fast_two_sum(p1, sum, q, hh);
    if (hh != 0.0) h.push_unchecked(hh);
  }
  if (q != 0.0 || h.empty()) h.push_unchecked(q);
}

// ---------------------------------------------------------------------------------------
// Big

Big Big::norm(Sign sign, BigUint mag, std::int64_t e) {
  // A zero sign or a zero magnitude collapses to the normal zero.
  if (sign == Sign::Zero || mag.is_zero()) return Big{};
  // Trailing zero bits move into the exponent so the magnitude is odd. Example: mag 12, e 0
  // becomes mag 3, exp 2.
  const std::uint64_t t = mag.trailing_zeros();
  Big r;
  r.sign = sign;
  r.mag = t ? (mag >> t) : std::move(mag);
  r.exp = e + static_cast<std::int64_t>(t);
  return r;
}

Big Big::from_f64(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t biased = (bits >> 52) & 0x7ff;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  // A normal double gains its hidden 53rd bit; a subnormal has the fixed exponent -1074. Example:
  // 1.0 has biased exponent 1023 and mant 2^52, so e = -52, which normalizes to mag 1, exp 0.
  const std::uint64_t mant = biased != 0 ? fraction + (std::uint64_t{1} << 52) : fraction;
  const std::int64_t e = biased != 0 ? static_cast<std::int64_t>(biased) - 1075 : -1074;
  if (mant == 0) return Big{};
  const Sign s = (bits >> 63) ? Sign::Negative : Sign::Positive;
  return norm(s, BigUint(mant), e);
}

Big Big::add(const Big& a, const Big& b) {
  if (a.sign == Sign::Zero) return b;
  if (b.sign == Sign::Zero) return a;
  // Both values are aligned to the smaller exponent, so shifts are only leftward and exact.
  const std::int64_t e = std::min(a.exp, b.exp);
  // Both mantissas brought to the common scale 2^e.
  const BigUint ma = a.exp > e ? a.mag << static_cast<std::uint64_t>(a.exp - e) : a.mag;
  const BigUint mb = b.exp > e ? b.mag << static_cast<std::uint64_t>(b.exp - e) : b.mag;
  if (a.sign == b.sign) return norm(a.sign, ma + mb, e);
  // With opposite signs the smaller magnitude is subtracted from the larger, and the result takes
  // the larger one's sign; equal magnitudes cancel to zero.
  const int c = compare(ma, mb);
  if (c == 0) return Big{};
  if (c > 0) return norm(a.sign, ma - mb, e);
  return norm(b.sign, mb - ma, e);
}

Big Big::mul(const Big& a, const Big& b) {
  const Sign s = a.sign * b.sign;
  if (s == Sign::Zero) return Big{};
  return norm(s, a.mag * b.mag, a.exp + b.exp);
}

Big Big::neg() const {
  Big r = *this;
  r.sign = flip(sign);
  return r;
}

std::pair<double, std::int64_t> Big::top() const {
  if (sign == Sign::Zero || mag.is_zero()) return {0.0, 0};
  const std::uint64_t bits = mag.bit_length();
  // At most 63 leading bits are kept so m fits a uint64, and the s dropped bits are added to the
  // exponent. Example: a 70-bit magnitude gives s = 7.
  const std::uint64_t s = bits > 63 ? bits - 63 : 0;
  std::uint64_t m = mag.bits_from(s);
  // Division by 2^s rounds toward minus infinity, so a negative value whose dropped bits
  // are not all zero grows in magnitude.
  if (sign == Sign::Negative && s > 0 && mag.trailing_zeros() < s) m += 1;
  // Converting a 63-bit m to double may round once more, so top() is only approximate.
  double f = static_cast<double>(m);
  if (sign == Sign::Negative) f = -f;
  return {f, exp + static_cast<std::int64_t>(s)};
}

// ---------------------------------------------------------------------------------------
// Expansion

Expansion Expansion::from_f64(double x) {
  // Huge doubles become Big at once so float expansions always start inside kBigAbove.
  if (std::fabs(x) > kBigAbove) return Expansion(Big::from_f64(x));
  Components c;
  c.push_unchecked(x);
  return Expansion(std::move(c));
}

std::span<const double> Expansion::components() const {
  if (const auto* c = std::get_if<Components>(&repr_)) return c->span();
  return {};
}

bool Expansion::is_zero() const {
  // The float zero is the single component 0.0, the only zero that zero elimination leaves.
  if (const auto* c = std::get_if<Components>(&repr_)) return c->size() == 1 && (*c)[0] == 0.0;
  return std::get<Big>(repr_).sign == Sign::Zero;
}

Sign Expansion::sign() const {
  if (const auto* c = std::get_if<Components>(&repr_)) {
    if (c->empty()) throw InternalError("expansion is never empty");
    // The largest component, stored last, outweighs the rest, so it carries the sign.
    return sign_of(c->back());
  }
  return std::get<Big>(repr_).sign;
}

Expansion Expansion::add(const Expansion& b) const {
  if (is_zero()) return b;
  if (b.is_zero()) return *this;
  const auto* ca = std::get_if<Components>(&repr_);
  const auto* cb = std::get_if<Components>(&b.repr_);
  if (ca && cb) {
    Components h;
    fast_expansion_sum_zeroelim(ca->span(), cb->span(), h);
    // Compression runs only once the result outgrows the inline slots.
    if (h.size() > kCompressAbove) compress(h);
    return Expansion(std::move(h));
  }
  // If either operand is Big, both are converted and the sum stays Big.
  return Expansion(Big::add(big(), b.big()));
}

Expansion Expansion::neg() const {
  if (const auto* c = std::get_if<Components>(&repr_)) {
    Components r = *c;
    double* d = r.data();
    // Negating every component keeps their order and their nonoverlap.
    for (std::size_t i = 0; i < r.size(); ++i) d[i] = -d[i];
    return Expansion(std::move(r));
  }
  return Expansion(std::get<Big>(repr_).neg());
}

Expansion Expansion::mul(const Expansion& b) const {
  if (is_zero() || b.is_zero()) return Expansion();
  const auto* ca = std::get_if<Components>(&repr_);
  const auto* cb = std::get_if<Components>(&b.repr_);
  if (!ca || !cb) return Expansion(Big::mul(big(), b.big()));
  // The largest components bound the partial products from above; the product of the smallest
  // components, tested below, bounds the error terms from below.
  const double ahi = std::fabs(ca->back()), bhi = std::fabs(cb->back());
  // Keep every partial product and error term inside the range where Dekker's split
  // cannot overflow and the error terms cannot underflow. NaN fails every test.
  const bool float_path = ahi * bhi <= kBigAbove && std::fabs(ca->front() * cb->front()) >= kTinyBelow &&
                          ahi <= kBigAbove && bhi <= kBigAbove;
  if (!float_path) return Expansion(Big::mul(big(), b.big()));
  // The longer expansion is scaled by each component of the shorter, so there are fewer
  // scale-and-sum passes.
  const Components& l = ca->size() >= cb->size() ? *ca : *cb;
  const Components& s = ca->size() >= cb->size() ? *cb : *ca;
  Components acc;
  scale_expansion_zeroelim(l.span(), s[0], acc);
  if (s.size() == 1) return Expansion(std::move(acc));
  Components term, sum;
  for (std::size_t i = 1; i < s.size(); ++i) {
    scale_expansion_zeroelim(l.span(), s[i], term);
    fast_expansion_sum_zeroelim(acc.span(), term.span(), sum);
    std::swap(acc, sum);
    // The running sum is compressed only past twice the inline size, and the final result past the
    // inline size.
    if (acc.size() > 2 * kCompressAbove) compress(acc);
  }
  if (acc.size() > kCompressAbove) compress(acc);
  return Expansion(std::move(acc));
}

Expansion Expansion::compressed() const {
  const auto* c = std::get_if<Components>(&repr_);
  // A Big or a single component is already compressed and is returned as is.
  if (!c || c->size() < 2) return *this;
  Components h = *c;
  compress(h);
  return Expansion(std::move(h));
}

Expansion Expansion::scale(double x) const {
  // A zero factor gives the float zero whatever the representation.
  if (x == 0.0 || is_zero()) return Expansion();
  const auto* c = std::get_if<Components>(&repr_);
  if (!c) return Expansion(Big::mul(std::get<Big>(repr_), Big::from_f64(x)));
  const double ax = std::fabs(x), ahi = std::fabs(c->back());
  const bool float_path =
      ax * ahi <= kBigAbove && ax <= kBigAbove && ahi <= kBigAbove && std::fabs(x * c->front()) >= kTinyBelow;
  if (!float_path) return Expansion(Big::mul(big(), Big::from_f64(x)));
  Components h;
  scale_expansion_zeroelim(c->span(), x, h);
  return Expansion(std::move(h));
}

Big Expansion::big() const {
  if (const auto* b = std::get_if<Big>(&repr_)) return *b;
  Big acc;
  // Each component is added exactly into a Big.
  for (double x : std::get<Components>(repr_).span()) acc = Big::add(acc, Big::from_f64(x));
  return acc;
}

namespace {

bool is_normal_double(double x) { return std::isnormal(x); }

}  // namespace

double Expansion::ratio_approx(const Expansion& a, const Expansion& b) {
  const auto* ca = std::get_if<Components>(&a.repr_);
  const auto* cb = std::get_if<Components>(&b.repr_);
  if (ca && cb) {
    double sa = -0.0, sb = -0.0;
    for (double x : ca->span()) sa += x;
    for (double x : cb->span()) sb += x;
    // The plain double sums are trusted only when the denominator and the quotient are normal, or
    // the numerator is zero. Otherwise the leading bits from top() are divided and their exponents
    // scaled separately.
    if (is_normal_double(sb)) {
      const double q = sa / sb;
      if (sa == 0.0 || is_normal_double(q)) return q;
    }
  }
  const auto [fa, ka] = a.big().top();
  const auto [fb, kb] = b.big().top();
  double q = fa / fb;
  std::int64_t d = ka - kb;
  // Applied in steps so that a quotient beyond the range overflows or underflows
  // instead of being clamped.
  while (d > 1000) {
    q *= 0x1p1000;
    d -= 1000;
  }
  while (d < -1000) {
    q *= 0x1p-1000;
    d += 1000;
  }
  // The remaining |d| is at most 1000, so ldexp's power of two is representable.
  return q * std::ldexp(1.0, static_cast<int>(d));
}

namespace {

// a - b*q, exactly.
Expansion residual(const Expansion& a, const Expansion& b, double q) { return a.add(b.scale(q).neg()); }

// Where a/b lies against the midpoint of the neighbouring doubles lo < hi: the sign of
// u = 2a - b*lo - b*hi, read against the sign of b.
Sign midpoint_side(const Expansion& a, const Expansion& b, double lo, double hi) {
  // u equals b * (2 * a/b - lo - hi), so comparing its sign with b's shows which side of (lo + hi)
  // / 2 the quotient lies on, all exactly.
  const Expansion u = a.add(a).add(b.scale(lo).neg()).add(b.scale(hi).neg());
  return u.sign();
}

bool even_bits(double x) { return (std::bit_cast<std::uint64_t>(x) & 1) == 0; }

// True when |a/b| lies at or beyond the overflow threshold max + ulp(max)/2, where
// round-to-nearest gives an infinity; the threshold is exactly max + 2^970.
bool beyond_range(const Expansion& a, const Expansion& b, double edge) {
  // The ulp of the largest double is 2^971, so half of it is 2^970.
  constexpr double kHalfUlpOfMax = 0x1p970;
  const double half = edge > 0 ? kHalfUlpOfMax : -kHalfUlpOfMax;
  const Expansion u = a.add(b.scale(edge).neg()).add(b.scale(half).neg());
  const Sign su = u.sign();
  // u / b = a/b - threshold: at or beyond means u / b >= 0 upward and <= 0 downward.
  return su == Sign::Zero || (su == b.sign()) == (edge > 0);
}

}  // namespace

double div_round(const Expansion& a, const Expansion& b) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double q = Expansion::ratio_approx(a, b);
  // A quotient estimated beyond the range starts at the signed edge of the range: the
  // settling loop would otherwise walk up from zero one unit at a time.
  if (std::isnan(q)) {
    q = 0.0;
  } else if (std::isinf(q)) {
    q = q > 0 ? kMax : -kMax;
  }
  // Up to three corrections add the estimated quotient of the residual a - b*q over b to q. They
  // stop early on a zero correction, on a non-finite step, or on a step too small to change q.
  for (int step = 0; step < 3; ++step) {
    const double c = Expansion::ratio_approx(residual(a, b, q), b);
    if (c == 0.0) break;
    const double next = q + c;
    if (!std::isfinite(next) || next == q) break;
    q = next;
  }
  const Sign sb = b.sign();
  for (;;) {
    // The residual a - b*q has b's sign exactly when a/b lies above q.
    const Sign sr = residual(a, b, q).sign();
    // Adding 0.0 turns a -0 result into +0.
    if (sr == Sign::Zero) return q + 0.0;
    if (sr == sb) {
      // a/b lies above q.
      const double hi = next_up(q);
      if (std::isinf(hi)) return beyond_range(a, b, q) ? kInf : q + 0.0;
      const Sign su = midpoint_side(a, b, q, hi);
      // An exact tie goes to the candidate with an even bit pattern.
      if (su == Sign::Zero) return (even_bits(q) ? q : hi) + 0.0;
      // A quotient below the midpoint rounds to q; otherwise the loop moves q up one ulp and tests
      // again.
      if (su != sb) return q + 0.0;
      q = hi;
    } else {
      const double lo = next_down(q);
      if (std::isinf(lo)) return beyond_range(a, b, q) ? -kInf : q + 0.0;
      const Sign su = midpoint_side(a, b, lo, q);
      if (su == Sign::Zero) return (even_bits(q) ? q : lo) + 0.0;
      // The mirror of the upward case: a quotient above the midpoint keeps q, otherwise q moves
      // down one ulp.
      if (su == sb) return q + 0.0;
      q = lo;
    }
  }
}

}  // namespace tolvex::exact

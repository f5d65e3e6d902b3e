#pragma once
// Points given exactly: three doubles, or an implicit point defined by explicit input
// points and held in homogeneous form (X, Y, Z, W), at (X/W, Y/W, Z/W). An implicit
// point is never rounded while it takes part in a decision; approx() rounds it once.
// A point whose W is zero (parallel line and plane, planes without one common point,
// degenerate defining points) has no position: every operation that needs one gives no
// result for it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "exact/expansion.hpp"
#include "exact/geom.hpp"
#include "exact/interval.hpp"
#include "exact/sign.hpp"

namespace tolvex::exact {

namespace detail {

// An owning pointer that copies its target: keeps the large kinds out of line while the
// point stays a plain value.
template <class T>
class Boxed {
 public:
  explicit Boxed(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Boxed(const Boxed& o) : p_(std::make_unique<T>(*o.p_)) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  ~Boxed() = default;
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace detail

class Point3 {
 public:
  // Kinds in the order of their discriminants.
  enum class Kind : std::uint8_t { Explicit = 0, Lpi = 1, Tpi = 2, Centroid = 3, TriParam = 4 };

  struct Explicit {
    Vec3 p;
    friend bool operator==(const Explicit&, const Explicit&) = default;
  };
  // Line pq met with plane rst.
  struct Lpi {
    Vec3 p, q, r, s, t;
    friend bool operator==(const Lpi&, const Lpi&) = default;
  };
  // The common point of three planes: planes[3i .. 3i+2] are the points a, b, c of plane i.
  struct Tpi {
    std::array<Vec3, 9> planes;
    friend bool operator==(const Tpi&, const Tpi&) = default;
  };
  // (P0 + P1 + P2) / 3 of three points of any kinds.
  struct Centroid;
  // a + s (b - a) + t (c - a).
  struct TriParam {
    Vec3 a, b, c;
    double s, t;
    friend bool operator==(const TriParam&, const TriParam&) = default;
  };

  Point3() : v_(Explicit{{0.0, 0.0, 0.0}}) {}
  Point3(double x, double y, double z) : v_(Explicit{{x, y, z}}) {}
  explicit Point3(const Vec3& p) : v_(Explicit{p}) {}
  Point3(const Explicit& e) : v_(e) {}
  Point3(const Lpi& l) : v_(l) {}
  Point3(const Tpi& t) : v_(detail::Boxed<Tpi>(t)) {}
  Point3(Centroid c);
  Point3(const TriParam& t) : v_(t) {}

  Point3(const Point3&);
  Point3(Point3&&) noexcept;
  Point3& operator=(const Point3&);
  Point3& operator=(Point3&&) noexcept;
  ~Point3();

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_explicit() const { return v_.index() == 0; }
  // Explicit and TriParam points have W = 1 by construction.
  bool unit_weight() const { return v_.index() == 0 || v_.index() == 4; }

  // The coordinates of an explicit point, else null.
  const Vec3* explicit_coords() const {
    const auto* e = std::get_if<Explicit>(&v_);
    return e ? &e->p : nullptr;
  }
  const Lpi* lpi() const { return std::get_if<Lpi>(&v_); }
  const Tpi* tpi() const {
    const auto* b = std::get_if<detail::Boxed<Tpi>>(&v_);
    return b ? &**b : nullptr;
  }
  const Centroid* centroid() const;
  const TriParam* tri_param() const { return std::get_if<TriParam>(&v_); }

  // Homogeneous coordinates (X, Y, Z, W), with T = Interval (filter) or Expansion (exact).
  template <Arith T>
  std::array<T, 4> hom() const;
  // The weight W alone, by the same operations as in hom().
  template <Arith T>
  T weight() const;
  // The 2D homogeneous form with the axis dropped: the remaining coordinates in cyclic
  // order, then W (X dropped: (Y, Z, W); Y: (Z, X, W); Z: (X, Y, W)).
  std::array<Expansion, 3> hom2(Axis axis) const;
  // The exact sign of W.
  Sign w_sign() const;
  // The doubles nearest to X/W, Y/W, Z/W (ties to even, never -0); none when W is zero.
  std::optional<Vec3> approx() const;
  // Exact test of equal positions. Validity is not checked: two points of weight zero
  // coincide.
  static bool coincides(const Point3& a, const Point3& b);
  // One point by the definitions alone, without arithmetic: structurally equal, or
  // line-plane points with the same plane whose lines are given in opposite orders.
  static bool same_definition(const Point3& a, const Point3& b);
  // The crossing of the coplanar lines ab and cd as an Lpi; none when the lines are not
  // coplanar, are parallel, or one is given by two equal points.
  static std::optional<Point3> lli_coplanar(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d);

  // Structural equality: same kind, every stored double equal (+0 == -0, NaN unequal).
  friend bool operator==(const Point3& a, const Point3& b);

 private:
  std::variant<Explicit, Lpi, detail::Boxed<Tpi>, detail::Boxed<Centroid>, TriParam> v_;
};

struct Point3::Centroid {
  std::array<Point3, 3> pts;
  friend bool operator==(const Centroid&, const Centroid&) = default;
};

inline Point3::Point3(Centroid c) : v_(detail::Boxed<Centroid>(std::move(c))) {}
inline Point3::Point3(const Point3&) = default;
inline Point3::Point3(Point3&&) noexcept = default;
inline Point3& Point3::operator=(const Point3&) = default;
inline Point3& Point3::operator=(Point3&&) noexcept = default;
inline Point3::~Point3() = default;

inline const Point3::Centroid* Point3::centroid() const {
  const auto* b = std::get_if<detail::Boxed<Centroid>>(&v_);
  return b ? &**b : nullptr;
}

extern template std::array<Interval, 4> Point3::hom<Interval>() const;
extern template std::array<Expansion, 4> Point3::hom<Expansion>() const;
extern template Interval Point3::weight<Interval>() const;
extern template Expansion Point3::weight<Expansion>() const;

// The indices of the two coordinates left when the axis is dropped, in cyclic order.
constexpr std::array<int, 2> kept_axes(Axis axis) {
  switch (axis) {
    case Axis::X:
      return {1, 2};
    case Axis::Y:
      return {2, 0};
    case Axis::Z:
      break;
  }
  return {0, 1};
}

}  // namespace tolvex::exact

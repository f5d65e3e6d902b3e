/*
 * Runs each projected predicate through cheaper stages before exact arithmetic: plain double
 * predicates when every point is explicit, then interval boxes, then interval determinants of the
 * homogeneous forms, and the expansions only when all of these are undecided. A Projected fills
 * its interval form, box and explicit coordinates at construction, and exact() builds the
 * expansion form on its first call, so each point's exact form is made at most once across many
 * tests.
 */
#include "exact/proj.hpp"

#include <algorithm>

#include "exact/geom.hpp"
#include "exact/orient_internal.hpp"
#include "platform/predicates.hpp"

namespace tolvex::exact {

Projected::Projected(Point3 p, Axis ax) : point(std::move(p)), axis(ax) {
  hom = detail::project_hom(point.hom<Interval>(), axis);
  if (const Vec3* e = point.explicit_coords()) {
    const std::array<double, 2> uv = detail::project(*e, axis);
    explicit_uv = uv;
    box = std::array<Interval, 2>{Interval::from_f64(uv[0]), Interval::from_f64(uv[1])};
  } else if (hom[2].excludes_zero()) {
    box = std::array<Interval, 2>{Interval::div(hom[0], hom[2]), Interval::div(hom[1], hom[2])};
  }
}

const std::array<Expansion, 3>& Projected::exact() const {
  if (!exact_cache) exact_cache = point.hom2(axis);
  return *exact_cache;
}

bool coincide_in_plane(const Projected& a, const Projected& b) {
  if (a.explicit_uv && b.explicit_uv) return (*a.explicit_uv)[0] == (*b.explicit_uv)[0] && (*a.explicit_uv)[1] == (*b.explicit_uv)[1];
  if (a.point.lpi() && b.point.lpi() && Point3::same_definition(a.point, b.point)) return true;
  // U_a W_b - U_b W_a and V_a W_b - V_b W_a: both zero exactly when the projections meet.
  bool all_zero = true;
  for (std::size_t k = 0; k < 2; ++k) {
    const Interval d = a.hom[k] * b.hom[2] - b.hom[k] * a.hom[2];
    // An interval that excludes zero proves the projections apart; intervals that are exactly [0,
    // 0] for both coordinates prove them equal; anything else falls to the exact forms.
    if (d.lo > 0 || d.hi < 0) return false;
    if (!(d.lo == 0 && d.hi == 0)) all_zero = false;
  }
  if (all_zero) return true;
  const auto& ea = a.exact();
  const auto& eb = b.exact();
  for (std::size_t k = 0; k < 2; ++k) {
    if (!(ea[k] * eb[2] - eb[k] * ea[2]).is_zero()) return false;
  }
  return true;
}

std::optional<Sign> orient2d(const Projected& a, const Projected& b, const Projected& c) {
  if (a.explicit_uv && b.explicit_uv && c.explicit_uv) {
    return sign_of(tolvex::orient2d(a.explicit_uv->data(), b.explicit_uv->data(), c.explicit_uv->data()));
  }
  if (a.box && b.box && c.box) {
    const auto& ba = *a.box;
    const auto& bb = *b.box;
    const auto& bc = *c.box;
    const Interval det = (ba[0] - bc[0]) * (bb[1] - bc[1]) - (ba[1] - bc[1]) * (bb[0] - bc[0]);
    if (const auto s = det.sign()) return s;
  }
  // The determinant of the rows (U, V, W) equals W_a W_b W_c times the plain orientation, so its
  // sign is the answer only once the weights' signs are taken into account.
  if (const auto s = det3_rows(a.hom, b.hom, c.hom).sign()) {
    if (const auto r = detail::apply_weights(*s, {&a.hom[2], &b.hom[2], &c.hom[2]})) return r;
  }
  // Points cut from one segment (the segment's end points and its crossings with other
  // planes) are collinear by construction; this answers them without exact forms.
  if (a.hom[2].excludes_zero() && b.hom[2].excludes_zero() && c.hom[2].excludes_zero() &&
      detail::on_common_line(a.point, b.point, c.point))
    return Sign::Zero;
  return detail::orient2d_exact(a.exact(), b.exact(), c.exact());
}

std::optional<Sign> incircle2d_filtered(const Projected& a, const Projected& b, const Projected& c,
                                        const Projected& d) {
  if (a.explicit_uv && b.explicit_uv && c.explicit_uv && d.explicit_uv) {
    return sign_of(tolvex::incircle(a.explicit_uv->data(), b.explicit_uv->data(), c.explicit_uv->data(),
                                    d.explicit_uv->data()));
  }
  if (a.box && b.box && c.box && d.box) {
    const auto& bd = *d.box;
    auto row = [&bd](const std::array<Interval, 2>& bp) {
      const Interval du = bp[0] - bd[0];
      const Interval dv = bp[1] - bd[1];
      return V3<Interval>{du, dv, du * du + dv * dv};
    };
    if (const auto s = det3_rows(row(*a.box), row(*b.box), row(*c.box)).sign()) return s;
  }
  // The lifted 4x4 determinant is tried only when every weight's sign is known from its interval.
  if (a.hom[2].excludes_zero() && b.hom[2].excludes_zero() && c.hom[2].excludes_zero() &&
      d.hom[2].excludes_zero()) {
    const Interval det = det4_rows(detail::lifted_row(a.hom), detail::lifted_row(b.hom), detail::lifted_row(c.hom),
                                   detail::lifted_row(d.hom));
    if (const auto s = det.sign()) return s;
  }
  return std::nullopt;
}

std::optional<Sign> incircle2d(const Projected& a, const Projected& b, const Projected& c, const Projected& d) {
  if (const auto s = incircle2d_filtered(a, b, c, d)) return s;
  // A weight that is exactly zero gives the point no position, so no in-circle sign is given.
  for (const Projected* p : {&a, &b, &c, &d}) {
    if (p->exact()[2].sign() == Sign::Zero) return std::nullopt;
  }
  return detail::incircle2d_exact(a.exact(), b.exact(), c.exact(), d.exact());
}

}  // namespace tolvex::exact

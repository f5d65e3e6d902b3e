#pragma once
// Adaptive-precision geometric predicates on explicit doubles, after Shewchuk (1997),
// "Adaptive Precision Floating-Point Arithmetic and Fast Robust Geometric Predicates".
// Each returns a value whose sign is exact; its magnitude is only an approximation.
//
// Sign conventions:
//   orient2d(a, b, c)        > 0 when a, b, c turn counterclockwise;
//   orient3d(a, b, c, d)     > 0 when d lies below the plane of a, b, c seen
//                            counterclockwise from above (the negative of the usual
//                            signed volume (b-a)·((c-a)×(d-a)));
//   incircle(a, b, c, d)     > 0 when d lies inside the circle through counterclockwise a, b, c;
//   insphere(a, b, c, d, e)  > 0 when e lies inside the sphere through a, b, c, d with
//                            orient3d(a, b, c, d) > 0.
// Points are arrays of two (2D) or three (3D) doubles, all finite; the signs are exact for
// every finite input. The published stages are exact only while no product underflows or
// overflows, which holds when every nonzero coordinate lies in [2^-128, 2^128] in
// magnitude (kWindowMin, kWindowMax); beyond that window the later stages hand over to
// integer arithmetic, and stage A accepts its double determinant only when its error
// bound covers what a product lost in the subnormal range could add.

#include <cmath>

namespace tolvex {

namespace predicates_detail {

// Stage A's forward error bounds, in units of the double's half ulp 2^-53.
inline constexpr double kEps = 0x1p-53;
inline constexpr double kCcwErrA = (3.0 + 16.0 * kEps) * kEps;
inline constexpr double kO3dErrA = (7.0 + 56.0 * kEps) * kEps;
inline constexpr double kIccErrA = (10.0 + 96.0 * kEps) * kEps;
inline constexpr double kIspErrA = (16.0 + 224.0 * kEps) * kEps;

// The window in which Shewchuk's later stages are exact: nonzero coordinates of these
// magnitudes make every coordinate difference and its roundoff tail an integer multiple of
// 2^-180 below 2^129, so every product of up to five of them, and the stage-C bound of
// eps^2 times such a product, stays inside the normal range, far from overflow.
inline constexpr double kWindowMin = 0x1p-128;
inline constexpr double kWindowMax = 0x1p128;

// The least error bound stage A trusts. A product that falls into the subnormal range
// loses up to 2^-1075 absolutely, which a bound relative to the permanent misses when the
// permanent is tiny; below 2^-960 the relative part is under 2^-1000 and a few dozen such
// losses stay far below 2^-1000, and above it the eps^2 slack of the published bounds
// covers them.
inline constexpr double kMinErrBound = 0x1p-1000;

// std::fmax without the library call, which GCC keeps for the NaN rule and which makes
// every live register of a caller spill around it: the larger of the two, a NaN on either
// side giving the other, and b when they compare equal, as the library's maxsd gives it.
// The bounds below only compare against it, so a NaN it returns need not be the library's.
inline double fmax_inline(double a, double b) { return (a > b || b != b) ? a : b; }

// The later stages, out of line: they run only when stage A cannot decide.
double orient2d_tail(const double* a, const double* b, const double* c, double detsum);
double orient3d_tail(const double* a, const double* b, const double* c, const double* d, double permanent);
double incircle_tail(const double* a, const double* b, const double* c, const double* d, double permanent);
double insphere_tail(const double* a, const double* b, const double* c, const double* d, const double* e,
                     double permanent);

}  // namespace predicates_detail

// Stage A is inline so that the common, well-separated case costs what a plain double
// determinant costs.
inline double orient2d(const double* a, const double* b, const double* c) {
  const double detleft = (a[0] - c[0]) * (b[1] - c[1]);
  const double detright = (a[1] - c[1]) * (b[0] - c[0]);
  const double det = detleft - detright;
  double detsum;
  // When the two products differ in sign (or one vanishes) their difference cannot
  // cancel, so the rounded determinant already has the right sign.
  if (detleft > 0.0) {
    if (detright <= 0.0) return det;
    detsum = detleft + detright;
  } else if (detleft < 0.0) {
    if (detright >= 0.0) return det;
    detsum = -detleft - detright;
  } else {
    // A zero detleft hides nothing when detright is not zero. When both vanish, they are
    // exact zeros only if each product has a zero factor (a difference of two doubles is
    // zero only when they are equal); otherwise a product fell below the doubles.
    if (detleft == 0.0 && detright == detright) {
      if (detright != 0.0) return det;
      if (((a[0] - c[0]) == 0.0 || (b[1] - c[1]) == 0.0) && ((a[1] - c[1]) == 0.0 || (b[0] - c[0]) == 0.0)) return det;
    }
    return predicates_detail::orient2d_tail(a, b, c, 0.0);
  }
  const double errbound = predicates_detail::fmax_inline(predicates_detail::kCcwErrA * detsum,
                                                         predicates_detail::kMinErrBound);
  if (det >= errbound || -det >= errbound) return det;
  return predicates_detail::orient2d_tail(a, b, c, detsum);
}

namespace predicates_detail {

// Stage A of orient3d on the differences ad = a - d, bd = b - d, cd = c - d, for callers
// that orient many triples against one point and subtract each corner once. `decided`
// says whether the rounded determinant's sign is certain; if not, `permanent` is what the
// later stages take.
struct Orient3dStageA {
  double det;
  double permanent;
  bool decided;
};

inline Orient3dStageA orient3d_stage_a(const double* ad, const double* bd, const double* cd) {
  const double bdxcdy = bd[0] * cd[1], cdxbdy = cd[0] * bd[1];
  const double cdxady = cd[0] * ad[1], adxcdy = ad[0] * cd[1];
  const double adxbdy = ad[0] * bd[1], bdxady = bd[0] * ad[1];
  const double det = ad[2] * (bdxcdy - cdxbdy) + bd[2] * (cdxady - adxcdy) + cd[2] * (adxbdy - bdxady);
  const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * std::fabs(ad[2]) +
                           (std::fabs(cdxady) + std::fabs(adxcdy)) * std::fabs(bd[2]) +
                           (std::fabs(adxbdy) + std::fabs(bdxady)) * std::fabs(cd[2]);
  const double errbound = fmax_inline(kO3dErrA * permanent, kMinErrBound);
  return {det, permanent, det > errbound || -det > errbound};
}

}  // namespace predicates_detail

inline double orient3d(const double* a, const double* b, const double* c, const double* d) {
  const double ad[3] = {a[0] - d[0], a[1] - d[1], a[2] - d[2]};
  const double bd[3] = {b[0] - d[0], b[1] - d[1], b[2] - d[2]};
  const double cd[3] = {c[0] - d[0], c[1] - d[1], c[2] - d[2]};
  const predicates_detail::Orient3dStageA s = predicates_detail::orient3d_stage_a(ad, bd, cd);
  if (s.decided) return s.det;
  return predicates_detail::orient3d_tail(a, b, c, d, s.permanent);
}

inline double incircle(const double* a, const double* b, const double* c, const double* d) {
  const double adx = a[0] - d[0], bdx = b[0] - d[0], cdx = c[0] - d[0];
  const double ady = a[1] - d[1], bdy = b[1] - d[1], cdy = c[1] - d[1];
  const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
  const double alift = adx * adx + ady * ady;
  const double cdxady = cdx * ady, adxcdy = adx * cdy;
  const double blift = bdx * bdx + bdy * bdy;
  const double adxbdy = adx * bdy, bdxady = bdx * ady;
  const double clift = cdx * cdx + cdy * cdy;
  const double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
  const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                           (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                           (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
  const double errbound = predicates_detail::fmax_inline(predicates_detail::kIccErrA * permanent,
                                                         predicates_detail::kMinErrBound);
  if (det > errbound || -det > errbound) return det;
  return predicates_detail::incircle_tail(a, b, c, d, permanent);
}

inline double insphere(const double* a, const double* b, const double* c, const double* d, const double* e) {
  const double aex = a[0] - e[0], bex = b[0] - e[0], cex = c[0] - e[0], dex = d[0] - e[0];
  const double aey = a[1] - e[1], bey = b[1] - e[1], cey = c[1] - e[1], dey = d[1] - e[1];
  const double aez = a[2] - e[2], bez = b[2] - e[2], cez = c[2] - e[2], dez = d[2] - e[2];

  const double aexbey = aex * bey, bexaey = bex * aey;
  const double bexcey = bex * cey, cexbey = cex * bey;
  const double cexdey = cex * dey, dexcey = dex * cey;
  const double dexaey = dex * aey, aexdey = aex * dey;
  const double aexcey = aex * cey, cexaey = cex * aey;
  const double bexdey = bex * dey, dexbey = dex * bey;
  const double ab = aexbey - bexaey, bc = bexcey - cexbey, cd = cexdey - dexcey;
  const double da = dexaey - aexdey, ac = aexcey - cexaey, bd = bexdey - dexbey;

  const double abc = aez * bc - bez * ac + cez * ab;
  const double bcd = bez * cd - cez * bd + dez * bc;
  const double cda = cez * da + dez * ac + aez * cd;
  const double dab = dez * ab + aez * bd + bez * da;

  const double alift = aex * aex + aey * aey + aez * aez;
  const double blift = bex * bex + bey * bey + bez * bez;
  const double clift = cex * cex + cey * cey + cez * cez;
  const double dlift = dex * dex + dey * dey + dez * dez;

  const double det = (dlift * abc - clift * dab) + (blift * cda - alift * bcd);

  // A cheaper bound first. With L the largest lift, every coordinate difference is at most
  // sqrt(L) and, by Cauchy-Schwarz, every 2D permanent |p.x q.y| + |q.x p.y| at most
  // sqrt(L_p L_q); so each of the four groups of the permanent below is at most
  // 3 L^(5/2) and the permanent at most 12 L^(5/2). Squared to spare the root, with 16 in
  // place of 12 for the rounding of the lifts and products; only where L keeps L^5 and
  // det^2 far from overflow and underflow.
  const double lmax = predicates_detail::fmax_inline(predicates_detail::fmax_inline(alift, blift),
                                                    predicates_detail::fmax_inline(clift, dlift));
  if (lmax > 1e-40 && lmax < 1e40) {
    const double l2 = lmax * lmax;
    constexpr double kQuick = predicates_detail::kIspErrA * 16.0;
    if (det * det > (kQuick * kQuick) * (l2 * l2 * lmax)) return det;
  }

  const double aezp = std::fabs(aez), bezp = std::fabs(bez), cezp = std::fabs(cez), dezp = std::fabs(dez);
  const double abp = std::fabs(aexbey) + std::fabs(bexaey);
  const double bcp = std::fabs(bexcey) + std::fabs(cexbey);
  const double cdp = std::fabs(cexdey) + std::fabs(dexcey);
  const double dap = std::fabs(dexaey) + std::fabs(aexdey);
  const double acp = std::fabs(aexcey) + std::fabs(cexaey);
  const double bdp = std::fabs(bexdey) + std::fabs(dexbey);
  const double permanent = (cezp * dap + dezp * acp + aezp * cdp) * blift +
                           (dezp * abp + aezp * bdp + bezp * dap) * clift +
                           (aezp * bcp + bezp * acp + cezp * abp) * dlift +
                           (bezp * cdp + cezp * bdp + dezp * bcp) * alift;
  const double errbound = predicates_detail::fmax_inline(predicates_detail::kIspErrA * permanent,
                                                         predicates_detail::kMinErrBound);
  if (det > errbound || -det > errbound) return det;
  return predicates_detail::insphere_tail(a, b, c, d, e, permanent);
}

}  // namespace tolvex

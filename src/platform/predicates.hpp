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
// Points are arrays of two (2D) or three (3D) doubles, all finite. As in the published
// algorithm, exactness assumes that no intermediate product underflows or overflows
// (coordinates far from the ends of the double range, no subnormals).

namespace tolvex {

double orient2d(const double* a, const double* b, const double* c);
double orient3d(const double* a, const double* b, const double* c, const double* d);
double incircle(const double* a, const double* b, const double* c, const double* d);
double insphere(const double* a, const double* b, const double* c, const double* d, const double* e);

}  // namespace tolvex

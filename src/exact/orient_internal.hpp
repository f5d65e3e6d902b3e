#pragma once
// The single stages of the orientation cascades, for the exact layer itself and for its
// benchmark, which counts how many calls each stage settles. Not for other subsystems.

#include <array>
#include <initializer_list>
#include <optional>

#include "exact/expansion.hpp"
#include "exact/interval.hpp"
#include "exact/orient.hpp"
#include "exact/point.hpp"

namespace tolvex::exact::detail {

// Point intervals of an explicit point, the interval x, y, z of a TriParam.
std::array<Interval, 3> unit_weight_box(const Point3& p);
// Each weight entirely above zero keeps the sign, entirely below flips it; one that may
// be zero leaves the sign undecided.
std::optional<Sign> apply_weights(Sign s, std::initializer_list<const Interval*> weights);

// orient3d, weight-one points: interval det3 of the difference rows.
std::optional<Sign> orient3d_unit_filter(const Point3& a, const Point3& b, const Point3& c, const Point3& d);
// orient3d, any points: interval det4 of the homogeneous rows, then the weights.
std::optional<Sign> orient3d_hom_filter(const Point3& a, const Point3& b, const Point3& c, const Point3& d);
// orient3d, exact stage.
std::optional<Sign> orient3d_exact(const Point3& a, const Point3& b, const Point3& c, const Point3& d);

// orient3d_explicit, query with a box: the midpoint filter, then the interval rows.
std::optional<Sign> orient3d_midpoint_filter(const Vec3& a, const Vec3& b, const Vec3& c,
                                             const std::array<Interval, 3>& box);
std::optional<Sign> orient3d_box_filter(const Vec3& a, const Vec3& b, const Vec3& c,
                                        const std::array<Interval, 3>& box);
// orient3d_explicit, query without a box: interval det4 and the query's weight.
std::optional<Sign> orient3d_prepared_hom_filter(const Vec3& a, const Vec3& b, const Vec3& c, const Prepared3& q);
// orient3d_explicit, exact stage.
std::optional<Sign> orient3d_prepared_exact(const Vec3& a, const Vec3& b, const Vec3& c, const Prepared3& q);

// Whether the line-plane point l lies in the plane of a, b, c by its definition: its
// plane is given by those three points, or its line joins two of them. The caller makes
// sure that l's weight is not zero; then orient3d with a, b, c is Zero without arithmetic.
bool lpi_in_plane(const Point3::Lpi& l, const Vec3& a, const Vec3& b, const Vec3& c);
// Whether a, b, c lie on one line by their definitions: line-plane points of one line and
// that line's two given points. The caller makes sure that no weight is zero.
bool on_common_line(const Point3& a, const Point3& b, const Point3& c);

std::array<double, 2> project(const Vec3& p, Axis axis);
std::array<Interval, 3> project_hom(const std::array<Interval, 4>& h, Axis axis);
// The lifted row (U W, V W, U^2 + V^2, W^2) of a projected homogeneous point.
std::array<Interval, 4> lifted_row(const std::array<Interval, 3>& h);
std::array<Expansion, 4> lifted_row(const std::array<Expansion, 3>& h);
// The exact projected orientation (none for a zero weight) and in-circle sign (weights
// checked by the caller).
// The projected orientation from the exact homogeneous forms cut to their two largest
// components each, with a bound on what the cut leaves out: the sign when the cut
// determinant clears the bound, else none (also for a zero weight, a Big, or magnitudes
// outside the range the bound is worked out for).
std::optional<Sign> orient2d_cut_filter(const std::array<Expansion, 3>& ha, const std::array<Expansion, 3>& hb,
                                        const std::array<Expansion, 3>& hc);
std::optional<Sign> orient2d_exact(const std::array<Expansion, 3>& ha, const std::array<Expansion, 3>& hb,
                                   const std::array<Expansion, 3>& hc);
std::optional<Sign> incircle2d_exact(const std::array<Expansion, 3>& ha, const std::array<Expansion, 3>& hb,
                                     const std::array<Expansion, 3>& hc, const std::array<Expansion, 3>& hd);

}  // namespace tolvex::exact::detail

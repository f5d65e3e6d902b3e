#pragma once
// The kinds of edge curve and the factory that picks one from a B-rep edge's recovered
// curve record. Circles are answered in closed form; ellipses, profile cross-sections and
// space splines carry an arc-length table that maps arc length back to their own
// parameter; the intersection of two carrier surfaces follows a densified polyline and
// projects onto both surfaces on demand; lines and everything that cannot give its own
// curve fall back to the edge's polyline.

#include <memory>
#include <span>
#include <vector>

#include "brep/brep.hpp"
#include "brep/surface.hpp"
#include "geom/nurbs/nurbs.hpp"
#include "tet/curve/curve.hpp"

namespace tolvex::tet::curve {

// Arc length from the start at a list of parameter values; linear in between. The
// parameters may run either way; the lengths start at 0 and never decrease.
class ArcTable {
 public:
  // Throws InternalError unless both lists have one length of at least two.
  ArcTable(std::vector<double> params, std::vector<double> lengths);

  const std::vector<double>& params() const { return params_; }
  const std::vector<double>& lengths() const { return lengths_; }
  double length() const { return lengths_.back(); }
  // The parameter at arc length s, s clamped into [0, length()].
  double t(double s) const;

 private:
  std::vector<double> params_;
  std::vector<double> lengths_;
};

// center + radius (u cos a + v sin a) for a from start to start + sweep.
class CircleCurve final : public Curve {
 public:
  CircleCurve(const V3& center, const V3& u, const V3& v, double radius, double start, double sweep)
      : center_(center), u_(u), v_(v), radius_(radius), start_(start), sweep_(sweep) {}

  const V3& center() const { return center_; }
  const V3& u() const { return u_; }
  const V3& v() const { return v_; }
  double radius() const { return radius_; }
  double start() const { return start_; }  // angle of the first point
  double sweep() const { return sweep_; }   // signed angle to the last point

  double length() const override;
  V3 point_at(double s) const override;
  double radius_at(double s) const override;
  Ders ders_at(double s) const override;

 private:
  V3 center_;
  V3 u_;
  V3 v_;
  double radius_;
  double start_;
  double sweep_;
};

// center + u a cos t + v b sin t, the table's parameters being the angles t.
class EllipseCurve final : public Curve {
 public:
  EllipseCurve(ArcTable table, const V3& center, const V3& u, const V3& v, double a, double b)
      : table_(std::move(table)), center_(center), u_(u), v_(v), a_(a), b_(b) {}

  const ArcTable& table() const { return table_; }

  double length() const override { return table_.length(); }
  V3 point_at(double s) const override;
  double radius_at(double s) const override;
  Ders ders_at(double s) const override;

 private:
  ArcTable table_;
  V3 center_;
  V3 u_;
  V3 v_;
  double a_;
  double b_;
};

// A plane NURBS curve (x(t), y(t)) placed at origin + w h + u x + v y. Its table always
// runs towards the larger parameter, so arc length 0 is the edge's last point when the
// edge walks the profile backwards.
class ProfileCurve final : public Curve {
 public:
  ProfileCurve(ArcTable table, std::shared_ptr<const geom::NurbsCurve<2>> curve, const V3& origin, const V3& u,
               const V3& v, const V3& w, double h);

  const ArcTable& table() const { return table_; }

  double length() const override { return table_.length(); }
  V3 point_at(double s) const override;
  double radius_at(double s) const override;
  Ders ders_at(double s) const override;

 private:
  ArcTable table_;
  std::shared_ptr<const geom::NurbsCurve<2>> curve_;
  V3 origin_;
  V3 u_;
  V3 v_;
  V3 w_;
  double h_;
};

// A space NURBS curve between two parameters taken in the edge's walking order.
class SplineCurve final : public Curve {
 public:
  SplineCurve(ArcTable table, std::shared_ptr<const geom::NurbsCurve<3>> curve);

  const ArcTable& table() const { return table_; }

  double length() const override { return table_.length(); }
  V3 point_at(double s) const override;
  double radius_at(double s) const override;
  Ders ders_at(double s) const override;

 private:
  ArcTable table_;
  std::shared_ptr<const geom::NurbsCurve<3>> curve_;
};

// The curve where two carrier surfaces meet, parametrised by the arc length of a
// polyline that follows it; points are projected onto both surfaces on demand.
class IntersectionCurve final : public Curve {
 public:
  IntersectionCurve(brep::Surface a, brep::Surface b, PolylineCurve polyline, double tol)
      : a_(std::move(a)), b_(std::move(b)), polyline_(std::move(polyline)), tol_(tol) {}

  const brep::Surface& a() const { return a_; }
  const brep::Surface& b() const { return b_; }
  const PolylineCurve& polyline() const { return polyline_; }
  double tol() const { return tol_; }

  double length() const override { return polyline_.length(); }
  V3 point_at(double s) const override;
  // The polyline's.
  double radius_at(double s) const override;
  // The tangent is the cross product of the two normals, turned along the polyline; the
  // second derivative is zero. Where the surfaces touch tangentially, the polyline's.
  Ders ders_at(double s) const override;

 private:
  brep::Surface a_;
  brep::Surface b_;
  PolylineCurve polyline_;
  double tol_;
};

// The edge's curve by its recovered kind, over the Brep's carrier surfaces (indexed by
// face id). Null when no curve can be made: a circle whose radius is not a positive
// finite number or without a sweep, a profile with non-finite bounds or with equal ones
// (unless the edge is a closed rim round a closed profile, which takes the profile's
// whole domain), or an edge whose polyline has fewer than two distinct points where the
// kind falls back to it. An intersection naming a face outside `surfaces` throws
// InternalError.
std::unique_ptr<Curve> edge_curve(std::span<const brep::Surface> surfaces, const brep::Edge& edge);

}  // namespace tolvex::tet::curve

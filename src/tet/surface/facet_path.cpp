/*
 * Meshes a face on its triangle facets by trying three methods in order: one flat chart of all
 * facets, direct remeshing for NURBS or discrete faces without many creases, and otherwise an
 * atlas of flat charts. flat_chart tests the facets against their mean normal and against overlap
 * in its plane. creased and facet_method choose between remeshing and the atlas. merge_pieces
 * joins the atlas pieces' meshes into one FaceOut, keeping the atlas's shared made points once at
 * the front.
 */
#include "tet/surface/facet_path.hpp"

#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "tet/surface/curved_internal.hpp"
#include "tet/surface/mesh_domain.hpp"
#include "tet/surface/remesh/face.hpp"

namespace tolvex::tet::surface {

namespace {

using geom::vec::add;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

// The smallest double above 0.5: a facet at exactly 60 degrees is already too far.
constexpr double kWithin60 = 0.5000000000000001;

Point facet_cross(const Corners& t) { return cross(sub(t[1], t[0]), sub(t[2], t[0])); }

struct CornerPairHash {
  std::size_t operator()(const std::pair<PositionBits, PositionBits>& k) const noexcept {
    const PositionBitsHash h;
    return h(k.first) * 0x9e3779b97f4a7c15ULL ^ h(k.second);
  }
};

// The atlas's pieces meshed one by one and joined.
std::expected<FaceOut, BoundaryError> mesh_atlas(const FaceInputs& in, const Outline& outline, const FaceCtx& ctx) {
  const std::string kind(ctx.surface.name());
  const AtlasFace face{in.model, in.face, in.points, outline.loops, outline.chains, outline.chain_edges,
                       in.chains, in.vertices, in.inside, ctx.size};
  auto laid = atlas(face);
  // A failed layout is reported with the face's surface kind name, so Curved errors name the
  // carrier.
  if (!laid) return std::unexpected(atlas_error(in.face, kind, std::move(laid.error())));
  exact::log::event(exact::log::Level::Debug, "surface.atlas",
                    format("face {} ({}): {} pieces", in.face, kind, laid->pieces.size()));
  std::vector<FaceOut> outs;
  outs.reserve(laid->pieces.size());
  for (Piece& piece : laid->pieces) {
    const Map map{std::move(piece.chart)};
    // Each piece is meshed in its own chart with its own domain and points; the first piece that
    // fails ends the whole face with its error.
    auto out = mesh_domain(ctx, map, std::move(piece.domain), piece.points);
    if (!out) return std::unexpected(std::move(out.error()));
    outs.push_back(std::move(*out));
  }
  // The atlas's made list is what every piece's made list begins with, so its size is the shared
  // count.
  return merge_pieces(std::move(outs), laid->made.size());
}

}  // namespace

std::vector<Corners> raw_facets(const brep::Model& model, std::uint32_t face) {
  const brep::Face& f = checked(model.brep.faces, face);
  const geom::TaggedPlc& plc = model.plc;
  std::vector<Corners> out;
  out.reserve(f.facets.size());
  for (const std::uint32_t t : f.facets) {
    const auto& tri = checked(plc.triangles, t);
    out.push_back({checked(plc.vertices, tri[0]), checked(plc.vertices, tri[1]), checked(plc.vertices, tri[2])});
  }
  return out;
}

BoundaryError atlas_error(std::uint32_t face, std::string_view kind, AtlasFailure failure) {
  if (auto* requests = std::get_if<SampleRequests>(&failure)) return BoundaryError::Samples{std::move(*requests)};
  if (auto* placed = std::get_if<PlacedReason>(&failure)) {
    return BoundaryError::Curved{face, std::string(kind), std::move(placed->reason), placed->at};
  }
  return BoundaryError::Curved{face, std::string(kind), std::move(std::get<std::string>(failure))};
}

std::optional<Chart> flat_chart(const brep::Surface& surface, std::span<const Corners> facets) {
  Point sum{};
  for (const Corners& t : facets) sum = add(sum, facet_cross(t));
  // The cross products are not normalised, so each facet weighs by its area in the mean; a zero
  // sum, including no facets at all, gives no chart.
  const auto mean = unit(sum);
  if (!mean) return std::nullopt;
  for (const Corners& t : facets) {
    const auto n = unit(facet_cross(t));
    // A facet without a normal does not bar the chart.
    if (n && !(dot(*mean, *n) >= kWithin60)) return std::nullopt;
  }
  const auto axes = plane_axes(*mean);
  if (!axes) return std::nullopt;
  double first_edges = 0.0;
  for (const Corners& t : facets) first_edges += norm(sub(t[1], t[0]));
  // The cell is the mean length of each facet's first edge, floored at 1e-300 so degenerate edges
  // never give a zero cell; first edges of 1 and 3 give a cell of 2.
  const double cell = std::fmax(first_edges / static_cast<double>(std::max<std::size_t>(facets.size(), 1)), 1e-300);
  Flat flat(axes->first, axes->second, cell);
  for (const Corners& t : facets) {
    // Any facet the flat layout refuses bars the whole chart.
    if (!flat.try_add(t)) return std::nullopt;
  }
  return Chart::of_facets(surface, std::vector<Corners>(facets.begin(), facets.end()), *mean);
}

bool creased(std::span<const Corners> facets) {
  if (facets.empty()) return false;
  Point lo = facets.front()[0];
  Point hi = lo;
  for (const Corners& t : facets) {
    for (const Point& p : t) {
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::fmin(lo[a], p[a]);
        hi[a] = std::fmax(hi[a], p[a]);
      }
    }
  }
  const double diagonal = norm(sub(hi, lo));
  std::unordered_map<std::pair<PositionBits, PositionBits>, Point, CornerPairHash> seen;
  double crease = 0.0;
  for (const Corners& t : facets) {
    const Point n = unit(facet_cross(t)).value_or(Point{0.0, 0.0, 1.0});
    for (int i = 0; i < 3; ++i) {
      const Point& a = t[i];
      const Point& b = t[(i + 1) % 3];
      PositionBits ka = bits_of(a);
      PositionBits kb = bits_of(b);
      // The endpoint keys are ordered so both facets on an edge meet in one map entry whichever
      // way they run it; only bitwise-equal corners match.
      if (kb < ka) std::swap(ka, kb);
      const auto [it, fresh] = seen.try_emplace({ka, kb}, n);
      if (!fresh) {
        // The stored normal is replaced by the latest, so a third facet on the same edge is
        // compared with the second, and each sharp meeting adds the edge length again.
        if (dot(n, it->second) < kWithin60) crease += norm(sub(b, a));
        it->second = n;
      }
    }
  }
  // For a bounding-box diagonal of 1.732, the sharp edges must total at least 3.464.
  return crease >= 2.0 * diagonal;
}

FacetMethod facet_method(const brep::Surface& surface, std::span<const Corners> oriented) {
  const auto tag = surface.tag();
  // Every kind other than NURBS and discrete goes straight to the atlas, creased or not.
  if (tag != brep::Surface::kNurbs && tag != brep::Surface::kDiscrete) return FacetMethod::Atlas;
  return creased(oriented) ? FacetMethod::Atlas : FacetMethod::Remesh;
}

FaceOut merge_pieces(std::vector<FaceOut> pieces, std::size_t shared) {
  FaceOut out;
  if (pieces.empty()) return out;
  if (pieces.front().made.size() < shared) {
    throw InternalError(format("an atlas piece holds {} of the {} shared points", pieces.front().made.size(), shared));
  }
  // The shared prefix is taken from the first piece only; the other pieces' copies of it are
  // dropped.
  out.made.assign(pieces.front().made.begin(), pieces.front().made.begin() + static_cast<std::ptrdiff_t>(shared));
  for (FaceOut& p : pieces) {
    if (p.made.size() < shared) {
      throw InternalError(format("an atlas piece holds {} of the {} shared points", p.made.size(), shared));
    }
    const std::size_t base = out.slots.size();
    const std::size_t offset = out.made.size();
    out.made.insert(out.made.end(), p.made.begin() + static_cast<std::ptrdiff_t>(shared), p.made.end());
    if (out.made.size() > std::numeric_limits<std::uint32_t>::max()) throw InternalError("made points fit 32 bits");
    for (const Slot& s : p.slots) {
      // With shared 2 and offset 5, made id 3 becomes 3 - 2 + 5 = 6; shared ids and Model slots
      // keep their value.
      if (s.kind == Slot::Kind::Made && s.id >= shared) {
        out.slots.push_back(Slot::made(static_cast<std::uint32_t>(s.id - shared + offset)));
      } else {
        out.slots.push_back(s);
      }
    }
    // Triangle corners index slots, so they shift by the number of slots the earlier pieces added.
    for (const auto& t : p.tris) out.tris.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
  return out;
}

std::expected<FaceOut, BoundaryError> mesh_on_facets(const FaceInputs& in, const Outline& outline, const FaceCtx& ctx) {
  if (auto chart = flat_chart(ctx.surface, raw_facets(in.model, in.face))) {
    // A zero or NaN sum keeps the normal.
    if (facing_sum(in.model, in.face, chart->normal) < 0) chart->facing = scale(chart->normal, -1.0);
    const Map map{std::move(*chart)};
    Domain2 domain = draw(map, outline, in.points, in.vertices);
    return mesh_domain(ctx, map, std::move(domain), in.inside);
  }
  // The crease test uses facets oriented as the face, while the flat chart was tried on the facets
  // as stored.
  const std::vector<Corners> oriented = oriented_facets(in.model, checked(in.model.brep.faces, in.face));
  if (facet_method(ctx.surface, oriented) == FacetMethod::Remesh) return remesh_face(in, outline, ctx);
  return mesh_atlas(in, outline, ctx);
}

}  // namespace tolvex::tet::surface

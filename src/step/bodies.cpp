// Body assembly: the faces of every solid tessellated in parallel, then gathered into
// one faceted body per solid with a surface kind per face, the solid's corners and an
// edge curve per model edge, placed by the solid's assembly frame.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "platform/cast.hpp"
#include "platform/parallel.hpp"
#include "step/tessellate.hpp"

namespace tolvex::step {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

bool corner_less(const P3& a, const P3& b) {
  for (int k = 0; k < 3; ++k) {
    if (total_less(a[k], b[k])) return true;
    if (total_less(b[k], a[k])) return false;
  }
  return false;
}

std::optional<geom::EdgeCurve::Kind> edge_curve(const Curve& c) {
  using E = geom::EdgeCurve;
  if (const auto* l = std::get_if<Curve::Line>(&c.kind)) {
    const P3& d = l->direction;
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(len > 0.0) || !std::isfinite(len)) return std::nullopt;
    return E::Line{l->origin, {d[0] / len, d[1] / len, d[2] / len}};
  }
  if (const auto* ci = std::get_if<Curve::Circle>(&c.kind)) {
    return E::Circle{ci->axes.origin, ci->axes.z, ci->axes.x, ci->radius};
  }
  if (const auto* e = std::get_if<Curve::Ellipse>(&c.kind)) {
    // The kind's second axis is its normal crossed with its reference: the file's y axis.
    return E::Ellipse{e->axes.origin, e->axes.z, e->axes.x, e->a, e->b};
  }
  if (const auto* s = std::get_if<Curve::Spline>(&c.kind)) return E::Spline{s->curve};
  return std::nullopt;
}

bool is_identity(const geom::Frame& f) { return f == geom::Frame::identity(); }

geom::Faceted assemble(const Model& model, const Tess& tess, const Solid& solid, const std::vector<FaceMesh>& meshes,
                       const std::vector<std::size_t>& slot) {
  geom::Faceted out;
  for (std::size_t k = 0; k < solid.faces.size(); ++k) {
    const FaceMesh& fm = meshes[slot[solid.faces[k]]];
    const auto s = static_cast<std::uint32_t>(k);
    out.surfaces.push_back(fm.kind);
    const bool turn = k < solid.reversed.size() && solid.reversed[k];
    for (const csg::Tri& t : fm.tris) {
      out.tris.push_back(turn ? csg::Tri{t.a, t.c, t.b} : t);
      out.tri_surface.push_back(s);
    }
  }

  std::vector<Index> edges;
  for (Index f : solid.faces) {
    for (const Bound& b : model.faces[f].bounds) {
      if (const auto* v = std::get_if<Bound::VertexLoop>(&b.kind)) {
        out.points.push_back(model.points.at(v->point));
        continue;
      }
      for (auto [e, forward] : std::get<Bound::EdgeLoop>(b.kind).edges) {
        out.points.push_back(model.points.at(model.edges.at(e).start));
        out.points.push_back(model.points.at(model.edges.at(e).end));
        edges.push_back(e);
      }
    }
  }
  std::stable_sort(out.points.begin(), out.points.end(), corner_less);
  out.points.erase(std::unique(out.points.begin(), out.points.end()), out.points.end());

  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  for (Index e : edges) {
    auto kind = edge_curve(model.curves.at(model.edges[e].curve));
    if (!kind) continue;
    out.curves.push_back(geom::EdgeCurve{std::move(*kind), tess.samples.at(e).points});
  }

  if (!is_identity(solid.placement)) out = out.transformed(solid.placement.rows, solid.placement.origin);
  return out;
}

}  // namespace

Decoded<std::vector<Body>> bodies(const Model& model, std::size_t segments, double chord) {
  const Tess tess = Tess::make(model, segments, chord);

  // Every face once, in the order the solids first use it: a face shared by two
  // solids, or a solid placed several times, is tessellated once.
  std::vector<Index> order;
  std::vector<std::size_t> slot(model.faces.size(), kNone);
  for (const Solid& s : model.solids) {
    for (Index f : s.faces) {
      if (slot.at(f) != kNone) continue;
      slot[f] = order.size();
      order.push_back(f);
    }
  }

  // The failure reported is the first in that order: a face is skipped only behind a
  // failure already found, so every face before the first failure is tried and the
  // message does not depend on the scheduling.
  std::atomic<std::size_t> first_failure{kNone};
  std::vector<std::optional<FaceMesh>> meshes(order.size());
  std::vector<std::optional<StepError>> errors(order.size());
  parallel_for(order.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (i > first_failure.load(std::memory_order_relaxed)) return;
      // A face behind a failure already found is dropped as soon as it notices.
      auto result =
          tess.face(model.faces[order[i]], [&, i] { return first_failure.load(std::memory_order_relaxed) < i; });
      if (result) {
        meshes[i].emplace(std::move(*result));
        continue;
      }
      errors[i].emplace(std::move(result.error()));
      std::size_t seen = first_failure.load();
      while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
      }
    }
  });
  if (const std::size_t f = first_failure.load(); f != kNone) return std::unexpected(std::move(*errors[f]));

  std::vector<FaceMesh> done;
  done.reserve(meshes.size());
  for (auto& m : meshes) done.push_back(std::move(*m));

  return parallel_map(model.solids.size(), [&](std::size_t s) {
    const Solid& solid = model.solids[s];
    return Body{solid.name, assemble(model, tess, solid, done, slot)};
  });
}

}  // namespace tolvex::step

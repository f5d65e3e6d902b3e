// The solid walk: solids, shells, faces, bounds, loops and edges, each decoded once
// per instance and shared by index, so the two faces beside an edge share one Edge.

#include <algorithm>
#include <string_view>
#include <utility>

#include "exact/log.hpp"
#include "platform/fmt.hpp"
#include "step/entities.hpp"
#include "step/entities_internal.hpp"

namespace tolvex::step {

namespace {

// The product name Open CASCADE writes for parts it was never told the name of.
constexpr std::string_view kAnonymousProduct = "Open CASCADE STEP translator";

}  // namespace

// Solid ids come from both entity kinds. Sorting and dropping repeats decodes each id once, in id
// order. The first failure returns at once, and solids appended before it stay in model.solids.
Decoded<void> Decoder::solids() {
  const auto tabled = tables();
  if (!tabled) return std::unexpected(tabled.error());
  const Tables& t = *tabled;
  std::vector<std::uint32_t> ids = exchange_->all("MANIFOLD_SOLID_BREP");
  auto voids = exchange_->all("BREP_WITH_VOIDS");
  ids.insert(ids.end(), voids.begin(), voids.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (auto id : ids) {
    auto s = solid(id, t);
    if (!s) return std::unexpected(s.error());
    // One solid per placement of its representation: a part used several times in an
    // assembly is read once per occurrence, sharing its faces.
    const auto rep = representation_of(id);
    const std::vector<geom::Frame>* frames = nullptr;
    if (rep) {
      // An empty frame list is treated like no placement, so such a solid is still added once.
      if (auto it = t.frames.find(*rep); it != t.frames.end() && !it->second.empty()) frames = &it->second;
      // The warning only reports. The frames found above still place the solid once for each kept
      // placement.
      if (auto it = t.dropped.find(*rep); it != t.dropped.end()) {
        exact::log::event(exact::log::Level::Warn, "step.read",
                          tolvex::format("#{}: the solid is placed more than {} times; the placements beyond are left out",
                                         id, kMaxOccurrences));
      }
    }
    // Without frames the solid keeps the identity placement that solid() set.
    if (!frames) {
      model.solids.push_back(std::move(*s));
      continue;
    }
    for (std::size_t k = 0; k < frames->size(); ++k) {
      // Every occurrence but the last gets a copy, and the last takes the decoded solid by move.
      // With three frames, k = 0 and 1 copy and k = 2 moves. Every copy holds the same face
      // indices.
      Solid copy = k + 1 < frames->size() ? *s : std::move(*s);
      copy.placement = (*frames)[k];
      model.solids.push_back(std::move(copy));
    }
  }
  return {};
}

// The outer shell is parameter 1. For a solid with voids, parameter 2 adds the list of void shells
// after it.
Decoded<Solid> Decoder::solid(std::uint32_t id, const Tables& t) {
  auto r = rec(id, "MANIFOLD_SOLID_BREP");
  if (!r) r = rec(id, "BREP_WITH_VOIDS");
  if (!r) return std::unexpected(r.error());

  std::vector<std::uint32_t> shells;
  auto outer = r->refr(1);
  if (!outer) return std::unexpected(outer.error());
  shells.push_back(*outer);
  if (r->name() == "BREP_WITH_VOIDS") {
    auto inner = r->refs(2);
    if (!inner) return std::unexpected(inner.error());
    shells.insert(shells.end(), inner->begin(), inner->end());
  }

  Solid s;
  // `reversed` runs parallel to s.faces, one flag per face. It is stored only if some non-empty
  // shell is turned, so otherwise s.reversed stays as a default Solid leaves it.
  bool any_reversed = false;
  std::vector<bool> reversed;
  for (auto shell_id : shells) {
    std::vector<std::uint32_t> face_ids;
    bool turned = false;
    if (auto closed = rec(shell_id, "CLOSED_SHELL")) {
      auto f = closed->refs(1);
      if (!f) return std::unexpected(f.error());
      face_ids = std::move(*f);
    } else {
      // An oriented shell may list its faces itself; the standard form derives them
      // and names the shell it orients instead. A reversed one is the usual way to
      // write a void (the cavity's own outward shell, turned over): its faces are read
      // turned over in this solid.
      auto oriented = rec(shell_id, "ORIENTED_CLOSED_SHELL");
      if (!oriented) return std::unexpected(oriented.error());
      auto p1 = oriented->get(1);
      // Parameter 1 holding a derived value, with more than two parameters, selects the standard
      // form. Parameter 2 names the base shell and parameter 3 its orientation, and false there
      // means turned.
      if (p1 && std::holds_alternative<Derived>((*p1)->v) && oriented->size() > 2) {
        turned = !oriented->logical(3);
        auto base_id = oriented->refr(2);
        if (!base_id) return std::unexpected(base_id.error());
        auto base = rec(*base_id, "CLOSED_SHELL");
        if (!base) return std::unexpected(base.error());
        auto f = base->refs(1);
        if (!f) return std::unexpected(f.error());
        face_ids = std::move(*f);
      } else {
        auto f = oriented->refs(1);
        if (!f) return std::unexpected(f.error());
        face_ids = std::move(*f);
      }
    }
    // face() caches by entity id, so a face listed in several shells or solids keeps one index.
    for (auto face_id : face_ids) {
      auto index = face(face_id);
      if (!index) return std::unexpected(index.error());
      s.faces.push_back(*index);
      reversed.push_back(turned);
    }
    // A turned shell with no faces adds no flags and does not set any_reversed.
    any_reversed = any_reversed || (turned && !face_ids.empty());
  }
  if (any_reversed) s.reversed = std::move(reversed);

  const auto rep = representation_of(id);
  const std::string* product = nullptr;
  if (rep) {
    if (auto it = t.names.find(*rep); it != t.names.end()) product = &it->second;
  }
  // The representation's product name wins unless it is empty or starts with the anonymous
  // translator name. Otherwise the record's first parameter is used if it is a string. Failing
  // both, the name stays default.
  if (product && !product->empty() && !product->starts_with(kAnonymousProduct)) {
    s.name = *product;
  } else if (r->size() > 0) {
    if (const auto* own = r->record().params[0].as_string()) s.name = *own;
  }
  // solids() overwrites this placement for each occurrence.
  s.placement = geom::Frame::identity();
  return s;
}

// A face is cached only after it decodes fully. A failure caches nothing, so the next request
// decodes it again.
Decoded<Index> Decoder::face(std::uint32_t id) {
  if (auto it = face_cache_.find(id); it != face_cache_.end()) return it->second;
  auto r = rec(id, "ADVANCED_FACE");
  if (!r) r = rec(id, "FACE_SURFACE");
  if (!r) return std::unexpected(r.error());
  auto surface_id = r->refr(2);
  if (!surface_id) return std::unexpected(surface_id.error());
  auto surf = surface(*surface_id);
  if (!surf) return std::unexpected(surf.error());
  Face f;
  f.surface = *surf;
  f.id = id;
  // Parameter 3 tells whether the face's normal follows its surface's.
  f.same_sense = r->logical(3);
  auto bound_ids = r->refs(1);
  if (!bound_ids) return std::unexpected(bound_ids.error());
  for (auto b : *bound_ids) {
    auto decoded = bound(b);
    if (!decoded) return std::unexpected(decoded.error());
    f.bounds.push_back(std::move(*decoded));
  }
  // The index is the face's position in model.faces, taken just before the push.
  const Index index = model.faces.size();
  model.faces.push_back(std::move(f));
  face_cache_.emplace(id, index);
  return index;
}

// The loop reference is parameter 1 and the bound's orientation is parameter 2.
Decoded<Bound> Decoder::bound(std::uint32_t id) {
  auto r = rec(id, "FACE_OUTER_BOUND");
  if (!r) r = rec(id, "FACE_BOUND");
  if (!r) return std::unexpected(r.error());
  auto loop = r->refr(1);
  if (!loop) return std::unexpected(loop.error());
  const bool orientation = r->logical(2);

  // A vertex loop becomes a single point, and the orientation is not applied to it.
  if (auto vl = rec(*loop, "VERTEX_LOOP")) {
    auto v = vl->refr(1);
    if (!v) return std::unexpected(v.error());
    auto point = vertex(*v);
    if (!point) return std::unexpected(point.error());
    return Bound{Bound::VertexLoop{*point}};
  }
  auto el = rec(*loop, "EDGE_LOOP");
  if (!el) return std::unexpected(el.error());
  auto oriented_ids = el->refs(1);
  if (!oriented_ids) return std::unexpected(oriented_ids.error());
  Bound::EdgeLoop out;
  out.edges.reserve(oriented_ids->size());
  for (auto oe_id : *oriented_ids) {
    auto oe = rec(oe_id, "ORIENTED_EDGE");
    if (!oe) return std::unexpected(oe.error());
    auto e = oe->refr(3);
    if (!e) return std::unexpected(e.error());
    auto index = edge(*e);
    if (!index) return std::unexpected(index.error());
    // Each oriented edge refers to its edge curve in parameter 3 and gives its direction in
    // parameter 4.
    out.edges.emplace_back(*index, oe->logical(4));
  }
  // A bound with false orientation is stored as if walked forward. The edge order is reversed and
  // each flag flipped, so [(a,T),(b,F)] becomes [(b,T),(a,F)].
  if (!orientation) {
    std::reverse(out.edges.begin(), out.edges.end());
    for (auto& [index, forward] : out.edges) forward = !forward;
  }
  return Bound{std::move(out)};
}

// The cache by entity id makes the two faces beside an edge share one Edge index.
Decoded<Index> Decoder::edge(std::uint32_t id) {
  if (auto it = edge_cache_.find(id); it != edge_cache_.end()) return it->second;
  auto r = rec(id, "EDGE_CURVE");
  if (!r) return std::unexpected(r.error());
  Edge e;
  auto start_id = r->refr(1);
  if (!start_id) return std::unexpected(start_id.error());
  auto start = vertex(*start_id);
  if (!start) return std::unexpected(start.error());
  auto end_id = r->refr(2);
  if (!end_id) return std::unexpected(end_id.error());
  auto end = vertex(*end_id);
  if (!end) return std::unexpected(end.error());
  auto curve_id = r->refr(3);
  if (!curve_id) return std::unexpected(curve_id.error());
  e.start = *start;
  e.end = *end;
  e.same_sense = r->logical(4);
  e.id = id;
  // Curves are cached by their entity id, so edges on one curve share one model curve. pcurves()
  // is still called for every new edge.
  if (auto it = curve_cache_.find(*curve_id); it != curve_cache_.end()) {
    e.curve = it->second;
  } else {
    auto c = curve3(*curve_id);
    if (!c) return std::unexpected(c.error());
    // The new curve's index is the size of model.curves before the push.
    e.curve = model.curves.size();
    model.curves.push_back(std::move(*c));
    curve_cache_.emplace(*curve_id, e.curve);
  }
  auto pc = pcurves(*curve_id);
  if (!pc) return std::unexpected(pc.error());
  e.pcurves = std::move(*pc);
  const Index index = model.edges.size();
  model.edges.push_back(std::move(e));
  edge_cache_.emplace(id, index);
  return index;
}

}  // namespace tolvex::step

#include "tet/surface/domain2.hpp"

#include <algorithm>
#include <cmath>

#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::tet::surface {

std::size_t SlotHash::operator()(const Slot& s) const noexcept {
  // splitmix64 finaliser (Steele, Lea & Flood 2014) over the variant and payload.
  std::uint64_t x = (static_cast<std::uint64_t>(s.kind) << 32 | s.id) + 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<std::size_t>(x ^ (x >> 31));
}

std::size_t Domain2::add_point(const Slot& slot, const P2& p) {
  if (const auto it = by_slot.find(slot); it != by_slot.end()) {
    // The first point of the record and the largest magnitude drawn so far enter every
    // scale, so the picture's extent sets the tolerance: a model point that falls at the
    // chart's origin, once a hair off it from its loop and once exactly on it, is one point.
    const P2& first = points.front();
    for (const std::size_t i : it->second) {
      const P2& q = points[i];
      double scale = std::fmax(magnitude, 1e-300);
      for (const double c : {q[0], q[1], p[0], p[1], first[0], first[1]}) scale = std::fmax(scale, std::fabs(c));
      const double tol = 1e-9 * scale;
      // A NaN coordinate fails both comparisons and never matches.
      if (std::fabs(q[0] - p[0]) <= tol && std::fabs(q[1] - p[1]) <= tol) return i;
    }
  }
  points.push_back(p);
  slots.push_back(slot);
  // fmax drops a NaN coordinate, which matches nothing anyway.
  magnitude = std::fmax(magnitude, std::fmax(std::fabs(p[0]), std::fabs(p[1])));
  const std::size_t k = points.size() - 1;
  by_slot[slot].push_back(k);
  return k;
}

void Domain2::add_segment(std::size_t a, std::size_t b) {
  if (a >= points.size() || b >= points.size()) {
    throw InternalError(tolvex::format("domain segment {}-{} names a point beyond the {} points", a, b, points.size()));
  }
  if (a == b) return;
  segments.insert({std::min(a, b), std::max(a, b)});
}

void Domain2::add_loop(const std::vector<SlotPoint>& items) {
  std::vector<std::size_t> k;
  k.reserve(items.size());
  for (const auto& [slot, p] : items) k.push_back(add_point(slot, p));
  for (std::size_t i = 0; i < k.size(); ++i) add_segment(k[i], k[(i + 1) % k.size()]);
  std::vector<P2> polygon;
  polygon.reserve(items.size());
  for (const auto& item : items) polygon.push_back(item.second);
  loops.push_back(std::move(polygon));
}

void Domain2::add_chain(const std::vector<SlotPoint>& items) {
  std::vector<std::size_t> k;
  k.reserve(items.size());
  for (const auto& [slot, p] : items) k.push_back(add_point(slot, p));
  for (std::size_t i = 0; i + 1 < k.size(); ++i) add_segment(k[i], k[i + 1]);
}

std::vector<std::pair<std::size_t, std::size_t>> Domain2::sorted_segments() const {
  std::vector<std::pair<std::size_t, std::size_t>> out(segments.begin(), segments.end());
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> Domain2::validate() const {
  if (slots.size() != points.size()) {
    return tolvex::format("{} slots for {} points", slots.size(), points.size());
  }
  for (const auto& [a, b] : sorted_segments()) {
    if (a >= b) return tolvex::format("segment {}-{} is not (smaller, larger)", a, b);
    if (b >= points.size()) return tolvex::format("segment {}-{} names a point beyond the {} points", a, b, points.size());
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto it = by_slot.find(slots[i]);
    if (it == by_slot.end() || std::find(it->second.begin(), it->second.end(), i) == it->second.end()) {
      return tolvex::format("point {} is not listed under its slot", i);
    }
  }
  std::size_t listed = 0;
  // Every point is under its own slot, so a surplus is an index listed twice or under a
  // slot it does not carry.
  for (const auto& entry : by_slot) listed += entry.second.size();
  if (listed != points.size()) return tolvex::format("{} points listed under slots for {} points", listed, points.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].kind == Slot::Kind::Made && slots[i].id >= made.size()) {
      return tolvex::format("point {} stands for made point {} of {}", i, slots[i].id, made.size());
    }
  }
  return std::nullopt;
}

}  // namespace tolvex::tet::surface

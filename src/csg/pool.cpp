#include "csg/pool.hpp"

#include "platform/cast.hpp"
#include "platform/error.hpp"

namespace tolvex::csg {

std::size_t RoundedKeyHash::operator()(const RoundedKey& k) const noexcept {
  // splitmix64-style mixing of the three words: nearby coordinates differ only in low bits.
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (std::uint64_t w : k) {
    h ^= w + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
    h ^= h >> 31;
  }
  return static_cast<std::size_t>(h);
}

RoundedKey rounded_key(const exact::Vec3& approx) {
  return {tolvex::bits_key(approx[0] + 0.0), tolvex::bits_key(approx[1] + 0.0), tolvex::bits_key(approx[2] + 0.0)};
}

std::size_t VertexPool::insert(exact::Point3 p) {
  const auto approx = p.approx();
  if (!approx) throw InternalError("valid point");
  return insert(p, *approx);
}

std::size_t VertexPool::insert(const exact::Point3& p, const exact::Vec3& approx) {
  const RoundedKey key = rounded_key(approx);
  // No two stored points coincide, so at most one of the chain can match p: the order
  // in which it is walked does not matter.
  for (std::uint32_t i = buckets_.first(key); i != ChainTable<std::uint64_t>::kEnd; i = buckets_.next(i)) {
    // Plain equality first: exact arithmetic only when the descriptions differ.
    if (points_[i] == p || exact::Point3::coincides(points_[i], p)) return i;
  }
  const std::size_t n = buckets_.add(key);
  points_.push_back(p);
  return n;
}

std::vector<exact::Point3> VertexPool::take_points() {
  buckets_.clear();
  std::vector<exact::Point3> out = std::move(points_);
  points_.clear();
  return out;
}

}  // namespace tolvex::csg

#include "tet/sizing/tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/parallel.hpp"

namespace tolvex::tet {

namespace {

// Below this depth the eight children are built as one parallel map: the root's children
// and grandchildren, up to 64 subtrees at a time.
constexpr std::uint32_t kParallelDepth = 2;

// The widening of every search cut-off derived from a bound, so that a facet exactly at
// the bound still counts as nearer.
double widened(double bound) { return bound * 1.000000001 + 1e-300; }

std::size_t count_nodes(const DomainTree::Node& n) {
  std::size_t c = 1;
  if (n.children) {
    for (const auto& child : *n.children) c += count_nodes(child);
  }
  return c;
}

std::uint32_t node_depth(const DomainTree::Node& n) {
  std::uint32_t d = 0;
  if (n.children) {
    for (const auto& child : *n.children) d = std::max(d, node_depth(child) + 1);
  }
  return d;
}

}  // namespace

bool operator==(const DomainTree::Node& a, const DomainTree::Node& b) {
  if (a.is_leaf() != b.is_leaf()) return false;
  if (a.is_leaf()) return bits_key(a.size) == bits_key(b.size);
  for (std::size_t i = 0; i < 8; ++i) {
    if (!((*a.children)[i] == (*b.children)[i])) return false;
  }
  return true;
}

bool operator==(const DomainTree& a, const DomainTree& b) {
  for (int d = 0; d < 3; ++d) {
    if (bits_key(a.min[d]) != bits_key(b.min[d]) || bits_key(a.max[d]) != bits_key(b.max[d])) return false;
  }
  return bits_key(a.floor) == bits_key(b.floor) && a.root == b.root;
}

Point DomainTree::centre() const {
  return {(min[0] + max[0]) / 2, (min[1] + max[1]) / 2, (min[2] + max[2]) / 2};
}

double DomainTree::root_half() const {
  const double extent = std::fmax(std::fmax(std::fmax(max[0] - min[0], 0.0), max[1] - min[1]), max[2] - min[2]);
  return 0.5 * extent * 1.0001;
}

double DomainTree::floored_size_at(const Point& p) const { return std::fmax(size_at(p), floor); }

std::size_t DomainTree::node_count() const { return count_nodes(root); }

std::uint32_t DomainTree::depth() const { return node_depth(root); }

DomainTree::Node build_node(const Point& c, std::uint32_t depth, const SizingContext& ctx, const ParentInfo& parent,
                            double h) {
  const bool root = parent.state == ParentInfo::State::Root;
  const std::uint32_t region = (!root && parent.inherit) ? parent.region : ctx.region_at(c);
  const double step =
      root ? 0.0 : std::hypot(c[0] - parent.centre[0], c[1] - parent.centre[1], c[2] - parent.centre[2]);
  // No facet lies nearer than the parent's nearest facet plus the step between the two
  // centres; nor does any facet beyond the half-diagonal matter to this cell.
  const double bound = parent.state == ParentInfo::State::Measured ? parent.dist + step : std::numeric_limits<double>::infinity();
  const double r = h * 1.7320508075688772;
  const double cutoff = widened(std::fmin(bound, r));
  const double dist = ctx.facet_distance(c, cutoff);
  const auto [s, hints] = ctx.graded_size(c, region, root ? SizeHints{} : parent.hints, step);

  DomainTree::Node node;
  if (s >= 2 * h || depth >= kMaxTreeDepth || h <= ctx.min_half) {
    node.size = dist <= r ? std::fmin(s, ctx.target_min(c, r)) : s;
    return node;
  }
  const ParentInfo q{dist < cutoff ? ParentInfo::State::Measured : ParentInfo::State::NotMeasured,
                     dist,
                     hints,
                     r < dist,
                     region,
                     c};
  const double hc = h / 2;
  auto child = [&](std::size_t i) {
    Point cc = c;
    for (int d = 0; d < 3; ++d) cc[d] += ((i >> d) & 1) ? hc : -hc;
    return build_node(cc, depth + 1, ctx, q, hc);
  };
  std::vector<DomainTree::Node> kids;
  if (depth < kParallelDepth) {
    kids = parallel_map(8, child);
  } else {
    kids.reserve(8);
    for (std::size_t i = 0; i < 8; ++i) kids.push_back(child(i));
  }
  if (kids.size() != 8) throw InternalError("internal error: entered unreachable code: eight children");
  node.children = std::make_unique<std::array<DomainTree::Node, 8>>();
  std::move(kids.begin(), kids.end(), node.children->begin());
  return node;
}

}  // namespace tolvex::tet

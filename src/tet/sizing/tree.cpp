#include "tet/sizing/tree.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "platform/alloc.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"

namespace tolvex::tet {

namespace {

// Below this depth the eight children are built side by side, each into a store of its
// own: the root's children and grandchildren, up to 64 subtrees at a time.
constexpr std::uint32_t kParallelDepth = 2;

// The widening of every search cut-off derived from a bound, so that a facet exactly at
// the bound still counts as nearer.
double widened(double bound) { return bound * 1.000000001 + 1e-300; }

// The half-diagonal of a cube is its half-size times this.
constexpr double kSqrt3 = 1.7320508075688772;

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

// The groups a store's first chunk holds; each further chunk holds twice as many as the
// one before, up to kChunkGroups. The small first chunk keeps the stores of the top
// levels, which hold a group or two, small; the large ones keep a large tree's chunks few.
constexpr std::size_t kFirstChunkGroups = 8;
constexpr std::size_t kChunkGroups = 8192;  // 1 MiB

// A cell of half-size h at this depth where the size is s is a leaf. The even build below
// must stop exactly where the general one does, so both ask this one test.
bool stops_splitting(double s, std::uint32_t depth, double h, double min_half) {
  return s >= 2 * h || depth >= kMaxTreeDepth || h <= min_half;
}

// The number of nodes below a cell of half-size h at this depth whose subtree splits
// evenly down to where cells of size s stop splitting, saturated at `cap`.
std::uint64_t uniform_count(double s, std::uint32_t depth, double h, double min_half, std::uint64_t cap) {
  std::uint64_t total = 0;
  std::uint64_t level = 1;
  while (!stops_splitting(s, depth, h, min_half)) {
    if (level > cap / 8) return cap;
    level *= 8;
    total = std::min(cap, total + level);
    ++depth;
    h /= 2;
  }
  return total;
}

// The subtree of a cell where the size is s throughout and nothing lowers a leaf: each
// node splits by the same test as in build_node, with the same size at every depth, and
// every leaf holds s. Its nodes have been counted by the caller.
void fill_uniform(DomainTree::Node& node, double s, std::uint32_t depth, double h, double min_half,
                  DomainTree::GroupStore& store) {
  if (stops_splitting(s, depth, h, min_half)) {
    node.size = s;
    return;
  }
  DomainTree::Group& group = store.make();
  node.children = DomainTree::Children::in_store(group);
  const double hc = h / 2;
  if (stops_splitting(s, depth + 1, hc, min_half)) {
    // The eight children ask the same test: all leaves, as most groups of a large tree are.
    for (auto& child : group) child.size = s;
  } else if (depth < kParallelDepth) {
    std::array<DomainTree::GroupStore, 8> stores;
    parallel_for_each(8, [&](std::size_t i) { fill_uniform(group[i], s, depth + 1, hc, min_half, stores[i]); });
    for (auto& part : stores) store.absorb(std::move(part));
  } else {
    for (auto& child : group) fill_uniform(child, s, depth + 1, hc, min_half, store);
  }
}

// Counts the nodes of a uniform subtree against the limit, then builds it.
void uniform_subtree(DomainTree::Node& node, double s, std::uint32_t depth, double h, const SizingContext& ctx,
                     DomainTree::GroupStore& store) {
  if (ctx.nodes != nullptr) {
    const std::uint64_t cap = ctx.max_nodes + (ctx.max_nodes < UINT64_MAX ? 1 : 0);
    const std::uint64_t n = uniform_count(s, depth, h, ctx.min_half, cap);
    if (ctx.nodes->fetch_add(n, std::memory_order_relaxed) + n > ctx.max_nodes) throw SizingTreeTooLarge(ctx.max_nodes);
  }
  fill_uniform(node, s, depth, h, ctx.min_half, store);
}

// The volume of a cell of half-size h over the cube of the size s: the share of the
// mesh's work the cell holds (nothing for a size that is not a positive number).
double cubes_of(double h, double s) {
  const double edge = 2 * h;
  return s > 0.0 && std::isfinite(s) ? (edge / s) * (edge / s) * (edge / s) : 0.0;
}

// Builds the eight children, the first two levels side by side, each into a store and a
// count of its own that `store` and `cubes` then take over in index order, so that
// neither depends on the schedule.
template <class Child>
void build_children(std::uint32_t depth, DomainTree::GroupStore& store, double& cubes, Child&& child) {
  if (depth < kParallelDepth) {
    std::array<DomainTree::GroupStore, 8> stores;
    std::array<double, 8> counts{};
    parallel_for_each(8, [&](std::size_t i) { child(i, stores[i], counts[i]); });
    for (std::size_t i = 0; i < 8; ++i) {
      store.absorb(std::move(stores[i]));
      cubes += counts[i];
    }
  } else {
    for (std::size_t i = 0; i < 8; ++i) child(i, store, cubes);
  }
}

// Counts the eight children of a node about to split against the limit.
void count_split(const SizingContext& ctx) {
  if (ctx.nodes != nullptr && ctx.nodes->fetch_add(8, std::memory_order_relaxed) + 8 > ctx.max_nodes) {
    throw SizingTreeTooLarge(ctx.max_nodes);
  }
}

// A cell that would split lies wholly outside the model when it is outside every region
// and no facet comes within twice its half-diagonal r of its centre: then nothing of the
// model is within r of the cell, and nothing reads a size there but queries that miss
// the model (the circumcentres of boundary tetrahedra, the samples of a work estimate
// beyond the model). It stays one leaf, so that the tree follows the model's volume and
// surface instead of filling the cube of its longest side, empty space included. The
// margin keeps whole every cell that a point of a curved face, which may bulge off the
// facets by far less than a cell, can fall into. `dist` is a facet distance of the
// centre already found; only when it shows no facet within r is the search widened.
bool wholly_outside(const SizingContext& ctx, const Point& c, double r, std::uint32_t region, double dist) {
  return ctx.find_outside && region == 0 && r < dist && ctx.facet_distance(c, widened(2 * r)) > 2 * r;
}

// How far the cell of centre c and half-size h reaches beyond the model's bounding box:
// the length of its per-axis overhang, 0 for a cell inside the box.
double overhang(const SizingContext& ctx, const Point& c, double h) {
  double sq = 0.0;
  for (int d = 0; d < 3; ++d) {
    const double o = std::fmax(std::fmax(c[d] + h - ctx.box_max[d], ctx.box_min[d] - (c[d] - h)), 0.0);
    sq += o * o;
  }
  return std::sqrt(sq);
}

// A cell whose centre lies farther than twice its half-diagonal r from the bounding box
// meets the rule of wholly_outside without asking the field: no facet within 2 r, and
// outside every region. The slack keeps rounding from finding a cell that rule would not.
bool beyond_box(const SizingContext& ctx, const Point& c, double r) {
  return overhang(ctx, c, 0.0) > widened(2 * r) * (1 + 1e-9);
}

// The node of a cell where the size is s throughout (ctx.uniform_size) and nothing lowers
// a leaf. It splits by the same tests as build_node would with that field: a cell known
// to lie wholly inside one region (`within`, from a parent with no facet within its
// half-diagonal) splits evenly without asking the field anything (or stays a leaf
// outside every region); other cells ask the distance to the facets, and the region of
// those that no facet reaches, to find the cells wholly outside the model.
DomainTree::Node uniform_node(const Point& c, std::uint32_t depth, double h, std::optional<std::uint32_t> within,
                              const SizingContext& ctx, DomainTree::GroupStore& store, double& cubes) {
  DomainTree::Node node;
  const double s = *ctx.uniform_size;
  if (within && *within != 0) {
    uniform_subtree(node, s, depth, h, ctx, store);
    cubes += cubes_of(h, s);
    return node;
  }
  node.size = s;
  if (stops_splitting(s, depth, h, ctx.min_half)) {
    // A leaf whose region was not asked for lies near the surface: half of it is taken
    // to lie inside.
    if (!within) cubes += 0.5 * cubes_of(h, s);
    return node;
  }
  const double r = h * kSqrt3;
  if (beyond_box(ctx, c, r)) return node;
  // Without the search every cell splits evenly, as one inside a region does, and its
  // cubes count the whole cell; so do cells that reach too little beyond the bounding box
  // for any cell below them (of half-size at least half the smallest) to lie beyond it.
  if (!ctx.find_outside && overhang(ctx, c, h) <= kSqrt3 * ctx.min_half) {
    uniform_subtree(node, s, depth, h, ctx, store);
    cubes += cubes_of(h, s);
    return node;
  }
  // Without the search for empty space the children inherit the region already known.
  std::optional<std::uint32_t> inside = within;
  if (ctx.find_outside) {
    inside.reset();
    const double dist = ctx.facet_distance(c, widened(r));
    if (r < dist) {
      inside = within ? *within : ctx.region_at(c);
      if (wholly_outside(ctx, c, r, *inside, dist)) return node;
    }
  }
  count_split(ctx);
  const double hc = h / 2;
  DomainTree::Group& group = store.make();
  build_children(depth, store, cubes, [&](std::size_t i, DomainTree::GroupStore& into, double& count) {
    Point cc = c;
    for (int d = 0; d < 3; ++d) cc[d] += ((i >> d) & 1) ? hc : -hc;
    group[i] = uniform_node(cc, depth + 1, hc, inside, ctx, into, count);
  });
  node.children = DomainTree::Children::in_store(group);
  return node;
}

}  // namespace

SizingTreeTooLarge::SizingTreeTooLarge(std::uint64_t limit_)
    : std::runtime_error(format("the sizing tree would hold more than {} cells", limit_)), limit(limit_) {}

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

static_assert(alignof(DomainTree::Group) > 1, "a group's address must leave its lowest bit free");

DomainTree::Children::Children(std::unique_ptr<Group> owned) noexcept
    : bits_(std::bit_cast<std::uintptr_t>(owned.release())) {
  if (bits_ != 0) bits_ |= kOwned;
}

DomainTree::Children& DomainTree::Children::operator=(Children&& other) noexcept {
  if (this != &other) {
    reset();
    bits_ = std::exchange(other.bits_, 0);
  }
  return *this;
}

DomainTree::Children DomainTree::Children::in_store(Group& group) noexcept {
  Children c;
  c.bits_ = std::bit_cast<std::uintptr_t>(&group);
  return c;
}

void DomainTree::Children::reset() noexcept {
  const std::uintptr_t bits = std::exchange(bits_, 0);
  if ((bits & kOwned) != 0) delete std::bit_cast<Group*>(bits & ~kOwned);
}

void DomainTree::GroupStore::Free::operator()(Group* chunk) const noexcept { mi_deallocate(chunk); }

DomainTree::GroupStore::GroupStore(GroupStore&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      next_(std::exchange(other.next_, nullptr)),
      left_(std::exchange(other.left_, 0)),
      chunk_(std::exchange(other.chunk_, 0)) {
  other.chunks_.clear();
}

DomainTree::GroupStore& DomainTree::GroupStore::operator=(GroupStore&& other) noexcept {
  if (this != &other) {
    chunks_ = std::move(other.chunks_);
    other.chunks_.clear();
    next_ = std::exchange(other.next_, nullptr);
    left_ = std::exchange(other.left_, 0);
    chunk_ = std::exchange(other.chunk_, 0);
  }
  return *this;
}

DomainTree::Group& DomainTree::GroupStore::make() {
  if (left_ == 0) {
    const std::size_t n = chunk_ == 0 ? kFirstChunkGroups : std::min(2 * chunk_, kChunkGroups);
    // Raw memory: a group's nodes are made when it is handed out, so the pages of a chunk
    // are first touched by the thread that fills them. From mimalloc, which keeps a freed
    // chunk's memory for later blocks: the system allocator would hand a large tree's
    // pages back to the system as the tree is freed, on one thread at the end of the run.
    if (chunks_.size() == chunks_.capacity()) chunks_.reserve(2 * chunks_.size() + 1);
    chunks_.emplace_back(static_cast<Group*>(mi_allocate(n * sizeof(Group), alignof(Group))));
    next_ = chunks_.back().get();
    left_ = n;
    chunk_ = n;
  }
  Group* g = ::new (static_cast<void*>(next_)) Group{};
  ++next_;
  --left_;
  return *g;
}

void DomainTree::GroupStore::absorb(GroupStore&& other) {
  if (&other == this) return;
  chunks_.reserve(chunks_.size() + other.chunks_.size());
  for (auto& c : other.chunks_) chunks_.push_back(std::move(c));
  other.chunks_.clear();
  other.next_ = nullptr;
  other.left_ = 0;
  other.chunk_ = 0;
}

Point DomainTree::centre() const {
  return {(min[0] + max[0]) / 2, (min[1] + max[1]) / 2, (min[2] + max[2]) / 2};
}

double DomainTree::root_half() const {
  const double extent = std::fmax(std::fmax(std::fmax(max[0] - min[0], 0.0), max[1] - min[1]), max[2] - min[2]);
  return 0.5 * extent * 1.0001;
}

double DomainTree::floored_size_at(const Point& p) const { return std::fmax(size_at(p), floor); }

DomainTree::Reader::Reader(const DomainTree& tree, const Point& lo, const Point& hi) {
  centre_[0] = tree.centre();
  half_[0] = tree.root_half();
  const auto [kind, value] = entry(tree.root, centre_[0], half_[0], lo, hi, true);
  root_leaf_ = kind == kLeaf;
  if (root_leaf_) {
    root_size_ = std::bit_cast<double>(value);
  } else {
    ref_[0].group = static_cast<std::uint32_t>(value);
  }
}

// The entry of `node` (cell centre c, half-size h) in its parent's group. A subtree whose
// leaves all hold the same size (the bits, not merely equal values) is a leaf of that
// size: every point of its cell gets that size from size_at, whichever leaf it reaches.
// Other nodes over the box become groups, written after the groups of their subtrees, so
// that each subtree's groups lie together; nodes off the box stay in the tree. The cells
// here need not be exactly those of the look-ups: they only decide what is copied.
std::pair<DomainTree::Reader::Kind, std::uint64_t> DomainTree::Reader::entry(const Node& node, const Point& c,
                                                                            double h, const Point& lo,
                                                                            const Point& hi, bool meets) {
  if (node.is_leaf()) return {kLeaf, std::bit_cast<std::uint64_t>(node.size)};
  if (!meets) return {kOutside, std::bit_cast<std::uint64_t>(&node)};
  std::array<std::pair<Kind, std::uint64_t>, 8> children;
  const double half = h * 0.5;
  bool uniform = true;
  for (std::size_t i = 0; i < 8; ++i) {
    Point cc;
    bool inside = true;
    for (int d = 0; d < 3; ++d) {
      cc[d] = c[d] + (((i >> d) & 1) ? half : -half);
      inside = inside && cc[d] + half >= lo[d] && cc[d] - half <= hi[d];
    }
    children[i] = entry((*node.children)[i], cc, half, lo, hi, inside);
    uniform = uniform && children[i].first == kLeaf && children[i].second == children[0].second;
  }
  if (uniform) return children[0];
  const auto g = static_cast<std::uint32_t>(groups_.size());
  groups_.emplace_back();
  kinds_.emplace_back();
  for (std::size_t i = 0; i < 8; ++i) {
    kinds_[g][i] = children[i].first;
    groups_[g].value[i] = children[i].second;
  }
  return {kGroup, g};
}

double DomainTree::Reader::size_at(const Point& p) {
  if (root_leaf_) return root_size_;
  auto child_of = [&](const Point& c) {
    return int{p[0] >= c[0]} | int{p[1] >= c[1]} << 1 | int{p[2] >= c[2]} << 2;
  };
  std::size_t l = 0;
  if (!fresh_) {
    while (l < depth_ && child_of(centre_[l]) == child_[l]) ++l;
    if (l == depth_ && !deep_) return size_;
  }
  fresh_ = false;
  deep_ = false;
  Ref ref = ref_[l];
  Point c = centre_[l];
  double h = half_[l];
  // The descent of size_at from level l on, keeping the path while there is room.
  for (;;) {
    const int i = step_toward(p, c, h);
    Ref next;
    bool leaf = false;
    double size = 0.0;
    if (ref.node == nullptr) {
      const std::uint64_t v = groups_[ref.group].value[static_cast<std::size_t>(i)];
      switch (kinds_[ref.group][static_cast<std::size_t>(i)]) {
        case kLeaf:
          leaf = true;
          size = std::bit_cast<double>(v);
          break;
        case kGroup:
          next.group = static_cast<std::uint32_t>(v);
          break;
        case kOutside:
          next.node = std::bit_cast<const Node*>(v);
          break;
      }
    } else {
      const Node& child = (*ref.node->children)[static_cast<std::size_t>(i)];
      if (child.is_leaf()) {
        leaf = true;
        size = child.size;
      } else {
        next.node = &child;
      }
    }
    if (l + 1 < kPath) {
      child_[l] = i;
      ++l;
      ref_[l] = next;
      centre_[l] = c;
      half_[l] = h;
      depth_ = l;
    } else {
      deep_ = true;
    }
    if (leaf) {
      size_ = size;
      return size;
    }
    ref = next;
  }
}

std::size_t DomainTree::node_count() const { return count_nodes(root); }

std::uint32_t DomainTree::depth() const { return node_depth(root); }

DomainTree::Node build_node(const Point& c, std::uint32_t depth, const SizingContext& ctx, const ParentInfo& parent,
                            double h, DomainTree::GroupStore& store) {
  double cubes = 0.0;
  return build_node(c, depth, ctx, parent, h, store, cubes);
}

DomainTree::Node build_node(const Point& c, std::uint32_t depth, const SizingContext& ctx, const ParentInfo& parent,
                            double h, DomainTree::GroupStore& store, double& cubes) {
  if (ctx.uniform_size) return uniform_node(c, depth, h, std::nullopt, ctx, store, cubes);
  DomainTree::Node node;
  const bool root = parent.state == ParentInfo::State::Root;
  // A region query casts a ray through the model, as dear as the three searches below
  // together: where regions size nothing it is asked only where the region decides
  // something, in cells that no facet reaches.
  std::optional<std::uint32_t> known;
  if (!root && parent.inherit) known = parent.region;
  auto region = [&] {
    if (!known) known = ctx.region_at(c);
    return *known;
  };
  const double step =
      root ? 0.0 : std::hypot(c[0] - parent.centre[0], c[1] - parent.centre[1], c[2] - parent.centre[2]);
  // No facet lies nearer than the parent's nearest facet plus the step between the two
  // centres; nor does any facet beyond the half-diagonal matter to this cell.
  const double bound = parent.state == ParentInfo::State::Measured ? parent.dist + step : std::numeric_limits<double>::infinity();
  const double r = h * kSqrt3;
  // A cell beyond the bounding box asks nothing: it lies outside every region, and no
  // facet comes within 2 r of it.
  const bool beyond = beyond_box(ctx, c, r);
  if (beyond) known = 0;
  const double cutoff = widened(std::fmin(bound, r));
  const double dist = beyond ? std::numeric_limits<double>::infinity() : ctx.facet_distance(c, cutoff);
  const auto [s, hints] =
      ctx.graded_size(c, ctx.regions_size ? region() : 0, root ? SizeHints{} : parent.hints, step);

  if (stops_splitting(s, depth, h, ctx.min_half)) {
    node.size = dist <= r ? std::fmin(s, ctx.target_min(c, r)) : s;
    if (!ctx.regions_size && dist <= r) {
      cubes += 0.5 * cubes_of(h, node.size);
    } else if (region() != 0) {
      cubes += cubes_of(h, node.size);
    }
    return node;
  }
  if (beyond || (ctx.find_outside && r < dist && wholly_outside(ctx, c, r, region(), dist))) {
    node.size = s;
    return node;
  }
  count_split(ctx);
  // A cell that no facet reaches lies in one region, which its children take: asked once
  // here, it spares each leaf below its own query.
  if (r < dist) region();
  const ParentInfo q{dist < cutoff ? ParentInfo::State::Measured : ParentInfo::State::NotMeasured,
                     dist,
                     hints,
                     r < dist,
                     known.value_or(0),
                     c};
  const double hc = h / 2;
  DomainTree::Group& group = store.make();
  build_children(depth, store, cubes, [&](std::size_t i, DomainTree::GroupStore& into, double& count) {
    Point cc = c;
    for (int d = 0; d < 3; ++d) cc[d] += ((i >> d) & 1) ? hc : -hc;
    group[i] = build_node(cc, depth + 1, ctx, q, hc, into, count);
  });
  node.children = DomainTree::Children::in_store(group);
  return node;
}

}  // namespace tolvex::tet

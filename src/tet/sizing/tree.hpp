#pragma once
// The sizing field of one meshing run: an octree over the bounding box of the model's
// vertices whose leaves hold target element edge lengths. Built once (by the sizing
// domain, which supplies the field operations below) and then only read, concurrently,
// by the surface rounds, the refinement and the pipeline.

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tolvex::brep {
class Model;
class FacetBvh;
}  // namespace tolvex::brep

namespace tolvex::tet {

struct MeshParams;

using Point = std::array<double, 3>;

// No node deeper than this is split, so no cell edge is shorter than 2 h0 / 2^18.
inline constexpr std::uint32_t kMaxTreeDepth = 18;

// No sizing tree holds more nodes than this (about 2 GB of them), nor more than a quarter
// of the memory the process can use: the estimate of the mesh a run asks for refuses
// sizes this fine long before, so a build that reaches it stops with SizingTreeTooLarge
// rather than exhausting memory.
inline constexpr std::uint64_t kMaxTreeNodes = std::uint64_t{1} << 27;

class SizingTreeTooLarge : public std::runtime_error {
 public:
  explicit SizingTreeTooLarge(std::uint64_t limit);
  std::uint64_t limit;  // the nodes the build was allowed
};

class DomainTree {
 public:
  struct Node;
  using Group = std::array<Node, 8>;

  // Where a node's eight children are: nowhere (a leaf), in a group of its own, freed with
  // the node (trees built by hand), or in a group of a GroupStore, which frees it with the
  // rest of its chunk. It reads like a std::unique_ptr to the group. Groups are at least
  // 8-byte aligned, so the lowest bit of the address can tell the two apart and a node
  // stays two words.
  class Children {
   public:
    Children() = default;
    Children(std::unique_ptr<Group> owned) noexcept;  // NOLINT: as a unique_ptr converts
    Children(Children&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
    Children& operator=(Children&& other) noexcept;
    Children& operator=(std::unique_ptr<Group> owned) noexcept { return *this = Children(std::move(owned)); }
    ~Children() { reset(); }

    // A group of a store; the node does not free it.
    static Children in_store(Group& group) noexcept;

    Group* get() const noexcept { return std::bit_cast<Group*>(bits_ & ~kOwned); }
    Group& operator*() const noexcept { return *get(); }
    Group* operator->() const noexcept { return get(); }
    explicit operator bool() const noexcept { return bits_ != 0; }
    void reset() noexcept;

   private:
    static constexpr std::uintptr_t kOwned = 1;
    std::uintptr_t bits_ = 0;
  };

  // A leaf when `children` is empty; child i covers the octant whose upper halves are the
  // set bits of i (bit 0 x, bit 1 y, bit 2 z). The eight children share one group.
  struct Node {
    double size = 0.0;  // the leaf's target size; unused on inner nodes
    Children children;

    bool is_leaf() const { return !children; }
    // Same shape and bit-identical sizes.
    friend bool operator==(const Node& a, const Node& b);
  };

  // The groups of a built tree, carved in order from chunks the store owns: a large tree
  // has millions of groups, and an allocation of its own for each costs the build a malloc
  // per group and the end of the run nearly as long again to free them one by one, under
  // the allocator's locks. Freeing the store frees the chunks and runs no
  // node's destructor, so every node of a store group must have its children in a store
  // (the build keeps to that). One store per building task: a store is not shared between
  // threads, and a finished task's store is taken over by its parent's.
  class GroupStore {
   public:
    GroupStore() = default;
    GroupStore(GroupStore&& other) noexcept;
    GroupStore& operator=(GroupStore&& other) noexcept;

    // A new group of eight leaves of size 0, in place until the store is freed.
    Group& make();
    // Takes over the other store's chunks; the groups in them stay where they are.
    void absorb(GroupStore&& other);

   private:
    struct Free {
      void operator()(Group* chunk) const noexcept;
    };
    std::vector<std::unique_ptr<Group, Free>> chunks_;
    Group* next_ = nullptr;
    std::size_t left_ = 0;   // groups left in the newest chunk from next_ on
    std::size_t chunk_ = 0;  // groups in the newest chunk
  };

  Node root;
  GroupStore groups;  // where the build put the groups of root's subtree
  Point min{};  // componentwise minimum of the model's vertices
  Point max{};  // componentwise maximum
  double floor = 0.0;  // the size floor of the parameters; the tree never applies it
  // The cubes of the local size inside the model (see build_node): the tetrahedra the
  // sizes ask for are about 6 sqrt(2) times as many.
  double cubes = 0.0;

  // Centre and half-size of the root cube: the box's centre and half its longest side,
  // widened by a hair so that the box lies strictly inside.
  Point centre() const;
  double root_half() const;

  // One step of a descent toward p: from the cell of centre c and half-size h to its child
  // whose cell holds p, whose centre and half-size c and h become. Returns the child's
  // index, bit d set when p lies on the upper side along axis d; a point on a centre plane
  // goes to the upper child.
  static int step_toward(const Point& p, Point& c, double& h) {
    int i = 0;
    h *= 0.5;
    for (int d = 0; d < 3; ++d) {
      const bool upper = p[d] >= c[d];
      i |= int{upper} << d;
      c[d] += upper ? h : -h;
    }
    return i;
  }

  // The size of the leaf whose cell holds p; a point on a centre plane goes to the upper
  // child, a point outside the box to the boundary cell the comparisons lead to.
  double size_at(const Point& p) const {
    Point c = centre();
    double h = root_half();
    const Node* node = &root;
    while (node->children) node = &(*node->children)[static_cast<std::size_t>(step_toward(p, c, h))];
    return node->size;
  }
  // size_at raised to the floor (a NaN leaf gives the floor), as the surface rounds read it.
  double floored_size_at(const Point& p) const;

  // size_at for many look-ups in one box, such as the circumcentres of one region's
  // refinement. The groups of the tree lie in the order the build made them, so a look-up
  // loads one scattered node per level; the reader holds a compact copy of the part of
  // the tree over the box instead, in which a subtree of one size throughout is a single
  // leaf (most of a model's inside is) and each other node's eight children share a cache
  // line, and it keeps the path of its last look-up, descending afresh only from the first
  // level where a new point takes another child. Points outside the box are followed into
  // the tree itself. Every choice is made by the same comparisons against the same centres
  // as in size_at, so the size is the same. One per thread; the tree must outlive it and
  // stay unchanged.
  class Reader {
   public:
    Reader(const DomainTree& tree, const Point& lo, const Point& hi);
    double size_at(const Point& p);

   private:
    // A child in a group: a leaf (its size), a node whose children form another group,
    // or a node outside the box, read from the tree.
    enum Kind : std::uint8_t { kLeaf = 0, kGroup = 1, kOutside = 2 };
    struct alignas(64) Group {
      std::array<std::uint64_t, 8> value;  // the size's bits, a group index or a Node pointer
    };
    // Where the children of a node on the path are: a group, or (outside the box) the node.
    struct Ref {
      std::uint32_t group = 0;
      const Node* node = nullptr;  // set for a node outside the box
    };
    std::pair<Kind, std::uint64_t> entry(const Node& node, const Point& c, double h, const Point& lo, const Point& hi,
                                         bool meets);

    std::vector<Group> groups_;
    std::vector<std::array<Kind, 8>> kinds_;
    double root_size_ = 0.0;  // when the root is a leaf
    bool root_leaf_ = true;
    // The path of the last look-up: per level its node's children, cell centre and
    // half-size and the child taken; then the leaf's size. Room for the deepest path the
    // build makes; a deeper tree is read below that without keeping the path.
    static constexpr std::size_t kPath = kMaxTreeDepth + 1;
    std::array<Ref, kPath> ref_{};
    std::array<Point, kPath> centre_{};
    std::array<double, kPath> half_{};
    std::array<int, kPath> child_{};
    std::size_t depth_ = 0;  // the levels kept above the last leaf
    double size_ = 0.0;      // the last leaf's size
    bool fresh_ = true;      // no look-up yet
    bool deep_ = false;      // the last leaf lay below the path kept
  };

  // The number of nodes and the depth of the deepest leaf (root depth 0).
  std::size_t node_count() const;
  std::uint32_t depth() const;

  friend bool operator==(const DomainTree& a, const DomainTree& b);

  // The sizing field of a model from its parameters and per-facet face targets and
  // tolerances (one entry per triangle of the complex); `index` is the model's facet
  // index, kept alive by the caller for the call. Without flat_fast a flat field is built
  // like any other (tests compare the two).
  static DomainTree build(const brep::Model& model, const std::shared_ptr<const brep::FacetBvh>& index,
                          const MeshParams& params, std::span<const double> targets,
                          std::span<const double> tolerances, bool flat_fast = true);
};

// The hints a node hands its children: the best graded values found for it in the facet
// field and in the feature-edge field, which bound the searches of the children.
using SizeHints = std::array<std::optional<double>, 2>;

// The field operations the octree build asks; each is called concurrently from several
// worker threads and may only read shared data.
struct SizingContext {
  // The region containing the point; 0 outside every region.
  std::function<std::uint32_t(const Point& p)> region_at;
  // The distance to the nearest facet, or the cut-off when none lies nearer.
  std::function<double(const Point& p, double cutoff)> facet_distance;
  // The graded size at p in the region, with the parent's hints and the distance from the
  // parent's centre; returns the size and the hints for p's own children.
  std::function<std::pair<double, SizeHints>(const Point& p, std::uint32_t region, const SizeHints& hints,
                                             double step)>
      graded_size;
  // The smallest direct size of the facets within the radius; +inf when none.
  std::function<double(const Point& p, double radius)> target_min;
  // Cells of this half-size or less are never split.
  double min_half = 0.0;
  // Unset when graded_size gives the same for every region: the build then asks a cell's
  // region only where no facet reaches into it (to find cells wholly outside the model and
  // to hand the region down), and takes a leaf that a facet may cross as half inside.
  bool regions_size = true;
  // Whether cells wholly outside the model are found and kept whole (see build_node): the
  // search costs a facet distance and a region for cells near the surface, and pays where
  // empty space is a large share of the model's bounding box.
  bool find_outside = true;
  // The model's bounding box. A cell whose centre lies farther from it than twice its
  // half-diagonal is wholly outside the model, found without any search, so that long and
  // flat models need no search for the empty space of their root cube. The default, all
  // of space, finds no cell.
  Point box_min{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                -std::numeric_limits<double>::infinity()};
  Point box_max{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                std::numeric_limits<double>::infinity()};
  // Set when the size is known to be this one value everywhere and no leaf can be
  // lowered below it: the tree then splits evenly to where cells of that size stop
  // splitting, except in cells wholly outside the model, and the build asks the field
  // only the regions and facet distances that find those cells, near the surface.
  std::optional<double> uniform_size;
  // The nodes built so far, shared by the build's threads, and their limit. Whether the
  // finished tree would pass the limit does not depend on the schedule, so neither does
  // the stop.
  std::atomic<std::uint64_t>* nodes = nullptr;
  std::uint64_t max_nodes = kMaxTreeNodes;
};

// What a node hands to each of its eight children.
struct ParentInfo {
  enum class State : std::uint8_t { Root, NotMeasured, Measured };
  State state = State::Root;
  double dist = 0.0;  // the parent's nearest-facet distance, when measured
  SizeHints hints{};
  bool inherit = false;  // the parent's cell lies wholly inside one region
  std::uint32_t region = 0;
  Point centre{};
};

// Builds the node of the cube with this centre and half-size and its whole subtree, whose
// groups go to `store` (the tree's, for its root). A cell wholly outside the model (in no
// region, and no facet within twice its half-diagonal) is a leaf. The children of the
// root and of its children are built in parallel on the worker pool, each into a store of
// its own that `store` then takes over; deeper ones in index order on the calling thread.
// The result never depends on the number of threads.
DomainTree::Node build_node(const Point& centre, std::uint32_t depth, const SizingContext& ctx,
                            const ParentInfo& parent, double half, DomainTree::GroupStore& store);
// The same, adding to `cubes` the volume of each leaf inside the model over the cube of its
// size (a leaf whose centre lies in a region; in a uniform field, where leaves near the
// surface are not asked their region, half of each of those): the number of cubes of the
// local size that the model holds, which measures the mesh the sizes ask for.
DomainTree::Node build_node(const Point& centre, std::uint32_t depth, const SizingContext& ctx,
                            const ParentInfo& parent, double half, DomainTree::GroupStore& store, double& cubes);

}  // namespace tolvex::tet

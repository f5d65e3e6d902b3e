// Constrained tetrahedralization plus Delaunay refinement of whole regions, side by side
// with TetGen (the `tetgen` program, -pq1.414 with the same maximum volume) on the same
// surface triangulation: a box, a sphere and a box holding a sphere (two regions), each
// at about 1e5 and 1e6 tetrahedra. Reported: tetrahedra per second of meshing time (file
// input and output left out on both sides), Steiner points, peak memory of the process
// (each run in a child of its own), the smallest dihedral angle, the share of tetrahedra
// below 10 degrees and the largest and 99.9th-percentile radius-edge ratio.
// Usage: bench_volume [quick] [keep]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "geom/build/prim.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"
#include "tet/measures.hpp"
#include "tet/sizing/tree.hpp"
#include "tet/volume/cdt.hpp"
#include "tet/volume/refine.hpp"

namespace {

namespace fs = std::filesystem;
using tolvex::tet::volume::FaceIds;
using tolvex::tet::volume::Point;
using tolvex::tet::volume::Tet4;

// One region: its boundary triangles with the region on their open side (counterclockwise
// seen from outside), and the region beyond each.
struct Region {
  std::uint32_t id;
  std::vector<FaceIds> faces;
  std::vector<std::uint32_t> beyond;
  Point inside;  // a point inside, for TetGen's region list
};

struct Model {
  std::string name;
  std::vector<Point> points;
  std::vector<Region> regions;
};

// The surface of the unit cube on an n x n lattice per face, every point off the cube's
// edges moved at random within its face by up to a tenth of the spacing (so that no four
// points of a face are cocircular) and each square split along its Delaunay diagonal: the
// kind of face mesh the surface mesher hands on, with every triangle a Delaunay face.
std::vector<FaceIds> cube_surface(std::vector<Point>& points, int n, double side, const Point& at) {
  std::map<std::array<int, 3>, std::uint32_t> id;
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> jitter(-0.1, 0.1);
  auto vertex = [&](std::array<int, 3> c) {
    auto [it, fresh] = id.try_emplace(c, static_cast<std::uint32_t>(points.size()));
    if (fresh) {
      Point p;
      for (int k = 0; k < 3; ++k) {
        const bool inner = c[k] > 0 && c[k] < n;
        // A coordinate moves only where the point is off both cube faces of that axis'
        // neighbours: inside the face (two inner axes) or along an edge (one inner axis).
        const double d = inner ? jitter(rng) : 0.0;
        p[k] = at[k] + side * (c[k] + d) / n;
      }
      points.push_back(p);
    }
    return it->second;
  };
  std::vector<FaceIds> faces;
  for (int axis = 0; axis < 3; ++axis) {
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (int s = 0; s < 2; ++s) {
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          std::array<int, 3> c[4];
          for (auto& q : c) q[axis] = s * n;
          c[0][u] = i, c[0][v] = j;
          c[1][u] = i + 1, c[1][v] = j;
          c[2][u] = i + 1, c[2][v] = j + 1;
          c[3][u] = i, c[3][v] = j + 1;
          std::uint32_t q[4] = {vertex(c[0]), vertex(c[1]), vertex(c[2]), vertex(c[3])};
          if (s == 0) std::swap(q[1], q[3]);  // counterclockwise seen from outside
          // In-face coordinates for the in-circle test; both splits keep the winding.
          auto p2 = [&](std::uint32_t x) { return std::array<double, 2>{points[x][u], points[x][v]}; };
          auto a = p2(q[0]), b = p2(q[1]), cc = p2(q[2]), d = p2(q[3]);
          const double orient = tolvex::orient2d(a.data(), b.data(), cc.data());
          const double in = tolvex::incircle(a.data(), b.data(), cc.data(), d.data());
          if ((orient > 0) == (in > 0)) {
            faces.push_back({q[0], q[1], q[3]});
            faces.push_back({q[1], q[2], q[3]});
          } else {
            faces.push_back({q[0], q[1], q[2]});
            faces.push_back({q[0], q[2], q[3]});
          }
        }
      }
    }
  }
  return faces;
}

// The icosphere of the geometry kernel, welded into indexed triangles.
std::vector<FaceIds> sphere_surface(std::vector<Point>& points, std::uint64_t level, double radius, const Point& c) {
  const auto solid = tolvex::geom::icosphere({c[0], c[1], c[2]}, level, radius);
  if (!solid) {
    std::fprintf(stderr, "icosphere: %s\n", solid.error().message().c_str());
    std::exit(1);
  }
  std::map<Point, std::uint32_t> id;
  auto vertex = [&](const tolvex::geom::Vec3& v) {
    const Point p{v[0], v[1], v[2]};
    auto [it, fresh] = id.try_emplace(p, static_cast<std::uint32_t>(points.size()));
    if (fresh) points.push_back(p);
    return it->second;
  };
  std::vector<FaceIds> faces;
  for (const auto& t : solid->tris) faces.push_back({vertex(t.a), vertex(t.b), vertex(t.c)});
  return faces;
}

Model box_model(int n) {
  Model m{"box", {}, {}};
  auto faces = cube_surface(m.points, n, 1.0, {0, 0, 0});
  m.regions.push_back({1, faces, std::vector<std::uint32_t>(faces.size(), 0), {0.5, 0.5, 0.5}});
  return m;
}

Model sphere_model(std::uint64_t level) {
  Model m{"sphere", {}, {}};
  auto faces = sphere_surface(m.points, level, 0.5, {0.5, 0.5, 0.5});
  m.regions.push_back({1, faces, std::vector<std::uint32_t>(faces.size(), 0), {0.5, 0.5, 0.5}});
  return m;
}

// A box (region 1) holding a sphere (region 2).
Model two_region_model(int n, std::uint64_t level) {
  Model m{"box+sphere", {}, {}};
  auto box = cube_surface(m.points, n, 1.0, {0, 0, 0});
  auto ball = sphere_surface(m.points, level, 0.3, {0.5, 0.5, 0.5});
  Region outer{1, box, std::vector<std::uint32_t>(box.size(), 0), {0.05, 0.05, 0.05}};
  for (const FaceIds& f : ball) {
    outer.faces.push_back({f[0], f[2], f[1]});
    outer.beyond.push_back(2);
  }
  m.regions.push_back(std::move(outer));
  m.regions.push_back({2, ball, std::vector<std::uint32_t>(ball.size(), 1), {0.5, 0.5, 0.5}});
  return m;
}

struct Quality {
  double min_dihedral = 180;
  double below10 = 0;       // share of tetrahedra
  double radius_edge = 0;   // largest
  double radius_edge_p999 = 0;
  double volume = 0;
};

Quality quality(const std::vector<Point>& pts, const std::vector<Tet4>& tets) {
  Quality q;
  std::vector<double> ratios(tets.size());
  std::vector<double> angles(tets.size());
  tolvex::parallel_for(tets.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const auto& t = tets[i];
      const Point &a = pts[t[0]], &bb = pts[t[1]], &c = pts[t[2]], &d = pts[t[3]];
      angles[i] = tolvex::tet::tet_min_dihedral(a, bb, c, d);
      const auto cc = tolvex::tet::tet_circumcenter(a, bb, c, d);
      double shortest = 1e300;
      const Point* p[4] = {&a, &bb, &c, &d};
      for (int x = 0; x < 4; ++x) {
        for (int y = x + 1; y < 4; ++y) {
          double s = 0;
          for (int k = 0; k < 3; ++k) s += ((*p[x])[k] - (*p[y])[k]) * ((*p[x])[k] - (*p[y])[k]);
          shortest = std::min(shortest, s);
        }
      }
      double r2 = 0;
      if (cc) {
        for (int k = 0; k < 3; ++k) r2 += ((*cc)[k] - a[k]) * ((*cc)[k] - a[k]);
      }
      ratios[i] = cc ? std::sqrt(r2 / shortest) : 1e300;
    }
  });
  for (std::size_t i = 0; i < tets.size(); ++i) {
    q.min_dihedral = std::min(q.min_dihedral, angles[i]);
    q.below10 += angles[i] < 10.0;
    const auto& t = tets[i];
    q.volume += std::fabs(tolvex::orient3d(pts[t[0]].data(), pts[t[1]].data(), pts[t[2]].data(), pts[t[3]].data())) / 6;
  }
  if (!tets.empty()) q.below10 /= static_cast<double>(tets.size());
  std::sort(ratios.begin(), ratios.end());
  if (!ratios.empty()) {
    q.radius_edge = ratios.back();
    q.radius_edge_p999 = ratios[std::min(ratios.size() - 1, static_cast<std::size_t>(0.999 * ratios.size()))];
  }
  return q;
}

struct Result {
  bool ok = false;
  double seconds = 0;      // meshing time
  double cdt_seconds = 0;  // of which the constrained tetrahedralization
  std::size_t tets = 0;
  std::size_t steiner = 0;
  Quality q;
  long peak_kb = 0;
  std::string note;
};

// The maximum volume that goes with a target size h: a regular tetrahedron whose
// circumradius is the refinement's bound 0.9 h.
double max_volume(double h) {
  const double edge = 0.9 * h * 4.0 / std::sqrt(6.0);
  return edge * edge * edge / (6.0 * std::sqrt(2.0));
}

Result run_tolvex(const Model& m, double h) {
  Result r;
  tolvex::tet::DomainTree tree;
  tree.root.size = h;
  tree.min = {0, 0, 0};
  tree.max = {1, 1, 1};
  const auto t0 = std::chrono::steady_clock::now();
  struct Out {
    std::vector<Point> points;  // the region's own new points
    std::vector<Tet4> tets;     // ids: < base into the model's points, else own points
    std::size_t steiner = 0;
    double cdt = 0;
    std::string error;
  };
  const std::size_t base = m.points.size();
  auto outs = tolvex::parallel_map(m.regions.size(), [&](std::size_t i) {
    Out o;
    const Region& g = m.regions[i];
    const auto c0 = std::chrono::steady_clock::now();
    auto filled = tolvex::tet::volume::tetrahedralize_on(m.points, g.faces, std::nullopt);
    o.cdt = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
    if (!filled) {
      o.error = filled.error().display();
      return o;
    }
    std::vector<Point> pts = m.points;
    pts.insert(pts.end(), filled->steiner_points.begin(), filled->steiner_points.end());
    for (Tet4& t : filled->tets) {
      for (auto& v : t) {
        if (v & tolvex::tet::volume::kSteinerTag) v = static_cast<std::uint32_t>(base + (v - tolvex::tet::volume::kSteinerTag));
      }
    }
    o.steiner = filled->steiner_points.size();
    auto refined = tolvex::tet::volume::refine(filled->tets, pts, g.faces, g.beyond, tree, h, UINT64_MAX);
    o.points.assign(filled->steiner_points.begin(), filled->steiner_points.end());
    const auto own = static_cast<std::uint32_t>(base + o.steiner);
    o.points.insert(o.points.end(), refined.new_points.begin(), refined.new_points.end());
    for (Tet4& t : refined.tets) {
      for (auto& v : t) {
        if (v & tolvex::tet::volume::kNewTag) v = own + (v - tolvex::tet::volume::kNewTag);
      }
    }
    o.tets = std::move(refined.tets);
    return o;
  });
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  struct rusage self {};
  ::getrusage(RUSAGE_SELF, &self);
  r.peak_kb = self.ru_maxrss;
  // Merge for the measures (neither timed nor counted in the peak).
  std::vector<Point> pts = m.points;
  std::vector<Tet4> tets;
  for (const Out& o : outs) {
    if (!o.error.empty()) {
      r.note = o.error;
      return r;
    }
    const auto offset = static_cast<std::uint32_t>(pts.size() - base);
    pts.insert(pts.end(), o.points.begin(), o.points.end());
    for (Tet4 t : o.tets) {
      for (auto& v : t) {
        if (v >= base) v += offset;
      }
      tets.push_back(t);
    }
    r.steiner += o.steiner;
    r.cdt_seconds = std::max(r.cdt_seconds, o.cdt);
  }
  r.tets = tets.size();
  r.q = quality(pts, tets);
  r.ok = true;
  return r;
}

std::optional<double> number_after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(text.c_str() + at + label.size(), nullptr);
}

// TetGen on the same triangles as a .poly file; its meshing time is the sum of its own
// stage times before output.
Result run_tetgen(const Model& m, double h, const fs::path& dir) {
  Result r;
  const fs::path poly = dir / (m.name == "box+sphere" ? "two.poly" : m.name + ".poly");
  std::FILE* f = std::fopen(poly.c_str(), "w");
  std::fprintf(f, "%zu 3 0 0\n", m.points.size());
  for (std::size_t i = 0; i < m.points.size(); ++i) {
    std::fprintf(f, "%zu %.17g %.17g %.17g\n", i, m.points[i][0], m.points[i][1], m.points[i][2]);
  }
  // Every triangle once: a face shared by two regions is listed by the first only.
  std::vector<FaceIds> tris;
  std::map<FaceIds, int> seen;
  for (const Region& g : m.regions) {
    for (const FaceIds& t : g.faces) {
      FaceIds s = t;
      std::sort(s.begin(), s.end());
      if (seen.emplace(s, 1).second) tris.push_back(t);
    }
  }
  std::fprintf(f, "%zu 1\n", tris.size());
  for (const FaceIds& t : tris) std::fprintf(f, "1 0 1\n3 %u %u %u\n", t[0], t[1], t[2]);
  std::fprintf(f, "0\n%zu\n", m.regions.size());
  for (std::size_t i = 0; i < m.regions.size(); ++i) {
    const Point& p = m.regions[i].inside;
    std::fprintf(f, "%zu %.17g %.17g %.17g %u 0\n", i + 1, p[0], p[1], p[2], m.regions[i].id);
  }
  std::fclose(f);
  char switches[64];
  std::snprintf(switches, sizeof switches, "-pq1.414a%.6gA", max_volume(h));
  const fs::path log = dir / "tetgen.log";
  const std::string cmd = "tetgen " + std::string(switches) + " " + poly.string() + " > " + log.string() + " 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    r.note = "tetgen failed";
    return r;
  }
  struct rusage kids {};
  ::getrusage(RUSAGE_CHILDREN, &kids);
  r.peak_kb = kids.ru_maxrss;
  std::string text;
  {
    std::FILE* lf = std::fopen(log.c_str(), "r");
    char buf[4096];
    while (std::size_t k = std::fread(buf, 1, sizeof buf, lf)) text.append(buf, k);
    std::fclose(lf);
  }
  for (const char* stage : {"Delaunay seconds:", "Surface mesh seconds:", "Constrained Delaunay seconds:",
                            "Exterior tets removal seconds:", "Refinement seconds:", "Optimization seconds:"}) {
    r.seconds += number_after(text, stage).value_or(0.0);
  }
  r.steiner = static_cast<std::size_t>(number_after(text, "Steiner points inside domain:").value_or(0) +
                                       number_after(text, "Steiner points on facets:").value_or(0) +
                                       number_after(text, "Steiner points on segments:").value_or(0));
  // Read the mesh back for the measures.
  const std::string stem = (poly.parent_path() / poly.stem()).string() + ".1";
  std::vector<Point> pts;
  std::vector<Tet4> tets;
  {
    std::FILE* nf = std::fopen((stem + ".node").c_str(), "r");
    std::size_t n, dim, attr, mark;
    if (!nf || std::fscanf(nf, "%zu %zu %zu %zu", &n, &dim, &attr, &mark) != 4) return r;
    pts.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t idx;
      if (std::fscanf(nf, "%zu %lf %lf %lf", &idx, &pts[i][0], &pts[i][1], &pts[i][2]) != 4) return r;
      for (std::size_t a = 0; a < attr + mark; ++a) {
        double skip;
        if (std::fscanf(nf, "%lf", &skip) != 1) return r;
      }
    }
    std::fclose(nf);
    std::FILE* ef = std::fopen((stem + ".ele").c_str(), "r");
    std::size_t nt, per, eattr;
    if (!ef || std::fscanf(ef, "%zu %zu %zu", &nt, &per, &eattr) != 3) return r;
    tets.resize(nt);
    for (std::size_t i = 0; i < nt; ++i) {
      std::size_t idx;
      if (std::fscanf(ef, "%zu %u %u %u %u", &idx, &tets[i][0], &tets[i][1], &tets[i][2], &tets[i][3]) != 5) return r;
      for (std::size_t a = 0; a < eattr; ++a) {
        double skip;
        if (std::fscanf(ef, "%lf", &skip) != 1) return r;
      }
    }
    std::fclose(ef);
  }
  r.tets = tets.size();
  r.q = quality(pts, tets);
  r.ok = true;
  return r;
}

// Runs `body` in a child process and returns its result with the child's peak memory.
template <class F>
Result in_child(F body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Result r = body();
    // Plain fields, then the note's length and bytes.
    const std::size_t len = r.note.size();
    (void)!::write(fds[1], &r, offsetof(Result, note));
    (void)!::write(fds[1], &len, sizeof len);
    (void)!::write(fds[1], r.note.data(), len);
    ::_exit(0);
  }
  ::close(fds[1]);
  Result r;
  std::size_t len = 0;
  const bool got = ::read(fds[0], &r, offsetof(Result, note)) == static_cast<ssize_t>(offsetof(Result, note)) &&
                   ::read(fds[0], &len, sizeof len) == sizeof len;
  if (got && len > 0 && len < 4096) {
    r.note.resize(len);
    (void)!::read(fds[0], r.note.data(), len);
  }
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (!got) return {};
  if (r.peak_kb == 0) r.peak_kb = usage.ru_maxrss;
  return r;
}

void print(const char* who, const Result& r, double base_rate) {
  if (!r.ok) {
    std::printf("  %-7s failed: %s\n", who, r.note.c_str());
    return;
  }
  const double rate = static_cast<double>(r.tets) / r.seconds;
  std::printf("  %-7s %9zu tets %8.3f s %9.0f tets/s %6.2fx %7zu steiner %7.1f MB  min dihedral %5.2f  <10deg %6.3f%%"
              "  radius-edge max %6.2f p99.9 %5.2f\n",
              who, r.tets, r.seconds, rate, base_rate > 0 ? rate / base_rate : 1.0, r.steiner, r.peak_kb / 1024.0,
              r.q.min_dihedral, 100.0 * r.q.below10, r.q.radius_edge, r.q.radius_edge_p999);
}

}  // namespace

int main(int argc, char** argv) {
  // quick: the ~1e5 cases only; keep: leave TetGen's files; ours: no peer; a case label's
  // first word (box, sphere, box+sphere): that model only.
  bool quick = false, keep = false, peer = true;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    quick = quick || a == "quick";
    keep = keep || a == "keep";
    peer = peer && a != "ours";
    if (a == "box" || a == "sphere" || a == "box+sphere") only = a + " ";
  }
  struct Case {
    std::string label;
    std::function<Model()> make;
    double h;
  };
  // Surface spacing close to the target size, as the surface mesher would make it: the
  // cube's lattice about 0.87 h, the icosphere's edges between 0.9 h and 1.05 h.
  std::vector<Case> cases{
      {"box ~1e5", [] { return box_model(27); }, 0.042},
      {"sphere ~1e5", [] { return sphere_model(4); }, 0.033},
      {"box+sphere ~1e5", [] { return two_region_model(27, 3); }, 0.042},
  };
  if (!quick) {
    cases.push_back({"box ~1e6", [] { return box_model(59); }, 0.0195});
    cases.push_back({"sphere ~1e6", [] { return sphere_model(5); }, 0.0165});
    cases.push_back({"box+sphere ~1e6", [] { return two_region_model(59, 4); }, 0.0195});
  }
  const fs::path dir = fs::temp_directory_path() / ("tolvex_bench_volume_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::printf("Constrained tetrahedralization and refinement, beside tetgen -pq1.414a<V> (V: a regular tet of\n"
              "circumradius 0.9 h); tolvex regions in parallel on %zu threads, tetgen single-threaded.\n",
              tolvex::pool_concurrency());
  for (const Case& c : cases) {
    if (!only.empty() && !c.label.starts_with(only)) continue;
    const Model m = c.make();
    std::size_t faces = 0;
    for (const Region& g : m.regions) faces += g.faces.size();
    std::printf("%s: %zu surface points, %zu region faces, h %.4g, V %.4g\n", c.label.c_str(), m.points.size(), faces,
                c.h, max_volume(c.h));
    const Result ours = in_child([&] { return run_tolvex(m, c.h); });
    print("tolvex", ours, 0);
    if (ours.ok) std::printf("          (of which cdt %.3f s)\n", ours.cdt_seconds);
    if (peer) {
      const Result theirs = in_child([&] { return run_tetgen(m, c.h, dir); });
      print("tetgen", theirs, ours.ok ? static_cast<double>(ours.tets) / ours.seconds : 0);
    }
    std::fflush(stdout);
  }
  if (!keep) fs::remove_all(dir);
  return 0;
}

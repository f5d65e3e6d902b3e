// Union and difference of closed meshes of 20k and 200k triangles each: two offset
// spheres, and a sphere with a tilted torus. Prints one JSON line per figure; with
// --write DIR it also stores the input meshes there (for the manifold3d peer run by
// peer_manifold.py, which runs this program and prints both side by side). Each result
// line carries a hash of the result (rounded points, triangles, sources), so that a change
// of speed can be checked to leave the results bit for bit as they were; the same boolean
// of faceted solids, whose rounded result is checked and mended, is timed and hashed
// (triangle corners and surface indices) beside it. Each time is the
// best of --reps runs (3 unless told; the peer takes its best of 3 as well), on at most
// --threads threads (the pool's width unless told).
//
//   bench_boolean [--write DIR] [--only small|large] [--reps N] [--threads N]

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "csg/boolean.hpp"
#include "geom/faceted.hpp"
#include "platform/hash.hpp"
#include "platform/parallel.hpp"

using tolvex::csg::Tri;
using tolvex::csg::Vec3;

namespace {

struct Mesh {
  std::vector<Vec3> v;
  std::vector<std::array<std::uint32_t, 3>> f;
};

// A rotation about the unit axis u by angle a, applied after scaling, then a shift.
Vec3 place(Vec3 p, Vec3 shift, double a) {
  const Vec3 u{0.48, 0.6, 0.64};
  const double c = std::cos(a), s = std::sin(a);
  const double d = u[0] * p[0] + u[1] * p[1] + u[2] * p[2];
  const Vec3 x{u[1] * p[2] - u[2] * p[1], u[2] * p[0] - u[0] * p[2], u[0] * p[1] - u[1] * p[0]};
  Vec3 r;
  for (int k = 0; k < 3; ++k) r[k] = p[k] * c + x[k] * s + u[k] * d * (1 - c) + shift[k];
  return r;
}

// Counterclockwise seen from outside; 2 * slices * (stacks - 1) triangles.
Mesh sphere(int slices, int stacks, double r, Vec3 shift, double angle) {
  Mesh m;
  const double pi = std::numbers::pi;
  m.v.push_back(place({0, 0, r}, shift, angle));
  for (int i = 1; i < stacks; ++i) {
    const double th = pi * i / stacks;
    for (int j = 0; j < slices; ++j) {
      const double ph = 2 * pi * j / slices;
      m.v.push_back(place({r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th)}, shift, angle));
    }
  }
  m.v.push_back(place({0, 0, -r}, shift, angle));
  const auto ring = [&](int i, int j) { return static_cast<std::uint32_t>(1 + (i - 1) * slices + (j % slices)); };
  const auto south = static_cast<std::uint32_t>(m.v.size() - 1);
  for (int j = 0; j < slices; ++j) m.f.push_back({0, ring(1, j), ring(1, j + 1)});
  for (int i = 1; i + 1 < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      m.f.push_back({ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
      m.f.push_back({ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
    }
  for (int j = 0; j < slices; ++j) m.f.push_back({south, ring(stacks - 1, j + 1), ring(stacks - 1, j)});
  return m;
}

// 2 * nu * nv triangles.
Mesh torus(int nu, int nv, double big, double small, Vec3 shift, double angle) {
  Mesh m;
  const double pi = std::numbers::pi;
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const double u = 2 * pi * i / nu, w = 2 * pi * j / nv;
      const double rr = big + small * std::cos(w);
      m.v.push_back(place({rr * std::cos(u), rr * std::sin(u), small * std::sin(w)}, shift, angle));
    }
  const auto id = [&](int i, int j) { return static_cast<std::uint32_t>((i % nu) * nv + (j % nv)); };
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      m.f.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      m.f.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  return m;
}

std::vector<Tri> tris_of(const Mesh& m) {
  std::vector<Tri> out;
  out.reserve(m.f.size());
  for (const auto& f : m.f) out.push_back({m.v[f[0]], m.v[f[1]], m.v[f[2]]});
  return out;
}

double volume_of(const std::vector<Vec3>& v, const std::vector<std::array<std::size_t, 3>>& f) {
  double six = 0;
  for (const auto& t : f) {
    const Vec3 &a = v[t[0]], &b = v[t[1]], &c = v[t[2]];
    six += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return six / 6;
}

double volume_of(const Mesh& m) {
  std::vector<std::array<std::size_t, 3>> f(m.f.size());
  for (std::size_t i = 0; i < m.f.size(); ++i) f[i] = {m.f[i][0], m.f[i][1], m.f[i][2]};
  return volume_of(m.v, f);
}

std::uint64_t hash_of(const tolvex::csg::BooleanResult& r, const std::vector<Vec3>& pts) {
  std::vector<std::uint64_t> words;
  words.reserve(3 * pts.size() + 4 * r.tris.size() + 2);
  words.push_back(pts.size());
  for (const Vec3& p : pts)
    for (double c : p) words.push_back(std::bit_cast<std::uint64_t>(c));
  words.push_back(r.tris.size());
  for (std::size_t i = 0; i < r.tris.size(); ++i) {
    for (std::size_t v : r.tris[i]) words.push_back(v);
    words.push_back(r.sources[i]);
  }
  return tolvex::hash_words(words);
}

// The faceted result: every triangle's rounded corners and its surface index.
std::uint64_t hash_of(const tolvex::geom::Faceted& f) {
  std::vector<std::uint64_t> words;
  words.reserve(10 * f.tris.size() + 1);
  words.push_back(f.tris.size());
  for (std::size_t i = 0; i < f.tris.size(); ++i) {
    for (const Vec3& p : {f.tris[i].a, f.tris[i].b, f.tris[i].c})
      for (double c : p) words.push_back(std::bit_cast<std::uint64_t>(c));
    words.push_back(f.tri_surface[i]);
  }
  return tolvex::hash_words(words);
}

tolvex::geom::Faceted faceted_of(const std::vector<Tri>& tris, std::uint32_t surfaces) {
  tolvex::geom::Faceted f;
  for (std::uint32_t s = 0; s < surfaces; ++s) f.push_surface(tolvex::geom::SurfaceKind::Facets{});
  for (std::size_t i = 0; i < tris.size(); ++i) f.push_tri(tris[i], static_cast<std::uint32_t>(i % surfaces));
  return f;
}

void write_mesh(const std::string& path, const Mesh& m) {
  std::ofstream out(path, std::ios::binary);
  const std::uint64_t nv = m.v.size(), nf = m.f.size();
  out.write(reinterpret_cast<const char*>(&nv), 8);
  out.write(reinterpret_cast<const char*>(m.v.data()), static_cast<std::streamsize>(nv * 24));
  out.write(reinterpret_cast<const char*>(&nf), 8);
  out.write(reinterpret_cast<const char*>(m.f.data()), static_cast<std::streamsize>(nf * 12));
}

void run_case(const std::string& name, const Mesh& a, const Mesh& b, const std::string& dir, int reps) {
  if (!dir.empty()) {
    write_mesh(dir + "/" + name + "_a.bin", a);
    write_mesh(dir + "/" + name + "_b.bin", b);
  }
  const auto ta = tris_of(a), tb = tris_of(b);
  const auto fa = faceted_of(ta, 3), fb = faceted_of(tb, 2);
  const std::size_t n_in = ta.size() + tb.size();
  std::printf("{\"lib\": \"input\", \"case\": \"%s\", \"in_tris\": %zu, \"vol_a\": %.17g, \"vol_b\": %.17g}\n",
              name.c_str(), n_in, volume_of(a), volume_of(b));
  for (std::uint8_t op : {tolvex::csg::kUnion, tolvex::csg::kDifference}) {
    auto r = tolvex::csg::boolean(ta, tb, op);
    double secs = std::numeric_limits<double>::infinity();
    for (int k = 0; k < reps; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      r = tolvex::csg::boolean(ta, tb, op);
      secs = std::fmin(secs, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    if (!r) {
      std::printf("{\"lib\": \"tolvex\", \"case\": \"%s\", \"error\": \"%s\"}\n", name.c_str(), r.error().display().c_str());
      continue;
    }
    // The same boolean through the faceted solids, whose rounding is checked and mended.
    auto f = tolvex::geom::Faceted::boolean(fa, fb, op);
    double faceted_secs = std::numeric_limits<double>::infinity();
    for (int k = 0; k < reps; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      f = tolvex::geom::Faceted::boolean(fa, fb, op);
      faceted_secs = std::fmin(faceted_secs, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const unsigned long long faceted_hash = f ? hash_of(*f) : 0;
    std::vector<Vec3> pts;
    pts.reserve(r->points.size());
    for (const auto& p : r->points) pts.push_back(*p.approx());
    std::printf(
        "{\"lib\": \"tolvex\", \"case\": \"%s\", \"op\": \"%s\", \"in_tris\": %zu, \"seconds\": %.6f, "
        "\"out_tris\": %zu, \"volume\": %.17g, \"threads\": %zu, \"hash\": \"%016llx\", "
        "\"faceted_seconds\": %.6f, \"faceted_hash\": \"%016llx\"}\n",
        name.c_str(), op == tolvex::csg::kUnion ? "union" : "difference", n_in, secs, r->tris.size(),
        volume_of(pts, r->tris), tolvex::pool_concurrency(), static_cast<unsigned long long>(hash_of(*r, pts)),
        faceted_secs, faceted_hash);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, only;
  int reps = 3;
  std::size_t threads = tolvex::pool_concurrency();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--write") dir = argv[i + 1];
    if (k == "--only") only = argv[i + 1];
    if (k == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
    if (k == "--threads") threads = std::max(1, std::atoi(argv[i + 1]));
  }
  tolvex::ThreadLimit limit(threads);
  struct Size {
    const char* tag;
    int n;  // slices = stacks - 1 = nu = nv: about 2 n^2 triangles per mesh
  };
  for (const Size& s : {Size{"20k", 100}, Size{"200k", 316}}) {
    if (only == "small" && s.n != 100) continue;
    if (only == "large" && s.n == 100) continue;
    const Mesh a = sphere(s.n, s.n + 1, 1.0, {0, 0, 0}, 0.0);
    run_case(std::string("spheres_") + s.tag, a, sphere(s.n, s.n + 1, 1.0, {0.5, 0.3, 0.2}, 0.7), dir, reps);
    run_case(std::string("sphere_torus_") + s.tag, a, torus(s.n, s.n, 1.0, 0.35, {0.3, 0.1, 0.05}, 0.45), dir, reps);
  }
  return 0;
}

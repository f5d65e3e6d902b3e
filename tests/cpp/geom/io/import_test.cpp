#include "geom/io/import.hpp"

#include "geom/index/discrete.hpp"
#include "platform/fmt.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace tolvex::geom {
namespace {

using exact::Vec3;

const std::string kData = std::string(TOLVEX_TEST_DATA) + "/import/";

std::span<const char> bytes_of(const std::string& s) { return {s.data(), s.size()}; }

// A binary STL: 80 header bytes, the count, then one 50-byte record per triangle.
std::string binary_stl(const std::vector<std::array<float, 9>>& recs, std::string header = "",
                       std::optional<std::uint32_t> count = std::nullopt) {
  header.resize(80, '\0');
  std::string out = header;
  const std::uint32_t c = count.value_or(static_cast<std::uint32_t>(recs.size()));
  out.append(reinterpret_cast<const char*>(&c), 4);
  for (const auto& r : recs) {
    out.append(12, '\0');
    out.append(reinterpret_cast<const char*>(r.data()), 36);
    out.append(2, '\0');
  }
  return out;
}

std::string error_text(const std::expected<TriSoup, ImportError>& r) {
  return r ? std::string("ok: ") + std::to_string(r->size()) + " triangles" : r.error().display();
}

double signed_volume(std::span<const csg::Tri> tris) {
  double v = 0;
  for (const auto& t : tris) {
    v += t.a[0] * (t.b[1] * t.c[2] - t.b[2] * t.c[1]) - t.a[1] * (t.b[0] * t.c[2] - t.b[2] * t.c[0]) +
         t.a[2] * (t.b[0] * t.c[1] - t.b[1] * t.c[0]);
  }
  return v / 6.0;
}

// The unit cube, outward, two triangles per side.
TriSoup unit_cube() {
  const Vec3 v[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const int q[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  TriSoup out;
  for (const auto& f : q) {
    out.push_back({v[f[0]], v[f[1]], v[f[2]]});
    out.push_back({v[f[0]], v[f[2]], v[f[3]]});
  }
  return out;
}

// ------------------------------------------------------------- binary STL ---

TEST(ImportStl, CoordinatesOutsideTheKernelsRangeAreRefused) {
  // An ASCII STL of one triangle scaled by s, and an OBJ of the same: at 1e300 the
  // assembly of such a solid came back empty, at 1e-300 the weld merged it to a point.
  struct Case {
    double scale;
    std::string want;
  };
  const Case cases[] = {
      {1e300, "parse error: facet 0: coordinate 1e300 is beyond 2^128 (about 3.4e38) in magnitude, where the "
              "kernel's arithmetic does not reach: scale the model down"},
      {1e-300, "parse error: the surface spans only 1e-300 (the largest side of its box), below 2^-128 (about "
               "2.9e-39), where the kernel's arithmetic does not reach: scale the model up"},
      {0x1p128, "ok: 1 triangles"},
      {0x1p-128, "ok: 1 triangles"},
  };
  for (const Case& c : cases) {
    const std::string x = tolvex::format("{:?}", c.scale);
    const std::string stl = "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex " + x + " 0 0\nvertex 0 " +
                            x + " 0\nendloop\nendfacet\nendsolid t\n";
    EXPECT_EQ(error_text(parse_stl(bytes_of(stl))), c.want) << x;
    const std::string obj = "v 0 0 0\nv " + x + " 0 0\nv 0 " + x + " 0\nf 1 2 3\n";
    EXPECT_EQ(error_text(parse_obj(bytes_of(obj))), c.want) << x;
  }
}

TEST(ImportStl, BinaryRecordsKeepFileOrderAndWidenFloatsExactly) {
  const float third = 1.0f / 3.0f;
  const std::string file = binary_stl({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {third, -2.5f, 1e-30f, 7, 8, 9, -0.0f, 3e38f, 5}},
                                      "solid but binary all the same");
  const auto soup = parse_stl(bytes_of(file));
  ASSERT_TRUE(soup) << error_text(soup);
  ASSERT_EQ(soup->size(), 2u);
  EXPECT_EQ((*soup)[0], (csg::Tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  const csg::Tri& t = (*soup)[1];
  EXPECT_EQ(t.a[0], static_cast<double>(third));
  EXPECT_EQ(t.a[2], static_cast<double>(1e-30f));
  EXPECT_EQ(t.b, (Vec3{7, 8, 9}));
  EXPECT_TRUE(std::signbit(t.c[0]));
  EXPECT_EQ(t.c[1], static_cast<double>(3e38f));
}

TEST(ImportStl, BinaryWithoutFacetsIsRefusedLikeEmptyText) {
  // An 84-byte file with count 0 once came back as an empty, and so "closed", solid.
  EXPECT_EQ(error_text(parse_stl(bytes_of(binary_stl({})))), "parse error: no facets found");
  EXPECT_EQ(error_text(read_stl_tris(kData + "no_facets_binary.stl")), "parse error: no facets found");
  EXPECT_EQ(error_text(parse_stl(bytes_of(binary_stl({}) + std::string(16, '\0')))), "parse error: no facets found");
}

TEST(ImportStl, NonFiniteCoordinateNamesItsFacet) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const float bad : {inf, -inf, nan}) {
    for (int k = 0; k < 9; ++k) {
      std::array<float, 9> rec{0, 0, 0, 1, 0, 0, 0, 1, 0};
      rec[k] = bad;
      const auto soup = parse_stl(bytes_of(binary_stl({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, rec})));
      EXPECT_EQ(error_text(soup), "parse error: non-finite vertex in facet 2") << k;
    }
  }
}

TEST(ImportStl, FormFollowsTheLengthAndTheBytes) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  // Zero floats are NUL bytes; 1.0f holds the byte 0x80, which is not UTF-8.
  const std::string zeros = binary_stl({{0, 0, 0, 0, 0, 0, 0, 0, 0}});
  const std::string ones = binary_stl({{1, 1, 1, 1, 1, 1, 1, 1, 1}});
  const std::string text = "solid t\nfacet\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n";
  const Case cases[] = {
      // Bytes after the last record, as some writers leave them: still binary.
      {zeros + '\0', "ok: 1 triangles"},
      {ones + "x", "ok: 1 triangles"},
      {ones + std::string(200, '\xFF'), "ok: 1 triangles"},
      // A file that ends inside its records is not binary.
      {zeros.substr(0, zeros.size() - 1), "parse error: no facets found"},
      {ones.substr(0, ones.size() - 1), "parse error: ascii stl is not valid utf-8"},
      // Counts far beyond the file: read as text, nothing reserved from the count.
      {binary_stl({{0, 0, 0, 0, 0, 0, 0, 0, 0}}, "", 0xFFFFFFFFu), "parse error: ascii stl is not valid utf-8"},
      {binary_stl({}, "", 0x7F7F7F7Fu), "parse error: no facets found"},
      {"", "parse error: no facets found"},
      {std::string(83, ' '), "parse error: no facets found"},
      // Text longer than the records its count field would announce stays text.
      {text + std::string(200, ' '), "ok: 1 triangles"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(parse_stl(bytes_of(c.bytes))), c.want) << c.bytes.size();
}

// -------------------------------------------------------------- ASCII STL ---

TEST(ImportStl, AsciiFacetsFollowOnlyVertexAndEndloopLines) {
  // "facet" and "outer loop" do not reset the pending corners; keywords are taken in any
  // case; CRLF ends and Unicode white space separate words; extra words after a vertex
  // are ignored.
  const std::string text =
      "solid t\r\n"
      "facet normal 0 0 1\r\n"
      " outer loop\r\n"
      "  vertex 0 0 0 ignored words\r\n"
      "facet normal 0 0 1\r\n"
      "  vertex\xC2\xA0+1\xE3\x80\x80.5e0\t-0\r\n"
      "  VERTEX 0 1. 0\r\n"
      "  EndLoop\r\n"
      "endfacet\n"
      "FACET\n OUTER LOOP\n Vertex 1 2 3\n vErTeX 4 5 6\n VERTEX 7 8 9\n ENDLOOP\nENDFACET\nENDSOLID\n";
  const auto soup = parse_stl(bytes_of(text));
  ASSERT_TRUE(soup) << error_text(soup);
  ASSERT_EQ(soup->size(), 2u);
  EXPECT_EQ((*soup)[0], (csg::Tri{{0, 0, 0}, {1, 0.5, -0.0}, {0, 1, 0}}));
  EXPECT_TRUE(std::signbit((*soup)[0].b[2]));
  EXPECT_EQ((*soup)[1], (csg::Tri{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
}

TEST(ImportStl, UpperCaseSolidAfterALowerCaseOneIsRead) {
  // Two tetrahedra, the second written in upper case: it was once skipped line by line,
  // and the file imported as one closed tetrahedron.
  const auto solid = import_stl(kData + "two_tets_second_upper_case.stl", 40);
  ASSERT_TRUE(solid) << solid.error().display();
  EXPECT_EQ(solid->tris.size(), 8u);
  EXPECT_TRUE(validate_closed(*solid));
  EXPECT_NEAR(signed_volume(solid->tris), 2.0 / 6.0, 1e-15);
}

TEST(ImportStl, AsciiErrorsNameTheLine) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string head = "solid x\nfacet normal 0 0 1\nouter loop\n";
  const Case cases[] = {
      {head + "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 0\nendloop\n",
       "parse error: facet with 4 vertices on line 8"},
      {head + "vertex 0 0 0\nvertex 1 0 0\nendloop\n", "parse error: facet with 2 vertices on line 6"},
      {head + "endloop\n", "parse error: facet with 0 vertices on line 4"},
      {head + "vertex 0 0\n", "parse error: bad vertex on line 4"},
      {head + "vertex 0 0 inf\n", "parse error: bad vertex on line 4"},
      {head + "vertex 0 NaN 0\n", "parse error: bad vertex on line 4"},
      {head + "vertex 0 0 -Infinity\n", "parse error: bad vertex on line 4"},
      {head + "vertex 0 0 1e999\n", "parse error: bad vertex on line 4"},
      {head + "vertex 0 0x1 0\n", "parse error: bad vertex on line 4"},
      {head + "vertex 0 1,5 0\n", "parse error: bad vertex on line 4"},
      {"\n\r\n\n  vertex 1 2 3 \n vertex a b c\n", "parse error: bad vertex on line 5"},
      {"solid x\nVERTEX 0 0 0\nEndLoop\nendsolid\n", "parse error: facet with 1 vertices on line 3"},
      {"solid x\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n",
       "parse error: 3 vertices from line 2 are not closed by an endloop"},
      {head + "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n\nvertex 1 1 1\nendsolid\n",
       "parse error: 1 vertices from line 9 are not closed by an endloop"},
      {"solid x\nendsolid x\n", "parse error: no facets found"},
      {"solid \xC3\x28\n", "parse error: ascii stl is not valid utf-8"},
      {"solid \xED\xA0\x80\n", "parse error: ascii stl is not valid utf-8"},  // a surrogate
      {"solid \xC0\xAF\n", "parse error: ascii stl is not valid utf-8"},      // overlong
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(parse_stl(bytes_of(c.text))), c.want) << c.text;
}

// -------------------------------------------------------------------- OBJ ---

TEST(ImportObj, CornerWordsSlashesAndNegativeIndices) {
  struct Case {
    std::string text;
    TriSoup want;
  };
  const std::string four = "v 1 0 0\nv 2 0 0\nv 3 0 0\nv 4 0 0 1.0 0.5 0.5\n";
  const Vec3 p1{1, 0, 0}, p2{2, 0, 0}, p3{3, 0, 0}, p4{4, 0, 0};
  const Case cases[] = {
      {four + "f 1/2/3 2//5 3\n", {{p1, p2, p3}}},
      {four + "f -1 -2 -3\n", {{p4, p3, p2}}},
      {four + "f 1/ +2 3/7\n", {{p1, p2, p3}}},
      {four + "f 1 2 3 4\n", {{p1, p2, p3}, {p1, p3, p4}}},
      {four + "f 1 2 4 3 1\n", {{p1, p2, p4}, {p1, p4, p3}, {p1, p3, p1}}},
      // Faces see only the vertices read before them; -1 is the last of those.
      {"v 1 0 0\nv 2 0 0\nv 3 0 0\nf -1 -2 -3\nv 4 0 0\nf -1 1 2\n", {{p3, p2, p1}, {p4, p1, p2}}},
      // Comments and other records are skipped, upper-case V and F too.
      {"# c\nvn 0 0 1\nvt 0 0\no a\ng b\ns 1\nusemtl m\nl 1 2\nV 9 9 9\n" + four + "F 1 2 3\nf 2 3 4\n",
       {{p2, p3, p4}}},
      {"v 1 0 0\r\nv 2 0 0\r\nv 3 0 0\r\nf 1 2 3\r\n", {{p1, p2, p3}}},
  };
  for (const Case& c : cases) {
    const auto soup = parse_obj(bytes_of(c.text));
    ASSERT_TRUE(soup) << c.text << error_text(soup);
    EXPECT_EQ(*soup, c.want) << c.text;
  }
}

TEST(ImportObj, ErrorsNameTheLine) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string three = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  const Case cases[] = {
      {"v 0 0 0\nv 1 0 0\nf 1 2 3\nv 0 1 0\n", "parse error: face index out of range on line 3"},
      {three + "f 1 2 4\n", "parse error: face index out of range on line 4"},
      {three + "f -4 1 2\n", "parse error: face index out of range on line 4"},
      {three + "f 1 2 -9223372036854775808\n", "parse error: face index out of range on line 4"},
      {three + "f 9223372036854775807 1 2\n", "parse error: face index out of range on line 4"},
      {three + "f 1 0 2\n", "parse error: face index 0 on line 4"},
      {three + "f 1 2 -0\n", "parse error: face index 0 on line 4"},
      {three + "f /1 2 3\n", "parse error: bad face index on line 4"},
      {three + "f 1 2 3.0\n", "parse error: bad face index on line 4"},
      {three + "f 1 2 9223372036854775808\n", "parse error: bad face index on line 4"},
      {three + "f 1 2 +-3\n", "parse error: bad face index on line 4"},
      {three + "f 1 2 x\n", "parse error: bad face index on line 4"},
      {three + "f 1 2\n", "parse error: face with 2 corners on line 4"},
      {three + "\n\nf\n", "parse error: face with 0 corners on line 6"},
      {three + "v 1 2\n", "parse error: bad vertex on line 4"},
      {"v 1 2 nan\n", "parse error: bad vertex on line 1"},
      {"v 1 2 3e400\n", "parse error: bad vertex on line 1"},
      {three, "parse error: no faces found"},
      {"", "parse error: no faces found"},
      {three + "f 1 2 3\n# \xFF\n", "io error: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(parse_obj(bytes_of(c.text))), c.want) << c.text;
}

TEST(ImportObj, InvalidUtf8IsAnIoError) {
  const std::string text = "v 0 0 0\xF5\n";
  const auto soup = parse_obj(bytes_of(text));
  ASSERT_FALSE(soup);
  EXPECT_EQ(soup.error().kind(), ImportError::Kind::Io);
  ASSERT_TRUE(soup.error().io_error().has_value());
  EXPECT_EQ(soup.error().io_error()->kind(), tolvex::Error::Kind::Io);
}

// ------------------------------------------------------------------ files ---

TEST(ImportFiles, FileErrorsCarryTheSystemMessage) {
  const std::string missing = kData + "no_such_file.stl";
  for (const auto& r : {read_stl_tris(missing), read_obj_tris(missing)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ImportError::Kind::Io);
    ASSERT_TRUE(r.error().io_error() && r.error().io_error()->os_error());
    EXPECT_EQ(*r.error().io_error()->os_error(), ENOENT);
    EXPECT_EQ(r.error().display(), "io error: " + std::string(std::strerror(ENOENT)) + " (os error 2)");
  }
  const auto dir = read_obj_tris(kData);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind(), ImportError::Kind::Io);
  EXPECT_EQ(dir.error().io_error()->os_error(), EISDIR);

  const std::string with_nul = kData + "cube_ascii.stl" + std::string(1, '\0') + "x";
  const auto nul = read_stl_tris(with_nul);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind(), ImportError::Kind::Io);
  EXPECT_EQ(nul.error().display(), "io error: file name contained an unexpected NUL byte");
}

// Fixture files, the hand-made ones and those that Gmsh and meshio wrote: every soup is
// closed and encloses the volume measured by the script that wrote it.
struct Expected {
  std::string file;
  std::size_t triangles;
  double volume;
  double exact_volume;
};

std::vector<Expected> expected_fixtures() {
  std::ifstream in(kData + "expected.txt");
  std::vector<Expected> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    Expected e;
    words >> e.file >> e.triangles >> e.volume >> e.exact_volume;
    out.push_back(e);
  }
  return out;
}

bool is_stl(const std::string& name) { return name.ends_with(".stl"); }

TEST(ImportFiles, FixturesAreClosedWithTheirVolume) {
  const auto fixtures = expected_fixtures();
  ASSERT_GE(fixtures.size(), 7u);
  for (const Expected& e : fixtures) {
    const auto soup = is_stl(e.file) ? read_stl_tris(kData + e.file) : read_obj_tris(kData + e.file);
    ASSERT_TRUE(soup) << e.file << ": " << error_text(soup);
    EXPECT_EQ(soup->size(), e.triangles) << e.file;
    const auto closed = validate_closed(*soup);
    EXPECT_TRUE(closed) << e.file << ": " << (closed ? "" : closed.error().display());
    const double v = signed_volume(*soup);
    EXPECT_NEAR(v, e.volume, 1e-12 * e.volume) << e.file;
    // The meshes are coarse: within a few per cent of the exact shape, from inside.
    EXPECT_LE(v, e.exact_volume * (1 + 1e-12)) << e.file;
    EXPECT_GE(v, e.exact_volume * 0.95) << e.file;
  }
}

TEST(ImportFiles, HandMadeCubesReadTheSameInEveryForm) {
  const auto bin = read_stl_tris(kData + "cube_binary.stl");
  const auto ascii = read_stl_tris(kData + "cube_ascii.stl");
  const auto obj = read_obj_tris(kData + "quad_cube.obj");
  ASSERT_TRUE(bin && ascii && obj);
  EXPECT_EQ(*bin, unit_cube());
  EXPECT_EQ(*ascii, unit_cube());
  EXPECT_EQ(*obj, unit_cube());
}

// ------------------------------------------------------------- closedness ---

TEST(ValidateClosed, ReportsTheFirstViolation) {
  struct Case {
    const char* what;
    TriSoup tris;
    std::string want;  // empty: passes
  };
  const TriSoup cube = unit_cube();
  auto with = [&](auto edit) {
    TriSoup t = cube;
    edit(t);
    return t;
  };
  auto flip = [](csg::Tri t) { return csg::Tri{t.a, t.c, t.b}; };
  const Case cases[] = {
      {"closed cube", cube, ""},
      {"empty", {}, ""},
      {"signed zeros weld", with([](TriSoup& t) {
         for (auto& tri : t) {
           for (Vec3* p : {&tri.a, &tri.b, &tri.c}) {
             if ((*p)[0] == 0) (*p)[0] = -0.0;
           }
         }
         t[0].a[0] = 0.0;
       }),
       ""},
      {"repeated corner", with([](TriSoup& t) { t[5].c = t[5].a; }), "facet 5 has repeated vertices after welding"},
      {"signed zero corner repeats", with([](TriSoup& t) { t[4] = csg::Tri{{0, 0, 0}, {-0.0, 0, 0}, {1, 1, 1}}; }),
       "facet 4 has repeated vertices after welding"},
      {"listed twice", with([&](TriSoup& t) { t.push_back(t[3]); }), "facet 12 duplicates facet 3"},
      {"listed reversed", with([&](TriSoup& t) { t.insert(t.begin() + 7, flip(t[2])); }),
       "facet 7 duplicates facet 2"},
      {"repeat before duplicate", with([&](TriSoup& t) {
         t.push_back(t[0]);
         t[1].b = t[1].a;
       }),
       "facet 1 has repeated vertices after welding"},
      // Triangle 0 (0, 3, 2) reversed: its edges meet their neighbours' in the same direction.
      {"one flipped", with([&](TriSoup& t) { t[0] = flip(t[0]); }),
       "edge (0, 1) has 2 incident facets (net winding 2), expected 2 with opposite orientation"},
      {"open", with([](TriSoup& t) { t.erase(t.begin()); }),
       "edge (0, 1) has 1 incident facets (net winding 1), expected 2 with opposite orientation"},
      {"fin", with([](TriSoup& t) { t.push_back(csg::Tri{{0, 0, 0}, {1, 0, 0}, {0.5, -1, 0.5}}); }),
       "edge (0, 3) has 3 incident facets (net winding 1), expected 2 with opposite orientation"},
  };
  for (const Case& c : cases) {
    const auto r = validate_closed(c.tris);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error().display());
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().kind(), ImportError::Kind::NotClosed) << c.what;
      EXPECT_EQ(r.error().display(), "surface not closed: " + c.want) << c.what;
    }
  }
}

// ----------------------------------------------------------- soup welding ---

Vec3 normalized(const Vec3& v) {
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / l, v[1] / l, v[2] / l};
}

// A strip folded along the x axis: n squares on the flat side (z = 0, y < 0) and n on the
// side raised by `fold` radians, meeting along the fold edges (i, 0, 0)-(i + 1, 0, 0).
// Options close the fold off smoothly at x = 0 with a fan of six triangles (each turning
// by at most 23 degrees, so the fold fades out into one smooth surface) and put a wall in
// the plane x = n across the far end (a face at 90 degrees to both sides).
struct Fold {
  TriSoup tris;
  std::vector<std::array<Vec3, 2>> fold_edges;
};

Fold folded_strip(int n, double fold, bool fan, bool wall) {
  Fold f;
  auto a = [](int i) { return Vec3{double(i), 0, 0}; };
  auto b = [](int i) { return Vec3{double(i), -1, 0}; };
  auto c = [&](int i) { return Vec3{double(i), std::cos(fold), std::sin(fold)}; };
  for (int i = 0; i < n; ++i) {
    f.tris.push_back({a(i), b(i), b(i + 1)});
    f.tris.push_back({a(i), b(i + 1), a(i + 1)});
    f.tris.push_back({a(i), a(i + 1), c(i + 1)});
    f.tris.push_back({a(i), c(i + 1), c(i)});
    f.fold_edges.push_back({a(i), a(i + 1)});
  }
  if (fan) {
    std::vector<Vec3> dirs;
    for (int j = 0; j <= 6; ++j) {
      const double s = j / 6.0, bulge = 0.8 * std::sin(std::numbers::pi * s);
      const Vec3 cj = c(0), bj = b(0);
      dirs.push_back(j == 0   ? cj
                     : j == 6 ? bj
                              : normalized({-bulge, (1 - s) * cj[1] + s * bj[1], (1 - s) * cj[2] + s * bj[2]}));
    }
    for (int j = 0; j < 6; ++j) f.tris.push_back({a(0), dirs[j], dirs[j + 1]});
  }
  if (wall) f.tris.push_back({a(n), b(n), c(n)});
  return f;
}

std::size_t count_kind(const Faceted& s, SurfaceKind::Tag tag) {
  return static_cast<std::size_t>(
      std::count_if(s.surfaces.begin(), s.surfaces.end(), [&](const SurfaceKind& k) { return k.tag() == tag; }));
}

// Checks what every result of the welding shares: one surface index per triangle, faces
// contiguous and in order of their first triangle, identity frame, nothing else filled.
void expect_well_formed(const Faceted& s) {
  ASSERT_EQ(s.tri_surface.size(), s.tris.size());
  for (std::size_t i = 0; i < s.tris.size(); ++i) {
    ASSERT_LT(s.tri_surface[i], s.surfaces.size());
    if (i > 0) { EXPECT_TRUE(s.tri_surface[i] == s.tri_surface[i - 1] || s.tri_surface[i] == s.tri_surface[i - 1] + 1); }
  }
  if (!s.tris.empty()) { EXPECT_EQ(s.tri_surface.back() + 1, s.surfaces.size()); }
  EXPECT_TRUE(s.points.empty());
  EXPECT_TRUE(s.flats.empty());
  EXPECT_TRUE(s.curves.empty());
  EXPECT_EQ(s.frame, Frame::identity());
}

TEST(FacetedFromTris, EmptyAndDegenerateSoupsGiveNothing) {
  const TriSoup cases[] = {
      {},
      {{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}},
      // Differs from the first corner only by the sign of a zero: exactly collinear.
      {{{0, 0, 0}, {-0.0, 0, 0}, {0, 1, 0}}},
      {{{1e300, -1e300, 3}, {0, 0, 3}, {-1e300, 1e300, 3}}},
  };
  for (const TriSoup& soup : cases) {
    const Faceted s = faceted_from_tris(soup, 40);
    expect_well_formed(s);
    EXPECT_TRUE(s.tris.empty());
    EXPECT_TRUE(s.surfaces.empty());
    EXPECT_TRUE(s.features.empty());
  }
}

TEST(FacetedFromTris, CubeGivesSixPlanesInInputOrder) {
  TriSoup soup = unit_cube();
  // Shuffle the sides so that face order follows first appearance, not geometry, and put
  // degenerate triangles in between: they vanish without shifting anything else.
  const int order[12] = {6, 0, 7, 4, 1, 10, 5, 2, 11, 3, 8, 9};
  TriSoup shuffled;
  for (int k : order) {
    shuffled.push_back(soup[k]);
    if (k == 4) shuffled.push_back({{0, 0, 0}, {0.5, 0.5, 0.5}, {1, 1, 1}});
  }
  for (const double crease : {40.0, 0.0, 89.0}) {
    const Faceted s = faceted_from_tris(shuffled, crease);
    expect_well_formed(s);
    ASSERT_EQ(s.tris.size(), 12u) << crease;
    ASSERT_EQ(s.surfaces.size(), 6u) << crease;
    EXPECT_TRUE(s.features.empty());
    // Face k holds the two triangles of the k-th side met in the input, in input order.
    const int want[12] = {6, 7, 0, 1, 4, 5, 10, 11, 2, 3, 8, 9};
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(s.tris[i], soup[want[i]]) << i;
      EXPECT_EQ(s.tri_surface[i], static_cast<std::uint32_t>(i / 2)) << i;
    }
    for (std::uint32_t f = 0; f < 6; ++f) {
      const auto* plane = s.surfaces[f].as<SurfaceKind::Plane>();
      ASSERT_NE(plane, nullptr);
      const csg::Tri& first = s.tris[2 * f];
      EXPECT_EQ(plane->origin, first.a);
      const Vec3 u{first.b[0] - first.a[0], first.b[1] - first.a[1], first.b[2] - first.a[2]};
      const Vec3 v{first.c[0] - first.a[0], first.c[1] - first.a[1], first.c[2] - first.a[2]};
      EXPECT_EQ(plane->normal, normalized({u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]}));
    }
  }
  // Beyond 90 degrees the right angles join too (at exactly 90 the cosine rounds to just
  // above 0 and the sides still split, as the loop above shows for 89).
  const Faceted one = faceted_from_tris(shuffled, 91);
  EXPECT_EQ(one.surfaces.size(), 1u);
  EXPECT_EQ(count_kind(one, SurfaceKind::kDiscrete), 1u);
  EXPECT_EQ(faceted_from_tris(shuffled, 90).surfaces.size(), 6u);
}

TEST(FacetedFromTris, FlatnessToleranceScalesWithTheDiagonal) {
  // A 10 x 10 grid (diagonal 14.1, tolerance 1.41e-8) with one inner corner lifted.
  for (const auto& [lift, flat] : {std::pair{1.4e-8, true}, std::pair{1.5e-8, false}}) {
    auto p = [&](int i, int j) { return Vec3{double(i), double(j), (i == 5 && j == 5) ? lift : 0.0}; };
    TriSoup soup;
    for (int i = 0; i < 10; ++i) {
      for (int j = 0; j < 10; ++j) {
        soup.push_back({p(i, j), p(i + 1, j), p(i + 1, j + 1)});
        soup.push_back({p(i, j), p(i + 1, j + 1), p(i, j + 1)});
      }
    }
    const Faceted s = faceted_from_tris(soup, 40);
    ASSERT_EQ(s.surfaces.size(), 1u);
    EXPECT_EQ(s.surfaces[0].tag(), flat ? SurfaceKind::kPlane : SurfaceKind::kDiscrete) << lift;
  }
}

TEST(FacetedFromTris, CornersRepeatedWithRoundOffAreWelded) {
  // A box of diagonal 17.3 (weld reach 1.73e-8) away from the origin; every later use of
  // a corner is moved by `off` along one axis, as CAD exports repeat corners.
  struct Case {
    double off;
    bool closed;
  };
  const Case cases[] = {{1e-33, true}, {1e-20, true}, {3e-15, true}, {1e-9, true}, {1.7e-8, true},
                        {1.8e-8, false}, {1e-6, false}};
  TriSoup exact = unit_cube();
  for (csg::Tri& t : exact) {
    for (Vec3* p : {&t.a, &t.b, &t.c}) *p = {100 + 10 * (*p)[0], -50 + 10 * (*p)[1], 3 + 10 * (*p)[2]};
  }
  for (const Case& c : cases) {
    TriSoup soup = exact;
    std::vector<Vec3> seen;
    int use = 0;
    for (csg::Tri& t : soup) {
      for (Vec3* p : {&t.a, &t.b, &t.c}) {
        if (std::find(seen.begin(), seen.end(), *p) == seen.end()) {
          seen.push_back(*p);
        } else {
          (*p)[use++ % 3] += c.off;
        }
      }
    }
    const Faceted s = faceted_from_tris(soup, 40);
    expect_well_formed(s);
    const auto closed = validate_closed(s);
    EXPECT_EQ(bool(closed), c.closed) << c.off << (closed ? "" : closed.error().display());
    if (c.closed) {
      // Welded corners take the position met first, the exact one here.
      EXPECT_EQ(s.surfaces.size(), 6u) << c.off;
      EXPECT_EQ(count_kind(s, SurfaceKind::kPlane), 6u) << c.off;
      EXPECT_NEAR(signed_volume(s.tris), 1000.0, 1e-9) << c.off;
      TriSoup sorted_out = s.tris, sorted_in = exact;
      auto less = [](const csg::Tri& a, const csg::Tri& b) {
        return std::tie(a.a, a.b, a.c) < std::tie(b.a, b.b, b.c);
      };
      std::sort(sorted_out.begin(), sorted_out.end(), less);
      std::sort(sorted_in.begin(), sorted_in.end(), less);
      EXPECT_TRUE(sorted_out == sorted_in) << c.off;
    }
  }
}

TEST(FacetedFromTris, TrianglesThatTheWeldCollapsesAreDropped) {
  // Slivers whose third corner lies within the weld reach (1.7e-9) of another corner:
  // after the weld they repeat a corner, and only the cube remains.
  TriSoup soup = unit_cube();
  soup.insert(soup.begin() + 3, csg::Tri{{0, 0, 0}, {1, 0, 0}, {1e-10, 0, 1e-10}});
  soup.push_back(csg::Tri{{0, 0, 0}, {1, 1, 1 + 1e-9}, {1, 1, 1}});
  const Faceted s = faceted_from_tris(soup, 40);
  expect_well_formed(s);
  EXPECT_EQ(s.tris.size(), 12u);
  EXPECT_TRUE(validate_closed(s));
  EXPECT_EQ(s.surfaces.size(), 6u);
}

TEST(FacetedFromTris, FacetedCylinderSideIsOneDiscreteFace) {
  constexpr int kSegs = 32;
  TriSoup soup;
  auto rim = [](int j, double z) {
    const double t = 2 * std::numbers::pi * (j % kSegs) / kSegs;
    return Vec3{std::cos(t), std::sin(t), z};
  };
  for (int j = 0; j < kSegs; ++j) {
    soup.push_back({rim(j, 0), rim(j + 1, 0), rim(j + 1, 2)});
    soup.push_back({rim(j, 0), rim(j + 1, 2), rim(j, 2)});
  }
  for (int j = 1; j + 1 < kSegs; ++j) {
    soup.push_back({rim(0, 0), rim(j + 1, 0), rim(j, 0)});
    soup.push_back({rim(0, 2), rim(j, 2), rim(j + 1, 2)});
  }
  ASSERT_TRUE(validate_closed(soup));
  const Faceted s = faceted_from_tris(soup, 40);
  expect_well_formed(s);
  ASSERT_EQ(s.surfaces.size(), 3u);
  EXPECT_TRUE(s.features.empty());
  const auto* side = s.surfaces[0].as<SurfaceKind::Discrete>();
  ASSERT_NE(side, nullptr);
  ASSERT_NE(s.surfaces[1].as<SurfaceKind::Plane>(), nullptr);
  ASSERT_NE(s.surfaces[2].as<SurfaceKind::Plane>(), nullptr);
  EXPECT_EQ(s.surfaces[1].as<SurfaceKind::Plane>()->normal, (Vec3{0, 0, -1}));
  EXPECT_EQ(s.surfaces[2].as<SurfaceKind::Plane>()->normal, (Vec3{0, 0, 1}));
  // The discrete surface is the side's own triangles, corners numbered as first met.
  const DiscreteSurface& d = *side->surface;
  ASSERT_EQ(d.triangles().size(), 2u * kSegs);
  ASSERT_EQ(d.points().size(), 2u * kSegs);
  EXPECT_EQ(d.points()[0], rim(0, 0));
  EXPECT_EQ(d.points()[1], rim(1, 0));
  EXPECT_EQ(d.points()[2], rim(1, 2));
  EXPECT_EQ(d.points()[3], rim(0, 2));
  EXPECT_EQ(d.triangles()[1], (DiscreteSurface::Tri{0, 2, 3}));
  for (std::size_t t = 0; t < d.triangles().size(); ++t) {
    const auto& lt = d.triangles()[t];
    EXPECT_EQ((csg::Tri{d.points()[lt[0]], d.points()[lt[1]], d.points()[lt[2]]}), s.tris[t]);
  }
  // With a crease angle below the 11.25 degrees between neighbouring facets every facet of
  // the side is a plane of its own.
  EXPECT_EQ(faceted_from_tris(soup, 10).surfaces.size(), 2u + kSegs);
}

TEST(FacetedFromTris, OpenCreaseChainsOfSevenEdgesAreIgnored) {
  struct Case {
    const char* what;
    int n;
    double fold;
    double crease;
    bool fan, wall;
    std::size_t faces;
    std::size_t features;  // the first fold edges, in order
  };
  const double deg = std::numbers::pi / 180;
  const Case cases[] = {
      {"fold of 7 edges across a strip", 7, 60 * deg, 40, false, false, 1, 0},
      {"fold of 8 edges across a strip", 8, 60 * deg, 40, false, false, 2, 0},
      {"slight fold of 8 at a zero crease angle", 8, 1e-6, 0, false, false, 2, 0},
      {"slight fold of 8 at one degree", 8, 1e-6, 1, false, false, 1, 0},
      {"fold fading out at both ends, short", 3, 60 * deg, 40, true, false, 1, 0},
      // A long crease that separates nothing bounds no face: no segment either.
      {"fold fading out at both ends, long", 12, 60 * deg, 40, true, false, 1, 0},
      // Fold plus the two edges of the wall: 7 edges, ignored, the wall joins the strip.
      {"fold of 5 ending at a wall", 5, 60 * deg, 40, true, true, 1, 0},
      // 8 edges: the wall is a face, and the fold inside the strip's face is kept.
      {"fold of 6 ending at a wall", 6, 60 * deg, 40, true, true, 2, 6},
      {"fold of 9 ending at a wall", 9, 60 * deg, 40, true, true, 2, 9},
  };
  for (const Case& c : cases) {
    const Fold f = folded_strip(c.n, c.fold, c.fan, c.wall);
    const Faceted s = faceted_from_tris(f.tris, c.crease);
    expect_well_formed(s);
    EXPECT_EQ(s.tris.size(), f.tris.size()) << c.what;
    EXPECT_EQ(s.surfaces.size(), c.faces) << c.what;
    ASSERT_EQ(s.features.size(), c.features) << c.what;
    for (std::size_t i = 0; i < c.features; ++i) EXPECT_EQ(s.features[i], f.fold_edges[i]) << c.what << i;
    if (c.wall && c.faces == 2) {
      // The wall, the last triangle, is the second face and a plane.
      EXPECT_EQ(s.tri_surface.back(), 1u);
      EXPECT_NE(s.surfaces[1].as<SurfaceKind::Plane>(), nullptr);
    }
  }
}

TEST(FacetedFromTris, ClosedCreaseLoopKeepsItsInsideWhateverItsLength) {
  // A six-sided pyramid on flat ground: the pyramid's sides turn by 38.7 degrees at the
  // ridges and meet the ground at 41.5 degrees, so only the closed loop of its six base
  // edges is a crease.
  constexpr int k = 6;
  const double apothem = std::cos(std::numbers::pi / k);
  const double h = std::tan(41.5 * std::numbers::pi / 180) * apothem;
  auto ring = [](int i, double r) {
    const double t = 2 * std::numbers::pi * (i % k) / k;
    return Vec3{r * std::cos(t), r * std::sin(t), 0};
  };
  TriSoup soup;
  for (int i = 0; i < k; ++i) soup.push_back({{0, 0, h}, ring(i, 1), ring(i + 1, 1)});
  for (int i = 0; i < k; ++i) {
    soup.push_back({ring(i, 1), ring(i, 3), ring(i + 1, 3)});
    soup.push_back({ring(i, 1), ring(i + 1, 3), ring(i + 1, 1)});
  }
  const Faceted s = faceted_from_tris(soup, 40);
  expect_well_formed(s);
  ASSERT_EQ(s.surfaces.size(), 2u);
  EXPECT_NE(s.surfaces[0].as<SurfaceKind::Discrete>(), nullptr);
  ASSERT_NE(s.surfaces[1].as<SurfaceKind::Plane>(), nullptr);
  EXPECT_EQ(s.surfaces[1].as<SurfaceKind::Plane>()->normal, (Vec3{0, 0, 1}));
  EXPECT_TRUE(s.features.empty());
  EXPECT_EQ(faceted_from_tris(soup, 38).surfaces.size(), 1u + k);
}

TEST(FacetedFromTris, ImportedFixturesWeldIntoTheirFaces) {
  struct Case {
    const char* file;
    std::size_t faces, planes;
  };
  const Case cases[] = {
      {"cube_binary.stl", 6, 6},       {"cube_ascii.stl", 6, 6},        {"quad_cube.obj", 6, 6},
      {"gmsh_box_ascii.stl", 6, 6},    {"gmsh_sphere_binary.stl", 1, 0}, {"gmsh_cylinder_ascii.stl", 3, 2},
      {"meshio_torus.obj", 1, 0},
  };
  for (const Case& c : cases) {
    const std::string path = kData + c.file;
    const auto solid = is_stl(c.file) ? import_stl(path, 40) : import_obj(path, 40);
    ASSERT_TRUE(solid) << c.file << ": " << solid.error().display();
    expect_well_formed(*solid);
    EXPECT_EQ(solid->surfaces.size(), c.faces) << c.file;
    EXPECT_EQ(count_kind(*solid, SurfaceKind::kPlane), c.planes) << c.file;
    EXPECT_TRUE(validate_closed(*solid)) << c.file;
    const auto soup = is_stl(c.file) ? read_stl_tris(path) : read_obj_tris(path);
    ASSERT_TRUE(soup);
    EXPECT_EQ(solid->tris.size(), soup->size()) << c.file;
    EXPECT_NEAR(signed_volume(solid->tris), signed_volume(*soup), 1e-12 * std::fabs(signed_volume(*soup))) << c.file;
  }
  const auto err = import_obj(kData + "cube_ascii.stl", 40);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().display(), "parse error: no faces found");
}

TEST(ImportFiles, CadBoxWithRoundOffCornersImportsClosed) {
  // Every corner of this box is written with its own round-off (1e-33 to 3e-16 apart), as
  // CAD exports do; welding corners by their bits alone refused it as not closed.
  const std::string path = kData + "box_corners_with_roundoff.stl";
  const auto soup = read_stl_tris(path);
  ASSERT_TRUE(soup) << error_text(soup);
  EXPECT_FALSE(validate_closed(*soup));
  const auto solid = import_stl(path, 40);
  ASSERT_TRUE(solid) << solid.error().display();
  const auto closed = validate_closed(*solid);
  EXPECT_TRUE(closed) << (closed ? "" : closed.error().display());
  EXPECT_EQ(solid->tris.size(), 12u);
  EXPECT_EQ(count_kind(*solid, SurfaceKind::kPlane), 6u);
  EXPECT_NEAR(signed_volume(solid->tris), 1.2 * 1.0 * 0.3, 1e-14);
}

}  // namespace
}  // namespace tolvex::geom

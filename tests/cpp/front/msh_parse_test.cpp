/*
 * Checks msh::parse on MSH text through parse_msh, before any build. It covers the exact message
 * for each refused input and which format versions pass. It also covers what a parse holds: nodes
 * with position, dimension and entity; elements with type, dimension, entity and node tags; and
 * physical tags and names per (dimension, entity) key. Further tests cover how tokens split across
 * lines and white space, which sections are skipped, and reading a file larger than LineReader's
 * buffer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "msh_files.hpp"
#include "platform/file_writer.hpp"
#include "temp_path.hpp"

namespace tolvex::front {
namespace {

using testing::kFormat22;
using testing::kFormat41;
using testing::kNodes22;
using testing::msh_error;
using testing::parse_msh;

// One parse failure: name becomes the test's suffix, text is the file, and want is the exact
// message.
struct ErrorCase {
  const char* name;
  std::string text;
  std::string want;
};

const std::string kOneTet22 = kFormat22 + kNodes22 + "$Elements\n1\n1 4 2 1 7 1 2 3 4\n$EndElements\n";

// A token that is not a valid unsigned number is quoted back, with quotes and backslashes escaped.
// "-0", a lone "+", a negative tag and a dimension of 256 all fail this way. Versions are named by
// value, so 4.0 shows as 4, nan as NaN and 1e20 in full.
const std::vector<ErrorCase> kParseErrors{
    {"NoMeshFormat", kNodes22 + "$Elements\n1\n1 4 2 1 7 1 2 3 4\n$EndElements\n", "no $MeshFormat: not an MSH file"},
    {"EmptyFile", "", "no $MeshFormat: not an MSH file"},
    {"Binary", "$MeshFormat\n4.1 1 8\n$EndMeshFormat\n", "binary MSH files are not read; save as ASCII"},
    // The file type is looked at before the version.
    {"BinaryOfAnUnreadVersion", "$MeshFormat\n3 1 8\n$EndMeshFormat\n", "binary MSH files are not read; save as ASCII"},
    {"Version3", "$MeshFormat\n3.0 0 8\n$EndMeshFormat\n", "MSH version 3 is not read (2.2 or 4.1)"},
    // 4.0 has its own block layout, which the 4.1 reading would misplace.
    {"Version40", "$MeshFormat\n4.0 0 8\n$EndMeshFormat\n", "MSH version 4 is not read (2.2 or 4.1)"},
    {"Version42", "$MeshFormat\n4.2 0 8\n$EndMeshFormat\n", "MSH version 4.2 is not read (2.2 or 4.1)"},
    {"Version21", "$MeshFormat\n2.1 0 8\n$EndMeshFormat\n", "MSH version 2.1 is not read (2.2 or 4.1)"},
    {"VersionNaN", "$MeshFormat\nnan 0 8\n$EndMeshFormat\n", "MSH version NaN is not read (2.2 or 4.1)"},
    {"VersionHuge", "$MeshFormat\n1e20 0 8\n$EndMeshFormat\n",
     "MSH version 100000000000000000000 is not read (2.2 or 4.1)"},
    {"VersionNotANumber", "$MeshFormat\nfour 0 8\n$EndMeshFormat\n", "\"four\" is not a number here"},
    {"NoEndMeshFormat", "$MeshFormat\n2.2 0 8\n", "no $EndMeshFormat"},
    {"ElementType22", kFormat22 + kNodes22 + "$Elements\n1\n1 3 2 1 1 1 2 3 4\n$EndElements\n",
     "element type 3 is not read (points, lines, triangles, tets)"},
    // A 2.2 element's tags are read before its type is refused.
    {"TagBeforeType22", kFormat22 + "$Elements\n1\n1 3 2 1 x 1 2 3 4\n$EndElements\n", "\"x\" is not a number here"},
    {"ElementType41", kFormat41 + "$Elements\n1 1 1 1\n3 1 5 1\n1 1 2 3 4 5 6 7 8\n$EndElements\n",
     "element type 5 is not read (points, lines, triangles, tets)"},
    {"NegativeTag22", kFormat22 + kNodes22 + "$Elements\n1\n1 4 2 -5 7 1 2 3 4\n$EndElements\n",
     "\"-5\" is not a number here"},
    {"NegativeZeroCount", kFormat22 + "$Nodes\n-0\n$EndNodes\n", "\"-0\" is not a number here"},
    {"LonePlus", kFormat22 + "$Nodes\n+\n$EndNodes\n", "\"+\" is not a number here"},
    {"DimensionPast255", kFormat41 + "$Nodes\n1 1 1 1\n256 1 0 1\n1\n0 0 0\n$EndNodes\n",
     "\"256\" is not a number here"},
    {"QuotedInMessage", kFormat22 + "$Nodes\n1\n1 0 \"a\\b\" 0\n$EndNodes\n",
     "\"\\\"a\\\\b\\\"\" is not a number here"},
    {"CountPastNodes22", kFormat22 + "$Nodes\n3\n1 0 0 0\n2 1 0 0\n$EndNodes\n", "\"$EndNodes\" is not a number here"},
    {"EndsInsideSection", kFormat22 + "$Nodes\n2\n1 0 0 0\n2 1 0", "the file ends inside a section"},
    {"EndsAfterHeader", kFormat22 + "$Elements\n", "the file ends inside a section"},
    {"NoEndComments", kFormat22 + "$Comments\nsome words\n", "no $EndComments"},
    {"LoneDollar", kFormat22 + "$\nwords\n$EndSomething\n", "no $End"},
    {"NoEndNodes", kFormat22 + "$Nodes\n1\n1 0 0 0\n", "no $EndNodes"},
    {"InvalidUtf8", kFormat22 + "$Comments\n\xff\xfe\n$EndComments\n", "stream did not contain valid UTF-8"},
    {"InvalidUtf8OutsideSections", kFormat22 + "caf\xc3\n", "stream did not contain valid UTF-8"},
    {"NegativeEntityTag41", kFormat41 + "$Entities\n1 0 0 0\n-3 0 0 0 0\n$EndEntities\n",
     "\"-3\" is not a number here"},
    // Counts of 2^64 - 1 read on until their data run out; nothing is set aside for them.
    {"HugeNodeCount22", kFormat22 + "$Nodes\n18446744073709551615\n1 0 0 0\n$EndNodes\n",
     "\"$EndNodes\" is not a number here"},
    {"HugeNodeBlock41", kFormat41 + "$Nodes\n1 18446744073709551615 1 1\n3 1 0 18446744073709551615\n1\n2\n$EndNodes\n",
     "\"$EndNodes\" is not a number here"},
    {"HugeBlockCount41", kFormat41 + "$Nodes\n18446744073709551615 1 1 1\n3 1 0 0\n$EndNodes\n",
     "\"$EndNodes\" is not a number here"},
    {"HugeElementCount22", kFormat22 + "$Elements\n18446744073709551615\n1 15 0 1\n$EndElements\n",
     "the file ends inside a section"},
    {"HugeElementBlock41", kFormat41 + "$Elements\n1 0 0 0\n0 1 15 18446744073709551615\n1 1\n$EndElements\n",
     "the file ends inside a section"},
    {"HugeTagCount22", kFormat22 + "$Elements\n1\n1 15 18446744073709551615 1 2\n$EndElements\n",
     "\"$EndElements\" is not a number here"},
    {"HugeNameCount", kFormat22 + "$PhysicalNames\n18446744073709551615\n3 1 \"a\"\n$EndPhysicalNames\n",
     "\"$EndPhysicalNames\" is not a number here"},
    {"HugeEntityCounts", kFormat41 + "$Entities\n0 0 18446744073709551615 0\n1 0 0 0 1 1 1 18446744073709551615 7\n",
     "the file ends inside a section"},
    {"HugeBoundingCount", kFormat41 + "$Entities\n0 1 0 0\n1 0 0 0 1 1 1 0 18446744073709551615\n$EndEntities\n",
     "the file ends inside a section"},
};

class ParseError : public ::testing::TestWithParam<ErrorCase> {};

// Only the parse runs, so these messages come before any build check.
TEST_P(ParseError, GivesTheMessageAndNothingElse) { EXPECT_EQ(msh_error(parse_msh(GetParam().text)), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Files, ParseError, ::testing::ValuesIn(kParseErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// Contrast NoMeshFormat above, whose sections are sound and so end on the format message.
TEST(MshParse, ReadsAFileWithoutMeshFormatToTheEndBeforeRefusingIt) {
  // The section error comes first: the pass reads on to the end before it misses $MeshFormat.
  EXPECT_EQ(msh_error(parse_msh(kNodes22 + "$Elements\n1\n1 3 0 1 2 3 4\n$EndElements\n")),
            "element type 3 is not read (points, lines, triangles, tets)");
}

// 2.20 and +2.2 equal 2.2 as numbers, and 4.10 and 4.15 pass while 4.0 and 4.2 are refused above.
TEST(MshParse, AcceptsVersionsByValue) {
  for (const char* v : {"2.2", "2.20", "+2.2", "4.1", "4.10", "4.15"}) {
    SCOPED_TRACE(v);
    EXPECT_TRUE(parse_msh(std::string("$MeshFormat\n") + v + " 0 8\n$EndMeshFormat\n"));
  }
}

// Element 1 is a point with tags 0 and 3, element 2 a line with tags 4, 9 and 0, element 3 a tet
// with the single tag 6, and element 4 a triangle with tags 8 and 2. The second tag is the entity
// and the first the physical tag.
TEST(MshParse, ReadsTwoTwoNodesAndElementsWithTheirEntities) {
  const auto p = parse_msh(kFormat22 + kNodes22 +
                           "$Elements\n4\n"
                           "1 15 2 0 3 5\n"
                           "2 1 3 4 9 0 1 2\n"
                           "3 4 1 6 1 2 3 4\n"
                           "4 2 2 8 2 2 3 4\n"
                           "$EndElements\n");
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->nodes.size(), 5u);
  EXPECT_EQ(p->nodes[4].tag, 5u);
  EXPECT_EQ(p->nodes[4].position, (tet::Point{1, 1, 1}));
  // 2.2 nodes carry dimension 3 and entity 0.
  EXPECT_EQ(p->nodes[4].dim, 3);
  EXPECT_EQ(p->nodes[4].entity, 0u);
  ASSERT_EQ(p->elements.size(), 4u);
  const std::vector<std::uint8_t> dims{0, 1, 3, 2};
  const std::vector<std::uint32_t> entities{3, 9, 0, 2};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(p->elements[i].dim, dims[i]) << i;
    EXPECT_EQ(p->elements[i].entity, entities[i]) << i;
  }
  // nodes() gives the node tags as written, not point indices.
  EXPECT_EQ(std::vector<std::uint64_t>(p->elements[2].nodes().begin(), p->elements[2].nodes().end()),
            (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // Distinct non-zero physical tags per (dimension, entity), in order of first appearance;
  // a single tag still records its entity 0; no tags records nothing.
  const std::map<msh::Key, std::vector<std::uint32_t>> want{{{0, 3}, {}}, {{1, 9}, {4}}, {{3, 0}, {6}}, {{2, 2}, {8}}};
  EXPECT_EQ(p->entities, want);
}

// All four triangles are on entity 2. Their physical tags 8, 5, 8 and 0 leave {8, 5}: the repeat
// and the zero are dropped, and the third tag 77 is not taken as the entity.
TEST(MshParse, GathersDistinctPhysicalTagsOfTwoTwoElements) {
  const auto p = parse_msh(kFormat22 + kNodes22 +
                           "$Elements\n4\n"
                           "1 2 2 8 2 1 2 3\n"
                           "2 2 2 5 2 1 2 4\n"
                           "3 2 3 8 2 77 2 3 4\n"
                           "4 2 2 0 2 1 3 4\n"
                           "$EndElements\n");
  ASSERT_TRUE(p) << p.error();
  const std::map<msh::Key, std::vector<std::uint32_t>> want{{{2, 2}, {8, 5}}};
  EXPECT_EQ(p->entities, want);
}

TEST(MshParse, ReadsTokensAcrossLinesBlankLinesAndCarriageReturns) {
  const std::string one_line = kFormat22 + kNodes22 + "$Elements\n1\n1 4 2 1 7 1 2 3 4\n$EndElements\n";
  // split spreads one node over two lines, separates with a tab, and adds blank lines and carriage
  // returns. It also breaks the tet after its tags and has no final line feed; the parse must
  // match the plain text.
  const std::string split = "$MeshFormat\r\n2.2 0 8\r\n$EndMeshFormat\r\n"
                            "\r\n$Nodes\n5\n1 0 0 0\n\n2 1\n0 0\n3\t0 1 0\n4 0 0 1\n5 1 1 1\n$EndNodes\n"
                            "$Elements\n1\n1 4 2 1 7\n\n   1 2 3 4\n$EndElements";  // no final line feed
  const auto a = parse_msh(one_line);
  const auto b = parse_msh(split);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(a->nodes.size(), b->nodes.size());
  for (std::size_t i = 0; i < a->nodes.size(); ++i) EXPECT_EQ(a->nodes[i].position, b->nodes[i].position);
  ASSERT_EQ(b->elements.size(), 1u);
  EXPECT_EQ(b->elements[0].node_tags, a->elements[0].node_tags);
  EXPECT_EQ(b->entities, a->entities);
}

TEST(MshParse, SplitsAtUnicodeWhiteSpace) {
  // U+00A0, U+2003 and U+3000 between the numbers of a node.
  const auto p = parse_msh(kFormat22 + "$Nodes\n1\n1\xc2\xa0" "2\xe2\x80\x83" "3\xe3\x80\x80" "4\n$EndNodes\n");
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->nodes.size(), 1u);
  // Node tag 1, then coordinates 2, 3 and 4, each split by a different space character.
  EXPECT_EQ(p->nodes[0].position, (tet::Point{2, 3, 4}));
}

// Names take the rest of the line: quote marks are dropped, an unclosed one too, and words are
// joined by single spaces. An unquoted name is read as well, and the later section replaces key
// {2, 8}.
TEST(MshParse, JoinsQuotedNamesAndLetsALaterEntryReplaceAnEarlierOne) {
  const auto p = parse_msh(kFormat41 +
                           "$PhysicalNames\n5\n"
                           "2 7 \"Inlet   wall\"\n"
                           "2 8 outlet\n"
                           "3 1 \"\"\"solid\"\"\"\n"
                           "2 9 \"open\n"
                           "3 2 \"two\"\n"
                           "$EndPhysicalNames\n"
                           "$PhysicalNames\n1\n2 8 \"exit\"\n$EndPhysicalNames\n");
  ASSERT_TRUE(p) << p.error();
  const std::map<msh::Key, std::string> want{
      {{2, 7}, "Inlet wall"}, {{2, 8}, "exit"}, {{3, 1}, "solid"}, {{2, 9}, "open"}, {{3, 2}, "two"}};
  EXPECT_EQ(p->names, want);
}

// Each entity line holds the tag, a box of three numbers for a point and six otherwise, the
// physical tags and, past points, the bounding entities. Physical tags -9 and -5 are stored as 9
// and 5, and the volume with no groups still gets an empty entry.
TEST(MshParse, ReadsFourOneEntitiesWithNegativePhysicalTagsAsTheirSize) {
  const auto p = parse_msh(kFormat41 +
                           "$Entities\n1 1 1 1\n"
                           "1 0 0 0 1 4\n"
                           "2 0 0 0 1 1 1 2 4 -9 2 1 -1\n"
                           "3 0 0 0 1 1 1 1 -5 3 1 2 -3\n"
                           "4 0 0 0 1 1 1 0 1 3\n"
                           "$EndEntities\n");
  ASSERT_TRUE(p) << p.error();
  const std::map<msh::Key, std::vector<std::uint32_t>> want{
      {{0, 1}, {4}}, {{1, 2}, {4, 9}}, {{2, 3}, {5}}, {{3, 4}, {}}};
  EXPECT_EQ(p->entities, want);
}

// A 2.2 file ignores $Entities and takes entity 2's tag from the triangle, while a 4.1 file takes
// surface 6 with group 3 from $Entities.
TEST(MshParse, KeepsTheEntitiesOfTheFileVersion) {
  const std::string entities = "$Entities\n0 0 1 0\n6 0 0 0 1 1 1 1 3 0\n$EndEntities\n";
  const std::string elements = "$Elements\n1\n1 2 2 8 2 1 2 3\n$EndElements\n";
  const auto v22 = parse_msh(kFormat22 + entities + kNodes22 + elements);
  ASSERT_TRUE(v22) << v22.error();
  EXPECT_EQ(v22->entities, (std::map<msh::Key, std::vector<std::uint32_t>>{{{2, 2}, {8}}}));
  const auto v41 = parse_msh(kFormat41 + entities);
  ASSERT_TRUE(v41) << v41.error();
  EXPECT_EQ(v41->entities, (std::map<msh::Key, std::vector<std::uint32_t>>{{{2, 6}, {3}}}));
}

// A block header is dimension, entity, parametric flag and count, followed by the tags and one
// coordinate line per node. With the flag set, surface nodes carry two extra values that are
// skipped, and the vertex block has none.
TEST(MshParse, SkipsParametricCoordinatesOfFourOneNodesOffVertices) {
  const auto p = parse_msh(kFormat41 +
                           "$Nodes\n3 4 1 4\n"
                           "2 5 1 2\n1\n2\n0 0 0 0.25 0.5\n1 0 0 0.75 0.5\n"
                           "0 3 1 1\n3\n5 5 5\n"
                           "1 2 0 1\n4\n7 8 9\n"
                           "$EndNodes\n");
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->nodes.size(), 4u);
  const std::vector<tet::Point> where{{0, 0, 0}, {1, 0, 0}, {5, 5, 5}, {7, 8, 9}};
  const std::vector<std::uint8_t> dims{2, 2, 0, 1};
  const std::vector<std::uint32_t> entities{5, 5, 3, 2};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(p->nodes[i].tag, i + 1);
    EXPECT_EQ(p->nodes[i].position, where[i]);
    EXPECT_EQ(p->nodes[i].dim, dims[i]);
    EXPECT_EQ(p->nodes[i].entity, entities[i]);
  }
}

// The block says dimension 2 though its element is a tet, and the parse keeps 2 rather than
// deriving it from the type.
TEST(MshParse, TakesTheDimensionOfAFourOneBlockAsWritten) {
  const auto p = parse_msh(kFormat41 + "$Elements\n1 1 1 1\n2 6 4 1\n1 1 2 3 4\n$EndElements\n");
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->elements.size(), 1u);
  EXPECT_EQ(p->elements[0].dim, 2);
  EXPECT_EQ(p->elements[0].entity, 6u);
  EXPECT_EQ(p->elements[0].type, msh::kTet);
}

TEST(MshParse, SkipsOtherSectionsStrayEndMarkersAndTrailingLines) {
  // Only $Nodes is read. $Nodes inside $Comments, a stray end marker, loose lines, words after the
  // node data and $NodeData are all skipped, and the padded $EndNodes still closes its section.
  const auto p = parse_msh(kFormat22 +
                           "$Comments\n$Nodes\n1\n$EndComments\n"
                           "$EndSomething\n"
                           "loose words\n"
                           "$Nodes\n1\n1 0 0 0\nleft over\n  $EndNodes  \n"
                           "$NodeData\n1\n\"t\"\n$EndNodeData\n");
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->nodes.size(), 1u);
}

TEST(MshParse, ReadsDataSectionsBeforeTheFormatInTheTwoTwoLayout) {
  // The nodes come before the format line, so they are read in the 2.2 layout though the format
  // later says 4.1.
  const auto p = parse_msh(kNodes22 + kFormat41);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->nodes.size(), 5u);
}

TEST(MshParse, ReadsTheFileThroughItsBuffer) {
  // Lines longer than the reader's buffer, and a file of many buffers.
  std::string text = kFormat22 + "$Nodes\n3000\n";
  for (int i = 1; i <= 3000; ++i) text += std::to_string(i) + " " + std::to_string(i) + " 0 0\n";
  // The comment line alone spans three buffers.
  text += "$EndNodes\n$Comments\n" + std::string(3 * LineReader::kBufferSize, 'x') + "\n$EndComments\n";
  const std::string path = tolvex::testing::temp_path("buffer.msh");
  {
    auto w = FileWriter::create(path);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write(text));
    ASSERT_TRUE(w->finish());
  }
  auto reader = LineReader::open(path);
  ASSERT_TRUE(reader);
  const auto p = msh::parse(*reader);
  // The file is removed before the result is checked, so a failing parse does not leave it behind.
  std::remove(path.c_str());
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->nodes.size(), 3000u);
  // The last node, tag 3000, has x equal to 3000.
  EXPECT_EQ(p->nodes[2999].position[0], 3000.0);
}

}  // namespace
}  // namespace tolvex::front

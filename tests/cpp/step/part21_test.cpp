#include "step/part21.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvex::step {
namespace {

std::string data(const std::string& body) { return "HEADER;\nENDSEC;\nDATA;\n" + body + "\nENDSEC;\n"; }

// The single parameter of instance #1 in a file holding "#1=X(<value>);".
Value first_param(const std::string& value) {
  auto ex = parse(data("#1=X(" + value + ");"));
  EXPECT_TRUE(ex.has_value()) << (ex ? "" : ex.error().display());
  if (!ex) return Value{Omitted{}};
  const auto& recs = ex->instances.at(1);
  EXPECT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].params.size(), 1u);
  return recs[0].params.at(0);
}

TEST(Part21, ReadsEveryKindOfValue) {
  struct Case {
    std::string text;
    Value expected;
  };
  const Case cases[] = {
      {"#12", Value{Reference{12}}},
      {"12", Value{std::int64_t{12}}},
      {"-7", Value{std::int64_t{-7}}},
      {"+3", Value{std::int64_t{3}}},
      {"1.E-3", Value{0.001}},
      {"1.e5", Value{100000.0}},
      {"-.5", Value{-0.5}},
      {"1E2", Value{100.0}},
      {"2.5", Value{2.5}},
      {"'it''s'", Value{String{"it's"}}},
      {"'a\\X2\\00E4\\X0\\b'", Value{String{"a\\X2\\00E4\\X0\\b"}}},
      {"'two\nlines'", Value{String{"two\nlines"}}},
      {"\"0A1\"", Value{String{"0A1"}}},
      {".T.", Value{Enum{"T"}}},
      {". T .", Value{Enum{"T"}}},
      {".UNSPECIFIED.", Value{Enum{"UNSPECIFIED"}}},
      {"$", Value{Omitted{}}},
      {"*", Value{Derived{}}},
      {"()", Value{List{}}},
      {"( #1 , $ ,(2))", Value{List{{Value{Reference{1}}, Value{Omitted{}},
                                      Value{List{{Value{std::int64_t{2}}}}}}}}},
      {"#4294967295", Value{Reference{4294967295u}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_param(c.text), c.expected) << c.text;
  }
}

TEST(Part21, TypedValuesBoxTheirSingleArgumentOrAListOfAll) {
  Value one = first_param("LENGTH_MEASURE(2.5)");
  const auto* t = std::get_if<Typed>(&one.v);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->name, "LENGTH_MEASURE");
  EXPECT_EQ(*t->inner, Value{2.5});
  EXPECT_EQ(one.as_f64(), 2.5);

  Value two = first_param("PAIR(1,2)");
  const auto& inner = *std::get<Typed>(two.v).inner;
  EXPECT_EQ(inner, (Value{List{{Value{std::int64_t{1}}, Value{std::int64_t{2}}}}}));
  EXPECT_EQ(two.as_f64(), std::nullopt);

  Value none = first_param("EMPTY()");
  EXPECT_EQ(*std::get<Typed>(none.v).inner, Value{List{}});

  EXPECT_EQ(first_param("3").as_f64(), 3.0);
  EXPECT_EQ(first_param("'3'").as_f64(), std::nullopt);
}

TEST(Part21, ComplexInstancesKeepTheirPartialEntitiesInOrder) {
  auto ex = parse(data("#7=( A(1) /* note */ B(2) );\n#8=();"));
  ASSERT_TRUE(ex) << ex.error().display();
  const auto& recs = ex->instances.at(7);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].name, "A");
  EXPECT_EQ(recs[1].name, "B");
  EXPECT_EQ(recs[1].params.at(0), Value{std::int64_t{2}});
  EXPECT_TRUE(ex->instances.at(8).empty());
  EXPECT_EQ(ex->record(7, "B"), &recs[1]);
  EXPECT_EQ(ex->record(7, "C"), nullptr);
  EXPECT_EQ(ex->record(9, "A"), nullptr);
}

TEST(Part21, LaterInstanceWithTheSameIdWins) {
  auto ex = parse(data("#5=FOO(1);#5=BAR(2);"));
  ASSERT_TRUE(ex);
  ASSERT_EQ(ex->instances.at(5).size(), 1u);
  EXPECT_EQ(ex->instances.at(5)[0].name, "BAR");
}

TEST(Part21, AllListsMatchingIdsAscendingAndCaseSensitive) {
  auto ex = parse(data("#30=FOO();#4=(BAR() FOO());#17=FOO(1);#9=foo();#2=BAR();"));
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->all("FOO"), (std::vector<std::uint32_t>{4, 17, 30}));
  EXPECT_EQ(ex->all("foo"), (std::vector<std::uint32_t>{9}));
  EXPECT_EQ(ex->all("BAR"), (std::vector<std::uint32_t>{2, 4}));
  EXPECT_TRUE(ex->all("NONE").empty());
}

TEST(Part21, ReadsTheSchemaNameAndStopsAtTheFirstEndsec) {
  const std::string text =
      "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('CONFIG_CONTROL_DESIGN'));\nENDSEC;\n"
      "DATA;\n#1=A();\nENDSEC;\nDATA;\n#2=B();\nENDSEC;\nEND-ISO-10303-21;\n";
  auto ex = parse(text);
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->schema, "CONFIG_CONTROL_DESIGN");
  EXPECT_EQ(ex->instances.size(), 1u);
  // A header that cannot be read leaves the schema empty and the data readable.
  auto broken = parse("FILE_SCHEMA((#));\nDATA;\n#1=A();\nENDSEC;");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->schema, "");
}

TEST(Part21, CommentsAndWhiteSpaceMayStandBetweenAnyTokens) {
  auto ex = parse(data("/*a*/ # 1 = X(1);"));
  EXPECT_FALSE(ex);  // nothing may stand between the hash sign and its number
  auto ok = parse(data("/*a*/#1/*b*/=/*c*/X/*d*/(/*e*/1/*f*/,/*g*/#2/*h*/)/*i*/;\n#2=Y();/* runs to the end"));
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message, "the DATA section does not end");
  auto fine = parse(data("/*a*/#1/*b*/=/*c*/X/*d*/(/*e*/1/*f*/,/*g*/#2/*h*/)/*i*/;"));
  ASSERT_TRUE(fine) << fine.error().display();
  EXPECT_EQ(fine->instances.at(1)[0].params.size(), 2u);
}

// Every parse message with the byte offset it is reported at.
TEST(Part21, ErrorsNameTheByteWhereTheyWereFound) {
  struct Case {
    std::string text;
    std::string display;
  };
  const std::string head = "DATA;\n";  // 6 bytes
  const Case cases[] = {
      {"nothing here", "at byte 0: no DATA section"},
      {"FILE_SCHEMA(('S'));", "at byte 18: no DATA section"},
      {head + "#1=X(1);", "at byte 14: the DATA section does not end"},
      {head + "#1=X(1);\nFILE_NAME();", "at byte 24: unexpected FILE_NAME"},
      {head + "#1=X(1.5.3);ENDSEC;", "at byte 16: bad number 1.5.3"},
      {head + "# 1=X();ENDSEC;", "at byte 7: bad number "},
      {head + "#1=X(#-3);ENDSEC;", "at byte 14: bad reference"},
      {head + "#1=X(#4294967296);ENDSEC;", "at byte 22: bad reference"},
      {head + "#1.5=X();ENDSEC;", "at byte 10: bad instance id"},
      {head + "#-1=X();ENDSEC;", "at byte 9: bad instance id"},
      {head + "#1 X();ENDSEC;", "at byte 9: expected '='"},
      {head + "#1=X();#2=Y()ENDSEC;", "at byte 19: expected ';'"},
      {head + "#1=X 1;ENDSEC;", "at byte 11: expected '('"},
      {head + "#1=X(.5);ENDSEC;", "at byte 13: expected '.'"},
      {head + "#1=X(1 2);ENDSEC;", "at byte 13: expected ',' or ')'"},
      {head + "#1=X(1,);ENDSEC;", "at byte 13: expected a value"},
      {head + "#1=X(1,", "at byte 13: expected a value"},
      {head + "#1=X(@);ENDSEC;", "at byte 11: expected a value"},
      {head + "#1=X('abc", "at byte 15: unterminated string"},
      {head + "#1=X(\"abc", "at byte 15: unterminated string"},
      {head + "#1=(A(1) @);ENDSEC;", "at byte 15: expected a keyword"},
      {head + "#1=(A(1) 7);ENDSEC;", "at byte 16: expected '('"},
      {head + "#1=X(1.0E999);ENDSEC;", "at byte 18: bad number 1.0E999"},
      {head + "#1=X(99999999999999999999);ENDSEC;", "at byte 31: bad number 99999999999999999999"},
      {head + "#1=X('caf\xC3');ENDSEC;", "at byte 15: the text is not valid UTF-8"},
      {head + "#1=X('\xFF');ENDSEC;", "at byte 12: the text is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto ex = parse(c.text);
    ASSERT_FALSE(ex) << c.text;
    EXPECT_EQ(ex.error().display(), c.display) << c.text;
  }
}

TEST(Part21, DeepNestingEndsTheReadInsteadOfTheStack) {
  std::string deep(100000, '(');
  auto ex = parse("DATA;\n#1=X(" + deep);
  ASSERT_FALSE(ex);
  EXPECT_EQ(ex.error().message, "nesting deeper than 100 levels");
  // Typed values count as nesting too.
  std::string typed;
  for (int i = 0; i < 5000; ++i) typed += "T(";
  auto t = parse("DATA;\n#1=X(" + typed);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "nesting deeper than 100 levels");
  // Moderate nesting is read.
  std::string ok = "DATA;\n#1=X(" + std::string(50, '(') + std::string(50, ')') + ");ENDSEC;";
  EXPECT_TRUE(parse(ok));
}

TEST(Part21, AcceptsMultiByteTextInStrings) {
  EXPECT_EQ(first_param("'caf\xC3\xA9 \xE2\x82\xAC'"), (Value{String{"caf\xC3\xA9 \xE2\x82\xAC"}}));
}

}  // namespace
}  // namespace tolvex::step

/*
 * Checks the UTF-8 and word helpers: valid_utf8 and first_invalid_utf8 judge byte strings, Words
 * hands out words one at a time through next and more, and trim_space strips separators only at
 * both ends.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvex {
namespace {

TEST(Text, ValidUtf8RefusesOverlongSurrogateAndOutOfRangeForms) {
  for (const char* good : {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_TRUE(valid_utf8(good)) << good;
  }
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "abcdefgh\x80", "\xe2\x82"}) {
    EXPECT_FALSE(valid_utf8(bad)) << bad;
  }
}

TEST(Text, FirstInvalidUtf8NamesTheByteWhereTheBadSequenceStarts) {
  struct Case {
    std::string text;
    std::optional<std::size_t> at;
  };
  // Offsets count bytes, not code points: eight ASCII bytes followed by a stray byte give 8, and a
  // fully valid string gives nullopt.
  for (const Case& c : {Case{"caf\xc3\xa9", std::nullopt}, Case{"ab\xc0\xaf", 2}, Case{"abcdefgh\x80", 8},
                        Case{"abcdefghij\xe2\x82", 10}, Case{"\xc3\xa9\xed\xa0\x80", 2},
                        Case{"\xf0\x9f\x98\x80\xf4\x90\x80\x80", 4}}) {
    EXPECT_EQ(first_invalid_utf8(c.text), c.at) << c.text;
  }
}

TEST(Text, SplitsAndTrimsAtUnicodeWhiteSpaceOnly) {
  // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F and U+3000
  // separate words; U+200B (zero width space) and U+001C do not.
  const std::string seps[] = {"\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x8a",
                              "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80",
                              " ",        "\t",       "\v",           "\f",           "\r"};
  for (const std::string& sep : seps) {
    // Separators lead, double up in the middle and trail, so Words must skip whole runs of them
    // while trim_space keeps the inner pair.
    const std::string line = sep + "a" + sep + sep + "\xc3\xa9" + sep;
    Words words(line);
    EXPECT_EQ(words.next(), "a");
    EXPECT_TRUE(words.more());
    EXPECT_EQ(words.next(), "\xc3\xa9");
    EXPECT_FALSE(words.more());
    EXPECT_EQ(words.next(), std::nullopt);
    EXPECT_EQ(trim_space(line), "a" + sep + sep + "\xc3\xa9");
  }
  // The literals are split so that the hex escape ends before b, which is itself a hex digit and
  // would otherwise be read into the escape.
  for (const std::string joined : {"a\xe2\x80\x8b" "b", "a\x1c" "b"}) {
    Words words(joined);
    EXPECT_EQ(words.next(), joined);
    EXPECT_EQ(trim_space(" " + joined + " "), joined);
  }
  EXPECT_EQ(trim_space(" \xc2\xa0 "), "");
}

}  // namespace
}  // namespace tolvex

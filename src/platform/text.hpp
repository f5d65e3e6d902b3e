#pragma once
// Plain text as the file readers see it: UTF-8 validity, and words separated by Unicode
// white space (the White_Space property: ASCII tab to carriage return and space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000).

#include <cstddef>
#include <optional>
#include <string_view>

namespace tolvex {

// The offset of the first byte that does not begin a well-formed UTF-8 sequence (shortest
// forms only, no surrogates, at most U+10FFFF), or none when all the bytes are well formed.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// Whether the bytes are well-formed UTF-8.
inline bool valid_utf8(std::string_view bytes) { return !first_invalid_utf8(bytes); }

// Byte length of the white-space character at s[i] of valid UTF-8 text, 0 when the
// character there is not white space.
std::size_t space_len(std::string_view s, std::size_t i);

// Whether s[i..] of valid UTF-8 text holds anything but white space.
bool has_word(std::string_view s, std::size_t i = 0);

// Whether a equals b when ASCII letters are taken without their case (keywords of the
// file formats; other bytes compare as they are).
bool equals_nocase(std::string_view a, std::string_view b);

// The text without white space at either end.
std::string_view trim_space(std::string_view s);

// The words of one line of valid UTF-8 text, split at runs of white space.
class Words {
 public:
  explicit Words(std::string_view line) : s_(line) {}

  std::optional<std::string_view> next();
  // Whether another word follows.
  bool more() const { return has_word(s_, pos_); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace tolvex

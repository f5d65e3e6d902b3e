/*
 * Validates UTF-8 and splits text at Unicode white space. first_invalid_utf8 skips ASCII eight
 * bytes at a time and hands each non-ASCII lead byte to utf8_len, which also rejects overlong
 * forms, surrogates and values above U+10FFFF. space_len recognises one white-space character by
 * its bytes. has_word, trim_space and Words::next all step through the text with it. Words keeps
 * its place in pos_, so successive next() calls return the line's words left to right.
 */
#include "platform/text.hpp"

#include <cstdint>
#include <cstring>

namespace tolvex {
namespace {

// Length of the UTF-8 sequence starting at s[i] when it is well formed, 0 otherwise.
std::size_t utf8_len(const unsigned char* s, std::size_t i, std::size_t n) {
  // Precondition: i < n. Only the continuation bytes are checked against n.
  const unsigned char c = s[i];
  if (c < 0x80) return 1;
  auto cont = [&](std::size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const unsigned char c1 = s[i + 1];
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const unsigned char c1 = s[i + 1];
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  // Lone continuation bytes (0x80–0xBF) end up here. So do 0xC0 and 0xC1, which could only start
  // overlong forms, and bytes from 0xF5 up.
  return 0;
}

}  // namespace

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only ASCII letters are folded, so a non-ASCII letter must match byte for byte.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Plain ASCII runs dominate mesh files: skip them eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      // Any byte with its top bit set stops the skip at the start of its word. The ASCII bytes
      // before it are then taken one at a time by utf8_len, and skipping resumes on the next outer
      // pass.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const std::size_t len = utf8_len(s, i, n);
    // The offset is that of the lead byte: for E2 80 41 it is the E2, not the 41.
    if (len == 0) return i;
    i += len;
  }
  return std::nullopt;
}

std::size_t space_len(std::string_view s, std::size_t i) {
  // Precondition: i < s.size(). s[i] is read unchecked.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  // Past the end, at yields 0, which matches no expected continuation byte, so a cut-off sequence
  // counts as no space.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (c == 0xC2) return (at(1) == 0x85 || at(1) == 0xA0) ? 2 : 0;
  if (c == 0xE1) return (at(1) == 0x9A && at(2) == 0x80) ? 3 : 0;
  if (c == 0xE2) {
    const unsigned c1 = at(1), c2 = at(2);
    if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c1 == 0x81 && c2 == 0x9F) return 3;
    return 0;
  }
  if (c == 0xE3) return (at(1) == 0x80 && at(2) == 0x80) ? 3 : 0;
  return 0;
}

bool has_word(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    const std::size_t w = space_len(s, i);
    if (w == 0) return true;
    i += w;
  }
  return false;
}

std::string_view trim_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t w = space_len(s, start);
    if (w == 0) break;
    start += w;
  }
  // The end: the last word's end, found walking forward, since UTF-8 white space cannot be
  // recognised from its last byte alone.
  std::size_t end = start;
  std::size_t i = start;
  while (i < s.size()) {
    const std::size_t w = space_len(s, i);
    // No continuation byte (0x80–0xBF) equals a lead byte tested in space_len, so stepping one
    // byte into a character never finds space there. With valid UTF-8, end then lands on a
    // character boundary. For "  ab" followed by C2 A0, start is 2 and end is 4.
    if (w == 0) {
      ++i;
      end = i;
    } else {
      i += w;
    }
  }
  // For empty or all-space text, end equals start and the result is empty.
  return s.substr(start, end - start);
}

std::optional<std::string_view> Words::next() {
  while (pos_ < s_.size()) {
    const std::size_t w = space_len(s_, pos_);
    if (w == 0) break;
    pos_ += w;
  }
  // Once the line is used up, pos_ stays at its end and every later call also returns none.
  if (pos_ >= s_.size()) return std::nullopt;
  const std::size_t start = pos_;
  while (pos_ < s_.size() && space_len(s_, pos_) == 0) ++pos_;
  return s_.substr(start, pos_ - start);
}

}  // namespace tolvex

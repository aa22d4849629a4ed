// The strict reader's token layer: white space, literals, strings and
// numbers at an offset of a text. jsonio::parse and jsonio::parse_tree build
// whole values from these; a reader that walks a text member by member with
// its own wording (the scenario reader) uses them too, so JSON is lexed one
// way only.
//
// A failure is a kind and the offsets it concerns, not a message: each reader
// words it and places it by its own convention.
//
// Pure functions; any thread; none throws except std::bad_alloc.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.h"

namespace jsonio::lex {

enum class ErrorKind {
  // Strings. START is the backslash for an escape, otherwise AT.
  kUnterminatedString,  // the text ends inside the string (AT: its end)
  kControlCharacter,    // AT: the raw control byte
  kInvalidUtf8,         // AT: the first byte of the malformed sequence
  kInvalidEscape,       // AT: the byte after the backslash
  kShortHexEscape,      // fewer than four bytes follow \u (AT: the text's end)
  kBadHexDigit,         // AT: the first byte of \uXXXX that is not a hex digit
  kLoneLowSurrogate,    // AT: one past the four digits
  kHighSurrogateAlone,  // a high surrogate not followed by "\u" (AT: the byte that is not, or the end)
  kShortLowEscape,      // the "\u" after a high surrogate has fewer than four bytes (AT: the end)
  kBadLowHexDigit,      // AT: the first byte of that escape that is not a hex digit
  kNotLowSurrogate,     // that escape is no low surrogate (AT: one past its digits)
  // Numbers. START is the number's first byte, except for kLeadingZero (the zero).
  kMissingDigit,          // after '-' (AT: where a digit was expected)
  kLeadingZero,           // AT: the digit after the zero
  kMissingFractionDigit,  // after '.' (AT: where a digit was expected)
  kMissingExponentDigit,  // after 'e' and its sign (AT: where a digit was expected)
  kOutOfRange,            // beyond the largest double (AT: one past the number)
};

struct Error {
  ErrorKind kind;
  size_t start;
  size_t at;
};

struct NumberOptions {
  // "-0" as the floating point -0.0; otherwise the integer 0, as nlohmann
  // reads it.
  bool negative_zero_is_float = false;
};

// Eight bytes of a text at P as one word, first byte lowest.
inline uint64_t load_word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The first offset from POS on that is not JSON white space.
inline size_t skip_space(std::string_view text, size_t pos) {
  const char* p = text.data();
  while (pos < text.size()) {
    char c = p[pos];
    if (c == ' ' && pos + 8 <= text.size()) {
      // Indentation: a run of spaces ends at the first byte of the word
      // that is not one (at least one past POS, which is a space).
      uint64_t others = load_word(p + pos) ^ 0x2020202020202020ull;
      pos += others ? static_cast<size_t>(std::countr_zero(others)) / 8 : 8;
      continue;
    }
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
    ++pos;
  }
  return pos;
}

// The offset of the first byte from POS on that differs from WORD (the
// text's end when it ends first); POS + WORD.size() when the word is there.
size_t literal_end(std::string_view text, size_t pos, std::string_view word);

// The first offset from POS on whose byte ends a plain run inside a string:
// a quote, a backslash, a control character or a non-ASCII byte (the text's
// end when there is none).
size_t plain_run_end(std::string_view text, size_t pos);

// The offset of the closing quote of the string whose text starts at START
// (one past its opening quote) when the string has no escape and is valid
// UTF-8, so that it reads as it stands; npos otherwise.
size_t verbatim_end(std::string_view text, size_t start);

// The string whose opening quote is at POS, decoded into OUT (valid UTF-8
// only). On success POS is one past the closing quote; on failure it is
// unspecified.
[[nodiscard]] std::optional<Error> read_string(std::string_view text, size_t& pos, std::string& out);

// The number that starts at POS ('-' or a digit) into OUT: unsigned when it
// is a non-negative integer that fits, signed when negative and fits,
// floating point otherwise (an underflow is the closest double). On success
// POS is one past the number.
[[nodiscard]] std::optional<Error> read_number(std::string_view text, size_t& pos, Json& out,
                                               NumberOptions options = {});

// The same checks as read_number (grammar and range) without converting:
// on success POS is one past the number.
[[nodiscard]] std::optional<Error> scan_number(std::string_view text, size_t& pos);

}  // namespace jsonio::lex

#include "platform/text/unicode.h"

#include <glib.h>

#include <algorithm>

namespace text {
namespace {

// Calls FN for each run of S between NUL bytes and APPEND_NUL between runs,
// because GLib treats NUL as the end of a string.
template <class Fn, class Nul>
void for_each_segment(std::string_view s, Fn fn, Nul append_nul) {
  size_t start = 0;
  for (;;) {
    size_t nul = s.find('\0', start);
    fn(s.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) return;
    append_nul();
    start = nul + 1;
  }
}

struct GFreeString {
  gchar* p;
  ~GFreeString() { g_free(p); }
};

}  // namespace

bool is_valid_utf8(std::string_view s) {
  bool valid = true;
  for_each_segment(
      s,
      [&](std::string_view part) {
        if (valid && !part.empty()) valid = g_utf8_validate_len(part.data(), part.size(), nullptr);
      },
      [] {});
  return valid;
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for_each_segment(
      s,
      [&](std::string_view part) {
        if (part.empty()) return;
        GFreeString fixed{g_utf8_make_valid(part.data(), static_cast<gssize>(part.size()))};
        out += fixed.p;
      },
      [&] { out += '\0'; });
  return out;
}

std::string to_lower(std::string_view s) {
  // ASCII text (most names and keys) lowers byte by byte: GLib's case
  // mapping costs a validation and an allocation per string, and lists lower
  // every name on each render.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string valid = lossy_utf8(s);
  std::string out;
  out.reserve(valid.size());
  for_each_segment(
      valid,
      [&](std::string_view part) {
        if (part.empty()) return;
        GFreeString lower{g_utf8_strdown(part.data(), static_cast<gssize>(part.size()))};
        out += lower.p;
      },
      [&] { out += '\0'; });
  return out;
}

std::string to_upper(std::string_view s) {
  std::string valid = lossy_utf8(s);
  std::string out;
  out.reserve(valid.size());
  for_each_segment(
      valid,
      [&](std::string_view part) {
        if (part.empty()) return;
        GFreeString upper{g_utf8_strup(part.data(), static_cast<gssize>(part.size()))};
        out += upper.p;
      },
      [&] { out += '\0'; });
  return out;
}

bool is_alpha(char32_t c) { return g_unichar_isalpha(static_cast<gunichar>(c)); }
bool is_digit(char32_t c) { return g_unichar_isdigit(static_cast<gunichar>(c)); }
bool is_alnum(char32_t c) { return g_unichar_isalnum(static_cast<gunichar>(c)); }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  size_t begin = s.size();
  size_t end = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 1;
    char32_t c = U'\uFFFD';
    if (s[i] != '\0') {
      gunichar g = g_utf8_get_char_validated(s.data() + i, static_cast<gssize>(s.size() - i));
      if (g != static_cast<gunichar>(-1) && g != static_cast<gunichar>(-2)) {
        c = static_cast<char32_t>(g);
        len = static_cast<size_t>(g_utf8_skip[static_cast<unsigned char>(s[i])]);
      }
    } else {
      c = U'\0';
    }
    if (!is_white_space(c)) {
      if (begin == s.size()) {
        begin = i;
        // An ASCII byte is a character of its own wherever it stands, so a
        // last byte that is ASCII and no white space ends the text as is.
        const auto last = static_cast<unsigned char>(s.back());
        if (last < 0x80 && !is_white_space(last)) return s.substr(begin);
      }
      end = i + len;
    }
    i += len;
  }
  return begin == s.size() ? std::string_view() : s.substr(begin, end - begin);
}

std::string_view trim_leading_white_space(std::string_view s) {
  const std::string_view trimmed = trim_white_space(s);
  if (trimmed.empty()) return trimmed;
  return s.substr(static_cast<size_t>(trimmed.data() - s.data()));
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\0') {
      out += U'\0';
      ++i;
      continue;
    }
    gunichar c = g_utf8_get_char_validated(s.data() + i, static_cast<gssize>(s.size() - i));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += static_cast<char32_t>(c);
    i += static_cast<size_t>(g_utf8_skip[static_cast<unsigned char>(s[i])]);
  }
  return out;
}

std::string_view truncate_utf8(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // Back up over continuation bytes to the start of the cut sequence; a
  // sequence has at most three, so longer runs are invalid and cut anywhere.
  size_t end = max_bytes;
  for (int step = 0; step < 3 && end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80; ++step) --end;
  if (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) end = max_bytes;
  return s.substr(0, end);
}

}  // namespace text

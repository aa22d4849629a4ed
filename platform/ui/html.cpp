/*
 * Turns untrusted text into forms that can be embedded in HTML or JSON, and classifies URLs by
 * scheme. The two escapers walk the input byte by byte and build a new string. The JSON one hands
 * every non-ASCII byte to a UTF-8 decoder, which decides whether a whole sequence is copied or one
 * byte is replaced. No state is shared between calls.
 */
#include "platform/ui/html.h"

#include <cctype>
#include <cstdint>

namespace ui {

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t utf8_sequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t len;
  uint32_t cp;
  // C0 and C1 could only start overlong two-byte forms and F5 upwards would exceed U+10FFFF, so
  // these lead bytes are refused here, as are stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past U+10FFFF: ED A0 80 decodes to 0xD800 and
  // yields 0.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return len;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t len = utf8_sequence(text, i);
      if (len == 0) {
        // Only one byte is consumed, so valid text right after a broken sequence survives: E2 82
        // 41 becomes two replacements and then "A".
        out += "\\ufffd";
        ++i;
        continue;
      }
      // The length check comes first, as it guarantees that i + 1 and i + 2 are in range. E2 80 A8
      // is U+2028.
      if (len == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
        out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      } else {
        out.append(text.data() + i, len);
      }
      i += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<':
      case '>':
      case '&':
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

bool is_script_url(std::string_view value) {
  std::string scheme;
  bool has_scheme = false;
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20) {
      // Browsers skip leading blanks and drop tabs/newlines inside the scheme.
      continue;
    }
    if (c == ':') {
      has_scheme = true;
      break;
    }
    // A character that cannot belong to a scheme before any colon means a relative URL, so "/a:b"
    // stops at the slash.
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    scheme += static_cast<char>(std::tolower(c));
    if (scheme.size() > 16) return false;
  }
  if (!has_scheme) return false;
  if (scheme == "javascript" || scheme == "vbscript") return true;
  if (scheme == "data") {
    // data: images are harmless; data: documents are not.
    size_t colon = value.find(':');
    std::string rest;
    // Six characters are just enough to compare with "image/": "data:text/html" gives "text/h" and
    // returns true.
    for (size_t k = colon + 1; k < value.size() && rest.size() < 6; ++k) {
      rest += static_cast<char>(std::tolower(static_cast<unsigned char>(value[k])));
    }
    return rest.rfind("image/", 0) != 0;
  }
  return false;
}

}  // namespace ui

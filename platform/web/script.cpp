#include "platform/web/script.h"

#include <glib.h>

namespace web {
namespace {

void append_escaped_char(std::string& out, gunichar c) {
  static const char kHex[] = "0123456789abcdef";
  auto u_escape = [&](gunichar v) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  };
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029) {
    u_escape(c);
    return;
  }
  char buf[6];
  int len = g_unichar_to_utf8(c, buf);
  out.append(buf, static_cast<std::size_t>(len));
}

}  // namespace

std::string js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  // Printable ASCII other than the quote, the backslash and a slash after
  // "<" is copied as it stands, a stretch at a time.
  auto plain = [&](const char* at) {
    const unsigned char c = static_cast<unsigned char>(*at);
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && !(c == '/' && at > text.data() && at[-1] == '<');
  };
  while (p < end) {
    const char* stretch = p;
    while (p < end && plain(p)) ++p;
    out.append(stretch, static_cast<std::size_t>(p - stretch));
    if (p == end) break;
    // GLib's validator refuses a NUL byte, but it is a valid character.
    if (*p == '\0') {
      out += "\\u0000";
      ++p;
      continue;
    }
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      append_escaped_char(out, 0xFFFD);
      ++p;
      continue;
    }
    // "</script" inside a literal cannot end a script element in our page
    // (we never inline scripts), but escaping the slash costs nothing.
    if (c == '/' && p > text.data() && p[-1] == '<') {
      out += "\\/";
      ++p;
      continue;
    }
    append_escaped_char(out, c);
    p = g_utf8_next_char(p);
  }
  out += '"';
  return out;
}

std::string apply_patch_script(std::string_view json_ops) {
  std::string out = "window.__vek.apply(";
  out += json_ops;
  out += ");";
  return out;
}

std::string run_script_script(std::uint64_t request, ScriptMode mode, std::string_view source) {
  std::string out = "window.__vek.run(";
  out += std::to_string(request);
  out += ", \"";
  out += ui::script_mode_name(mode);
  out += "\", ";
  out += js_string(source);
  out += ");";
  return out;
}

std::string stylesheet_script(std::string_view css) {
  return "window.__vek.style(" + js_string(css) + ");";
}

}  // namespace web

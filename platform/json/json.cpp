/*
 * Turns Json values into text, loads them from disk and finds or removes parts of them. Loading is
 * a bounded file read followed by a parse, and a failure at either stage returns with the path in
 * front. Lookup walks the tree one token at a time, unescaping each before using it as a key or
 * index. The result points into the caller's own tree, so it must not outlive that tree.
 */
#include "platform/json/json.h"

#include "platform/json/bounded_read.h"

namespace jsonio {

std::string pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Json> read_file(const std::filesystem::path& path, ParseOptions options) {
  auto bytes = read_regular_file(path);
  if (!bytes) return Err("Could not read " + path.string() + ": " + bytes.error());
  auto parsed = parse(*bytes, options);
  if (!parsed) return Err(path.string() + ": " + parsed.error());
  return parsed;
}

bool erase_member(Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  if (it == object.end()) return false;
  object.erase(it);  // ordered_map shifts the later members down
  return true;
}

namespace {

// Decodes one reference token ("~1" is '/', "~0" is '~'); false when malformed.
bool unescape_token(std::string_view raw, std::string& out) {
  out.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '~') {
      out += raw[i];
      continue;
    }
    if (i + 1 >= raw.size()) return false;
    // Consuming both characters at once keeps decoded output from being decoded again: "~01" gives
    // "~1", not "/".
    char next = raw[++i];
    if (next == '0') {
      out += '~';
    } else if (next == '1') {
      out += '/';
    } else {
      return false;
    }
  }
  return true;
}

// An array index token: "0" or digits without a leading zero.
bool parse_index(const std::string& token, size_t& index) {
  // Eighteen digits stay below 10^18, so the sum below cannot wrap a 64-bit size_t.
  if (token.empty() || token.size() > 18) return false;
  if (token.size() > 1 && token[0] == '0') return false;
  index = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  return true;
}

}  // namespace

const Json* pointer(const Json& value, std::string_view json_pointer) {
  if (json_pointer.empty()) return &value;
  if (json_pointer.front() != '/') return nullptr;
  const Json* current = &value;
  std::string token;
  size_t start = 1;
  for (;;) {
    size_t end = json_pointer.find('/', start);
    // "/a/0" yields "a", then "0"; a trailing slash yields a last empty token, which matches an
    // object's "" key but is no array index.
    std::string_view raw = json_pointer.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!unescape_token(raw, token)) return nullptr;
    if (current->is_object()) {
      auto it = current->find(token);
      if (it == current->end()) return nullptr;
      current = &*it;
    } else if (current->is_array()) {
      size_t index;
      if (!parse_index(token, index) || index >= current->size()) return nullptr;
      current = &(*current)[index];
    } else {
      return nullptr;
    }
    if (end == std::string_view::npos) return current;
    start = end + 1;
  }
}

Json* pointer(Json& value, std::string_view json_pointer) {
  // Casting const away is sound because the node found belongs to VALUE, which the caller passed
  // as mutable.
  return const_cast<Json*>(pointer(static_cast<const Json&>(value), json_pointer));
}

}  // namespace jsonio

/*
 * Puts one nesting limit on both ways of parsing project text, passes file reads on with the
 * caller's size limit, and vets names used as path segments.
 */
#include "services/detail/definition_io.h"

#include "platform/json/bounded_read.h"

namespace services::detail {

namespace {

jsonio::ParseOptions bounded() {
  jsonio::ParseOptions options;
  options.max_depth = kMaxJsonDepth;
  return options;
}

}  // namespace

Result<Json> parse_bounded(std::string_view text) { return jsonio::parse(text, bounded()); }

Result<jsonio::Tree> parse_tree_bounded(std::string& text) { return jsonio::parse_tree_or_keep(text, bounded()); }

Result<std::string> read_text(const std::filesystem::path& file, std::size_t max_bytes) {
  return jsonio::read_regular_file(file, max_bytes);
}

bool is_safe_segment(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps NUL in the set; a plain literal would end before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace services::detail

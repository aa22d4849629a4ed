#include "services/detail/definition_io.h"

#include "platform/json/bounded_read.h"

namespace services::detail {

Result<Json> parse_bounded(std::string_view text) {
  jsonio::ParseOptions options;
  options.max_depth = kMaxJsonDepth;
  return jsonio::parse(text, options);
}

Result<std::string> read_text(const std::filesystem::path& file, std::size_t max_bytes) {
  return jsonio::read_regular_file(file, max_bytes);
}

bool is_safe_segment(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace services::detail

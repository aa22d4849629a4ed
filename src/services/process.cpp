#include "services/process.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/text/unicode.h"

namespace services::process {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFixedFolders[] = {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin",
                                         "/usr/local/sbin",   "/usr/bin",           "/usr/sbin",
                                         "/bin",              "/sbin"};

std::vector<std::string> split_non_empty(std::string_view s) {
  std::vector<std::string> out;
  while (true) {
    const auto colon = s.find(':');
    auto piece = s.substr(0, colon);
    if (!piece.empty()) out.emplace_back(piece);
    if (colon == std::string_view::npos) break;
    s.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace

std::string rich_path_of(std::optional<std::string_view> path_value) {
  std::vector<std::string> entries = split_non_empty(path_value.value_or(""));
  for (const char* fixed : kFixedFolders) {
    if (std::find(entries.begin(), entries.end(), fixed) == entries.end()) entries.emplace_back(fixed);
  }
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += ':';
    out += e;
  }
  return out;
}

std::string rich_path() {
  const char* raw = std::getenv("PATH");
  if (raw && text::is_valid_utf8(raw)) return rich_path_of(std::string_view(raw));
  return rich_path_of(std::nullopt);
}

std::string resolve_bin_on(std::string_view program, std::string_view search_path) {
  const std::string name(program);
  if (fs::path(name).is_absolute()) return name;
  for (const auto& dir : split_non_empty(search_path)) {
    const fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return text::lossy_utf8(candidate.native());
  }
  return name;
}

std::string resolve_bin(std::string_view program) { return resolve_bin_on(program, rich_path()); }

}  // namespace services::process

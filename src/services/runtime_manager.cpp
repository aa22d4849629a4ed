#include "services/runtime_manager.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/text/unicode.h"

namespace services::runtime_manager {
namespace {

namespace fs = std::filesystem;

// Equal as paths: components compared, a trailing separator ignored.
fs::path comparable(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
  return n;
}

void add_if_folder(std::vector<fs::path>& out, const fs::path& candidate) {
  std::error_code ec;
  if (!fs::is_directory(candidate, ec)) return;
  fs::path key = comparable(candidate);
  for (const auto& existing : out) {
    if (comparable(existing) == key) return;
  }
  out.push_back(candidate);
}

}  // namespace

std::vector<fs::path> unix_extra_dirs() {
  std::vector<fs::path> out;
  for (const char* fixed : {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/sbin",
                            "/opt/local/bin", "/usr/bin", "/usr/sbin",
                            "/Applications/Docker.app/Contents/Resources/bin"}) {
    add_if_folder(out, fixed);
  }
  const char* home_env = std::getenv("HOME");
  if (!home_env || !text::is_valid_utf8(home_env)) return out;
  const fs::path home(home_env);
  for (const char* sub : {".local/bin", ".cargo/bin", ".docker/bin", ".volta/bin", ".asdf/shims",
                          ".fnm/aliases/default/bin"}) {
    add_if_folder(out, home / sub);
  }
  std::vector<fs::path> versions;
  std::error_code ec;
  for (fs::directory_iterator it(home / ".nvm/versions/node", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) versions.push_back(it->path());
  }
  std::sort(versions.begin(), versions.end(), std::greater<>());
  for (const auto& v : versions) add_if_folder(out, v / "bin");
  return out;
}

}  // namespace services::runtime_manager

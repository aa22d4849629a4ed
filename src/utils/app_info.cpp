/*
 * Chooses the per-user data folder from the environment, falling back to the temp folder.
 */
#include "utils/app_info.h"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace utils {

fs::path data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_DATA_HOME is ignored, which keeps the folder independent of the working
  // directory.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "VEK Workbench";
  if (home && *home) return fs::path(home) / ".local" / "share" / "VEK Workbench";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "VEK Workbench";
}

}  // namespace utils

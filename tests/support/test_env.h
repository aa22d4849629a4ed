// Isolation of tests from the developer's machine and small fixture helpers.
#pragma once

#include <filesystem>
#include <string>

namespace test_env {

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and TMPDIR at
// folders inside one fresh temporary folder. Called once by the test main.
void isolate_home();

// The isolated root made by isolate_home().
const std::filesystem::path& root();

// A new empty folder under the isolated TMPDIR; removed when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes TEXT to the relative path, creating parent folders.
  std::filesystem::path write(const std::string& relative, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace test_env

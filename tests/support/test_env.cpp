/*
 * Gives a test process its own home and temporary folders, and holds the small helpers for files
 * and for waiting. isolate_home() moves TMPDIR, so each TempDir made afterwards lands inside the
 * isolated root; one made earlier would not. The root path sits in one static that root() and the
 * exit handler share.
 */
#include "tests/support/test_env.h"

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

namespace test_env {
namespace {

fs::path& root_storage() {
  static fs::path path;
  return path;
}

fs::path make_dir_under(const fs::path& base, const char* prefix) {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
  // afterwards holds the real path.
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed under " + base.string());
  return pattern;
}

}  // namespace

void isolate_home() {
  const char* outer = std::getenv("TMPDIR");
  // A process that inherits another test's TMPDIR nests its folder inside that one.
  fs::path base = outer && *outer ? fs::path(outer) : fs::temp_directory_path();
  fs::path top = make_dir_under(base, "vek-test-");
  root_storage() = top;
  const std::pair<const char*, const char*> folders[] = {
      {"HOME", "home"},
      {"XDG_CONFIG_HOME", "home/.config"},
      {"XDG_DATA_HOME", "home/.local/share"},
      {"XDG_CACHE_HOME", "home/.cache"},
      {"TMPDIR", "tmp"},
  };
  for (const auto& [var, sub] : folders) {
    fs::create_directories(top / sub);
    setenv(var, (top / sub).c_str(), 1);
  }
  // Keep the developer's real tools but never their sign-ins.
  setenv("AZURE_CONFIG_DIR", (top / "home/.azure").c_str(), 1);
  setenv("DISABLE_UPDATE_CHECK", "1", 1);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(root_storage(), ec);
  });
}

const fs::path& root() { return root_storage(); }

TempDir::TempDir() { path_ = make_dir_under(fs::temp_directory_path(), "t-"); }

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, const std::string& text) const {
  fs::path target = path_ / relative;
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary);
  out << text;
  return target;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (pred()) return true;
    // One last check after the deadline catches a change made between the previous call and the
    // clock reading.
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool finishes_within(std::chrono::milliseconds bound, std::function<void()> work) {
  // Shared with the thread, because a detached runner may set the promise long after this function
  // has returned.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread runner([done, work = std::move(work)] {
    try {
      work();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (finished.wait_for(bound) != std::future_status::ready) {
    // Destroying a joinable std::thread would terminate the program.
    runner.detach();
    return false;
  }
  runner.join();
  finished.get();  // rethrows what WORK threw
  return true;
}

}  // namespace test_env

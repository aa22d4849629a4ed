// Shared pieces of the project-setup tests.
#pragma once

#include <csignal>
#include <filesystem>
#include <string>

#include <sys/resource.h>

#include "platform/json/json.h"
#include "tests/support/test_env.h"

namespace setup_test {

// Makes every file write of this process larger than a few bytes fail (EFBIG)
// while the object lives. Tests run as root, so permissions cannot make a
// write fail; a file-size limit can, and reads are unaffected.
class ScopedWriteFailure {
 public:
  ScopedWriteFailure() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved_;
    tiny.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &tiny);
  }
  ~ScopedWriteFailure() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

inline Json read_json(const std::filesystem::path& file) {
  return jsonio::parse(test_env::read_file(file)).value_or(Json(nullptr));
}

}  // namespace setup_test

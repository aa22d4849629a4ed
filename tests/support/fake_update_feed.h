// A local HTTPS update feed with a self-signed certificate (made once per
// process with the openssl command); its answer is set per test, and it can
// hold every request until released to stand in for a slow reply. Serves
// through http::Server. Test code only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "platform/http/server.h"
#include "platform/proc/capture.h"
#include "tests/support/test_env.h"

namespace peers {

// A certificate for 127.0.0.1 and its key, made on first use and kept for
// the rest of the process (under the test's isolated TMPDIR).
inline const http::TlsFiles& loopback_certificate() {
  static const http::TlsFiles files = [] {
    static test_env::TempDir dir;
    http::TlsFiles made{dir.path() / "cert.pem", dir.path() / "key.pem"};
    auto run = proc::run_capture(
        {.argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                  made.private_key.string(), "-out", made.certificate.string()}}, test_env::kPatience);
    EXPECT_TRUE(run.ok() && run->exit_code == 0);
    return made;
  }();
  return files;
}

class FakeUpdateFeed {
 public:
  FakeUpdateFeed() {
    server_ = std::make_unique<http::Server>(
        [this](const http::ServerRequest& req) {
          ++requests_;
          path_ = req.path;
          std::unique_lock lock(mutex_);
          released_.wait(lock, [this] { return !hold_; });
          return answer_;
        },
        loopback_certificate());
    auto started = server_->start();
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    port_ = started.value_or(0);
  }
  ~FakeUpdateFeed() {
    release();
    server_->stop();
  }
  void answer(http::ServerResponse r) { answer_ = std::move(r); }
  // Keeps every request waiting until release().
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    released_.notify_all();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }
  std::string path() const { return path_; }

 private:
  std::unique_ptr<http::Server> server_;
  int port_ = 0;
  http::ServerResponse answer_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool hold_ = false;
  std::atomic<int> requests_{0};
  std::string path_;
};

}  // namespace peers

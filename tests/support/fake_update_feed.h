// A local HTTPS update feed with a self-signed certificate (made with the
// openssl command); its answer is set per test, and it can hold every
// request until released to stand in for a slow reply. Test code only.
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

class FakeUpdateFeed {
 public:
  FakeUpdateFeed() {
    http::TlsFiles files{dir_.path() / "cert.pem", dir_.path() / "key.pem"};
    auto made = proc::run_capture(
        {.argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                  files.private_key.string(), "-out", files.certificate.string()}},
        std::chrono::seconds(60));
    EXPECT_TRUE(made.ok() && made->exit_code == 0);
    server_ = std::make_unique<http::Server>(
        [this](const http::ServerRequest& req) {
          ++requests_;
          path_ = req.path;
          std::unique_lock lock(mutex_);
          released_.wait(lock, [this] { return !hold_; });
          return answer_;
        },
        files);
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
  void hold() { hold_ = true; }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    released_.notify_all();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }
  std::string path() const { return path_; }

 private:
  test_env::TempDir dir_;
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

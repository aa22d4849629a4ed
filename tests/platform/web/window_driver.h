// Test helpers for driving real windows: a private Xvfb display, a child
// process that runs the windows, and the client side of the test control
// channel (platform/web/test_control.h). Every wait is bounded and fails the
// test instead of hanging.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/proc/capture.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace window_driver {

using nlohmann::json;
constexpr int kWaitMs = static_cast<int>(std::chrono::milliseconds(test_env::kPatience).count());

// Waits for FD to become readable; false when the bound passed.
inline bool wait_readable(int fd, int timeout_ms = kWaitMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) > 0;
}

// Starts PROGRAM with ARGV and the current environment plus EXTRA.
inline pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
                   const std::vector<int>& keep_fds = {}) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);
  // Descriptors we hand over must survive exec; everything else is CLOEXEC.
  for (int fd : keep_fds) ::fcntl(fd, F_SETFD, 0);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argp[0], nullptr, nullptr, argp.data(), envp.data());
  for (int fd : keep_fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return rc == 0 ? pid : -1;
}

// Waits for PID to end within the bound (the child's control socket reading
// EOF tells us it is going); returns its exit status, or nullopt.
inline std::optional<int> wait_exit(pid_t pid, int timeout_ms = kWaitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  // waitpid has no timeout; poll the pidfd instead.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    bool ended = wait_readable(pidfd, static_cast<int>(std::max<long long>(0, left.count())));
    ::close(pidfd);
    if (!ended) return std::nullopt;
  }
  if (::waitpid(pid, &status, 0) != pid) return std::nullopt;
  return status;
}

// A private X server on a free display number, gone with the object.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", "1400x1000x24"},
                 {}, {fds[1]});
    ::close(fds[1]);
    std::string number;
    while (pid_ > 0 && wait_readable(fds[0])) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait_exit(pid_);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The test side of the control channel: listens, the child connects.
class Control {
 public:
  explicit Control(const std::filesystem::path& socket_path) : path_(socket_path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 1);
  }
  ~Control() {
    if (conn_ >= 0) ::close(conn_);
    ::close(listener_);
    std::filesystem::remove(path_);
  }

  // False when the bound passed, or when CHILD (if given) ended before it
  // connected.
  bool accept(pid_t child = -1) {
    const int pidfd = child > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, child, 0)) : -1;
    pollfd p[2] = {{listener_, POLLIN, 0}, {pidfd, POLLIN, 0}};
    const int ready = ::poll(p, pidfd >= 0 ? 2 : 1, kWaitMs);
    if (pidfd >= 0) ::close(pidfd);
    if (ready <= 0 || !(p[0].revents & POLLIN)) return false;
    conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_ >= 0;
  }

  // Sends one request and returns its "value"; fails the test on an error
  // reply or when no answer comes within the bound.
  json call(json request) {
    json reply = answer(request);
    if (reply.is_null()) return nullptr;
    if (!reply["ok"].get<bool>()) {
      ADD_FAILURE() << request.dump() << " failed: " << reply["error"];
      return nullptr;
    }
    return reply["value"];
  }

  // Sends one request and returns its whole reply, an error reply too; null
  // (and a test failure) when no answer comes within the bound.
  json answer(json request) {
    request["id"] = ++next_id_;
    std::string line = request.dump() + "\n";
    if (::write(conn_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ADD_FAILURE() << "control channel closed";
      return nullptr;
    }
    for (;;) {
      auto reply = read_message();
      if (!reply) {
        ADD_FAILURE() << "no answer to " << request.dump();
        return nullptr;
      }
      if (reply->contains("event")) {
        events_.push_back(*reply);
        continue;
      }
      if ((*reply)["id"] == request["id"]) return *reply;
    }
  }

  json eval(std::uint64_t window, const std::string& script) {
    return call({{"op", "eval"}, {"window", window}, {"script", script}});
  }

  // Waits for the unsolicited {"event": "closed"} of WINDOW.
  bool wait_closed(std::uint64_t window) {
    for (;;) {
      for (const auto& e : events_) {
        if (e["event"] == "closed" && e["window"] == window) return true;
      }
      auto message = read_message();
      if (!message) return false;
      if (message->contains("event")) events_.push_back(*message);
    }
  }

  // True when the child closed its end (its process is ending).
  bool wait_eof() {
    while (wait_readable(conn_)) {
      char buf[256];
      ssize_t n = ::read(conn_, buf, sizeof buf);
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  std::optional<json> read_message() {
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return json::parse(line);
      }
      if (!wait_readable(conn_)) return std::nullopt;
      char buf[4096];
      ssize_t n = ::read(conn_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  std::filesystem::path path_;
  int listener_ = -1;
  int conn_ = -1;
  std::uint64_t next_id_ = 0;
  std::string buffer_;
  std::vector<json> events_;
};

// A page-side wait: resolves once CONDITION (a JS expression) holds, checked
// after every DOM change and every 50 ms, since what it reads (the window's
// size, a layout, a field's value) can change with no DOM change to announce
// it, and an idle page makes none. The bound is the control channel's.
inline std::string until(const std::string& condition) {
  return "await new Promise((resolve) => {"
         "  const check = () => { try { return (" + condition + "); } catch (e) { return false; } };"
         "  if (check()) return resolve();"
         "  let observer, timer;"
         "  const look = () => { if (check()) { observer.disconnect(); clearInterval(timer); resolve(); } };"
         "  observer = new MutationObserver(look);"
         "  observer.observe(document, {subtree: true, childList: true, characterData: true, attributes: true});"
         "  timer = setInterval(look, 50);"
         "});";
}

// A screenshot of WINDOW as FOLDER/NAME once finite animations and
// transitions have ended; also copied to $VEK_SCREENSHOT_DIR when set, for a
// look by eye.
inline void keep_screenshot(Control& control, std::uint64_t window, const std::filesystem::path& folder,
                            const std::string& name) {
  control.eval(window,
               "await Promise.allSettled(document.getAnimations()"
               "  .filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity)"
               "  .map((a) => a.finished));");
  const std::filesystem::path shot = folder / name;
  json size = control.call({{"op", "screenshot"}, {"window", window}, {"path", shot.string()}});
  EXPECT_GT(size.value("width", 0), 0) << name;
  char magic[4] = {};
  std::ifstream(shot, std::ios::binary).read(magic, sizeof magic);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG") << name;
  if (const char* keep = std::getenv("VEK_SCREENSHOT_DIR")) {
    std::filesystem::create_directories(keep);
    std::filesystem::copy_file(shot, std::filesystem::path(keep) / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// Sets the main screen's theme through its toolbar button and waits for the
// body class to follow.
inline void set_theme(Control& control, std::uint64_t window, bool light) {
  const std::string is_light = "document.body.classList.contains('light')";
  if (control.eval(window, "return " + is_light + ";").get<bool>() == light) return;
  control.eval(window, "document.querySelector('.btn-theme').click();");
  control.eval(window, until(light ? is_light : "!" + is_light));
}

// The text on DISPLAY's clipboard selection, read with xclip; a text naming
// the failure when it cannot be read.
inline std::string read_clipboard(const std::string& display) {
  auto read = proc::run_capture({.argv = {"xclip", "-o", "-selection", "clipboard"}, .env_set = {{"DISPLAY", display}}},
                                test_env::kPatience);
  if (!read.ok()) return "xclip: " + read.error();
  return read->out;
}

}  // namespace window_driver

// Test-only control channel for driving real windows (smoke tests under Xvfb).
//
// Enabled only when the environment variable VEK_TEST_CONTROL names a UNIX
// socket: App::create then connects to it (the test listens) and serves one
// JSON request per line, answering each with one line
//   {"id": <request id>, "ok": true, "value": ...} or {"id": ..., "ok": false, "error": "..."}
// Requests ({"id": n, "op": ..., ...}):
//   "windows"                      -> [{"window": id, "title": t, "ready": bool, "xid": n}, ...]
//                                     (xid: its X window, null off X11)
//   "eval", window, script         -> the JSON value the script returns; SCRIPT is
//                                     an async function body (it may await), run
//                                     once the window's page runtime is ready
//   "type", window, text           -> null; key presses sent to the focused element
//   "click", window, x, y          -> null; a left click at viewport coordinates
//   "screenshot", window, path     -> {"width", "height"}; the visible page as PNG
//   "resize", window, width, height -> null; asks for a new window size (the
//                                     page's viewport follows a little later)
//   "close", window                -> null; closes it like the close button
//   "links", at_least (optional)   -> URIs handed to the browser (in this mode
//                                     they are recorded, not launched); answers
//                                     once at least AT_LEAST were handed over
// Unsolicited lines {"event": "closed", "window": id} report closed windows.
// The process exits with the UI loop as usual; the socket then reads EOF.
//
// Thread: UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.h"

typedef struct _GSocketConnection GSocketConnection;
typedef struct _GDataInputStream GDataInputStream;
typedef struct _GCancellable GCancellable;

namespace web {

class App;

class TestControl {
 public:
  [[nodiscard]] static Result<std::unique_ptr<TestControl>> connect(App& app, const std::string& socket_path);
  ~TestControl();
  TestControl(const TestControl&) = delete;
  TestControl& operator=(const TestControl&) = delete;

  void window_closed(std::uint64_t window_id);

 private:
  TestControl(App& app, GSocketConnection* connection);
  void read_next();
  void handle_line(const std::string& line);
  void send_line(const std::string& line);
  void link_opened(const std::string& uri);

  App& app_;
  GSocketConnection* connection_;
  GDataInputStream* input_;
  GCancellable* cancellable_;
  std::vector<std::string> links_;
  std::vector<std::pair<std::string, std::size_t>> link_waiters_;  // request id (JSON text), count
  // Shared with in-flight async callbacks, which check it before touching us.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  friend struct ControlOps;
};

}  // namespace web

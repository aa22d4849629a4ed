/*
 * Runs a callable behind a catch-all and posts an escaping exception to the loop as a PanicInfo,
 * so report_panic is called there and not on the worker.
 */
#include "platform/rt/thread.h"

#include <exception>
#include <string>
#include <thread>

#include "platform/rt/loop.h"
#include "platform/rt/scope.h"

namespace rt {

void run_guarded(const std::function<void()>& fn, std::source_location where) {
  std::string message;
  try {
    fn();
    return;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown exception";
  }
  PanicInfo info{std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                     std::to_string(where.column()),
                 std::move(message)};
  post([info = std::move(info)] { report_panic(info); });
}

void start_thread(std::function<void()> fn, std::source_location where) {
  // The closure owns fn, as the detached thread may outlive this call.
  std::thread([fn = std::move(fn), where] { run_guarded(fn, where); }).detach();
}

}  // namespace rt

// Blocking work of a scenario run: runs on the blocking pool and resumes on
// the UI thread, a throw in the work becoming the error "task panicked: {}".
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/base/result.h"
#include "platform/rt/blocking.h"
#include "platform/rt/task.h"

namespace services::scenario {

namespace detail {
inline std::string panic_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("task panicked: ") + e.what();
  } catch (...) {
    return "task panicked: unknown exception";
  }
}
}  // namespace detail

// FN returns a Result<T>; its own error passes through unchanged. UI thread;
// FN runs on a pool thread and must own what it uses. Cancelled with its
// awaiter (the work still runs to its end). As with rt::blocking, build the
// lambda and this task before the co_await (see the caveat in rt/task.h).
template <class F, class R = std::invoke_result_t<F&>>
rt::Task<R> blocking(F fn) {
  std::exception_ptr error;
  try {
    auto job = rt::blocking(std::move(fn));
    co_return co_await std::move(job);
  } catch (...) {
    error = std::current_exception();
  }
  co_return Err(detail::panic_text(error));
}

}  // namespace services::scenario

// The fixed-size blocking pool. Its threads start on first use and live until
// the process exits; they never touch loop state except through posts.
#include "platform/rt/blocking.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace rt {
namespace detail {
namespace {

class Pool {
 public:
  explicit Pool(std::size_t n) : size_(n) {
    for (std::size_t i = 0; i < n; ++i) std::thread([this] { work(); }).detach();
  }
  void submit(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }
  std::size_t size() const { return size_; }

 private:
  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  const std::size_t size_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
};

// Never freed: detached workers may still be inside a job while the process
// exits, and must find the pool intact.
Pool& pool() {
  static Pool* p = new Pool(std::max<std::size_t>(4, std::thread::hardware_concurrency()));
  return *p;
}

}  // namespace

void pool_submit(Job job) { pool().submit(std::move(job)); }

void blocking_completed(bool abandoned, const std::exception_ptr& error) {
  end_blocking(abandoned);
  if (!abandoned || !error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    report_panic(PanicInfo{"blocking job", e.what()});
  } catch (...) {
    report_panic(PanicInfo{"blocking job", "unknown exception"});
  }
}

Failure job_failure(const std::exception_ptr& error, std::string_view label, const std::source_location& where) {
  std::string cause = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    cause = e.what();
  } catch (...) {
  }
  report_panic(PanicInfo{std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                               std::to_string(where.column()),
                           cause});
  if (label.empty()) return Err(std::move(cause));
  return Err(std::string(label) + ": " + cause);
}

}  // namespace detail

std::size_t blocking_pool_size() { return detail::pool().size(); }

}  // namespace rt

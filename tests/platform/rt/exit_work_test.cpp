#include "platform/rt/exit_work.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "tests/support/test_env.h"

namespace {

// The end begins while a launch is under way: the launch registered its hook
// before it forked, and the pid is filled in only after the end has called
// that hook. The work the hook started waits for the pid and stops the
// child, and the end waits for that work.
TEST(ExitWork, TheEndWaitsForALaunchUnderWayAndCallsItsHook) {
  std::promise<pid_t> launched;
  std::shared_future<pid_t> pid = launched.get_future().share();
  std::promise<void> registered, end_began, done;
  std::thread launch([&] {
    rt::ExitHook hook([&] {
      end_began.set_value();
      rt::start_exit_work([pid] {
        if (pid.get() > 0) ::kill(pid.get(), SIGKILL);
      });
    });
    registered.set_value();
    end_began.get_future().wait();
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    launched.set_value(child);
    done.get_future().wait();
  });
  registered.get_future().wait();
  EXPECT_TRUE(rt::finish_exit_work(test_env::kPatience));
  ASSERT_GT(pid.get(), 0);
  int status = 0;
  EXPECT_TRUE(test_env::eventually([&] { return ::waitpid(pid.get(), &status, WNOHANG) == pid.get(); }));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  if (HasFailure()) ::kill(pid.get(), SIGKILL);
  done.set_value();
  launch.join();
}

}  // namespace

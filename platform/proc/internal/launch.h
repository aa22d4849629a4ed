// Starting a child: pipes, its own process group, default signal
// dispositions, no inherited descriptors beyond 0, 1 and 2, a record that
// outlives the program, and a parent-death signal (SIGTERM), so a program
// that is killed takes its children with it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/proc/command.h"

namespace proc::detail {

// An owned file descriptor; -1 when empty.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

struct Launched {
  pid_t pid = -1;        // also the process group id
  Fd pidfd;              // readable once the child has exited; may be empty on old kernels
  Fd stdin_write;        // empty unless Command::stdin_data is set
  Fd stdout_read;
  Fd stderr_read;
};

// Starts CMD. Fails with a text naming the program, e.g.
// "Could not start 'az': No such file or directory". The caller registers
// the child's rt::ExitHook before calling it and hands the hook the pid
// once it returns, so the end of the program never misses a child; the
// child is on record (child_record.h) before it execs, so neither does the
// next start after an end that ran no exit work.
Result<Launched> launch(const Command& cmd);

// Waits for the child PID to exit and reaps it; its wait status. Its record
// goes once its whole group has gone.
int reap_child(pid_t pid);

// Sends SIG to the child's whole process group; a group already gone is fine.
void signal_group(pid_t pgid, int sig);

// Writes DATA to FD, returning false on a closed reader (EPIPE) or another
// error. SIGPIPE is held off for the calling thread and discarded if raised.
bool write_all(int fd, std::string_view data);

// "exit code N" / "signal N" folded into one int: the exit code, or 128 + signal.
int shell_status(int wait_status);

}  // namespace proc::detail

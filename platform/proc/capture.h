// Running a short command to completion and collecting what it printed.
#pragma once

#include <chrono>
#include <string>

#include "platform/base/result.h"
#include "platform/proc/command.h"

namespace proc {

struct Captured {
  int exit_code = -1;      // -1 when the child ended by a signal
  int signal = 0;          // the terminating signal, 0 after a normal exit
  bool timed_out = false;  // the time ran out and the group was stopped
  std::string out;         // stdout and stderr, decoded as lossy UTF-8
  std::string err;
};

// Runs CMD, feeding Command::stdin_data and draining stdout and stderr
// together so neither pipe can fill and stall the child. Returns when the
// child exits: output that background processes it left behind write later is
// not waited for. When TIMEOUT runs out the child's process group gets
// SIGTERM, a one-second grace period, then SIGKILL; the result then has
// timed_out set and whatever was printed until then. The end of the program
// (rt::finish_exit_work) stops a group still running, or still being
// launched, the same way, and waits for it. The child is always reaped.
//
// Blocking: call it from a worker thread (rt::blocking), never the UI thread.
// Fails only when the child cannot be started, with a text naming the
// program: "Could not start 'az': No such file or directory".
[[nodiscard]] Result<Captured> run_capture(const Command& cmd, std::chrono::milliseconds timeout);

}  // namespace proc

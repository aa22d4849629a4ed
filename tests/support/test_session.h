// Binds everything a test binary starts to the test's own life: peers, the
// program under test, Xvfb and the children the product spawns in their own
// process groups all stay in one session, and a watchdog ends that session
// when the test process ends, however it ends (normal exit, a crash, CTest's
// time-out kill, Ctrl-C).
#pragma once

namespace test_session {

// Called first thing in the test main, before any thread starts. A test
// binary started by another test (its environment names the outer session)
// stays in the outer session. When this process cannot lead a session (a
// shell's job is a process group leader), the tests run in a child that can,
// and this process only relays the child's exit status.
void bind_descendants();

}  // namespace test_session

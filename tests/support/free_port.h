// Loopback TCP ports for peers started by tests: free ones, and whether one
// is listened on.
#pragma once

namespace peers {

// A TCP port on 127.0.0.1 that nothing listens on right now, reserved for
// this test process until it ends. Ports come from below the kernel's
// ephemeral range, so no outgoing connection or bind to port 0 takes one, and
// each is reserved with a lock file that other test processes (a parallel
// test, a second copy of the suite) respect; within one process the same port
// is never handed out twice. Throws std::runtime_error when no port is found.
int free_port();

// Whether something on 127.0.0.1 accepts a TCP connection on PORT now.
bool port_accepts(int port);

}  // namespace peers

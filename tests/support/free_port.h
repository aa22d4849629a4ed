// Free loopback TCP ports for peers started by tests.
#pragma once

namespace peers {

// A TCP port on 127.0.0.1 that nothing listens on right now. The port is found by
// binding port 0 and closing the socket again, so another process could take it
// before the caller binds it; within one test process the same port is never
// handed out twice. Throws std::runtime_error when no socket can be bound.
int free_port();

}  // namespace peers

// TCP connect with a time budget, without blocking the UI thread.
//
// Threads: called and awaited on the UI thread; name resolution and the
// connect attempts run on the blocking pool. Cancellation: an attempt still
// running is finished on the pool and its socket closed; nothing is delivered.
#pragma once

#include <chrono>
#include <string>

#include "platform/base/result.h"
#include "platform/rt/task.h"

namespace rt {

// Resolves HOST and tries every address it resolves to, in order, until one
// accepts, all within BUDGET: each address gets an equal share of what is
// left, so one that never answers cannot starve the others. Returns a
// connected, blocking, close-on-exec socket the caller owns, or a message:
//   "Could not resolve host 'x': …", "Could not connect to x:1: Connection refused",
//   "Could not connect to x:1 within 500 ms".
Task<Result<int>> tcp_connect(std::string host, int port, std::chrono::milliseconds budget);

}  // namespace rt

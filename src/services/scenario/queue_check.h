// The queue expectation of the wait_for_message and expect steps: a peek of
// the queue on the emulator's AMQP port, counted against a path and value.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/result.h"
#include "platform/rt/task.h"

namespace services::scenario {

struct QueueCheck {
  std::string summary;  // "{}/{} messages with {} = {} (expected >= {})" or the short form
  bool passed = false;
};

// The check on HOST's emulator at PORT (its AMQP port). UI thread; the peek
// runs on the pool. Failure: the peek's error, unchanged.
rt::Task<Result<QueueCheck>> check_queue(std::string host, int port, std::string queue, std::string path,
                                         std::string expected, std::size_t min_count);

}  // namespace services::scenario

/*
 * Hands a queue expectation to the Service Bus test helper and reduces the answer to a summary and
 * a pass flag. Whether the helper's header exists at compile time decides which body is built;
 * without it, each call fails with a fixed error.
 */
#include "services/scenario/queue_check.h"

#include "services/sb_amqp.h"

#if __has_include("services/sb_testing.h")
#include "services/sb_testing.h"
#define VEK_HAS_SB_TESTING 1
#endif

namespace services::scenario {

rt::Task<Result<QueueCheck>> check_queue(std::string host, int port, std::string queue, std::string path,
                                         std::string expected, std::size_t min_count) {
#ifdef VEK_HAS_SB_TESTING
  sb_amqp::AmqpOptions options;
  options.port = port;
  auto checked = co_await sb_testing::check_expectation(std::move(host), std::move(queue), std::move(path),
                                                        std::move(expected), min_count, options);
  // An error means the check itself could not be done. An expectation that was not met is a
  // successful result with passed false, so callers have to look at both.
  if (!checked.ok()) co_return checked.failure();
  co_return QueueCheck{checked->summary, checked->passed};
#else
  // The Service Bus tab's expectation check is not part of this build yet.
  co_return Err("queue expectations are not available in this build");
#endif
}

}  // namespace services::scenario

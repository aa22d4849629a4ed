// az_job(fn): an `az` call on the blocking pool, as rt::blocking_result runs
// it, for work that already answers with an AzResult: a throw in FN becomes
// Other with the job's failure text ("task failed: …") and a crash-log record.
#pragma once

#include <source_location>
#include <type_traits>
#include <utility>

#include "platform/rt/blocking.h"
#include "services/azure_cli.h"

namespace services::detail {

// UI thread; FN (returning AzResult<T>) runs on a pool thread and must own
// what it uses. Cancelled with its awaiter, as rt::blocking_result.
template <class F>
auto az_job(F fn, std::source_location where = std::source_location::current())
    -> rt::Task<std::invoke_result_t<F&>> {
  auto job = rt::blocking_result(std::move(fn), rt::kJobFailed, where);
  auto ran = co_await std::move(job);
  if (!ran) co_return azure_cli::AzError::other(ran.error());
  co_return std::move(ran).value();
}

}  // namespace services::detail

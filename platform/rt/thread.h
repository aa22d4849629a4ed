// Detached worker threads whose escaping exception ends only that thread: it
// is reported through the panic hook (on the UI thread) instead of ending the
// process through std::terminate.
//
// Threads: any thread may call start_thread.
#pragma once

#include <functional>
#include <source_location>

namespace rt {

// Runs FN on a new detached thread. An exception leaving FN goes to the panic
// hook with `where` = the call site.
void start_thread(std::function<void()> fn, std::source_location where = std::source_location::current());

// Runs FN here, reporting an escaping exception like start_thread does. For
// threads the caller owns (joined ones).
void run_guarded(const std::function<void()>& fn, std::source_location where = std::source_location::current());

}  // namespace rt

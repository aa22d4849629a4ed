// The wording of a throw in a scenario step's pool work: the step fails with
// "task panicked: {what}". Steps run their blocking work through
// rt::blocking_result(fn, kTaskPanicked).
#pragma once

#include <string_view>

namespace services::scenario {

inline constexpr std::string_view kTaskPanicked = "task panicked";

}  // namespace services::scenario

#include "services/scenario/variables.h"

namespace services::scenario {

TextMap builtin_vars(text::TimePoint) { return {}; }
TextMap builtin_vars() { return builtin_vars(std::chrono::system_clock::now()); }
text::TimePoint last_sunday_1am_utc(int, unsigned) { return {}; }
std::string expand(std::string_view text, const TextMap&) { return std::string(text); }
void substitute(Json&, const TextMap&) {}
Result<Step> resolve_vars(const Step& step, const TextMap&) { return step; }
std::string resolve_path(const std::filesystem::path& project, std::string_view path) {
  return (project / path).string();
}

}  // namespace services::scenario

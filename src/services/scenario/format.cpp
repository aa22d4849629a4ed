#include "services/scenario/format.h"

namespace services::scenario {

std::string write_scenario(const Scenario&) { return {}; }
Result<Scenario> read_scenario(std::string_view) { return Err("not implemented yet"); }
std::string write_step(const Step&) { return {}; }
Result<Step> read_step(std::string_view) { return Err("not implemented yet"); }
Json step_to_tree(const Step&) { return Json::object(); }
Result<Step> step_from_tree(const Json&) { return Err("not implemented yet"); }

Result<Step> parse_step(std::string_view text) {
  auto step = read_step(text);
  if (!step) return Err("Not a valid step: " + step.error());
  return step;
}

std::string step_to_json(const Step& step) { return write_step(step); }

}  // namespace services::scenario

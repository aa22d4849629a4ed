#include "services/scenario/store.h"

namespace services::scenario {

std::filesystem::path scenarios_dir(const std::filesystem::path& project) {
  return project / ".vek-runner" / "scenarios";
}
Discovered discover(const std::filesystem::path&) { return {}; }
void walk(const std::filesystem::path&, std::vector<Scenario>&, std::vector<std::string>&) {}
Result<Scenario> load(const std::filesystem::path&) { return Err("not implemented yet"); }
Result<void> save(const Scenario&) { return Err("not implemented yet"); }
Result<void> save_new(const Scenario&) { return Err("not implemented yet"); }
std::string slug(std::string_view) { return "scenario"; }
std::filesystem::path unique_in(const std::filesystem::path& folder, std::string_view) { return folder / "scenario.json"; }
Result<Scenario> rename(const Scenario&, std::string_view) { return Err("not implemented yet"); }
Result<void> delete_scenario(const Scenario&) { return Err("not implemented yet"); }
std::optional<std::string> group_of(const std::filesystem::path&, const Scenario&) { return std::nullopt; }

}  // namespace services::scenario

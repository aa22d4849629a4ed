#include "services/scenario/settings_restore.h"

namespace services::scenario {

Result<Json> read_settings_json(const std::filesystem::path&) { return Err("not implemented yet"); }
Result<Json*> values_object(Json&) { return Err("not implemented yet"); }
Result<void> write_settings_json(const std::filesystem::path&, const Json&) { return Err("not implemented yet"); }
std::filesystem::path settings_backup_path(const std::filesystem::path& project) {
  return project / ".vek-cache" / "scenario-settings-backup.json";
}
Result<SettingsBackup> set_settings_sync(const std::filesystem::path&, const TextMap&, SettingsBackup) {
  return Err("not implemented yet");
}
Result<void> restore_settings_sync(const std::filesystem::path&, const SettingsBackup&) {
  return Err("not implemented yet");
}
rt::Task<Result<void>> set_settings_now(const RunContext&, RunState&, TextMap) {
  co_return Err("not implemented yet");
}
rt::Task<Result<std::string>> restore_settings_now(const RunContext&, RunState&) {
  co_return Err("not implemented yet");
}
Result<std::size_t> restore_leftover_settings(const std::filesystem::path&) { return Err("not implemented yet"); }

}  // namespace services::scenario

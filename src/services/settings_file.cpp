#include "services/settings_file.h"

#include "platform/json/json.h"
#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"
#include "services/workflow_scan.h"

namespace services::settings_file {

std::filesystem::path local_settings_path(const std::filesystem::path& project) {
  return workflows::resolve_logic_apps_dir(project) / "local.settings.json";
}

Result<std::string> read_local_settings(const std::filesystem::path& project) {
  const auto path = local_settings_path(project);
  if (!detail::exists_entry(path)) return std::string();
  auto text = detail::read_text(path);
  if (!text) return Err("Failed to read file: " + text.error());
  if (!text::is_valid_utf8(*text)) return Err("Failed to read file: stream did not contain valid UTF-8");
  return std::move(*text);
}

Result<void> write_local_settings(const std::filesystem::path& project, std::string_view text) {
  auto parsed = detail::parse_bounded(text);
  if (!parsed) return Err("Invalid JSON format: " + parsed.error());
  auto written = detail::write_atomic(local_settings_path(project), text);
  if (!written) return Err("Failed to write file: " + written.error());
  return Ok();
}

}  // namespace services::settings_file

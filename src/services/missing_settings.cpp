/*
 * Finds app settings that are referenced but never defined. The keys under "Values" are gathered
 * first, because the reference pass checks each key against them as it goes. That pass reads the
 * workflow.json one level below the resolved folder, then three fixed project files, and notes the
 * source under each undefined key. The ordered map and its sets give sorted, repeat-free output
 * without a separate step.
 */
#include "services/missing_settings.h"

#include <map>
#include <set>
#include <system_error>

#include "platform/text/regex.h"
#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/workflow_scan.h"

namespace services::missing_settings {
namespace fs = std::filesystem;

// Either brace is optional, so "@appsetting('A')" and "@{appsetting('A')}" both yield A; an empty
// name matches neither pattern.
std::vector<std::string> extract_appsetting_keys(std::string_view text) {
  static const text::Regex kSingle(R"re(@\{?appsetting\('([^']+)'\)\}?)re");
  static const text::Regex kDouble(R"re(@\{?appsetting\("([^"]+)"\)\}?)re");
  std::vector<std::string> keys;
  for (const text::Regex* re : {&kSingle, &kDouble}) {
    for (const auto& m : re->find_all(text)) {
      if (auto key = m.group(1)) keys.push_back(std::move(*key));
    }
  }
  return keys;
}

std::vector<MissingSetting> scan(const fs::path& project) {
  const fs::path dir = workflows::resolve_logic_apps_dir(project);

  std::set<std::string> defined;
  if (auto bytes = detail::read_text(dir / "local.settings.json")) {
    if (auto doc = detail::parse_bounded(*bytes)) {
      if (const Json* values = detail::object_at(*doc, {"Values"})) {
        for (const auto& [key, value] : values->items()) defined.insert(key);
      }
    }
  }

  std::map<std::string, std::set<std::string>> missing;
  auto add_from = [&](const fs::path& file, const std::string& source) {
    auto bytes = detail::read_text(file);
    if (!bytes) return;
    for (auto& key : extract_appsetting_keys(*bytes)) {
      if (!defined.count(key)) missing[key].insert(source);
    }
  };

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (!ec) {
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      // Checks on one entry report into their own code, so an unreadable entry is skipped while a
      // failure of the listing itself, held in ec, ends the loop.
      std::error_code entry_ec;
      if (!it->is_directory(entry_ec)) continue;
      fs::path file = it->path() / "workflow.json";
      if (!fs::is_regular_file(file, entry_ec)) continue;
      std::string name = it->path().filename().string();
      if (!text::is_valid_utf8(name)) continue;
      add_from(file, name);
    }
  }
  for (const char* name : {"connections.json", "parameters.json", "host.json"}) add_from(dir / name, name);

  std::vector<MissingSetting> out;
  for (auto& [key, sources] : missing) out.push_back({key, {sources.begin(), sources.end()}});
  return out;
}

}  // namespace services::missing_settings

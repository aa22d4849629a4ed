/*
 * Compares project files on disk with their deployed copies and reduces the outcome to a count. In
 * each comparison the local file is read first, so a missing or unreadable one ends the call
 * before any download; then the remote text is fetched and both are parsed, and the first failure
 * is returned. Workflows are counted by printed lines. Parameters and connections share
 * `fetch_file_pair` and are counted by member names, but only parameters are first checked for
 * full equality.
 */
#include "services/azure_compare.h"

#include <map>
#include <sstream>
#include <system_error>

#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/workflow_scan.h"

namespace services::azure_sync {

namespace fs = std::filesystem;

namespace {

AzResult<std::string> read_local(const fs::path& path) {
  auto bytes = services::detail::read_text(path);
  if (!bytes) return AzError::other("read local: " + bytes.error());
  // Checked here so that bad bytes are reported as a read failure before the parser sees the text.
  if (!text::is_valid_utf8(*bytes)) return AzError::other("read local: stream did not contain valid UTF-8");
  return std::move(*bytes);
}

// Reads and parses the local and deployed texts of one project file.
struct FilePair {
  Json local;
  Json remote;
};

AzResult<FilePair> fetch_file_pair(const std::string& subscription_id, const std::string& resource_group,
                                   const std::string& site_name, const fs::path& project_folder,
                                   const std::string& file_name) {
  const fs::path path = workflows::resolve_logic_apps_dir(project_folder) / file_name;
  std::error_code ec;
  (void)fs::status(path, ec);
  // `status` sets the error code for a missing file too, and any other failure to look the file up
  // gives the same message.
  if (ec) return AzError::other("No local " + file_name);
  auto local_text = read_local(path);
  if (!local_text.ok()) return local_text.error();
  auto remote_text = download_la_file(subscription_id, resource_group, site_name, file_name);
  if (!remote_text.ok()) return remote_text.error();
  auto local = jsonio::parse(*local_text);
  if (!local.ok()) return AzError::other("parse local: " + local.error());
  auto remote = jsonio::parse(*remote_text);
  if (!remote.ok()) return AzError::other("parse remote: " + remote.error());
  return FilePair{std::move(local.value()), std::move(remote.value())};
}

}  // namespace

namespace detail {

// Recurses through objects and arrays and leaves single values to the last lines. {"a":1,"b":2}
// equals {"b":2,"a":1}, but [1,2] does not equal [2,1].
bool json_equal(const Json& a, const Json& b) {
  if (a.is_object() || b.is_object()) {
    // With equal sizes and unique names, finding each member of `a` in `b` is enough; no second
    // pass from `b` is needed.
    if (!a.is_object() || !b.is_object() || a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_equal(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() || b.is_array()) {
    if (!a.is_array() || !b.is_array() || a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i])) return false;
    }
    return true;
  }
  // nlohmann compares 1 and 1.0 as equal; a written fraction or exponent
  // makes a different number here.
  if (a.is_number_float() != b.is_number_float() && a.is_number() && b.is_number()) return false;
  return a == b;
}

// Treats each print as a bag of lines: local lines add one, remote lines subtract one, and what
// does not cancel is summed. Local lines x, x, y against remote x, z leave +1, +1 and -1, so the
// result is 3. A changed line therefore counts twice, once for each side.
size_t line_diff_count(const Json& local, const Json& remote) {
  std::map<std::string, long> balance;
  auto tally = [&balance](const Json& value, long sign) {
    std::istringstream lines(jsonio::pretty(value));
    for (std::string line; std::getline(lines, line);) balance[line] += sign;
  };
  tally(local, 1);
  tally(remote, -1);
  size_t total = 0;
  for (const auto& [line, count] : balance) total += static_cast<size_t>(count < 0 ? -count : count);
  // Line positions are not compared, so [1,2,3] and [2,1,3] print the same set of lines and cancel
  // to 0. Callers use this only for unequal documents, hence the minimum of 1.
  return total == 0 ? 1 : total;
}

}  // namespace detail

// Two passes, one from each side, count the names the other side lacks. Names a, b against b, c, d
// give 1 + 2 = 3. A shared name adds nothing even if its values differ.
size_t key_diff_count(const Json& a, const Json& b) {
  size_t count = 0;
  if (a.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      if (!b.is_object() || b.find(it.key()) == b.end()) ++count;
    }
  }
  if (b.is_object()) {
    for (auto it = b.begin(); it != b.end(); ++it) {
      if (!a.is_object() || a.find(it.key()) == a.end()) ++count;
    }
  }
  return count;
}

AzResult<size_t> diff_workflow_vs_local(const std::string& subscription_id, const std::string& resource_group,
                                        const std::string& site_name, const std::string& workflow_name,
                                        const fs::path& project_folder, const ThrottleWait& wait) {
  // The name becomes a folder in the local path below, so it is checked before anything is read or
  // downloaded.
  if (!services::detail::is_safe_segment(workflow_name)) return AzError::other("Invalid workflow name: '" + workflow_name + "'");
  auto local_text = read_local(workflows::resolve_logic_apps_dir(project_folder) / workflow_name / "workflow.json");
  if (!local_text.ok()) return local_text.error();
  auto remote_text = download_workflow(subscription_id, resource_group, site_name, workflow_name, wait);
  if (!remote_text.ok()) return remote_text.error();
  auto local = jsonio::parse(*local_text);
  if (!local.ok()) return AzError::other("parse local: " + local.error());
  auto remote = jsonio::parse(*remote_text);
  if (!remote.ok()) return AzError::other("parse remote: " + remote.error());
  // Equality has to be settled first, because line_diff_count never returns 0.
  if (detail::json_equal(*local, *remote)) return size_t{0};
  return detail::line_diff_count(*local, *remote);
}

AzResult<size_t> diff_parameters_vs_local(const std::string& subscription_id, const std::string& resource_group,
                                          const std::string& site_name, const fs::path& project_folder) {
  auto pair = fetch_file_pair(subscription_id, resource_group, site_name, project_folder, "parameters.json");
  if (!pair.ok()) return pair.error();
  if (detail::json_equal(pair->local, pair->remote)) return size_t{0};
  const size_t names = key_diff_count(pair->local, pair->remote);
  // Reached only when the files differ, so equal name sets mean that some value changed, and that
  // counts as 1. Value changes are not added to a name count: {"a":1,"b":2} against {"a":5} gives
  // 1, for b alone.
  return names == 0 ? size_t{1} : names;
}

AzResult<size_t> diff_connections_vs_local(const std::string& subscription_id, const std::string& resource_group,
                                           const std::string& site_name, const fs::path& project_folder) {
  auto pair = fetch_file_pair(subscription_id, resource_group, site_name, project_folder, "connections.json");
  if (!pair.ok()) return pair.error();
  static const Json kMissing;  // null: a section that is absent counts as empty
  size_t count = 0;
  for (const char* section : {"functionConnections", "managedApiConnections", "serviceProviderConnections"}) {
    // A root that is not an object is handled like an absent section. If the local section holds
    // two names and the remote file lacks it, those two are counted.
    const Json* a = pair->local.is_object() ? jsonio::pointer(pair->local, std::string("/") + section) : nullptr;
    const Json* b = pair->remote.is_object() ? jsonio::pointer(pair->remote, std::string("/") + section) : nullptr;
    count += key_diff_count(a ? *a : kMissing, b ? *b : kMissing);
  }
  return count;
}

}  // namespace services::azure_sync

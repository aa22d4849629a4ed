// How far the local project has drifted from the deployed Logic App site:
// one workflow, the project's parameters.json and its connections.json.
// Each comparison returns a count of differences (0 = in sync) or AzError.
//
// The local files are found in the project's workflows folder: its
// "logic_apps" sub-folder, else "logic-apps", else the folder itself.
// All but key_diff_count block on `az`, for a workflow through the throttling
// waits of download_workflow: call them on the blocking pool. They keep no
// state and write nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/json/json.h"
#include "services/azure_sites.h"

namespace services::azure_sync {

// The state of one comparison with the deployed site, per workflow name or
// project-file key: not answered yet, equal, differing (count >= 1), or
// failed (the failure text is not kept).
enum class DiffStatusKind { Pending, InSync, Differs, Error };

struct DiffStatus {
  DiffStatusKind kind = DiffStatusKind::Pending;
  size_t count = 0;  // Differs only
  bool operator==(const DiffStatus&) const = default;
};

// Lines that differ between the local workflow.json and the deployed one,
// both pretty-printed; 0 when they are equal as JSON (member order aside),
// at least 1 when they differ. Local read failure: Other "read local: {}"
// without asking Azure; "parse local: {}" / "parse remote: {}" otherwise.
AzResult<size_t> diff_workflow_vs_local(const std::string& subscription_id, const std::string& resource_group,
                                        const std::string& site_name, const std::string& workflow_name,
                                        const std::filesystem::path& project_folder,
                                        const ThrottleWait& wait = {});

// 0 when the two parameters.json are equal as JSON; else the top-level names
// present on one side only, or 1. No local file: Other "No local parameters.json".
AzResult<size_t> diff_parameters_vs_local(const std::string& subscription_id, const std::string& resource_group,
                                          const std::string& site_name,
                                          const std::filesystem::path& project_folder);

// Connection names present on one side only, summed over the three
// connection sections; values are not compared. No local file: Other
// "No local connections.json".
AzResult<size_t> diff_connections_vs_local(const std::string& subscription_id, const std::string& resource_group,
                                           const std::string& site_name,
                                           const std::filesystem::path& project_folder);

// The number of member names only one of A and B has (a non-object has none).
size_t key_diff_count(const Json& a, const Json& b);

namespace detail {
// Equality as JSON: object members by name in any order, arrays in order,
// and a number with a fraction or exponent never equals an integer.
bool json_equal(const Json& a, const Json& b);
// Lines of the two two-space prints that are not matched on the other side.
size_t line_diff_count(const Json& local, const Json& remote);
}  // namespace detail

}  // namespace services::azure_sync

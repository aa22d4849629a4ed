// The "📡 SFTP" tab: one row per SFTP connection with its host, user and the
// password's setting (never its value), and a "Test" that probes the host
// with ssh on the blocking pool. Nothing is written or recorded.
//
// UI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/element.h"
#include "services/sftp_check.h"

namespace components::db_panel {

struct SftpTabProps {
  std::vector<services::sftp_check::SftpConnection> connections;
  std::string logic_apps_dir;
  bool operator==(const SftpTabProps&) const = default;
};

ui::Element SftpTab(const SftpTabProps& props);

// Where the probe records host keys: a file of the workbench's data folder.
// Tests point it elsewhere; none: back to that default. A connection's own
// port replaces the options' port. UI thread.
void set_sftp_probe_options(std::optional<services::sftp_check::ProbeOptions> options);

}  // namespace components::db_panel

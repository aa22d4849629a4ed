// The Connectors panel: six tabs, one per kind of data service of the
// project (Blob, Service Bus, SQL, Cosmos DB, SFTP, maps), the developer-local
// override badge, and the app settings that the connection cards edit, which
// only the panel's "💾 Save" writes into local.settings.json.
//
// UI thread only. Every tab stays mounted while another is shown, so each
// keeps its state. File work (Save, the override file, the subscription)
// runs on the blocking pool in tasks of the panel.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/blob_check.h"
#include "services/cosmos_check.h"
#include "services/env_mode.h"
#include "services/sb_check.h"
#include "services/sftp_check.h"
#include "services/sql_check.h"
#include "session/project_session.h"

namespace components::db_panel {

// Edited app settings: name → the text the user typed. Holds only what the
// user edited; a card shows the edit, else the connection's current value.
using SettingEdits = std::map<std::string, std::string>;
// Edited pieces of connection-string settings: setting → piece prefix
// ("AccountKey=") → the piece's new value. Save replaces only these pieces
// inside the stored string.
using PieceEdits = std::map<std::string, std::map<std::string, std::string>>;

struct PanelStatus {
  std::string text;
  bool is_error = false;
  bool operator==(const PanelStatus&) const = default;
};
using StatusCell = ui::Signal<std::optional<PanelStatus>>;

struct DbPanelProps {
  std::string logic_apps_dir;  // the project folder; the panel resolves its logic-apps folder
  std::vector<services::sql_check::SqlConnection> sql_connections;
  std::string sb_namespace;
  std::optional<std::string> sb_namespace_key;
  std::optional<std::pair<std::string, std::string>> sb_conn_str_key;
  std::vector<services::sb_check::SbQueueInfo> sb_queues;
  std::vector<services::sftp_check::SftpConnection> sftp_connections;
  std::vector<services::blob_check::BlobConnection> blob_connections;
  std::string webjobs_storage;
  std::vector<services::cosmos_check::CosmosConnection> cosmos_connections;
  services::env_mode::EnvMode env_mode = services::env_mode::EnvMode::Local;
  bool azurite_running = false;
  ui::Signal<bool> panel_open;
  ui::Signal<std::optional<session::AzLogin>> az_login;
  ui::Callback<std::string> on_saved;
  ui::Callback<> on_env_changed;
  bool operator==(const DbPanelProps&) const = default;
};

ui::Element DbPanel(const DbPanelProps& props);

// Whether the panel is open on the tab named KEY; notifies only when that
// flips, so a tab's background refresh can run only while it is seen. A hook:
// call it where use_memo may be called.
ui::Memo<bool> use_tab_shown(ui::Signal<bool> panel_open, ui::Signal<std::string> active_tab, std::string key);

// The edit cells Save merges, in its order.
struct SaveEdits {
  SettingEdits sql;
  SettingEdits blob;
  std::optional<std::string> webjobs;  // none until the user typed
  SettingEdits cosmos;
  PieceEdits cosmos_pieces;
};

// Merges EDITS into the "Values" of TEXT (local.settings.json): an edited key
// keeps its place, a new one is appended, entries with an empty name are
// skipped, a missing "Values" object is created; edited pieces replace
// their piece inside the stored text (a value that is not text counts as ""). Returns the pretty-printed
// document, or "Parse error: {}" (also for a root that is not an object).
[[nodiscard]] Result<std::string> merge_settings(const std::string& text, const SaveEdits& edits);

}  // namespace components::db_panel

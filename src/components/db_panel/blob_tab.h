// The "🗄 Blob" tab: the AzureWebJobsStorage card and the containers of the
// local storage emulator, each a section with its blob rows (virtual folders
// included), import, clear, download, folder upload and folder rename. Every
// successful change is handed to the scenario recorder.
//
// UI thread only. Every emulator call runs on the blocking pool in a task of
// the tab. The tab lists everything when it is shown with Azurite running,
// and every 3 s lists again the expanded containers while the panel is open
// on it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "components/db_panel/db_panel.h"
#include "platform/base/result.h"
#include "platform/rt/task.h"
#include "platform/ui/script.h"
#include "services/azurite_client.h"
#include "services/msg_template.h"
#include "services/recorder.h"

namespace components::db_panel {

using BlobInfo = azurite_client::BlobInfo;
// Every container with its blobs, in listing order.
using ContainerList = std::vector<std::pair<std::string, std::vector<BlobInfo>>>;

struct BlobTabProps {
  std::string logic_apps_dir;
  ui::Signal<SettingEdits> setting_edits;
  ui::Signal<std::optional<std::string>> webjobs_edit;  // none until the user typed
  std::string webjobs_storage;                          // the stored value, shown until then
  ui::Signal<bool> panel_open;
  ui::Signal<std::string> active_tab;
  StatusCell panel_status;
  bool azurite_running = false;
  bool operator==(const BlobTabProps&) const = default;
};

ui::Element BlobTab(const BlobTabProps& props);

// The cells of the tab, shared by its container sections and rows.
struct BlobTabCells {
  ui::Signal<std::optional<ContainerList>> containers;
  ui::Signal<bool> loading;
  ui::Signal<std::set<std::string>> clearing;
  ui::Signal<std::set<std::string>> uploading;
  ui::Signal<std::set<std::string>> downloading;
  ui::Signal<bool> creating;
  ui::Signal<std::set<std::string>> expanded;
  ui::Signal<std::string> new_container_name;
  ui::Signal<std::optional<std::string>> confirm_clear;
  // Message templates for the "⚡" send, read once when the tab mounts.
  ui::Signal<std::vector<services::msg_template::MessageTemplate>> templates;
  ui::Signal<std::set<std::string>> sending;
  ui::Signal<std::optional<std::pair<std::string, std::string>>> rename_target;  // (container, folder)
  ui::Signal<std::string> rename_text;
  ui::Signal<std::set<std::string>> renaming;
  ui::Signal<std::optional<std::string>> import_target;
  ui::Signal<std::optional<std::string>> import_file;
  ui::Signal<std::string> import_path;
  StatusCell panel_status;
  services::recorder::RecorderCell recorder;
  int blob_port = 0;  // Azurite's, where the tab lists and changes blobs
  int sb_port = 0;    // the Service Bus emulator's AMQP port, where "⚡" sends
  bool operator==(const BlobTabCells&) const = default;
};

// Every container at blob port PORT and each one's first page of blobs; a
// container whose listing fails has no blobs. Errors: "list containers: {}".
// Blocking.
[[nodiscard]] Result<ContainerList> blob_fetch_all(int port);

// Creates the trimmed NAME at blob port PORT and records a
// "create_container" step. Errors: "Create container failed: {}", "Task
// panicked: {}". UI task.
rt::Task<Result<void>> do_create_container(int port, std::string name, services::recorder::RecorderCell recorder);

// "/"-separated parts of TEXT, each trimmed, the empty ones dropped.
std::string clean_blob_path(const std::string& text);
// BLOBS plus a size-0 "{folder}/.keep" entry for every folder that has none,
// sorted by name (bytes, stable).
std::vector<BlobInfo> rows_with_folders(const std::vector<BlobInfo>& blobs);
// FOLDER with its last segment replaced by NEW_NAME (trimmed of white space,
// then of "/").
std::string rename_last_segment(const std::string& folder, const std::string& new_name);
// "{} B", "{:.1} KB" or "{:.1} MB".
std::string size_text(uint64_t size);
// Whether NAME is a folder placeholder ("…/.keep").
bool is_folder_entry(const std::string& name);

// One container section (header row, import form, clear confirmation and,
// while expanded, its rows). PAGE is the tab's, for the native dialogs.
ui::Element blob_container_section(const BlobTabCells& cells, const ui::Page& page, const std::string& container,
                                   const std::vector<BlobInfo>& blobs);
// One row of an expanded container.
ui::Element blob_row(const BlobTabCells& cells, const ui::Page& page, const std::string& container,
                     const BlobInfo& entry);

// Puts KEY into SET (ON) or takes it out.
void mark_busy(const ui::Signal<std::set<std::string>>& set, const std::string& key, bool on);

// Lists CONTAINER again on the pool and puts its blobs into `containers`
// when that holds it; a failed listing changes nothing. UI task.
rt::Task<void> relist_container(BlobTabCells cells, std::string container);

}  // namespace components::db_panel

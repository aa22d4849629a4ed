// The "🌌 Cosmos" tab: an emulator test card for an ad-hoc endpoint and key,
// then one card per Cosmos DB connection of connections.json, each with a
// reachability test and a query console. Card edits go only into the panel's
// Cosmos edit cells; the panel's Save writes them.
//
// UI thread only; probes and REST calls are tasks of the tab or console that
// await the network on the blocking pool.
#pragma once

#include <string>
#include <vector>

#include "components/db_panel/db_panel.h"

namespace components::db_panel {

// The emulator's API endpoint the cards fill in.
inline constexpr const char* kCosmosEmulatorEndpoint = "http://localhost:8081";

struct CosmosTabProps {
  std::vector<services::cosmos_check::CosmosConnection> connections;
  ui::Signal<SettingEdits> setting_edits;
  // Connection-string cards edit their "AccountEndpoint="/"AccountKey=" piece.
  ui::Signal<PieceEdits> piece_edits;
  StatusCell panel_status;
  bool operator==(const CosmosTabProps&) const = default;
};

ui::Element CosmosTab(const CosmosTabProps& props);

// The query console on the caller's endpoint and key cells, read at each press.
struct CosmosQueryConsoleProps {
  ui::Signal<std::string> endpoint;
  ui::Signal<std::string> key;
  bool operator==(const CosmosQueryConsoleProps&) const = default;
};
ui::Element CosmosQueryConsole(const CosmosQueryConsoleProps& props);

// The console of a connection card: ENDPOINT and KEY are the card's current
// values, which every render hands on, so a press uses the latest edit.
struct CosmosConnQueryConsoleProps {
  std::string endpoint;
  std::string key;
  bool operator==(const CosmosConnQueryConsoleProps&) const = default;
};
ui::Element CosmosConnQueryConsole(const CosmosConnQueryConsoleProps& props);

// SELECTED trimmed when it is one of IDS (and not the placeholder), else "".
std::string validated_choice(const std::string& selected, const std::vector<std::string>& ids);

}  // namespace components::db_panel

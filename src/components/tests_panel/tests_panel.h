// The "Tests" view of the main screen: the project's scenario files grouped by
// the sub-folder they live in, one card per scenario with its last run's
// lines, runs of one scenario, a group or all of them (one run at a time), and
// the recording of a new scenario with the review of its captured steps.
//
// The panel reads the session's local services and runs slices from the
// component context. Its cells live as long as the panel; nothing of them is
// saved. Store calls (discover, save, rename, delete) run on the blocking
// pool in tasks of the panel, each action's effects in their order (status,
// then the reload); runs are tasks of the panel too, so they end with it. UI thread only, except where a
// function below says it is pure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/element.h"
#include "services/scenario/step.h"

namespace components::tests_panel {

struct TestsPanelProps {
  // The folder the user opened, as the main screen knows it.
  std::string logic_apps_dir;
  bool operator==(const TestsPanelProps&) const = default;
};

ui::Element TestsPanel(const TestsPanelProps& props);

// The project folder of an opened folder: its parent when the folder's last
// component is exactly "logic_apps" or "logic-apps" and it has one, else the
// folder itself. Pure.
std::filesystem::path project_folder(std::string_view logic_apps_dir);

// INPUT without its leading and trailing Unicode white space, or FALLBACK
// unchanged when nothing else is left. Pure.
std::string review_name(std::string_view input, const std::string& fallback);

// The review row's hint for the kind of STEP ("" for most kinds). Pure.
std::string_view review_hint(const services::scenario::Step& step);

// The Cosmos DB endpoint and key a scenario run talks to.
struct CosmosTarget {
  std::string endpoint;
  std::string key;
  bool operator==(const CosmosTarget&) const = default;
};

// The endpoint and key of the first connection whose trimmed endpoint is a
// loopback address (the emulator's key when that entry has none); without
// one, "http://localhost:8081" and the emulator's key. A cloud account is
// never a scenario's target, and the emulator's key never leaves the
// machine. ENDPOINTS_AND_KEYS holds (endpoint, key) pairs. Pure.
CosmosTarget cosmos_target(const std::vector<std::pair<std::string, std::string>>& endpoints_and_keys);

}  // namespace components::tests_panel

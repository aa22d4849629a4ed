// The hooks the main screen registers on its first render, in this order: the
// analysis memo of the selected definition, the blob-trigger watcher, the
// start-up effects (setup check, storage mode, Azure panel guard, tool check,
// start-up notes, link bootstrap, project scan, connector scan), the two
// polls, auto-select and the sign-in check. The setup check, the storage mode
// and the tool check take what the loading screen found instead of checking
// again, where it found them.
//
// UI thread, inside MainScreen's render. Every task belongs to the screen and
// ends with it; blocking jobs run on the pool and a job that fails writes its
// cell's fallback value without a message.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/reactive.h"
#include "screens/main_parts.h"
#include "screens/opening_snapshot.h"
#include "services/system_check.h"
#include "services/workflow_analysis.h"
#include "services/workflow_project_scan.h"
#include "session/project_session.h"

namespace screens {

struct MainHooks {
  ui::Memo<services::workflow_analysis::WorkflowAnalysis> analysis;
  ui::Signal<bool> scanned;  // the project scan has answered
};

// OPENING: what the loading screen found (none: everything is checked here).
MainHooks use_main_hooks(session::ProjectSession& ctx, const std::string& logic_apps_dir,
                         const std::shared_ptr<const OpeningSnapshot>& opening);

// The blocking work of the start-up effects; tests replace members (an empty
// member keeps the real one). UI thread.
struct MainJobs {
  std::optional<services::system_check::ToolCheck> tools;
  std::function<SignInCheck()> sign_in;
  std::function<services::workflows::ProjectScan(const std::filesystem::path&)> scan;
};
void set_main_jobs(MainJobs jobs);
MainJobs main_jobs();

}  // namespace screens

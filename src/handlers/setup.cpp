#include "handlers/setup.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/rt/blocking.h"
#include "platform/rt/task.h"
#include "platform/ui/spawn.h"
#include "services/detail/setup_io.h"
#include "services/workflow_scan.h"

namespace handlers::setup {
namespace {

namespace fs = std::filesystem;
using services::LogLevel;
using services::config::WorkspaceLink;
namespace setup_manager = services::setup_manager;

// Tasks are built before they are awaited throughout: GCC 12 destroys an
// aggregate argument created in a co_await's own expression twice.

// Auto-detection from the link's ids, its summary as one console line.
rt::Task<void> detect(fs::path project, utils::Pusher push, WorkspaceLink link) {
  push("Auto-detecting resources in " + link.resource_group + "...", LogLevel::Info);
  auto job = rt::blocking_result([project, link] {
    return setup_manager::auto_detect_resources(project, link.subscription_id, link.resource_group,
                                                link.logic_app_name);
  });
  auto summary = co_await std::move(job);
  if (summary) {
    push(std::move(*summary), LogLevel::Ok);
  } else {
    push("Auto-detect failed: " + summary.error(), LogLevel::Error);
  }
}

rt::Task<void> refresh(fs::path project, SetupStatusCell status) {
  auto job = rt::blocking_result([project] { return setup_manager::check_setup(project); });
  auto checked = co_await std::move(job);
  if (checked) status.set(std::move(*checked));
}

using Lines = std::vector<std::pair<std::string, LogLevel>>;

// The lines of the default bootstrap: the success line names the local
// changes connections.json needs and where they are kept.
Lines default_setup_lines(const fs::path& project, const setup_manager::ConnectionsUpdate& update) {
  if (!update.override_file) {
    const bool has_connections = services::detail::exists_entry(
        services::workflows::resolve_logic_apps_dir(project) / "connections.json");
    return {{has_connections ? "✅ Setup complete — connections.json needed no local changes, local.settings.json ready."
                             : "✅ Setup complete — local.settings.json ready.",
             LogLevel::Ok}};
  }
  return {{"✅ Setup complete — connections.json left as committed, its local changes (" +
               setup_manager::describe_changes(update) + ") kept in " +
               update.override_file->lexically_relative(project).string() + ", local.settings.json ready.",
           LogLevel::Ok}};
}

// Auto-detection when a link is given, then the status refresh: how every
// action ends.
rt::Task<void> detect_and_refresh(fs::path project, utils::Pusher push, SetupStatusCell status, Link link) {
  if (link) {
    auto detecting = detect(project, push, std::move(*link));
    co_await std::move(detecting);
  }
  auto refreshing = refresh(project, status);
  co_await std::move(refreshing);
}

// A bootstrap's own step: its success lines, or the failure text.
using Bootstrap = Result<Lines> (*)(const fs::path& project);

Result<Lines> from_template(const fs::path& project) {
  if (auto done = setup_manager::initialize_from_template(project); !done) return done.failure();
  return Lines{{"Settings initialized from template.", LogLevel::Ok}};
}

Result<Lines> from_defaults(const fs::path& project) {
  auto update = setup_manager::initialize_default(project);
  if (!update) return update.failure();
  return default_setup_lines(project, *update);
}

// Runs STEP; a failure ends the action with FAILED_PREFIX and its text, and
// leaves the status as it was.
rt::Task<void> bootstrap(fs::path project, utils::Console console, SetupStatusCell status, Link link, Bootstrap step,
                         std::string failed_prefix) {
  auto push = utils::make_push(console);
  auto job = rt::blocking_result([project, step] { return step(project); });
  auto done = co_await std::move(job);
  if (!done) {
    push(failed_prefix + done.error(), LogLevel::Error);
    co_return;
  }
  for (auto& [text, level] : *done) push(std::move(text), level);
  auto rest = detect_and_refresh(project, push, status, std::move(link));
  co_await std::move(rest);
}

}  // namespace

void handle_initialize(const fs::path& project, utils::Console console, SetupStatusCell status, Link link) {
  ui::spawn(bootstrap(project, std::move(console), std::move(status), std::move(link), from_template,
                      "Failed to initialize: "));
}

void handle_initialize_default(const fs::path& project, utils::Console console, SetupStatusCell status, Link link) {
  ui::spawn(bootstrap(project, std::move(console), std::move(status), std::move(link), from_defaults,
                      "Failed to create default settings: "));
}

void handle_auto_detect(const fs::path& project, utils::Console console, SetupStatusCell status, Link link) {
  if (!link) return;
  ui::spawn(detect_and_refresh(project, utils::make_push(console), std::move(status), std::move(link)));
}

}  // namespace handlers::setup

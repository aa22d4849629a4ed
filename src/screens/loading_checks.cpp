/*
 * Takes a project folder through a fixed sequence of checks and turns each outcome into log lines
 * with a level. The pieces meet in run_checks: it awaits one job at a time, hands the result to
 * the matching line builder, writes the lines through the sink and moves the tool, setup and
 * storage findings into the snapshot it returns. Jobs come from current_jobs, which lays
 * replacements over the defaults. The order matters, because the early steps may change project
 * files that the later ones read. Only the pre-flight step decides whether the project may open;
 * other failures are just logged.
 */
#include "screens/loading_checks.h"

#include <optional>
#include <utility>

#include "handlers/func_start.h"
#include "utils/app_info.h"
#include "platform/base/result.h"
#include "platform/rt/blocking.h"
#include "platform/text/strings.h"
#include "services/detail/setup_io.h"
#include "services/emulator_credentials.h"
#include "services/settings_file.h"
#include "services/workflow_folder.h"
#include "services/workflow_scan.h"

namespace screens::loading {
namespace {

namespace fs = std::filesystem;
namespace preflight = services::preflight;
namespace system_check = services::system_check;
using services::env_mode::EnvMode;
using services::setup_manager::SetupStatusKind;
using L = LoadingLogLevel;

using text::join;

std::string count(std::size_t n) { return std::to_string(n); }

// Holds the one replacement set that set_jobs writes and current_jobs reads. It is built on first
// use, with every member empty, and has no lock, so both callers must stay on the UI thread.
Jobs& installed_jobs() {
  static Jobs jobs;
  return jobs;
}

// A version line as a tool printed it may carry terminal colour codes and
// column padding; the log shows it plain, with single blanks.
std::string plain_version(std::string_view raw) {
  // Works in one pass and holds a blank back until a visible character follows. For example,
  // ESC[32m, "4.0", three spaces, "beta", ESC[0m becomes "4.0 beta": both colour codes vanish and
  // the three spaces shrink to one.
  std::string out;
  bool blank = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // The unsigned cast keeps the bytes of UTF-8 characters. Where char is signed they would be
    // negative, and the control-character test below would drop them.
    const unsigned char ch = static_cast<unsigned char>(raw[i]);
    if (ch == 0x1b) {  // ESC [ parameters final-byte
      if (i + 1 < raw.size() && raw[i + 1] == '[') {
        // Steps over ESC and '[', then stops on the final byte, which the loop's own ++i passes. A
        // sequence with no final byte swallows the rest of the text. An ESC without '[' loses only
        // itself.
        i += 2;
        while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7e)) ++i;
      }
      continue;
    }
    if (ch == ' ' || ch == '\t') {
      // Blanks before the first visible character are forgotten. Trailing ones are never written,
      // because a blank is added only in front of a later character.
      blank = !out.empty();
      continue;
    }
    // Control characters, line breaks included, disappear without counting as a blank, so "a",
    // newline, "b" gives "ab".
    if (ch < 0x20 || ch == 0x7f) continue;
    if (blank) out += ' ';
    blank = false;
    out += raw[i];
  }
  return out;
}

using services::emulator_credentials::mask_key_material;

// Setting names for a line: no key material, whatever a name holds.
std::string setting_names(const std::vector<std::string>& names) { return mask_key_material(join(names, ", ")); }

Message failed(std::string_view check, const std::string& error) {
  return {"✗ " + std::string(check) + " failed: " + error, L::Error};
}

}  // namespace

std::string_view level_suffix(LoadingLogLevel level) {
  switch (level) {
    case L::Info:
      return "info";
    case L::Success:
      return "success";
    case L::Warn:
      return "warn";
    case L::Error:
      return "error";
  }
  // Reached only by a value outside the four enumerators; it then reads as an ordinary line.
  return "info";
}

namespace {

// FOLDER relative to PROJECT, as a prefix for a path under it ("logic_apps/").
std::string prefix_of(const fs::path& folder, const fs::path& project) {
  // Compares the paths as text, without touching the disk. With project /p, the folder
  // /p/logic_apps gives "logic_apps/", while /p itself gives "." and so an empty prefix. Paths
  // that cannot be related, such as an absolute and a relative one, also give an empty prefix.
  // Callers can therefore put the result straight in front of a file name.
  const std::string relative = folder.lexically_relative(project).lexically_normal().string();
  return relative.empty() || relative == "." ? std::string() : relative + "/";
}

}  // namespace

// The two restores are independent: an error from the first is stored and the second still runs,
// so one unreadable file does not keep the other from being put back.
Leftovers recover_leftovers(const fs::path& project) {
  Leftovers out;
  const fs::path app = handlers::func_start::application_folder(project);
  // Filled in before the restore is tried, since the line for a failed restore also needs it to
  // say where the saved copy is.
  out.app_folder = prefix_of(app, project);
  if (auto restored = services::connections_snapshot::recover(app); restored.ok()) {
    out.connections = *restored;
  } else {
    // The member starts out holding a default outcome, which stands for "nothing found", so a
    // failure has to empty it explicitly to be told apart.
    out.connections = std::nullopt;
    out.connections_error = restored.error();
  }
  out.settings_folder = prefix_of(services::settings_file::local_settings_path(project).parent_path(), project);
  if (auto restored = services::scenario::restore_leftover_settings(project); restored.ok()) {
    out.settings = *restored;
  } else {
    out.settings = std::nullopt;
    out.settings_error = restored.error();
  }
  return out;
}

namespace {

// Yields one line at most. An empty optional means the restore failed and must be handled before
// the outcome is read.
Messages connections_lines(const Leftovers& leftovers) {
  using services::connections_snapshot::Restore;
  const std::string saved = leftovers.app_folder + services::connections_snapshot::backup_path().string();
  if (!leftovers.connections) {
    return {{"⚠ connections.json is still patched for local use by an earlier run that did not end cleanly, and "
             "could not be put back (" +
                 leftovers.connections_error + ") — the committed copy is in " + saved,
             L::Warn}};
  }
  const auto& outcome = *leftovers.connections;
  switch (outcome.kind) {
    case Restore::Nothing:
      return {};
    // Both kinds of restore read the same to the user; outcome.source names the file that was
    // actually used.
    case Restore::Restored:
    case Restore::RestoredStart:
      return {{"🔧 Put back connections.json from " + leftovers.app_folder + outcome.source +
                   " — an earlier run ended without restoring it while it was patched for local use",
               L::Success}};
    case Restore::KeptEdited:
      return {{"⚠ connections.json was patched for local use by an earlier run that did not end cleanly and edited "
               "since — left as it is; the committed copy is in " +
                   leftovers.app_folder + outcome.committed + " (copy it over connections.json to go back to it)",
               L::Warn}};
    case Restore::InUse:
      return {{"ℹ connections.json is patched for local use by a host that " + outcome.owner + " runs — left to it",
               L::Info}};
  }
  return {};
}

// The tests run from strongest to weakest: a failed restore, an owner still running, nothing
// restored, the whole file put back, single settings put back. The first that holds supplies the
// only line.
Messages settings_lines(const Leftovers& leftovers) {
  const std::string folder = leftovers.settings_folder + std::string(services::detail::kCacheFolder) + "/";
  if (!leftovers.settings) {
    return {{"⚠ local.settings.json still holds settings that a scenario run changed and never restored, and they "
             "could not be put back (" +
                 leftovers.settings_error + ") — the earlier values are in " + folder +
                 "scenario-settings-backup.json",
             L::Warn}};
  }
  const auto& settings = *leftovers.settings;
  if (!settings.in_use.empty()) {
    return {{"ℹ local.settings.json holds settings that a scenario run of " + settings.in_use +
                 " changed for its run — left to it",
             L::Info}};
  }
  // Tested before `whole`, so a count of zero stays silent whatever that flag says.
  if (settings.restored == 0) return {};
  // The two success lines differ in what they promise: only the setting-by-setting restore says
  // that later edits to the file are kept.
  if (settings.whole) {
    return {{"🔧 Put back local.settings.json from " + folder +
                 "scenario-settings-original.json — a scenario run ended without restoring the settings it changed",
             L::Success}};
  }
  return {{"🔧 Put back " + count(settings.restored) +
               " setting(s) of local.settings.json that a scenario run changed and never restored; later edits "
               "to the file are kept",
           L::Success}};
}

}  // namespace

Messages leftover_lines(const Leftovers& leftovers) {
  Messages out = connections_lines(leftovers);
  for (auto& line : settings_lines(leftovers)) out.push_back(std::move(line));
  return out;
}

// Apart from the "already local" line, each group of the report is written on its own, so one
// report can give several lines of different levels. Two redirected endpoints and one error, for
// example, give a Success line followed by an Error line.
Messages localize_lines(const services::localize::LocalizeReport& report) {
  Messages out;
  if (!report.msi_switched.empty()) {
    out.push_back({"🔧 Switched " + count(report.msi_switched.size()) + " MSI connection(s) → local: " +
                       join(report.msi_switched, ", "),
                   L::Success});
  } else if (report.msi_remaining.empty() && report.redirected.empty() && report.filled.empty() &&
             report.errors.empty() && report.cloud_literals.empty() && report.cloud_only.empty() &&
             report.awaiting_settings.empty()) {
    // Written only when all eight lists of the report are empty, errors included. A new list in
    // the report must join the condition above, or this line could claim that all is local while
    // the list holds something.
    out.push_back({"✓ All connections already point at local emulators", L::Success});
    return out;
  }
  if (!report.redirected.empty()) {
    out.push_back({"🔧 Redirected " + count(report.redirected.size()) + " cloud endpoint(s) → local: " +
                       setting_names(report.redirected),
                   L::Success});
  }
  if (!report.filled.empty()) {
    out.push_back(
        {"🔧 Filled " + count(report.filled.size()) + " local default(s): " + setting_names(report.filled), L::Info});
  }
  // These get a line per connection rather than one joined list, because each needs its own
  // decision about a target.
  for (const auto& name : report.msi_remaining) {
    out.push_back({"⚠ '" + name +
                       "' uses Managed Identity with no local emulator — it will fail locally; point it at a local "
                       "target or the mock server.",
                   L::Warn});
  }
  // A warning, because the user can change these literal values. The cloud-only group below is
  // merely information, as no local emulator could replace those targets.
  if (!report.cloud_literals.empty()) {
    out.push_back({"⚠ " + count(report.cloud_literals.size()) +
                       " connection(s) in connections.json stay on cloud targets: " +
                       setting_names(report.cloud_literals) +
                       " — their values are literal, so no setting can point them at a local emulator; workflows "
                       "that use them will not run locally until you change them.",
                   L::Warn});
  }
  if (!report.cloud_only.empty()) {
    std::vector<std::string> named;
    for (const auto& c : report.cloud_only) named.push_back(mask_key_material(c.name) + " (" + c.what + ")");
    out.push_back({"ℹ " + count(report.cloud_only.size()) + " connection(s) stay on their cloud targets: " +
                       join(named, ", ") +
                       " — no local emulator stands in for them, so workflows that use them need the cloud service.",
                   L::Info});
  }
  if (!report.awaiting_settings.empty()) {
    out.push_back({"ℹ No local.settings.json yet — the setup banner's Bootstrap creates it; the settings the connections "
                       "use (" + setting_names(report.awaiting_settings) + ") can take local defaults then.",
                   L::Info});
  }
  // A failed step changed nothing it names: an error, never a success.
  for (const auto& error : report.errors) out.push_back({"✗ localize: " + mask_key_material(error), L::Error});
  return out;
}

// Gives a heading and three lines per blocker, so two blockers make seven lines. An empty list
// gives nothing, not even the heading, so the caller has to supply its own success line.
Messages blocker_lines(const std::vector<preflight::Blocker>& blockers) {
  Messages out;
  if (blockers.empty()) return out;
  out.push_back({"✗ " + count(blockers.size()) + " blocking problem(s) — this project cannot run locally:", L::Error});
  for (std::size_t i = 0; i < blockers.size(); ++i) {
    out.push_back({"  " + count(i + 1) + ". " + blockers[i].title, L::Error});
    out.push_back({"     why: " + blockers[i].why, L::Error});
    out.push_back({"     fix: " + blockers[i].fix, L::Error});
  }
  return out;
}

// Reports the repairs first and the verdict last. The verdict depends on the blockers alone: a
// project that needed repairs but has no blocker still ends with the success line.
Messages preflight_lines(const preflight::PreflightResult& result) {
  Messages out;
  for (const auto& note : result.notes) out.push_back({"🔧 " + note, L::Success});
  if (!result.sanitize.in_use.empty()) {
    out.push_back({"ℹ local.settings.json points at the mock server that " + result.sanitize.in_use +
                       " runs — left to it",
                   L::Info});
  }
  const auto& repaired = result.sanitize.repaired;
  if (!repaired.empty()) {
    out.push_back({"🔧 Recovered " + count(repaired.size()) +
                       " setting(s) left pointing at a stopped mock server: " + join(repaired, ", "),
                   L::Success});
  }
  if (result.sanitize.cleared > 0) {
    out.push_back({"🔧 Cleared " + std::to_string(result.sanitize.cleared) +
                       " leftover __mock_original__ key(s) from a previous run",
                   L::Info});
  }
  if (result.blockers.empty()) {
    out.push_back({"✓ Local configuration is usable", L::Success});
  } else {
    for (auto& line : blocker_lines(result.blockers)) out.push_back(std::move(line));
  }
  return out;
}

Messages tool_lines(const std::vector<system_check::ToolStatus>& tools) {
  Messages out;
  for (const auto& tool : tools) {
    if (tool.available) {
      // A missing version and one that holds nothing but colour codes or blanks both end up empty
      // here, and are shown as "unknown". The tool still counts as available.
      const std::string version = tool.version ? plain_version(*tool.version) : std::string();
      out.push_back({"✓ " + tool.name + " (" + (version.empty() ? "unknown" : version) + ")", L::Success});
    } else {
      out.push_back({"✗ " + tool.name + " — " + tool.install_hint, L::Error});
    }
  }
  return out;
}

Messages setup_lines(const services::setup_manager::SetupStatus& status) {
  using services::setup_manager::summarize_keys;
  // The first switch deals with the four states that one line describes fully and returns at once,
  // so replaced values are listed only for NeedsValues and Ready. The second switch names those
  // four again just to cover the enumeration; they cannot reach it.
  switch (status.kind) {
    case SetupStatusKind::NoSettings:
      return {{"⚠ local.settings.json not found — some features unavailable", L::Warn}};
    case SetupStatusKind::TemplateAvailable:
      return {{"⚠ Setup requires initialization", L::Warn}};
    case SetupStatusKind::Unreadable:
      return {{"⚠ " + mask_key_material(status.problem) + " — the workbench needs plain JSON (no comments) there and left the file unchanged", L::Warn}};
    case SetupStatusKind::RemoteStorage:
      return {{"⚠ AzureWebJobsStorage points to remote Azure — local func may fail", L::Warn}};
    case SetupStatusKind::NeedsValues:
    case SetupStatusKind::Ready:
      break;
  }
  Messages out;
  // Comes before the verdict, so the user learns that a value was exchanged, and where the earlier
  // one is kept, even when setup is complete.
  for (const auto& key : status.replaced) {
    out.push_back({"🔧 Replaced the value of " + mask_key_material(key) +
                       " with a local one; the earlier value is kept in " +
                       std::string(services::localize::kOriginalCopy),
                   L::Info});
  }
  switch (status.kind) {
    case SetupStatusKind::NoSettings:
    case SetupStatusKind::TemplateAvailable:
    case SetupStatusKind::Unreadable:
    case SetupStatusKind::RemoteStorage:
      break;
    // Keys present without a value and keys absent from the file are counted separately, and
    // either list may be empty. One empty and two missing keys give two warnings.
    case SetupStatusKind::NeedsValues: {
      if (!status.empty_keys.empty()) {
        out.push_back({"⚠ " + count(status.empty_keys.size()) +
                           " setting(s) need a value: " + mask_key_material(summarize_keys(status.empty_keys)),
                       L::Warn});
      }
      if (!status.missing_keys.empty()) {
        out.push_back({"⚠ " + count(status.missing_keys.size()) +
                           " key(s) in connections.json are missing from local.settings.json: " +
                           mask_key_material(summarize_keys(status.missing_keys)),
                       L::Warn});
      }
      break;
    }
    case SetupStatusKind::Ready:
      out.push_back({"✓ Project setup is complete", L::Success});
      break;
  }
  return out;
}

Message env_line(EnvMode mode) {
  switch (mode) {
    case EnvMode::Local:
      return {"✓ Environment: Local (all services → Azurite)", L::Success};
    case EnvMode::Azure:
      return {"✓ Environment: Azure (all services → real Azure)", L::Success};
    case EnvMode::Mixed:
      return {"ℹ Environment: Mixed (some local, some Azure)", L::Info};
    case EnvMode::Unknown:
      return {"ℹ Environment: Unknown (no blob endpoints configured)", L::Info};
  }
  // Catches a value outside the enumerators and treats it like Unknown.
  return {"ℹ Environment: Unknown (no blob endpoints configured)", L::Info};
}

Messages definition_lines(const std::vector<services::workflows::BrokenDefinition>& broken) {
  Messages out;
  for (const auto& b : broken) {
    out.push_back({"✗ " + b.file + " — " + b.message +
                       " — the Functions host cannot load this workflow; fix that file, then start func.",
                   L::Error});
  }
  return out;
}

Messages nested_workflow_lines(const std::vector<services::workflows::NestedWorkflows>& nested,
                               const std::string& app_folder) {
  Messages out;
  // app_folder arrives in the form prefix_of gives it: "logic_apps/" reads as "the project's
  // logic_apps/ folder", and an empty string means the workflow folders sit directly in the
  // project.
  const std::string where = app_folder.empty() ? "the project folder" : "the project's " + app_folder + " folder";
  for (const auto& n : nested) {
    out.push_back({"⚠ Found " + count(n.count) + " workflow.json in sub-folders of " + n.folder +
                       " — the Functions host does not load them: it loads only the workflow folders directly in " +
                       where + " (a project's logic_apps or logic-apps folder, else the project folder). Move each "
                       "workflow's folder there to run it.",
                   L::Warn});
  }
  return out;
}

Message not_a_project_line(const fs::path& folder) {
  return {"✗ " + folder.string() +
              " is not a workflow project: it has no host.json and no workflow folder (a sub-folder holding "
              "workflow.json). Nothing was written to it.",
          L::Error};
}

preflight::Blocker preflight_failed_blocker(const std::string& error) {
  return {"The pre-flight check could not run",
          error + " — the project's configuration is unchecked, so it may start func against unreachable endpoints.",
          "Press ← Back and open the project again; if it keeps failing, check that the project folder and its "
          "local.settings.json are readable."};
}

// The folder is passed at call time, so one set of jobs serves any project. The tool check is the
// exception: it is a ready-made value, built here with the data folder.
Jobs default_jobs() {
  Jobs jobs;
  jobs.project = [](const fs::path& dir) { return services::workflows::is_workflow_project(dir); };
  jobs.leftover = [](const fs::path& dir) { return recover_leftovers(dir); };
  jobs.localize = [](const fs::path& dir) { return services::localize::localize(dir); };
  jobs.preflight = [](const fs::path& dir) { return preflight::check(dir); };
  jobs.tools = system_check::tool_check(utils::data_dir());
  jobs.setup = [](const fs::path& dir) { return services::setup_manager::read_setup(dir); };
  jobs.env = [](const services::env_mode::Values& values) { return services::env_mode::mode_of(values); };
  jobs.definitions = [](const fs::path& dir) { return services::workflows::scan_broken_definitions(dir); };
  jobs.nested = [](const fs::path& dir) { return services::workflows::scan_nested_workflows(dir); };
  return jobs;
}

// Replaces the whole earlier set rather than adding to it. Passing an empty Jobs therefore brings
// all the defaults back.
void set_jobs(Jobs jobs) { installed_jobs() = std::move(jobs); }

// Returns a separate object, so a sequence already started with it is not affected by a later
// set_jobs. A new member of Jobs needs a line both here and in default_jobs; without one here its
// replacement would be ignored.
Jobs current_jobs() {
  Jobs jobs = default_jobs();
  const Jobs& set = installed_jobs();
  if (set.project) jobs.project = set.project;
  if (set.leftover) jobs.leftover = set.leftover;
  if (set.localize) jobs.localize = set.localize;
  if (set.preflight) jobs.preflight = set.preflight;
  if (set.tools) jobs.tools = set.tools;
  if (set.setup) jobs.setup = set.setup;
  if (set.env) jobs.env = set.env;
  if (set.definitions) jobs.definitions = set.definitions;
  if (set.nested) jobs.nested = set.nested;
  return jobs;
}

// Each job captures its own copy of the function and the folder. That matters on cancellation:
// this coroutine's frame can be gone while the job is still finishing on its pool thread.
rt::Task<OpeningSnapshot> run_checks(fs::path folder, Jobs jobs, Sink sink) {
  OpeningSnapshot found;
  // Capturing sink by reference works across the awaits because the parameter lives in the
  // coroutine frame along with these lambdas.
  auto write = [&sink](Message m) { sink.write(std::move(m)); };
  auto write_all = [&sink](Messages lines) {
    for (auto& line : lines) sink.write(std::move(line));
  };

  write({"Starting initialization...", L::Info});
  {
    // An unreadable answer counts as a project: the checks then say what fails.
    auto job = rt::blocking_result([fn = jobs.project, folder] { return fn(folder); }, rt::kCauseOnly);
    auto project = co_await std::move(job);
    if (project && !*project) {
      write(not_a_project_line(folder));
      // This callback is optional. `write` and `set_blockers` are called without such a test, so a
      // sink must supply both.
      if (sink.not_a_project) sink.not_a_project();
      co_return found;
    }
  }
  // Set by the pre-flight step alone. Broken definitions, missing tools or a failed setup check
  // leave it false, and the project can still open.
  bool blocked = false;
  write({"Checking connections are local…", L::Info});
  {
    // Runs before localize. A put-back of the whole local.settings.json afterwards would overwrite
    // the local values localize had just filled in.
    auto job = rt::blocking_result([fn = jobs.leftover, folder] { return fn(folder); }, rt::kCauseOnly);
    auto leftover = co_await std::move(job);
    if (leftover) {
      write_all(leftover_lines(*leftover));
    } else {
      write(failed("Putting back what an earlier run left changed", leftover.error()));
    }
  }
  {
    auto job = rt::blocking_result([fn = jobs.localize, folder] { return fn(folder); }, rt::kCauseOnly);
    auto report = co_await std::move(job);
    if (report) {
      write_all(localize_lines(*report));
    } else {
      write(failed("Switching connections to local targets", report.error()));
    }
  }

  write({"Validating local configuration…", L::Info});
  {
    // Comes after the restore and localize steps, so it judges the configuration as they left it,
    // not as it was found.
    auto job = rt::blocking_result([fn = jobs.preflight, folder] { return fn(folder); }, rt::kCauseOnly);
    auto result = co_await std::move(job);
    if (result) {
      write_all(preflight_lines(*result));
      blocked = !result->blockers.empty();
      // Passes on a copy, and only when there is something to show; a pre-flight without blockers
      // does not call the sink here.
      if (blocked) sink.set_blockers(result->blockers);
    } else {
      write(failed("Pre-flight check", result.error()));
      std::vector<preflight::Blocker> blockers{preflight_failed_blocker(result.error())};
      // The lines must be built before the list is moved into the sink on the next statement.
      write_all(blocker_lines(blockers));
      sink.set_blockers(std::move(blockers));
      blocked = true;
    }
  }
  {
    auto job = rt::blocking_result([fn = jobs.definitions, folder] { return fn(folder); }, rt::kCauseOnly);
    auto broken = co_await std::move(job);
    if (broken) {
      write_all(definition_lines(*broken));
    } else {
      write(failed("Reading the workflow definitions", broken.error()));
    }
  }
  {
    auto job = rt::blocking_result(
        [fn = jobs.nested, folder] {
          // Builds the finished lines inside the job, so that finding the application folder also
          // happens off the UI thread. What comes back is the list of messages, not the scan
          // result.
          return nested_workflow_lines(fn(folder),
                                       prefix_of(services::workflows::resolve_logic_apps_dir(folder), folder));
        },
        rt::kCauseOnly);
    auto nested = co_await std::move(job);
    if (nested) {
      write_all(std::move(*nested));
    } else {
      write(failed("Looking for workflows in sub-folders", nested.error()));
    }
  }

  write({"Checking system tools...", L::Info});
  write({"  → Probing func...", L::Info});
  {
    // jobs.tools must hold a value, as the optional is read without a test. default_jobs fills it
    // and current_jobs keeps it; a Jobs put together by hand has to set it.
    auto check = system_check::run_check(*jobs.tools);
    auto tools = co_await std::move(check);
    if (tools) {
      // Says that the probes ran, not that the tools were found: a missing tool still appears as
      // an Error line right after it.
      write({"  ✓ Tool check complete", L::Info});
      write_all(tool_lines(*tools));
      found.tools = std::move(*tools);
    } else {
      write(failed("Tool check", tools.error()));
    }
  }

  write({"Checking project setup...", L::Info});
  write({"  → Reading local.settings.json...", L::Info});
  // The storage mode is judged on the settings this check read.
  Result<services::env_mode::Values> settings = services::env_mode::Values{};
  {
    auto job = rt::blocking_result([fn = jobs.setup, folder] { return fn(folder); }, rt::kCauseOnly);
    auto reading = co_await std::move(job);
    if (reading) {
      write({"  ✓ Setup check complete", L::Info});
      // Reads the status before the next statement moves it into the snapshot. The values go a
      // separate way, to the environment step.
      write_all(setup_lines(reading->status));
      found.setup = std::move(reading->status);
      settings = std::move(reading->values);
    } else {
      write(failed("Setup check", reading.error()));
      // Hands the failure on in place of the empty values, so the next step cannot judge a mode
      // from settings that were never read.
      settings = reading.failure();
    }
  }

  write({"Detecting environment...", L::Info});
  write({"  → Scanning storage configuration...", L::Info});
  {
    auto job = rt::blocking_result(
        [fn = jobs.env, settings = std::move(settings)]() -> Result<EnvMode> {
          // Passes a failed setup read through as this job's own result. The log then shows the
          // same cause twice, under "Setup check" and under "Environment detection", and found.env
          // keeps its default.
          if (!settings) return settings.failure();
          return fn(*settings);
        },
        rt::kCauseOnly);
    auto mode = co_await std::move(job);
    if (mode) {
      write({"  ✓ Environment detection complete", L::Info});
      write(env_line(*mode));
      found.env = *mode;
    } else {
      write(failed("Environment detection", mode.error()));
    }
  }

  // The first closing line has the same text either way and differs only in level; the second
  // tells the user whether the project can open.
  if (blocked) {
    write({"Initialization complete!", L::Info});
    write({"✗ Not ready — the blocking problem(s) above keep the project from opening", L::Error});
  } else {
    write({"Initialization complete!", L::Success});
    write({"✓ Ready to proceed — check button below", L::Success});
  }
  co_return found;
}

}  // namespace screens::loading

/*
 * Shows how the project's workflows and config files compare with the linked Logic App site and
 * lets the user pull them. AzurePanel gathers its signals in PanelCells and passes them to the
 * azure_panel functions that load, compare and pull; what those write decides the body drawn here.
 * An effect watches the open flag and the link, and clears the old site's data before another site
 * is loaded. A pull that may overwrite local changes goes through confirm_pull or
 * confirm_file_pull, from which the panel draws the dialog; confirming repeats the pull with its
 * last argument true.
 */
#include "components/azure_panel.h"

#include <memory>
#include <tuple>
#include <utility>

#include "components/azure_panel_sync.h"
#include "components/confirm_dialog.h"
#include "platform/ui/hooks.h"
#include "services/azure_account.h"

namespace components {

namespace {

using azure_panel::DiffMap;
using azure_panel::FilePull;
using azure_panel::kConnectionsKey;
using azure_panel::kParametersKey;
using azure_panel::PanelCells;
using services::azure_sync::AzureWorkflow;
using services::azure_sync::DiffStatus;
using services::azure_sync::DiffStatusKind;
using services::azure_sync::LogicAppSite;
using services::config::WorkspaceLink;

// The text between the first occurrence of MARKER and the next one (or the end).
std::optional<std::string> after_first(const std::string& text, std::string_view marker) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const size_t from = at + marker.size();
  // The search starts behind the marker, so the marker does not find itself. With marker "X",
  // "aXbXc" gives "b" and "aXb" gives "b" as well.
  const size_t next = text.find(marker, from);
  return text.substr(from, next == std::string::npos ? std::string::npos : next - from);
}

struct Counts {
  size_t differs = 0;
  size_t in_sync = 0;
  size_t errors = 0;
};

// Counts each entry of the map, those of the config files included, and leaves out Pending ones.
// The three numbers therefore need not add up to the workflow total shown beside them.
Counts count(const DiffMap& diffs) {
  Counts n;
  for (const auto& [key, status] : diffs) {
    switch (status.kind) {
      case DiffStatusKind::Differs:
        ++n.differs;
        break;
      case DiffStatusKind::InSync:
        ++n.in_sync;
        break;
      case DiffStatusKind::Error:
        ++n.errors;
        break;
      case DiffStatusKind::Pending:
        break;
    }
  }
  return n;
}

// Returns null when there is no comparison for KEY. The pointer aims into DIFFS and is meant for
// use within one render.
const DiffStatus* entry(const DiffMap& diffs, const std::string& key) {
  auto it = diffs.find(key);
  return it == diffs.end() ? nullptr : &it->second;
}

// Without a local copy the status does not matter and a dash is shown. A copy that has no status
// yet, or a pending one, reads as plain "local"; a Differs status with count 7 reads "≠ 7 lines".
ui::Element sync_cell(bool local, const DiffStatus* status) {
  if (!local) return ui::span().cls("az-sync-none")("—");
  if (!status) return ui::span().cls("az-sync-local")("✅ local");
  switch (status->kind) {
    case DiffStatusKind::InSync:
      return ui::span().cls("az-sync-same")("≡ in sync");
    case DiffStatusKind::Differs:
      return ui::span().cls("az-sync-differs")("≠ " + std::to_string(status->count) + " lines");
    case DiffStatusKind::Error:
      return ui::span().cls("az-sync-error")("⚠ error");
    case DiffStatusKind::Pending:
      break;
  }
  return ui::span().cls("az-sync-local")("✅ local");
}

// Unlike sync_cell, a missing status reads as still being checked, and the count stands for
// missing entries instead of lines.
ui::Element config_status(const DiffStatus* status) {
  if (status) {
    switch (status->kind) {
      case DiffStatusKind::InSync:
        return ui::span().cls("az-sync-same")("≡ in sync");
      case DiffStatusKind::Differs:
        return ui::span().cls("az-sync-differs")("≠ " + std::to_string(status->count) + " missing");
      case DiffStatusKind::Error:
        return ui::span().cls("az-sync-error")("⚠ error");
      case DiffStatusKind::Pending:
        break;
    }
  }
  return ui::span().cls("az-sync-checking")("…");
}

// Only workflows known to be in sync are ever hidden; those with an error, a pending status or
// none stay visible. Before there are any statuses all rows are shown.
bool shows_row(bool show_synced, const DiffMap& diffs, const std::string& name) {
  if (show_synced || diffs.empty()) return true;
  const DiffStatus* status = entry(diffs, name);
  return !status || status->kind != DiffStatusKind::InSync;
}

// A re-pull over a local copy asks before downloading unless the last
// comparison found the copy matching; the pull then still checks the file's
// bytes, since the developer may have edited it since.
bool needs_confirmation(bool local, const DiffStatus* status) {
  // Nothing can be overwritten without a local copy. With one, a missing, pending or failed
  // comparison asks just as a difference does.
  if (!local) return false;
  return !status || status->kind != DiffStatusKind::InSync;
}

// Called only with at least one workflow and no comparison outstanding, which the closing message
// about an empty table relies on.
ui::Element overview(const PanelCells& c) {
  const auto& workflows = c.workflows.get();
  const DiffMap& diffs = c.diffs.get();
  const Counts n = count(diffs);
  auto stats = ui::div().cls("az-stats-bar");
  // A zero count gets no badge; the total is shown in any case.
  if (n.differs > 0) stats(ui::span().cls("az-stat az-stat-differs")("≠ " + std::to_string(n.differs) + " differ"));
  if (n.in_sync > 0) stats(ui::span().cls("az-stat az-stat-sync")("✅ " + std::to_string(n.in_sync) + " in sync"));
  if (n.errors > 0) stats(ui::span().cls("az-stat az-stat-error")("⚠ " + std::to_string(n.errors) + " error"));
  stats(ui::span().cls("az-stat az-stat-total")("· " + std::to_string(workflows.size()) + " total"));

  auto config_rows = ui::div().cls("az-config-section")(ui::div().cls("az-config-header")("Config Files"));
  config_rows(ui::div().cls("az-config-row")(
      ui::span().cls("az-config-name")("parameters.json"), config_status(entry(diffs, kParametersKey)),
      ui::button()
          .cls("btn btn-small az-pull-btn")
          .on_click([c] { azure_panel::pull_config_file(c, "parameters.json", kParametersKey, false); })(
              "⟳ Pull")));
  config_rows(ui::div().cls("az-config-row")(
      ui::span().cls("az-config-name")("connections.json"), config_status(entry(diffs, kConnectionsKey)),
      ui::span()
          .cls("az-config-note")
          .title("Auth method differs locally (connectionString vs MSI) — only connection names are compared")(
              "auth excluded")));

  const bool show_synced = c.show_synced.get();
  auto filter = ui::div().cls("az-filter-bar")(ui::label().cls("az-filter-label")(
      ui::input().attr("type", "checkbox").checked(show_synced).on_change([c] {
        // Flips the current value at the time of the event, not the one captured at rendering.
        c.show_synced.set(!c.show_synced.peek());
      }),
      n.in_sync > 0 ? " Show synchronized (" + std::to_string(n.in_sync) + ")" : std::string(" Show synchronized")));

  std::vector<ui::Element> rows;
  const auto& pulling = c.pulling.get();
  const auto& local = c.local_copies.get();
  for (const AzureWorkflow& wf : workflows) {
    if (!shows_row(show_synced, diffs, wf.name)) continue;
    const bool has_local = local.contains(wf.name);
    const DiffStatus* status = entry(diffs, wf.name);
    ui::Element action;
    // During a pull the button gives way to text, so the same workflow cannot be pulled twice at
    // once from here.
    if (pulling.contains(wf.name)) {
      action = ui::span().cls("az-pulling")("pulling…");
    } else {
      // Fixed at rendering from the same status the row displays, so the click acts on what the
      // user saw.
      const bool ask = needs_confirmation(has_local, status);
      action = ui::button()
                   .cls("btn btn-small az-pull-btn")
                   .on_click([c, name = wf.name, ask] {
                     if (ask) {
                       // Starts no pull: setting the name makes AzurePanel draw the dialog, and
                       // the pull follows from its confirm button.
                       c.confirm_pull.set(name);
                     } else {
                       azure_panel::pull_workflow(c, name, false);
                     }
                   })(has_local ? "⟳ Re-pull" : "⬇ Pull");
    }
    rows.push_back(ui::tr().cls("az-wf-row").key(wf.name)(
        ui::td().cls("az-wf-name")(wf.name), ui::td().cls("az-wf-health")(wf.healthy ? "✅" : "⚠"),
        ui::td().cls("az-wf-sync")(sync_cell(has_local, status)), ui::td().cls("az-wf-action")(std::move(action))));
  }
  ui::Element table;
  if (!rows.empty()) {
    table = ui::table().cls("az-wf-table")(
        ui::thead()(ui::tr()(ui::th()("Workflow"), ui::th()("Health"), ui::th()("Sync"), ui::th())),
        ui::tbody()(std::move(rows)));
  } else {
    // shows_row hides nothing but in-sync workflows, so an empty table means that every one of
    // them is in sync.
    table = ui::div().cls("az-panel-loading")("✅ All " + std::to_string(workflows.size()) +
                                              " workflows are in sync.");
  }
  return ui::fragment({std::move(stats), std::move(config_rows), std::move(filter), std::move(table)});
}

// SUBJECT: "The workflow " or "The file "; OVERWRITE runs after the dialog closed.
ui::Element pull_confirm(const PanelCells& c, const char* subject, const std::string& name,
                         std::function<void()> overwrite) {
  return confirm_dialog({.title = "Overwrite local changes?",
                         .body = ui::fragment({ui::text(subject), ui::el("strong")(name),
                                               ui::text(" has local changes. Pulling will overwrite your local copy.")}),
                         .action = "⬇ Overwrite & Pull",
                         .action_class = "az-confirm-overwrite",
                         .cancel =
                             [c] {
                               // Both kinds of pull share this dialog, so cancelling clears both
                               // requests without asking which one is shown.
                               c.confirm_pull.set(std::nullopt);
                               c.confirm_file_pull.set(std::nullopt);
                             },
                         .confirm = std::move(overwrite)});
}

// What of a link decides the site shown: subscription, group and site name.
using SiteKey = std::optional<std::tuple<std::string, std::string, std::optional<std::string>>>;
SiteKey site_key(const std::optional<WorkspaceLink>& link) {
  if (!link) return std::nullopt;
  // Two missing links give equal keys. A link that differs only in its tenant gives the same key
  // too, and so does not count as a move.
  return std::tuple(link->subscription_id, link->resource_group, link->logic_app_name);
}

// A link without a site name yields no site.
std::optional<LogicAppSite> site_of(const std::optional<services::config::WorkspaceLink>& link) {
  if (!link || !link->logic_app_name) return std::nullopt;
  // The order is name, group, subscription, unlike the tuple in site_key. All three are strings,
  // so a mix-up would still compile.
  return LogicAppSite{*link->logic_app_name, link->resource_group, link->subscription_id};
}

}  // namespace

// Turns an az error into a line for the panel. Only an AuthorizationFailed text is taken apart;
// other texts are passed on behind "Error: ".
std::string fmt_az_error(const services::azure_cli::AzError& error) {
  if (error.is_not_logged_in()) {
    return "Not signed in to Azure — click 🔐 Re-login to authenticate. Local workflows work without Azure login.";
  }
  const std::string& text = error.text;
  if (text.find("AuthorizationFailed") == std::string::npos) return "Error: " + text;
  std::string client = "your account";
  // For "client 'dev1' with object id" after_first returns "dev1' with object id", and the cut at
  // "' with" leaves "dev1". If that ending is absent, find gives npos and the whole piece is kept.
  if (auto found = after_first(text, "client '")) client = found->substr(0, found->find("' with"));
  std::string site = "the Logic App";
  // The name ends at the first space, quote or backslash, so "/sites/shop'" gives "shop". Without
  // a "/sites/" part the general wording stays.
  if (auto found = after_first(text, "/sites/")) site = found->substr(0, found->find_first_of(" \"\\'"));
  return "⛔ " + client + " is not authorized to read workflows on " + site +
         ". Activate your PIM role, then click 🔐 Re-login.";
}

ui::Element AzurePanel(const AzurePanelProps& props) {
  // Filled by position, so the order must match the members of PanelCells. Neighbouring signals
  // share a type, and a swap would go unnoticed by the compiler. The last three members start
  // empty and are assigned just below.
  PanelCells c{ui::use_signal(std::vector<AzureWorkflow>()),
               ui::use_signal(false),
               ui::use_signal(false),
               ui::use_signal(std::set<std::string>()),
               ui::use_signal(std::optional<std::string>()),
               ui::use_signal(DiffMap()),
               ui::use_signal(size_t{0}),
               ui::use_signal(size_t{0}),
               ui::use_signal(std::optional<std::string>()),
               ui::use_signal(std::optional<FilePull>()),
               ui::use_signal(false),
               props.link,
               ui::use_signal([&] { return site_of(props.link.peek()); }),
               ui::use_signal(std::set<std::string>()),
               nullptr,
               {},
               nullptr};
  // The panel's own task scope: loads outlive the effect run that started them.
  const auto tasks = ui::use_signal([] { return std::make_shared<rt::Scope>(); }).peek();
  // One shared object for the panel's lifetime, overwritten with the current props on every
  // render. Tasks and handlers that captured an older copy of c still reach the newest folder,
  // cache and callback through it.
  c.latest = ui::use_signal([] { return std::make_shared<PanelCells::Latest>(); }).peek();
  c.gate = ui::use_signal([] { return azure_panel::make_gate(); }).peek();
  c.tasks = tasks;

  *c.latest = PanelCells::Latest{props.logic_apps_dir, props.diff_cache, props.on_pulled};

  // The returned cleanup cancels the scope, so loads still running end with the panel.
  ui::use_effect([c, tasks] {
    return [tasks] { tasks->cancel(); };
  });
  // Opening loads; so does a link to another site while open. Such a link
  // first drops what the old site showed and the statuses cached for it; a
  // change of the link's other fields loads nothing.
  struct Shown {
    // The link as of the effect's last run, against which the next run tells a move from a mere
    // reopening.
    std::optional<WorkspaceLink> link;
    // False at first, so a panel that is created open counts as just opened.
    bool open = false;
  };
  // Starting from the current link keeps the first run from being taken for a move, which would
  // wipe the cached statuses.
  const auto shown = ui::use_signal([&] { return std::make_shared<Shown>(Shown{props.link.peek()}); });
  ui::use_effect([c, open = props.open, shown = shown.peek()] {
    const bool is_open = open.get();
    auto link = c.link.get();
    // Reads in here must not become dependencies. The effect writes several of these signals
    // itself and would otherwise trigger its own rerun.
    ui::untrack([&] {
      // Both comparisons need the previous values, so they come before shown is overwritten. That
      // step also moves link away, which is why the site is later taken from c.link.
      const bool moved = site_key(link) != site_key(shown->link);
      // An unchanged link means that the open flag caused this run. If only the tenant changed
      // while the panel stayed open, both this and moved are false and nothing is loaded.
      const bool reopened = link == shown->link || is_open != shown->open;
      *shown = Shown{std::move(link), is_open};
      if (moved) {
        // Batched so that no render pairs the new site with the old one's rows. Without the
        // clearing, a workflow of the same name would show the status computed for the other site.
        ui::batch([&] {
          c.latest->diff_cache.set({});
          c.workflows.set({});
          c.diffs.set({});
          c.status.set(std::nullopt);
          c.site.set(site_of(c.link.peek()));
        });
      }
      // Comes after the batch, so the load starts from the new site and an empty cache. Closing
      // the panel is reported here as well, with is_open false.
      if (moved || reopened) azure_panel::on_open_changed(c, is_open);
    });
  });

  const auto& site = c.site.get();
  const bool connecting = c.resolving_site.get() || c.loading.get();
  const size_t remaining = c.remaining.get();
  const auto& link = c.link.get();
  const auto subscription = link ? std::optional(link->subscription_id) : std::nullopt;
  const auto tenant = link ? link->tenant_id : std::nullopt;

  auto header = ui::div().cls("az-panel-header")(
      ui::div()(ui::h3()("☁  Azure Workflows"),
                ui::when(site.has_value(), [&] { return ui::span().cls("settings-link-badge")("🔗 " + site->name); })),
      ui::div().attr("style", "display:flex;gap:8px;align-items:center")(
          ui::button()
              .cls("btn btn-small btn-fetch")
              .title("Clear cache and re-compare with Azure")
              .disabled(connecting || remaining > 0)
              .on_click([c] {
                // The cache is emptied first, so the load that follows finds no earlier statuses.
                // The site is read at the time of the click; without one only the cache is
                // cleared.
                c.latest->diff_cache.set({});
                if (const auto current = c.site.peek()) azure_panel::load_site(c, *current);
              })("⟳ Refresh"),
          ui::button()
              .cls("btn btn-small btn-fetch")
              .on_click([c, subscription, tenant] {
                auto started = services::azure_cli::launch_az_login(subscription, tenant);
                // Only a failure to launch the login is reported here; its outcome is not awaited.
                if (!started.ok()) c.status.set(started.error());
              })("🔐 Re-login"),
          ui::button().cls("btn-icon").on_click([open = props.open] { open.set(false); })("×")));

  ui::Element body;
  // The order matters: the overview waits until connecting is over and no comparison remains, so
  // the table is not drawn from half the statuses. With neither workflows nor a site the body
  // stays empty.
  if (connecting) {
    body = ui::div().cls("az-panel-loading")("Connecting to Azure…");
  } else if (remaining > 0) {
    body = ui::div().cls("az-panel-computing")(ui::span().cls("az-spinner")("⟳"),
                                               " Computing diffs… (" + std::to_string(remaining) + " remaining)");
  } else if (!c.workflows.get().empty()) {
    body = overview(c);
  } else if (site) {
    body = ui::div().cls("az-panel-loading")("No workflows found.");
  }

  auto panel = ui::div().id("az-panel")(std::move(header));
  // Independent of the body, so an error can stand above results that are already there.
  if (const auto& status = c.status.get()) panel(ui::div().cls("az-panel-status")(*status));
  panel(ui::div().cls("az-panel-body")(std::move(body)));
  // At most one dialog is drawn, and a workflow request goes ahead of a file request. The name is
  // copied into the callback because closing the dialog clears the signal before the overwrite
  // runs.
  if (const auto& name = c.confirm_pull.get()) {
    panel(pull_confirm(c, "The workflow ", *name, [c, name = *name] { azure_panel::pull_workflow(c, name, true); }));
  } else if (const auto& pull = c.confirm_file_pull.get()) {
    panel(pull_confirm(c, "The file ", pull->file,
                         [c, pull = *pull] { azure_panel::pull_config_file(c, pull.file, pull.key, true); }));
  }
  return panel;
}

}  // namespace components

/*
 * Lets the user pick a deployed Logic App site and ties the project folder to it. AzureLinkDialog
 * lists the sites in a task as it opens; a single site goes straight to link_site, several become
 * a clickable list. link_site runs link_and_fill on the blocking pool, then either shows the error
 * or closes the dialog and reports the message. The four signals in DialogCells decide which body
 * is drawn, with an error taking precedence over progress and list.
 */
#include "components/azure_link_dialog.h"

#include <optional>
#include <utility>
#include <vector>

#include "components/modal_dialog.h"
#include "platform/rt/blocking.h"
#include "platform/ui/hooks.h"
#include "platform/ui/spawn.h"
#include "services/azure_account.h"
#include "services/config.h"
#include "services/detail/az_job.h"
#include "services/setup_manager.h"

namespace components {

namespace {

namespace azure_cli = services::azure_cli;
namespace config = services::config;
using services::azure_sync::LogicAppSite;

// AzureLinkDialog fills this by position, and the two bool signals have the same type: swapping
// them would still compile.
struct DialogCells {
  ui::Signal<std::vector<LogicAppSite>> sites;
  ui::Signal<bool> loading;
  ui::Signal<bool> linking;
  ui::Signal<std::optional<std::string>> error;
};

// A failed listing of the sites, worded for the user with what to do next.
std::string listing_failed(const azure_cli::AzError& error) {
  // There is no default case, so a compiler can warn when a new error kind is not handled here.
  // Other leaves the switch for the general text below.
  switch (error.kind) {
    case azure_cli::AzErrorKind::NotLoggedIn:
      return "Not signed in to Azure — sign in from the toolbar (or run `az login`), then click 🔗 Link to Azure "
             "again.";
    case azure_cli::AzErrorKind::Other:
      break;
  }
  return "❌ The Logic Apps could not be listed: " + (error.text.empty() ? std::string("az gave no reason") : error.text) +
         " — check `az account show` and your access to the subscription, then try again.";
}

// While linking is set the body shows progress text in place of the list, so no second site is
// offered meanwhile. The props are copied into the task because it outlives this call.
void link_site(const DialogCells& c, const AzureLinkDialogProps& props, const LogicAppSite& site) {
  c.linking.set(true);
  ui::spawn([c, folder = props.logic_apps_dir, open = props.open, on_linked = props.on_linked,
             site]() -> rt::Task<void> {
    auto link = [folder, site] { return link_and_fill(folder, site); };
    auto job = rt::blocking_result(std::move(link));
    auto linked = co_await std::move(job);
    c.linking.set(false);
    if (!linked.ok()) {
      c.error.set(linked.error());
      co_return;
    }
    // The dialog closes before the owner hears of the result, so on_linked runs with open already
    // false.
    open.set(false);
    on_linked(std::move(linked.value()));
  });
}

}  // namespace

Result<std::string> link_and_fill(const std::string& folder, const LogicAppSite& site) {
  std::optional<std::string> tenant;
  // A failed or empty answer is tolerated: the link is then stored without a tenant. The question
  // is put before try_update, so no az call runs inside the update callback.
  if (auto active = azure_cli::get_active_tenant(); active.ok() && !active->empty()) tenant = *active;
  auto saved = config::try_update([&](config::AppConfig& cfg) {
    config::WorkspaceLink link;
    link.subscription_id = site.subscription_id;
    link.resource_group = site.resource_group;
    link.tenant_id = tenant;
    link.logic_app_name = site.name;
    // The earlier link has to be read before the assignment below replaces it. The new link is
    // built from scratch, so a field that is not copied here falls back to its default.
    if (auto it = cfg.workspace_links.find(folder); it != cfg.workspace_links.end()) {
      link.devops_org = it->second.devops_org;
      link.devops_project = it->second.devops_project;
    }
    cfg.workspace_links[folder] = std::move(link);
  });
  if (!saved.ok()) return Err("Link could not be saved: " + saved.error());
  // The link is already stored at this point; a failure from here on does not undo it.
  return services::setup_manager::auto_detect_resources(folder, site.subscription_id, site.resource_group, site.name);
}

ui::Element AzureLinkDialog(const AzureLinkDialogProps& props) {
  // loading starts as true, so the first render shows the search text and not an empty list.
  const DialogCells c{ui::use_signal(std::vector<LogicAppSite>()), ui::use_signal(true), ui::use_signal(false),
                      ui::use_signal(std::optional<std::string>())};

  // The listing runs once per dialog.
  ui::use_effect([c, props] {
    ui::spawn([c, props]() -> rt::Task<void> {
      auto list = [] { return services::azure_sync::list_logic_app_sites(std::nullopt); };
      auto job = services::detail::az_job(std::move(list));
      auto listed = co_await std::move(job);
      c.loading.set(false);
      if (!listed.ok()) {
        c.error.set(listing_failed(listed.error()));
      } else if (listed.value().empty()) {
        c.error.set(
            "No Logic Apps Standard sites found in your active subscription. Switch subscription with `az account "
            "set` and try again.");
      } else if (listed.value().size() == 1) {
        // With one site there is nothing to choose, so linking starts without a click and the
        // sites signal stays empty.
        link_site(c, props, listed.value().front());
      } else {
        c.sites.set(std::move(listed.value()));
      }
    });
  });

  const auto close = [open = props.open] { open.set(false); };
  ui::Element body;
  // Nothing in the dialog resets the error, so after a failure this text stays in place of the
  // list until the dialog is opened anew.
  if (const auto& error = c.error.get()) {
    body = ui::div().cls("onboarding-error")(*error);
  } else if (c.loading.get()) {
    body = ui::div().cls("onboarding-loading")("Looking for Logic Apps in your subscription…");
  } else if (c.linking.get()) {
    body = ui::div().cls("onboarding-loading")("Linking and filling in settings…");
  } else {
    std::vector<ui::Element> rows;
    for (const LogicAppSite& site : c.sites.get()) {
      // The key joins subscription, group and name, so sites of equal name in different groups
      // remain distinct rows.
      rows.push_back(ui::div()
                         .cls("onboarding-item")
                         .key(site.subscription_id + "/" + site.resource_group + "/" + site.name)
                         .on_click([c, props, site] { link_site(c, props, site); })(
                             ui::div().cls("onboarding-item-name")(site.name),
                             ui::div().cls("onboarding-item-rg")(site.resource_group)));
    }
    body = ui::fragment({ui::div().cls("az-link-hint")(
                             "Pick the Logic App this project deploys to. Its subscription, resource group and site "
                             "name go straight into local.settings.json."),
                         ui::div().cls("onboarding-list")(std::move(rows))});
  }
  return ui::fragment({
      ui::div().cls("az-link-backdrop").on_click(close),
      modal_keys(ui::div().cls("az-link-modal").attr("role", "dialog").attr("aria-modal", "true"), close, nullptr)(
          ui::div().cls("az-link-title")("🔗 Link this workspace to Azure"), std::move(body),
          ui::div().cls("az-link-actions")(ui::button().cls("btn btn-small").on_click(close)("Cancel"))),
  });
}

}  // namespace components

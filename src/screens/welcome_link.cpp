/*
 * Reduces raw inputs to what the link panel needs: an az run to an account name, a site to a
 * stored link, and the panel's cells to one form.
 */
#include "screens/welcome_link.h"

#include "platform/proc/capture.h"
#include "services/azure_cli.h"

namespace screens::welcome {
std::optional<std::string> check_sign_in() {
  proc::Command command;
  command.argv = {"az", "account", "show", "--query", "user.name", "-o", "tsv"};
  auto run = proc::run_capture(command, kSignInCheckTimeout);
  if (!run || run->timed_out || run->signal != 0 || run->exit_code != 0) return std::nullopt;
  // Trimming removes the newline that ends az's output, so output of blanks alone counts as no
  // account.
  std::string name(services::azure_cli::detail::trim(run->out));
  if (name.empty()) return std::nullopt;
  return name;
}

services::config::WorkspaceLink link_for_site(const services::azure_sync::LogicAppSite& site) {
  services::config::WorkspaceLink link;
  link.subscription_id = site.subscription_id;
  link.resource_group = site.resource_group;
  link.logic_app_name = site.name;
  return link;
}

std::string link_label(const services::config::AppConfig& config, const std::string& folder) {
  auto found = config.workspace_links.find(folder);
  if (found == config.workspace_links.end()) return "Not linked";
  const auto& link = found->second;
  return link.logic_app_name ? *link.logic_app_name : link.resource_group;
}

LinkForm link_form(const LinkState& state) {
  // Busy comes first and hides an older error: busy with no sites but a known account gives
  // Fetching.
  if (state.busy) return state.sites.empty() && !state.account ? LinkForm::Checking : LinkForm::Fetching;
  if (state.error) return LinkForm::Error;
  if (!state.sites.empty()) return LinkForm::Sites;
  if (state.fetched_empty) return LinkForm::NoSites;
  return state.account ? LinkForm::SignedIn : LinkForm::NotSignedIn;
}

}  // namespace screens::welcome

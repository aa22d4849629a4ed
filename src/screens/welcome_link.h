// The pieces of the welcome screen's "Link to Azure" flow that are not view:
// the screen's own sign-in check, the link stored for a chosen site, the
// recent list's link label, and which form the link panel shows.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "services/azure_sites.h"
#include "services/config.h"

namespace screens::welcome {

// The bound of one sign-in check; an `az` that hangs counts as signed out.
inline constexpr std::chrono::seconds kSignInCheckTimeout{60};
// The pause before each check of the sign-in wait loop.
inline constexpr std::chrono::milliseconds kSignInPollInterval{2000};

// The account name `az account show --query user.name -o tsv` reports, or
// none when az cannot be started, fails, times out or prints nothing.
// Blocking: run it on the blocking pool.
std::optional<std::string> check_sign_in();

// The link stored for SITE: its subscription, resource group and name.
services::config::WorkspaceLink link_for_site(const services::azure_sync::LogicAppSite& site);

// What a recent row says under its path: the link's site name, else its
// resource group, else "Not linked".
std::string link_label(const services::config::AppConfig& config, const std::string& folder);

// The link panel's state, as the screen's cells hold it.
struct LinkState {
  bool busy = false;
  std::optional<std::string> account;
  std::optional<std::string> error;
  std::vector<services::azure_sync::LogicAppSite> sites;
  bool fetched_empty = false;  // the last fetch succeeded with no site
};

enum class LinkForm { Checking, Fetching, NotSignedIn, SignedIn, Error, NoSites, Sites };

// The first form whose condition holds: busy (checking while nothing is
// known yet, else fetching), an error, the sites, an empty fetch, then
// signed out or in.
LinkForm link_form(const LinkState& state);

}  // namespace screens::welcome

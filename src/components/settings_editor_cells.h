// The settings editor's state, shared by its view (settings_editor.cpp) and
// its Azure context block (settings_azure.cpp). Internal to the editor.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "components/settings_editor.h"
#include "components/settings_working_copy.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/azure_account.h"
#include "services/workspace_link.h"

namespace components::settings_editor::detail {

using Subscriptions = std::vector<services::azure_cli::SubscriptionEntry>;

// Created once, in this order, at the editor's first render; they live as
// long as the editor, whichever tab shows.
struct EditorCells {
  ui::Signal<std::string> tab;
  ui::Signal<SettingsValues> values;
  ui::Signal<std::string> status;
  ui::Signal<bool> status_error;
  ui::Signal<bool> needs_login;
  ui::Signal<std::string> filter;
  ui::Signal<std::string> fetching_key;
  ui::Signal<std::set<std::string>> revealed;
  ui::Signal<std::string> tenant_id;
  ui::Signal<bool> detecting_tenant;
  ui::Signal<std::string> sb_namespace;
  ui::Signal<std::string> subscription_id;
  ui::Signal<std::vector<std::string>> namespaces;
  ui::Signal<bool> listing_namespaces;
  ui::Signal<Subscriptions> subscriptions;
  ui::Signal<bool> listing_subscriptions;

  // The working copy as last loaded or saved: what differs from it is the
  // user's (see merge_for_save).
  ui::Signal<SettingsValues> base;
  // The file has been read (Save waits for it).
  ui::Signal<bool> loaded;
  // Why Save is off; empty when it is on.
  ui::Signal<std::string> unsavable;
  ui::Signal<bool> saving;
  // The project's workspace link as the mount and each store saw it.
  ui::Signal<std::optional<services::config::WorkspaceLink>> link;

  void set_status(std::string text, bool error) const {
    status.set(std::move(text));
    status_error.set(error);
  }
};

// The Azure context block (a div of class "settings-azure-cfg").
ui::Element azure_block(const EditorCells& c, const std::string& logic_apps_dir);

// The "⚠ az login" button of the header, shown while needs_login.
ui::Element login_button(const EditorCells& c);

// The "↓ Azure" button of a row whose key fetch_kind marks.
ui::Element fetch_button(const EditorCells& c, const std::string& key);

}  // namespace components::settings_editor::detail

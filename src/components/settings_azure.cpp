// The settings editor's Azure context block: tenant, subscription and
// Service Bus namespace of the project's workspace link, the helpers that
// find them, the "⚠ az login" button and each row's "↓ Azure" fetch.
//
// Queries run on the blocking pool in tasks of the editor (its handlers
// spawn them), so an unmounted editor drops late results. Link fields are
// stored through config::update on the UI thread (a small file, as every
// holder of the configuration does).
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/settings_editor_cells.h"
#include "platform/rt/blocking.h"
#include "platform/ui/spawn.h"
#include "services/azure_sb_inventory.h"
#include "services/config.h"
#include "services/detail/az_job.h"

namespace components::settings_editor::detail {

namespace {

namespace azure_cli = services::azure_cli;
namespace config = services::config;
using azure_cli::AzError;
using azure_cli::AzResult;
using services::detail::az_job;

// Shared failure path of the queries here. An expired session also raises needs_login, which makes
// login_button appear; any other error only shows its own text.
void report_az_result(const EditorCells& c, const AzError& error) {
  switch (error.kind) {
    case azure_cli::AzErrorKind::NotLoggedIn:
      c.needs_login.set(true);
      c.set_status("Session expired — click 'az login'", true);
      return;
    case azure_cli::AzErrorKind::Other:
      c.set_status(error.text, true);
      return;
  }
}

// Sets one field of the folder's link, creating the link when absent, and
// keeps the link as saved.
void store_link_field(const EditorCells& c, const std::string& folder,
                      const std::function<void(config::WorkspaceLink&)>& set) {
  // Indexing by folder creates an empty link when there is none, so the setter can change its one
  // field and leave the others as they were.
  const config::AppConfig saved = config::update([&](config::AppConfig& cfg) { set(cfg.workspace_links[folder]); });
  auto it = saved.workspace_links.find(folder);
  // The signal is refilled from the configuration that update returned, so azure_block draws the
  // stored link and not a separately edited copy.
  c.link.set(it == saved.workspace_links.end() ? std::nullopt : std::optional(it->second));
}

// Turns a cleared input into nullopt, so that a blank tenant or namespace is stored as absent and
// not as an empty string.
std::optional<std::string> unless_empty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional(text);
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again: "rg-a-rg-b" with "rg-" to "logic-" gives "logic-a-logic-b". The pattern must not
// be empty, since an empty one matches at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The subscription of RESOURCE_GROUP; a group named "rg-…" that az does not
// find is tried once more with every "rg-" as "logic-".
AzResult<std::string> subscription_of_group(const std::string& resource_group) {
  // Makes up to two az calls one after the other, so it belongs inside a query given to az_job and
  // not on the UI thread.
  auto first = azure_cli::get_subscription_id_by_group(resource_group);
  // Any failure of an "rg-" name leads to the second try, whatever its kind; "rg-shop-dev" is then
  // asked for as "logic-shop-dev". Names without the prefix return their first result unchanged.
  if (first.ok() || resource_group.size() < 3 || !resource_group.starts_with("rg-")) return first;
  auto second = azure_cli::get_subscription_id_by_group(replace_all(resource_group, "rg-", "logic-"));
  // When both tries fail, the first error is returned, because it concerns the group name the link
  // really holds.
  return second.ok() ? second : first;
}

// Fills the tenant field from the active az session and stores it in the folder's link. A failed
// query or an empty answer leaves both the field and the link untouched and reports nothing.
void detect_tenant(const EditorCells& c, const std::string& folder) {
  c.detecting_tenant.set(true);
  // The task goes on after the click handler has returned, so it captures copies and not the
  // reference parameters.
  ui::spawn([c, folder]() -> rt::Task<void> {
    auto query = [] { return azure_cli::get_active_tenant(); };
    auto tenant = co_await az_job(std::move(query));
    if (tenant.ok() && !tenant->empty()) {
      c.tenant_id.set(*tenant);
      store_link_field(c, folder, [id = *tenant](config::WorkspaceLink& l) { l.tenant_id = id; });
    }
    // Runs after failure as well as success; otherwise the Detect button would stay disabled on
    // "…".
    c.detecting_tenant.set(false);
  });
}

// Fills c.subscriptions, which subscription_dropdown draws. The old list is emptied first, so no
// outdated choices show while the query runs. Nothing is stored in the link until an option is
// clicked.
void browse_subscriptions(const EditorCells& c) {
  c.listing_subscriptions.set(true);
  c.subscriptions.set({});
  ui::spawn([c]() -> rt::Task<void> {
    auto query = [] { return azure_cli::list_subscriptions(); };
    auto listed = co_await az_job(std::move(query));
    // Cleared before the result is examined, so every outcome below leaves the Browse button
    // usable again.
    c.listing_subscriptions.set(false);
    if (!listed.ok()) {
      report_az_result(c, listed.error());
    } else if (listed->empty()) {
      c.set_status("No subscriptions found.", false);
    } else {
      c.subscriptions.set(std::move(listed.value()));
    }
  });
}

// Works like browse_subscriptions, but for the subscription held in the field at the moment of the
// click; editing the field afterwards does not affect the running query.
void browse_namespaces(const EditorCells& c) {
  const std::string subscription = c.subscription_id.peek();
  c.listing_namespaces.set(true);
  c.namespaces.set({});
  ui::spawn([c, subscription]() -> rt::Task<void> {
    auto query = [subscription] { return azure_cli::list_all_servicebus_namespaces(subscription); };
    auto listed = co_await az_job(std::move(query));
    c.listing_namespaces.set(false);
    if (!listed.ok()) {
      report_az_result(c, listed.error());
    } else if (listed->empty()) {
      c.set_status("No Service Bus namespaces found in subscription.", false);
    } else {
      c.namespaces.set(std::move(listed.value()));
    }
  });
}

// Derives the subscription from the link's resource group. Progress shows in the status line only,
// as this query has no busy flag of its own.
void auto_detect_subscription(const EditorCells& c, const std::string& folder, const std::string& resource_group) {
  c.set_status("Detecting subscription...", false);
  ui::spawn([c, folder, resource_group]() -> rt::Task<void> {
    auto query = [resource_group] { return subscription_of_group(resource_group); };
    auto found = co_await az_job(std::move(query));
    if (!found.ok()) {
      // An expired login goes through the shared report so that the login button appears. Other
      // errors are shown here, with an "Error: " prefix that report_az_result does not add.
      if (found.error().is_not_logged_in()) {
        report_az_result(c, found.error());
      } else {
        c.set_status("Error: " + azure_cli::to_string(found.error()), true);
      }
      co_return;
    }
    // Field and link are set together, as the input is disabled for a link with a resource group
    // and the user could not type the value in.
    c.subscription_id.set(*found);
    c.set_status("✅ Found subscription", false);
    store_link_field(c, folder, [id = *found](config::WorkspaceLink& l) { l.subscription_id = id; });
  });
}

ui::Element field_label(std::string text) { return ui::label().cls("settings-cfg-label")(std::move(text)); }

// The list itself is the open state: the dropdown shows while c.subscriptions has entries, and
// whoever wants it closed empties the list, as a pick, typing in the field and Escape all do.
ui::Element subscription_dropdown(const EditorCells& c, const std::string& folder) {
  const auto& subscriptions = c.subscriptions.get();
  if (subscriptions.empty()) return ui::nothing();
  const std::string& current = c.subscription_id.get();
  std::vector<ui::Element> options;
  for (const auto& entry : subscriptions) {
    options.push_back(
        ui::div()
            .key(entry.id)
            .cls(entry.id == current ? "ns-option selected" : "ns-option")
            .on_click([c, folder, id = entry.id] {
              // The handler works on its own copy of the id, so emptying the list the option was
              // drawn from does not take the value away before it is stored.
              c.subscription_id.set(id);
              c.subscriptions.set({});
              store_link_field(c, folder, [id](config::WorkspaceLink& l) { l.subscription_id = id; });
            })(ui::span().style("color", "var(--text2)").style("margin-right", "8px")(entry.name),
               ui::span().style("color", "var(--text3)").style("font-size", "11px")(entry.id)));
  }
  return ui::fragment({ui::div().cls("settings-cfg-spacer"), ui::div().cls("ns-dropdown")(std::move(options))});
}

// Opens and closes by its list in the same way as subscription_dropdown. Here the name serves as
// key, as shown text and as the stored value.
ui::Element namespace_dropdown(const EditorCells& c, const std::string& folder) {
  const auto& names = c.namespaces.get();
  if (names.empty()) return ui::nothing();
  const std::string& current = c.sb_namespace.get();
  std::vector<ui::Element> options;
  for (const auto& name : names) {
    options.push_back(ui::div()
                          .key(name)
                          .cls(name == current ? "ns-option selected" : "ns-option")
                          .on_click([c, folder, name] {
                            c.sb_namespace.set(name);
                            c.namespaces.set({});
                            store_link_field(c, folder,
                                             [name](config::WorkspaceLink& l) { l.sb_namespace = name; });
                          })(name));
  }
  return ui::fragment({ui::div().cls("settings-cfg-spacer"), ui::div().cls("settings-cfg-spacer"),
                       ui::div().cls("ns-dropdown")(std::move(options))});
}

}  // namespace

// Lays out the three fields with their buttons and dropdowns. FOLDER is the key in workspace_links
// under which every handler stores its field, so it must name the same folder that c.link was
// loaded for.
ui::Element azure_block(const EditorCells& c, const std::string& folder) {
  const auto& link = c.link.get();
  // A link with a resource group knows where its subscription comes from; a
  // link made here (empty group) keeps the field editable.
  const bool from_group = link && !link->resource_group.empty();
  const bool detecting = c.detecting_tenant.get();
  const bool listing_subs = c.listing_subscriptions.get();
  const bool listing_ns = c.listing_namespaces.get();

  // The link is dereferenced only when from_group holds, which implies that it exists. A group
  // such as "rg-shop-dev" gives Auto-detect beside a disabled input; no link or an empty group
  // gives Browse beside an editable one.
  ui::Element subscription_action =
      from_group ? ui::button()
                       .cls("btn btn-small btn-magic")
                       .attr("style", "margin-left: 8px")
                       .title("Auto-detect subscription from Resource Group")
                       .on_click([c, folder, group = link->resource_group] { auto_detect_subscription(c, folder, group); })(
                           "✨ Auto-detect")
                 : ui::button()
                       .cls("btn btn-small btn-fetch")
                       .title("List subscriptions")
                       .disabled(listing_subs)
                       .on_click([c] { browse_subscriptions(c); })(listing_subs ? "…" : "⊕ Browse");

  ui::Element context = ui::nothing();
  if (link) {
    // The namespace wins over the group: with "sb-dev" and "rg-dev" the badge reads "🔗 sb-dev".
    // Clearing the namespace field stores nullopt, which brings "🔗 rg-dev" back.
    const std::string target = link->sb_namespace.value_or(link->resource_group);
    context = ui::fragment({ui::label().cls("settings-cfg-label").attr("style", "margin-top: 10px")("Azure Context"),
                            ui::div().cls("settings-cfg-ns-wrap")(ui::span().cls("settings-link-badge")("🔗 " + target))});
  }

  // A tabindex of -1 lets the block take the focus without joining the Tab order, so its key
  // handler can work when no input is focused.
  return ui::div()
      .cls("settings-azure-cfg")
      .attr("tabindex", "-1")
      .on_keydown([c](const ui::Event& e) {
        if (e.key != "Escape") return;
        // Escape closes both dropdowns, whichever is open, and leaves the field values and the
        // link as they are.
        c.subscriptions.set({});
        c.namespaces.set({});
      })(
          field_label("Tenant ID"),
          ui::div().cls("settings-cfg-ns-wrap")(
              ui::input()
                  .cls("settings-cfg-val")
                  .attr("placeholder", "e.g. 00000000-0000-0000-0000-000000000000  (leave blank for default)")
                  .value(c.tenant_id.get())
                  .on_input([c, folder](const ui::Event& e) {
                    // Each input event updates the signal and writes the link at once; the Tenant
                    // field does not wait for Save.
                    c.tenant_id.set(e.value);
                    store_link_field(c, folder,
                                     [id = unless_empty(e.value)](config::WorkspaceLink& l) { l.tenant_id = id; });
                  }),
              ui::button()
                  .cls("btn btn-small")
                  .title("Detect tenant from active az login")
                  .disabled(detecting)
                  .on_click([c, folder] { detect_tenant(c, folder); })(detecting ? "…" : "Detect")),
          field_label("Subscription ID"),
          ui::div().cls("settings-cfg-ns-wrap")(
              ui::input()
                  .cls("settings-cfg-val")
                  .value(c.subscription_id.get())
                  .disabled(from_group)
                  .on_input([c, folder](const ui::Event& e) {
                    c.subscription_id.set(e.value);
                    // Typing replaces picking, so an open list is closed. The text is stored as
                    // typed, even when empty, unlike tenant and namespace, which pass through
                    // unless_empty.
                    c.subscriptions.set({});
                    store_link_field(c, folder, [id = e.value](config::WorkspaceLink& l) { l.subscription_id = id; });
                  }),
              std::move(subscription_action)),
          std::move(context), subscription_dropdown(c, folder), field_label("Service Bus Namespace"),
          ui::div().cls("settings-cfg-ns-wrap")(
              ui::input()
                  .cls("settings-cfg-val")
                  .attr("placeholder", "e.g. my-servicebus-ns")
                  .value(c.sb_namespace.get())
                  .on_input([c, folder](const ui::Event& e) {
                    c.sb_namespace.set(e.value);
                    // An open namespace list closes here for the same reason, and a blank name is
                    // stored as absent, so the badge falls back to the resource group.
                    c.namespaces.set({});
                    store_link_field(c, folder, [name = unless_empty(e.value)](config::WorkspaceLink& l) {
                      l.sb_namespace = name;
                    });
                  }),
              ui::button()
                  .cls("btn btn-small btn-fetch")
                  .title("List namespaces in subscription")
                  .disabled(listing_ns)
                  .on_click([c] { browse_namespaces(c); })(listing_ns ? "…" : "⊕ Browse")),
          namespace_dropdown(c, folder));
}

// Draws nothing until a query has failed with an expired session and report_az_result has raised
// needs_login.
ui::Element login_button(const EditorCells& c) {
  if (!c.needs_login.get()) return ui::nothing();
  return ui::button().cls("btn btn-warn btn-small").on_click([c] {
    // The tenant is taken at the click; a blank field becomes nullopt, so no tenant is named to
    // open_login.
    auto started = azure_cli::open_login(unless_empty(c.tenant_id.peek()));
    // When the login cannot be opened, needs_login stays set and the button remains for another
    // try.
    if (!started) {
      c.set_status(started.error(), true);
      return;
    }
    // Hidden once the login has been opened, not once it is complete. If the session is still
    // expired, the next query reported through report_az_result brings the button back.
    c.needs_login.set(false);
    c.set_status("az login opened — complete the browser flow then click 🔄 Fetch.", false);
  })("⚠ az login");
}

// One row's fetch of a connection string. The editor holds a single fetching_key, so a row shows
// itself as busy only while that key is its own.
ui::Element fetch_button(const EditorCells& c, const std::string& key) {
  const bool busy = c.fetching_key.get() == key;
  return ui::button()
      .cls("btn btn-small btn-fetch")
      .title("Fetch from Azure")
      .disabled(busy)
      .on_click([c, key] {
        c.fetching_key.set(key);
        // Namespace and subscription are read at the click, so the task fetches for these values
        // even if the fields are edited meanwhile.
        const std::string sb_namespace = c.sb_namespace.peek();
        const std::string subscription = c.subscription_id.peek();
        ui::spawn([c, key, sb_namespace, subscription]() -> rt::Task<void> {
          auto query = [subscription, sb_namespace] {
            return azure_cli::sb_fetch_connection_string(subscription, sb_namespace);
          };
          auto fetched = co_await az_job(std::move(query));
          // Must come before the early returns below, or a failed fetch or a removed key would
          // leave the row's button disabled.
          c.fetching_key.set("");
          if (!fetched.ok()) {
            report_az_result(c, fetched.error());
            co_return;
          }
          // A key removed while the fetch ran stays removed.
          if (!c.values.peek().count(key)) co_return;
          // Changes only the values held by the editor; nothing is written to disk here, which is
          // why the status asks for Save. Indexing would create a missing key, so the check above
          // has to come first.
          c.values.update([&](SettingsValues& values) { values[key] = std::move(fetched.value()); });
          c.set_status(key + " fetched — click Save", false);
          // A successful fetch shows that the session works, so a login button left from an
          // earlier failure goes away.
          c.needs_login.set(false);
        });
      })(busy ? "…" : "↓ Azure");
}

}  // namespace components::settings_editor::detail

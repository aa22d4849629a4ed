/*
 * Builds the storage tab and runs the tasks that keep its container list in step with the
 * emulator. BlobTab creates the signals, bundles them into one BlobTabCells and hands copies to
 * sections, handlers and tasks, which therefore all work on the same state. Listings run on the
 * blocking pool, and the awaiting UI task writes the result into the cells. `containers` decides
 * what the tree shows: none before anything has been listed, an empty list, or sections. Handlers
 * set the busy flags before they spawn a task, and the task clears them when it finishes.
 */
#include "components/db_panel/blob_tab.h"
#include "services/control_names.h"

#include <chrono>
#include <memory>

#include "platform/rt/blocking.h"
#include "platform/rt/scope.h"
#include "platform/rt/time.h"
#include "platform/text/unicode.h"
#include "platform/ui/effect.h"
#include "platform/ui/hooks.h"
#include "platform/ui/spawn.h"
#include "session/project_session.h"

namespace components::db_panel {

namespace {

using namespace std::chrono_literals;
namespace blob = azurite_client;

constexpr auto kPollEvery = 3s;
constexpr const char* kAzuriteSetting = "UseDevelopmentStorage=true";

ui::Element webjobs_badge(const std::string& value) {
  // The shortcut must match in full, while the host and port may stand anywhere in the value, as
  // they do inside a longer connection string. 10000 is Azurite's default blob port.
  if (value == kAzuriteSetting || value.find("127.0.0.1:10000") != std::string::npos ||
      value.find("localhost:10000") != std::string::npos) {
    return ui::span()
        .cls("db-auth-badge")
        .attr("style", "color:var(--green);border-color:var(--green)")("✅ Azurite");
  }
  return ui::span().cls("db-auth-badge db-badge-missing")(value.empty() ? "not set" : "⚠ not Azurite");
}

// A full listing for the initial fetch or "⟳ Refresh".
rt::Task<void> fetch_all(BlobTabCells cells, bool refresh) {
  auto job = rt::blocking_result([port = cells.blob_port] { return blob_fetch_all(port); });
  auto listed = co_await std::move(job);
  if (listed.ok()) {
    cells.containers.set(std::move(listed.value()));
  } else {
    cells.panel_status.set(PanelStatus{"Refresh failed: " + listed.error(), true});
    // A failed refresh drops the old list, which may no longer be true. A failed automatic fetch
    // keeps what was there, so before the first success the tab still offers the refresh hint.
    if (refresh) cells.containers.set(ContainerList{});
  }
  // Reached on success and failure alike; until then the header has no refresh button and the
  // tab's effect starts no further fetch.
  cells.loading.set(false);
}

rt::Task<void> create(BlobTabCells cells, std::string name) {
  auto created = co_await do_create_container(cells.blob_port, name, cells.recorder);
  // The typed name stays in the input after a failure, so the user can correct it and try again.
  if (!created.ok()) {
    cells.panel_status.set(PanelStatus{created.error(), true});
    cells.creating.set(false);
    co_return;
  }
  // Needs the full listing: relist_container only updates containers the list already holds and
  // could not add the new one.
  auto job = rt::blocking_result([port = cells.blob_port] { return blob_fetch_all(port); });
  auto listed = co_await std::move(job);
  if (listed.ok()) {
    cells.containers.set(std::move(listed.value()));
  } else {
    cells.panel_status.set(PanelStatus{"List failed: " + listed.error(), true});
  }
  // Cleared even when the listing failed, because the container itself has been created by now.
  cells.new_container_name.set(std::string());
  cells.creating.set(false);
}

// Lists the expanded containers again every few seconds; runs while the
// panel is open on this tab.
rt::Task<void> poll_expanded(BlobTabCells cells) {
  for (;;) {
    // Sleeps before the first round, and the pause begins only when a round is done, so slow
    // listings stretch the interval instead of piling up.
    co_await rt::sleep(kPollEvery);
    // A copy, because the user can expand or collapse sections while a relist is suspended, and
    // changing the set during the loop could invalidate the iterator. A container collapsed in
    // mid-round may be listed once more.
    const std::set<std::string> names = cells.expanded.peek();
    for (const auto& name : names) co_await relist_container(cells, name);
  }
}

}  // namespace

Result<ContainerList> blob_fetch_all(int port) {
  auto names = blob::list_containers(port);
  if (!names.ok()) return Err("list containers: " + names.error());
  ContainerList out;
  // One call after another, so five containers cost six requests: one for the names and one for
  // each container. A container that cannot be listed does not fail the whole result.
  for (const auto& name : *names) {
    auto blobs = blob::list_blobs(port, name);
    out.emplace_back(name, blobs.ok() ? std::move(blobs.value()) : std::vector<BlobInfo>{});
  }
  return out;
}

rt::Task<Result<void>> do_create_container(int port, std::string name, services::recorder::RecorderCell recorder) {
  // Trimmed before the capture, so the emulator and the recorded step get the same name.
  name = std::string(text::trim_white_space(name));
  auto job = rt::blocking_result([port, name] { return blob::create_container(port, name); });
  auto created = co_await std::move(job);
  if (!created.ok()) co_return Err("Create container failed: " + created.error());
  services::recorder::record(recorder, services::scenario::CreateContainer{name});
  co_return Ok();
}

// A set, not a counter: marking a key twice and clearing it once leaves it unmarked, and clearing
// an absent key does nothing.
void mark_busy(const ui::Signal<std::set<std::string>>& set, const std::string& key, bool on) {
  set.update([&](std::set<std::string>& s) {
    if (on) {
      s.insert(key);
    } else {
      s.erase(key);
    }
  });
}

rt::Task<void> relist_container(BlobTabCells cells, std::string container) {
  auto job =
      rt::blocking_result([port = cells.blob_port, container] { return blob::list_blobs(port, container); });
  auto listed = co_await std::move(job);
  // The list is checked after the await, since it may have changed while the call ran. On failure
  // the old rows stay, so a hiccup during polling does not blank a section.
  if (!listed.ok() || !cells.containers.peek()) co_return;
  cells.containers.update([&](std::optional<ContainerList>& list) {
    if (!list) return;
    // Only an entry that is already there is replaced; a container that has left the list in the
    // meantime is not brought back.
    for (auto& [name, blobs] : *list) {
      if (name == container) blobs = listed.value();
    }
  });
}

ui::Element BlobTab(const BlobTabProps& props) {
  const auto runs = ui::use_context<session::Runs>();
  const auto ep = ui::use_context<services::LocalEndpoints>();
  // Without a LocalEndpoints context the default ports apply.
  const services::LocalEndpoints endpoints = ep ? *ep : services::LocalEndpoints{};
  // Initialized by position, so the order must follow the fields of BlobTabCells. Six of the
  // signals hold a std::set<std::string>; swapping two of them would still compile and mix up the
  // busy marks.
  BlobTabCells cells{ui::use_signal(std::optional<ContainerList>()),
                     ui::use_signal(false),
                     ui::use_signal(std::set<std::string>{}),
                     ui::use_signal(std::set<std::string>{}),
                     ui::use_signal(std::set<std::string>{}),
                     ui::use_signal(false),
                     ui::use_signal(std::set<std::string>{}),
                     ui::use_signal(std::string()),
                     ui::use_signal(std::optional<std::string>()),
                     ui::use_signal(std::vector<services::msg_template::MessageTemplate>{}),
                     ui::use_signal(std::set<std::string>{}),
                     ui::use_signal(std::optional<std::pair<std::string, std::string>>()),
                     ui::use_signal(std::string()),
                     ui::use_signal(std::set<std::string>{}),
                     ui::use_signal(std::optional<std::string>()),
                     ui::use_signal(std::optional<std::string>()),
                     ui::use_signal(std::string()),
                     props.panel_status,
                     ui::use_signal([&] { return runs ? runs->recorder : services::recorder::RecorderCell(); }).peek(),
                     endpoints.blob_port,
                     endpoints.sb_port};
  const auto page = ui::use_page();
  // Props the effects read at their run, and the tab's own task scope: a
  // listing outlives the effect run that started it.
  const auto running = ui::use_signal([] { return std::make_shared<bool>(false); }).peek();
  *running = props.azurite_running;
  // Held by pointer, so the refresh handler and the fetch effect spawn into the same scope, and
  // one cancel reaches the listings of both.
  const auto tasks = ui::use_signal([] { return std::make_shared<rt::Scope>(); }).peek();
  // Reads no signal, so nothing makes it run again; its cleanup is there to cancel the listings
  // when the tab goes away.
  ui::use_effect([tasks] { return [tasks] { tasks->cancel(); }; });

  ui::use_effect([cells, running, tasks, open = props.panel_open, tab = props.active_tab] {
    // The value is not used; reading it subscribes the effect, so opening the panel again triggers
    // a new listing.
    open.get();
    // `loading` is peeked on purpose: with a subscription, fetch_all's own reset of the flag would
    // run this effect again and the tab would list without end.
    if (tab.get() != "blob" || !*running || cells.loading.peek()) return;
    // Untracked, so that touching these cells does not add them to what the effect depends on.
    ui::untrack([&] {
      cells.loading.set(true);
      cells.confirm_clear.set(std::nullopt);
    });
    tasks->spawn(fetch_all(cells, false));
  });
  auto shown = use_tab_shown(props.panel_open, props.active_tab, "blob");
  // Subscribed to `shown`, so polling starts whenever the tab comes into view, not just at mount.
  ui::use_effect([cells, shown] {
    if (shown.get()) ui::spawn(poll_expanded(cells));
  });
  // Depends on no signal, so the templates come from the directory given when the effect ran. If
  // discovery fails, the list stays empty.
  ui::use_effect([templates = cells.templates, dir = props.logic_apps_dir] {
    ui::spawn([templates, dir]() -> rt::Task<void> {
      auto job = rt::blocking_result([dir] { return services::msg_template::discover(dir).templates; });
      auto found = co_await std::move(job);
      if (found) templates.set(std::move(*found));
    });
  });

  // Needs no check for a running fetch, because its button is not rendered while `loading` is set.
  auto on_refresh = [cells, tasks] {
    cells.loading.set(true);
    cells.confirm_clear.set(std::nullopt);
    cells.panel_status.set(std::nullopt);
    tasks->spawn(fetch_all(cells, true));
  };
  // Serves the button and the Enter key. Enter knows no disabled state, so the blank-name and busy
  // checks have to be here as well.
  auto start_create = [cells] {
    const std::string name(text::trim_white_space(cells.new_container_name.peek()));
    if (name.empty() || cells.creating.peek()) return;
    cells.creating.set(true);
    cells.panel_status.set(std::nullopt);
    ui::spawn(create(cells, name));
  };

  // An edit wins even when it is empty: clearing the field shows "not set" and does not bring the
  // stored value back. That is why the input handler wraps the text in an optional.
  const std::string webjobs = props.webjobs_edit.get().value_or(props.webjobs_storage);
  auto card = ui::div().cls("db-card").attr("style", "margin-bottom:12px")(
      ui::div().cls("db-card-header")(ui::span().cls("db-card-name")("AzureWebJobsStorage"), webjobs_badge(webjobs)),
      ui::div().cls("db-field-row")(ui::input()
                                        .cls("db-field-input")
                                        .attr("placeholder", kAzuriteSetting)
                                        .value(webjobs)
                                        .on_input([edit = props.webjobs_edit](const ui::Event& e) {
                                          edit.set(std::optional<std::string>(e.value));
                                        })));

  const bool loading = cells.loading.get();
  ui::Element header_control = ui::nothing();
  // Tested before the emulator state, so a listing under way still shows as loading if Azurite
  // stops meanwhile.
  if (loading) {
    header_control = ui::span().cls("db-fetching")("loading…");
  } else if (props.azurite_running) {
    header_control = ui::button().cls("btn btn-small").on_click(on_refresh)("⟳ Refresh");
  }

  ui::Element body;
  if (!props.azurite_running) {
    body = ui::div().cls("blob-offline")("⚠ Start Azurite to manage local storage");
  } else {
    const bool creating = cells.creating.get();
    const std::string& typed = cells.new_container_name.get();
    std::vector<ui::Element> tree;
    const auto& listed = cells.containers.get();
    if (!listed) {
      tree.push_back(ui::div().cls("blob-empty")("Click ⟳ Refresh to list containers"));
    } else if (listed->empty()) {
      tree.push_back(ui::div().cls("blob-empty")("No containers — create one above or click ⟳ Refresh"));
    } else {
      for (const auto& [name, blobs] : *listed) tree.push_back(blob_container_section(cells, page, name, blobs));
    }
    body = ui::fragment(
        {ui::div().cls("blob-new-row")(
             ui::input()
                 .attr("type", "text")
                 .attr("placeholder", "new container name")
                 .value(typed)
                 .on_input([name = cells.new_container_name](const ui::Event& e) { name.set(e.value); })
                 .on_keydown([start_create](const ui::Event& e) {
                   if (e.key == "Enter") start_create();
                 }),
             ui::button()
                 .cls("btn btn-small btn-run")
                 .disabled(text::trim_white_space(typed).empty() || creating)
                 .on_click(start_create)(creating ? "Creating…" : std::string(services::control_names::kCreateContainer))),
         ui::div().cls("blob-tree")(std::move(tree))});
  }

  return ui::div().cls("db-scroll blob-tab")(
      std::move(card),
      ui::div().cls("db-section")(
          ui::div().cls("db-section-header")(
              ui::div().cls("db-section-title-row")(ui::div().cls("db-section-title-right")(std::move(header_control))),
              ui::span().cls("db-section-sub")(blob::base_url(cells.blob_port))),
          std::move(body)));
}

}  // namespace components::db_panel

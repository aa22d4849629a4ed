// The query console of the Cosmos tab's cards: databases, containers and
// the first page of a query, through services::cosmos_query.
#include <optional>

#include "components/db_panel/cosmos_tab.h"
#include "platform/json/json.h"
#include "platform/text/unicode.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/spawn.h"
#include "services/cosmos_query.h"

namespace components::db_panel {

namespace {

namespace query = services::cosmos_query;

// A result block: the answer text or an error text.
struct ConsoleResult {
  std::string text;
  bool is_error = false;
  bool operator==(const ConsoleResult&) const = default;
};

ui::Element choice_select(const std::string& selected, const std::vector<std::string>& ids,
                          std::function<void(const std::string&)> on_change) {
  std::vector<ui::Element> options;
  // The empty value is what the console uses for "nothing chosen". The entry is disabled, so the
  // user sees it as a prompt but cannot pick it again.
  options.push_back(ui::option().attr("value", "").disabled(true).selected(selected.empty())("— select —"));
  for (const auto& id : ids) options.push_back(ui::option().attr("value", id).selected(id == selected)(id));
  return ui::select()
      .cls("db-field-input")
      .value(selected)
      .on_change([on_change = std::move(on_change)](const ui::Event& e) { on_change(e.value); })(std::move(options));
}

// `busy` only changes the label and `disabled` blocks the click. They are separate because the
// container button is also blocked, without being busy, while no database is selected.
ui::Element load_button(bool busy, bool disabled, std::function<void()> on_click) {
  return ui::button()
      .cls("btn btn-small")
      .style("flex-shrink", "0")
      .disabled(disabled)
      .on_click(std::move(on_click))(busy ? "…" : "↻ Load");
}

}  // namespace

// The console works in three dependent steps: load databases, load the containers of the chosen
// one, run a query on a chosen container. A change at one step empties the choices after it. The
// handlers capture the signals by copy, and those copies refer to the same state, so a spawned
// task can write its outcome back.
ui::Element CosmosQueryConsole(const CosmosQueryConsoleProps& props) {
  auto database_ids = ui::use_signal(std::vector<std::string>{});
  auto loading_databases = ui::use_signal(false);
  auto list_status = ui::use_signal(std::optional<std::string>());
  auto selected_database = ui::use_signal(std::string());
  auto container_ids = ui::use_signal(std::vector<std::string>{});
  auto loading_containers = ui::use_signal(false);
  auto selected_container = ui::use_signal(std::string());
  auto query_text = ui::use_signal(std::string("SELECT TOP 10 * FROM c"));
  auto query_running = ui::use_signal(false);
  auto query_result = ui::use_signal(std::optional<ConsoleResult>());

  auto load_databases = [=, endpoint = props.endpoint, key = props.key] {
    // Endpoint and key are read at the click and copied into the task, so editing the card during
    // the request does not affect it.
    const std::string e = endpoint.peek();
    const std::string k = key.peek();
    loading_databases.set(true);
    list_status.set(std::nullopt);
    ui::spawn([=]() -> rt::Task<void> {
      auto listed = co_await query::list_databases(e, k);
      if (listed.ok()) {
        // Taken before the move below, which leaves the list in an unspecified state.
        const size_t count = listed->size();
        database_ids.set(std::move(listed.value()));
        // The old selections belong to the previous list, so they go with it. This happens on
        // success only: a failed load keeps the former databases, containers and choices usable.
        selected_database.set(std::string());
        selected_container.set(std::string());
        container_ids.set({});
        list_status.set(count > 0 ? "✅ Loaded " + std::to_string(count) + " database(s)."
                                  : std::string("⚠ Connected, but the account has no databases."));
      } else {
        // The failure shows in two places: beside the database field, and with a prefix in the
        // result block, where it replaces an earlier answer.
        list_status.set("❌ " + listed.error());
        query_result.set(ConsoleResult{"List databases failed: " + listed.error(), true});
      }
      loading_databases.set(false);
    });
  };
  auto load_containers = [=, endpoint = props.endpoint, key = props.key] {
    const std::string e = endpoint.peek();
    const std::string k = key.peek();
    // The stored choice is checked against the current list, and an empty string means there is no
    // usable database.
    const std::string database = validated_choice(selected_database.peek(), database_ids.peek());
    if (database.empty()) {
      // Returns before the loading flag is set, so there is nothing to undo.
      query_result.set(ConsoleResult{"Pick a database from the dropdown before loading containers.", true});
      return;
    }
    loading_containers.set(true);
    ui::spawn([=]() -> rt::Task<void> {
      auto listed = co_await query::list_containers(e, k, database);
      if (listed.ok()) {
        // The selected container is left alone; run checks it against this new list before using
        // it.
        container_ids.set(std::move(listed.value()));
      } else {
        query_result.set(ConsoleResult{"List containers failed: " + listed.error(), true});
      }
      loading_containers.set(false);
    });
  };
  auto run = [=, endpoint = props.endpoint, key = props.key] {
    const std::string e = endpoint.peek();
    const std::string k = key.peek();
    // Both choices are checked again at the click, since either list may have been reloaded after
    // the selection was made.
    const std::string database = validated_choice(selected_database.peek(), database_ids.peek());
    const std::string container = validated_choice(selected_container.peek(), container_ids.peek());
    const std::string text = query_text.peek();
    // Covers more than the button's disabled state, which looks at the raw selections and not at
    // the checked ones.
    if (database.empty() || container.empty() || text::trim_white_space(text).empty()) {
      query_result.set(ConsoleResult{"Pick a database and container, and enter a query, before running.", true});
      return;
    }
    query_running.set(true);
    // Removes the previous answer first, so it cannot be taken for the result of the query now
    // running.
    query_result.set(std::nullopt);
    ui::spawn([=]() -> rt::Task<void> {
      auto answer = co_await query::run_query(e, k, database, container, text);
      if (answer.ok()) {
        // The answer is formatted once here and kept as text, so later renders only print it.
        query_result.set(ConsoleResult{jsonio::pretty(*answer), false});
      } else {
        query_result.set(ConsoleResult{answer.error(), true});
      }
      query_running.set(false);
    });
  };

  // These reads use get, so the console renders again when the values change; the handlers above
  // use peek, as they only need the value of the moment.
  const std::string& database = selected_database.get();
  const std::string& container = selected_container.get();
  const std::string& text = query_text.get();
  const bool running = query_running.get();
  const auto& status = list_status.get();
  const auto& result = query_result.get();
  ui::Element result_block = ui::nothing();
  if (result) {
    result_block = ui::pre()
                       .cls(result->is_error ? "db-test-error-detail" : "db-test-ok")
                       .cls("cosmos-result")(result->text);
  }
  return ui::div().cls("cosmos-console")(
      ui::div().cls("db-card-header").style("margin-top", "12px")(ui::span().cls("db-card-name")("Query Console")),
      ui::div().cls("db-field-row")(
          ui::label().cls("db-field-label")("Database"),
          choice_select(database, database_ids.get(),
                        [=](const std::string& value) {
                          // The loaded containers belong to the database chosen before, so they
                          // are emptied together with the selection. Nothing is loaded
                          // automatically: the user has to press the container Load button next.
                          selected_database.set(validated_choice(value, database_ids.peek()));
                          container_ids.set({});
                          selected_container.set(std::string());
                        }),
          load_button(loading_databases.get(), loading_databases.get(), load_databases)),
      status ? ui::div().cls("cosmos-list-status")(*status) : ui::nothing(),
      ui::div().cls("db-field-row")(
          ui::label().cls("db-field-label")("Container"),
          choice_select(container, container_ids.get(),
                        [=](const std::string& value) {
                          selected_container.set(validated_choice(value, container_ids.peek()));
                        }),
          load_button(loading_containers.get(), loading_containers.get() || database.empty(), load_containers)),
      ui::div().cls("db-field-row").style("align-items", "flex-start")(
          ui::label().cls("db-field-label")("Query"),
          ui::textarea()
              .cls("db-field-textarea cosmos-query")
              .attr("placeholder", "SELECT * FROM c WHERE c.id = '...'")
              .value(text)
              .on_input([=](const ui::Event& e) {
                query_text.set(e.value);
                // An edited query no longer matches the answer on screen, so the answer or error
                // is removed at the first keystroke.
                query_result.set(std::nullopt);
              })),
      ui::div().cls("db-field-row cosmos-run-row")(
          ui::button()
              .cls("btn btn-small btn-fetch")
              .disabled(running || database.empty() || container.empty() || text::trim_white_space(text).empty())
              .on_click(run)(running ? "Running…" : "▶ Run Query")),
      std::move(result_block));
}

// Adapts a card that holds its connection as plain strings to the console, which expects signals
// it can peek at when a button is clicked.
ui::Element CosmosConnQueryConsole(const CosmosConnQueryConsoleProps& props) {
  // The argument is only the initial value. Later renders get the existing signal back, so changed
  // props have to be copied in by the two checks below.
  auto endpoint = ui::use_signal(props.endpoint);
  auto key = ui::use_signal(props.key);
  // The card's latest values; only the console's handlers read these cells.
  if (endpoint.peek() != props.endpoint) endpoint.set(props.endpoint);
  // Set only on a real difference, because this runs during rendering and an unconditional write
  // would happen on every pass.
  if (key.peek() != props.key) key.set(props.key);
  return ui::component(CosmosQueryConsole, CosmosQueryConsoleProps{endpoint, key});
}

}  // namespace components::db_panel

/*
 * Builds the Cosmos tab: a card for trying an ad-hoc endpoint and key, then a card for each
 * configured connection. A connection card shows the user's edit where there is one and the
 * resolved value otherwise, and its inputs write back to edit cells owned by the panel, so nothing
 * here touches a settings file. Pressing a test button spawns a task that awaits the endpoint
 * probe and stores its outcome in a cell, which the card turns into a badge and an error detail.
 * Outcomes and running tests of the connection cards live in the tab, keyed by connection name.
 * Both kinds of card hand their endpoint and key on to a query console.
 */
#include "components/db_panel/cosmos_tab.h"

#include <map>
#include <optional>
#include <set>

#include "platform/text/unicode.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/spawn.h"
#include "services/cosmos_query.h"
#include "services/emulator_credentials.h"

namespace components::db_panel {

namespace {

namespace check = services::cosmos_check;
namespace query = services::cosmos_query;

using CosmosOutcome = Result<std::uint64_t>;

constexpr const char* kEndpointPiece = "AccountEndpoint=";
constexpr const char* kKeyPiece = "AccountKey=";
constexpr const char* kPlaceholderOption = "— select —";

// Looks the key up at each call instead of keeping a copy, so the default buttons fill in whatever
// the credentials service holds at that moment.
std::string emulator_key() { return services::emulator_credentials::current().cosmos_key; }

// No outcome means no test has finished since the last reset, and draws nothing. A success shows
// its value as milliseconds, so 42 becomes "42ms"; a failure shows a fixed text here and keeps the
// error for the tooltip.
ui::Element outcome_element(const std::optional<CosmosOutcome>& outcome) {
  if (!outcome) return ui::nothing();
  if (outcome->ok()) return ui::span().cls("db-test-ok")("✅ " + std::to_string(outcome->value()) + "ms");
  return ui::span().cls("db-test-err").title(outcome->error())("❌ unreachable");
}

// Prints the error in full below the fields, since the badge in the header carries it only as a
// tooltip.
ui::Element error_detail(const std::optional<CosmosOutcome>& outcome) {
  if (!outcome || outcome->ok()) return ui::nothing();
  return ui::div().cls("db-test-error-detail")(outcome->error());
}

ui::Element right_side(ui::Element outcome, ui::Element button) {
  return ui::div()
      .style("margin-left", "auto")
      .style("display", "flex")
      .style("gap", "8px")
      .style("align-items", "center")(std::move(outcome), std::move(button));
}

ui::Element field_row(const char* label, ui::Element input, ui::Element button) {
  return ui::div().cls("db-field-row")(ui::label().cls("db-field-label")(label), std::move(input),
                                       std::move(button));
}

ui::Element side_button(const char* text, const char* title, std::function<void()> on_click) {
  return ui::button().cls("btn btn-small").style("flex-shrink", "0").title(title).on_click(std::move(on_click))(text);
}

// How a connection card reads and writes its endpoint and key. The
// connection-string form keeps both in one setting: each input edits its
// piece of the string; the parameter form edits each setting whole.
struct CardFields {
  // These are borrowed references, so a CardFields serves only the render that builds it.
  // endpoint() and key() return copies, which event handlers can hold on to.
  const check::CosmosConnection& conn;
  const SettingEdits& edits;
  const PieceEdits& pieces;

  // Both settings must be present and carry the same name. If either is missing, the card counts
  // as the parameter form.
  bool connection_string() const {
    return conn.endpoint_setting && conn.key_setting && *conn.endpoint_setting == *conn.key_setting;
  }
  // The user's edit, else the resolved value.
  std::string shown(const std::optional<std::string>& setting, const char* piece, const std::string& current) const {
    // Without a setting there is nothing an edit could be filed under, so the resolved value
    // stands.
    if (!setting) return current;
    if (connection_string()) {
      // Looks up the setting name first, then the piece. After an edit of the key alone, the
      // endpoint piece is absent and still shows its resolved value. A field cleared by the user
      // is an edit holding "", not a missing one, so it stays empty.
      const auto found = pieces.find(*setting);
      if (found == pieces.end()) return current;
      const auto value = found->second.find(piece);
      return value != found->second.end() ? value->second : current;
    }
    // Edits are filed by setting name, not by card, so two parameter-form cards that name the same
    // setting show the same edit.
    const auto found = edits.find(*setting);
    return found != edits.end() ? found->second : current;
  }
  std::string endpoint() const { return shown(conn.endpoint_setting, kEndpointPiece, conn.endpoint); }
  std::string key() const { return shown(conn.key_setting, kKeyPiece, conn.key); }
};

// The writing side of CardFields::shown. The test for the connection-string form must stay the
// same in both: if they disagreed, an edit would go into one cell while the input kept reading the
// other, and typed text would not appear.
void write_field(const CosmosTabProps& props, const check::CosmosConnection& conn,
                 const std::optional<std::string>& setting, const char* piece, const std::string& value) {
  if (!setting) return;
  if (conn.endpoint_setting && conn.key_setting && *conn.endpoint_setting == *conn.key_setting) {
    // Records the piece alone, not a rebuilt connection string. merge_settings later applies it to
    // the string stored in the file, so the other parts of that string need not be known here.
    props.piece_edits.update([&](PieceEdits& m) { m[*setting][piece] = value; });
  } else {
    props.setting_edits.update([&](SettingEdits& m) { m[*setting] = value; });
  }
}

// Keeps its state in its own cells, apart from the panel's edit cells, so what is typed here is
// not part of a Save. The probe takes only the endpoint; the key is there for the query console,
// which receives both cells themselves and not their current values.
ui::Element EmulatorCard() {
  auto endpoint = ui::use_signal(std::string(kCosmosEmulatorEndpoint));
  auto key = ui::use_signal([] { return emulator_key(); });
  auto testing = ui::use_signal(false);
  auto result = ui::use_signal(std::optional<CosmosOutcome>());

  auto on_test = [endpoint, testing, result] {
    // Copies the endpoint as it is at the press, so typing during the probe does not change what
    // is being tested.
    const std::string target = endpoint.peek();
    testing.set(true);
    // Drops the previous outcome, so an old badge does not stand beside "Testing…".
    result.set(std::nullopt);
    ui::spawn([target, testing, result]() -> rt::Task<void> {
      auto outcome = co_await check::test_cosmos_endpoint(target);
      // The outcome is stored before the busy flag is cleared, so the button is not enabled again
      // while the result is still absent.
      result.set(std::move(outcome));
      testing.set(false);
    });
  };
  const bool busy = testing.get();
  const auto& outcome = result.get();
  return ui::div().cls("db-card cosmos-emulator-card")(
      ui::div().cls("db-card-header")(
          ui::span().cls("db-card-name")("Emulator Test"), ui::span().cls("db-auth-badge cs")("ad-hoc"),
          right_side(outcome_element(outcome), ui::button()
                                                   .cls("btn btn-small btn-fetch")
                                                   .disabled(busy)
                                                   .on_click(on_test)(busy ? "Testing…" : "⚡ Test Connection"))),
      field_row("API Endpoint",
                ui::input()
                    .cls("db-field-input")
                    .attr("type", "text")
                    .attr("placeholder", "https://localhost:8081/")
                    .value(endpoint.get())
                    .on_input([endpoint, result](const ui::Event& e) {
                      endpoint.set(e.value);
                      // The shown outcome belongs to the endpoint that was tested, so it goes as
                      // soon as the text changes.
                      result.set(std::nullopt);
                    }),
                side_button("↺ Default", "Fill in the emulator default (port 1234 is UI only — API is 8081)",
                            [endpoint, result] {
                              endpoint.set(std::string(kCosmosEmulatorEndpoint));
                              result.set(std::nullopt);
                            })),
      field_row("Account Key",
                ui::input()
                    .cls("db-field-input")
                    .attr("type", "password")
                    .attr("placeholder", "emulator or Azure key")
                    .value(key.get())
                    .on_input([key, result](const ui::Event& e) {
                      key.set(e.value);
                      result.set(std::nullopt);
                    }),
                side_button("↺ Default", "Fill in the well-known emulator key",
                            [key, result] {
                              key.set(emulator_key());
                              result.set(std::nullopt);
                            })),
      error_detail(outcome),
      ui::div().cls("db-msi-note")("Port 1234 is the data-explorer UI only — Logic Apps connects to ",
                                   ui::code()("8081"), "."),
      ui::component(CosmosQueryConsole, CosmosQueryConsoleProps{endpoint, key}));
}

// Holds the connection and the tab's props by value, so a handler that captures these props does
// not depend on the vector the connection came from.
struct ConnectionCardProps {
  check::CosmosConnection connection;
  CosmosTabProps tab;
  // The last outcome for each connection name; a name that has not been tested has no entry.
  ui::Signal<std::map<std::string, CosmosOutcome>> results;
  // The names of connections whose probe is running. A set lets several cards test at the same
  // time, each disabling only its own button.
  ui::Signal<std::set<std::string>> testing;
  bool operator==(const ConnectionCardProps&) const = default;
};

ui::Element ConnectionCard(const ConnectionCardProps& props) {
  const auto& conn = props.connection;
  // Reads both edit cells with get, so an edit renders the card again and the fields, the test and
  // the console all follow the new value.
  const CardFields fields{conn, props.tab.setting_edits.get(), props.tab.piece_edits.get()};
  const std::string endpoint = fields.endpoint();
  const std::string key = fields.key();
  const bool busy = props.testing.get().contains(conn.name);
  const auto& results = props.results.get();
  std::optional<CosmosOutcome> outcome;
  if (const auto found = results.find(conn.name); found != results.end()) outcome = found->second;

  // Captures the endpoint as rendered, unsaved edits included, so an address can be tried before
  // it is saved.
  auto on_test = [props, endpoint] {
    const std::string name = props.connection.name;
    props.testing.update([&](std::set<std::string>& s) { s.insert(name); });
    ui::spawn([props, name, endpoint]() -> rt::Task<void> {
      auto result = co_await check::test_cosmos_endpoint(endpoint);
      // Replaces the outcome of an earlier test, which stays on the card until this point. The
      // name leaves the testing set only afterwards.
      props.results.update([&](std::map<std::string, CosmosOutcome>& m) { m.insert_or_assign(name, std::move(result)); });
      props.testing.update([&](std::set<std::string>& s) { s.erase(name); });
    });
  };

  // An endpoint written in connections.json has no setting to edit.
  ui::Element endpoint_row = ui::nothing();
  if (conn.endpoint_setting) {
    endpoint_row = field_row(
        "Endpoint",
        ui::input()
            .cls("db-field-input")
            .attr("type", "text")
            .attr("placeholder", "https://localhost:8081/")
            .value(endpoint)
            .on_input([tab = props.tab, conn](const ui::Event& e) {
              // The handler owns copies of tab and conn, because it runs after this render, when
              // the reference to the props may no longer hold.
              write_field(tab, conn, conn.endpoint_setting, kEndpointPiece, e.value);
            }),
        side_button("🌌 Use Emulator", "Use Cosmos DB Emulator endpoint", [tab = props.tab, conn] {
          // Files an ordinary edit, as if the address had been typed. In the connection-string
          // form it replaces only the endpoint piece and leaves the key alone.
          write_field(tab, conn, conn.endpoint_setting, kEndpointPiece, kCosmosEmulatorEndpoint);
        }));
  }
  ui::Element key_row = ui::nothing();
  // The row needs a setting name that is not empty, as an edit is stored under it. Without the
  // row, the resolved key still reaches the console below.
  if (conn.key_setting && !conn.key_setting->empty()) {
    key_row = field_row(
        "Account Key",
        ui::input()
            .cls("db-field-input")
            .attr("type", "password")
            .attr("placeholder", "(emulator key or Azure key)")
            .value(key)
            .on_input([tab = props.tab, conn](const ui::Event& e) {
              write_field(tab, conn, conn.key_setting, kKeyPiece, e.value);
            }),
        side_button("🌌 Use Emulator Key", "Use well-known Cosmos DB Emulator key", [tab = props.tab, conn] {
          write_field(tab, conn, conn.key_setting, kKeyPiece, emulator_key());
        }));
  }
  // Uses the shown endpoint, so clearing the input disables the button at once, even though the
  // resolved value was not empty.
  const bool testable = conn.endpoint_setting && !endpoint.empty();
  return ui::div().cls("db-card cosmos-conn-card")(
      ui::div().cls("db-card-header")(
          ui::span().cls("db-card-name")(conn.display_name), ui::span().cls("db-auth-badge cs")("CosmosDB"),
          right_side(outcome_element(outcome), ui::button()
                                                   .cls("btn btn-small btn-fetch")
                                                   .disabled(busy || !testable)
                                                   .title(testable ? "Test Cosmos endpoint" : "Set endpoint first")
                                                   .on_click(on_test)(busy ? "Testing…" : "⚡ Test"))),
      std::move(endpoint_row), std::move(key_row), error_detail(outcome),
      ui::div().cls("db-msi-note")(
          "After saving, restart func start. The emulator uses a self-signed cert — Logic Apps Standard accepts it "
          "locally."),
      ui::component(CosmosConnQueryConsole, CosmosConnQueryConsoleProps{endpoint, key}));
}

}  // namespace

// Guards against a selection that is no longer in the list. With ids {"orders"}, " orders " gives
// "orders", while "items" gives "".
std::string validated_choice(const std::string& selected, const std::vector<std::string>& ids) {
  const std::string trimmed(text::trim_white_space(selected));
  // The leading dash marks the placeholder, so "— select —" is refused before the ids are
  // compared.
  if (trimmed.empty() || trimmed.starts_with("—")) return {};
  for (const auto& id : ids) {
    if (id == trimmed) return trimmed;
  }
  return {};
}

// Owns the outcome and testing cells for all connection cards and passes each card the same two
// handles.
ui::Element CosmosTab(const CosmosTabProps& props) {
  auto results = ui::use_signal(std::map<std::string, CosmosOutcome>{});
  auto testing = ui::use_signal(std::set<std::string>{});
  std::vector<ui::Element> cards;
  for (const auto& conn : props.connections) {
    // The name identifies the card between renders and also indexes results and testing, so it has
    // to be unique: two connections with one name would share their outcome and busy state.
    cards.push_back(ui::component(ConnectionCard, ConnectionCardProps{conn, props, results, testing}).key(conn.name));
  }
  return ui::div().cls("db-scroll cosmos-tab")(
      ui::component(EmulatorCard),
      props.connections.empty()
          ? ui::nothing()
          : ui::div().cls("db-section-title").style("margin-top", "16px")("Connections from connections.json"),
      std::move(cards));
}

}  // namespace components::db_panel

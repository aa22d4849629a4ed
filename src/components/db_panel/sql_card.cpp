// One SQL connection card of the SQL tab.
#include "components/db_panel/sql_tab.h"

#include "platform/rt/blocking.h"
#include "platform/ui/hooks.h"
#include "platform/ui/spawn.h"

namespace components::db_panel {

namespace {

namespace sql_check = services::sql_check;

// The edit under SETTING, else the connection's current value.
std::string field_value(const SettingEdits& edits, const std::optional<std::string>& setting,
                        const std::string& current) {
  if (!setting) return current;
  // An edit counts even when it is empty: a field the user has cleared stays cleared instead of
  // jumping back to the current value.
  const auto found = edits.find(*setting);
  return found != edits.end() ? found->second : current;
}

// Shows the value and, where a setting stands behind it, sends input to the shared edits. The
// caller passes the value already resolved by field_value, so the next render shows what was
// typed.
ui::Element field_input(const ui::Signal<SettingEdits>& edits, const std::optional<std::string>& setting,
                        const std::string& value, const char* placeholder, bool area) {
  ui::Element control = area ? ui::textarea().cls("db-field-textarea") : ui::input().cls("db-field-input");
  control.attr("placeholder", placeholder).value(value);
  if (!setting) {
    // Without an app setting behind it there is nothing Save could write.
    control.disabled(true).title("This parameter does not refer to an app setting — edit connections.json directly.");
    return control;
  }
  // Edits are keyed by setting, not by connection, so two cards that refer to the same setting
  // show the same edit. The name is copied into the handler, which outlives the reference passed
  // in.
  control.on_input([edits, name = *setting](const ui::Event& e) {
    edits.update([&](SettingEdits& m) { m[name] = e.value; });
  });
  return control;
}

}  // namespace

// Keeps no state of its own: edits, running tests and results are signals handed in by the tab.
// Each render works out the server from the edited values, so Test probes what the fields show,
// before anything is saved. The path is auth type, then server text, then probe target; if a step
// yields nothing, the button is disabled.
ui::Element SqlConnectionCard(const SqlConnectionCardProps& props) {
  const auto& conn = props.connection;
  const auto& edits = props.setting_edits.get();
  const bool busy = props.testing.get().contains(conn.name);
  const auto& results = props.test_results.get();
  const auto result = results.find(conn.name);

  const char* badge_text = "?";
  const char* badge_class = "db-auth-badge";
  // Stays unset for an unknown auth type or an empty managed-identity server, which leaves the
  // card without a target.
  std::optional<std::string> test_server;
  std::vector<ui::Element> fields;
  switch (conn.auth) {
    case sql_check::SqlAuth::ManagedIdentity: {
      badge_text = "MSI";
      badge_class = "db-auth-badge msi";
      const std::string server = field_value(edits, conn.server_setting, conn.server);
      const std::string database = field_value(edits, conn.database_setting, conn.database);
      if (!server.empty()) test_server = server;
      fields.push_back(ui::div().cls("db-field-row")(
          ui::label().cls("db-field-label")("Server"),
          field_input(props.setting_edits, conn.server_setting, server,
                      "e.g. localhost or myserver.database.windows.net", false)));
      // The database takes no part in the test, which opens a TCP connection to host and port and
      // goes no further.
      fields.push_back(ui::div().cls("db-field-row")(
          ui::label().cls("db-field-label")("Database"),
          field_input(props.setting_edits, conn.database_setting, database, "e.g. vek", false)));
      fields.push_back(ui::div().cls("db-msi-note")("Auth: Managed Identity — works on Azure. ",
                                                    "For local dev, point Server to a local SQL instance."));
      break;
    }
    case sql_check::SqlAuth::ConnectionString: {
      badge_text = "ConnStr";
      badge_class = "db-auth-badge cs";
      const std::string value = field_value(edits, conn.conn_str_setting, conn.connection_string);
      // The server is taken from the edited string on each render, so the parsed host below
      // follows the typing.
      test_server = sql_check::server_value_from_conn_str(value);
      fields.push_back(ui::div().cls("db-field-row")(
          ui::label().cls("db-field-label")("Connection String"),
          field_input(props.setting_edits, conn.conn_str_setting, value,
                      "Server=localhost;Database=OrdersDb;User Id=sa;Password=...;TrustServerCertificate=true",
                      true)));
      break;
    }
    case sql_check::SqlAuth::Unknown:
      fields.push_back(ui::div().cls("db-msi-note")("Unknown auth type — edit connections.json directly."));
      break;
  }
  std::optional<sql_check::ProbeTarget> target;
  if (test_server) {
    target = sql_check::probe_target(*test_server);
    // Text can be present and still give no host. Dropping the target here lets the code below
    // treat that case like a missing server.
    if (target->host.empty()) target.reset();
  }
  // A connection string hides its host among other parts, so the host and port found are spelled
  // out. The managed-identity card already has the server in a field.
  if (conn.auth == sql_check::SqlAuth::ConnectionString && target) {
    fields.push_back(ui::div().cls("db-parsed-host")("Parsed host: ",
                                                     ui::span().style("color", "var(--blue)")(target->host),
                                                     " (port " + std::to_string(target->port) + ")"));
  }

  // The target is captured from this render, so the click tests the address the card was showing;
  // an edit made during the test does not redirect it.
  auto on_test = [props, target] {
    if (!target) return;
    const std::string name = props.connection.name;
    props.testing.update([&](std::set<std::string>& s) { s.insert(name); });
    ui::spawn([props, name, target = *target]() -> rt::Task<void> {
      // The lambda takes its own copy of the target because it runs off the UI thread, apart from
      // this coroutine.
      auto probe = rt::blocking_result([target] { return sql_check::test_tcp(target.host, target.port); });
      auto tested = co_await std::move(probe);
      // A failure of the blocking call is turned into an ordinary failed result, with no latency
      // and the error as its text, so the card shows it like an unreachable host.
      const sql_check::TestResult outcome =
          tested ? std::move(*tested) : sql_check::TestResult{false, std::nullopt, tested.error()};
      props.test_results.update([&](auto& m) { m[name] = outcome; });
      props.testing.update([&](std::set<std::string>& s) { s.erase(name); });
    });
  };

  ui::Element status = ui::nothing();
  // Until the first test of this connection has ended there is no entry, and the status stays
  // empty.
  if (result != results.end()) {
    // A success without a measured latency reads "0ms"; a failure without a text gets an empty
    // tooltip.
    status = result->second.ok
                 ? ui::span().cls("db-test-ok")("✅ " + std::to_string(result->second.latency_ms.value_or(0)) + "ms")
                 : ui::span().cls("db-test-err").title(result->second.error.value_or(""))("❌ unreachable");
  }
  // The error is dereferenced in the card's last line, so this condition must keep checking that a
  // result exists, that it failed and that it has a text.
  const bool failed_with_text = result != results.end() && !result->second.ok && result->second.error;
  return ui::div().cls("db-card sql-card")(
      ui::div().cls("db-card-header")(
          ui::span().cls("db-card-name")(conn.name), ui::span().cls(badge_class)(badge_text),
          ui::div()
              .style("margin-left", "auto")
              .style("display", "flex")
              .style("gap", "8px")
              .style("align-items", "center")(
                  std::move(status),
                  ui::button()
                      .cls("btn btn-small btn-fetch")
                      .disabled(busy || !target)
                      .title(target ? "Test TCP:" + std::to_string(target->port) : "Configure a host first")
                      .on_click(on_test)(busy ? "Testing…" : "⚡ Test"))),
      std::move(fields),
      failed_with_text ? ui::div().cls("db-test-error-detail")(*result->second.error) : ui::nothing());
}

}  // namespace components::db_panel

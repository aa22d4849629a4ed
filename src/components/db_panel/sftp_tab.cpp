/*
 * Draws a row for each SFTP connection and, when its Test button is pressed, probes that
 * connection's host over SSH. Two signals carry the state, both keyed by connection name: the
 * names being probed and the last outcome per name. A click puts the name in the first, awaits the
 * probe off the UI thread, then takes the name out and stores the outcome with the address that
 * was tried. The badge is worked out from both signals at render time, so an outcome whose address
 * has since changed is passed over rather than deleted.
 */
#include "components/db_panel/sftp_tab.h"

#include <map>
#include <optional>
#include <set>

#include "utils/app_info.h"
#include "platform/rt/blocking.h"
#include "platform/ui/hooks.h"
#include "platform/ui/spawn.h"

namespace components::db_panel {

namespace {

namespace sftp = services::sftp_check;

// The function-local static is one object for the whole process. It is handed out by reference so
// that the setter and the reader work on the same override.
std::optional<sftp::ProbeOptions>& probe_options() {
  static std::optional<sftp::ProbeOptions> options;
  return options;
}

// An override replaces the default options as a whole; its fields are not merged with the default
// known_hosts path.
sftp::ProbeOptions current_options() {
  if (probe_options()) return *probe_options();
  sftp::ProbeOptions options;
  options.known_hosts = utils::data_dir() / "known_hosts";
  return options;
}

// A probe's outcome with the address it tried: once the settings name
// another host, user or port, the outcome is not the row's any more.
struct Tested {
  std::string host;
  std::string user;
  std::optional<int> port;
  sftp::SftpTestResult result;
};

// The ports are compared as optionals, so a change from no port to 22 already makes an older
// outcome stale.
bool tested_as(const Tested& t, const sftp::SftpConnection& c) {
  return t.host == c.host && t.user == c.user && t.port == c.port;
}

ui::Element badge(const sftp::SftpConnection& c, const std::set<std::string>& testing,
                  const std::map<std::string, Tested>& results) {
  // A running probe comes before a stored outcome, so a second test shows "Testing…" instead of
  // the previous answer.
  if (testing.contains(c.name)) return ui::span().cls("sftp-badge unchecked")("Testing…");
  const auto found = results.find(c.name);
  // The dash stands both for a connection not tested yet and for one whose address was edited
  // after its test.
  if (found == results.end() || !tested_as(found->second, c)) return ui::span().cls("sftp-badge unchecked")("—");
  struct Visitor {
    ui::Element operator()(const sftp::Reachable&) const { return ui::span().cls("sftp-badge ok")("✅ Reachable"); }
    // Only key login was tried: the password (maybe still a placeholder) was not.
    ui::Element operator()(const sftp::AuthRequired&) const {
      return ui::span().cls("sftp-badge warn")("⚠ Auth — host reachable, password not checked");
    }
    ui::Element operator()(const sftp::Unreachable& u) const {
      ui::Element shown = ui::span().cls("sftp-badge error");
      if (!u.detail.empty()) shown.title(u.detail);
      return std::move(shown)("❌ " + u.reason);
    }
    ui::Element operator()(const sftp::NotConfigured&) const {
      return ui::span().cls("sftp-badge error")("❌ Not configured");
    }
  };
  // The visitor needs an overload for every alternative of the result; an alternative it cannot
  // take stops the build here.
  return std::visit(Visitor{}, found->second.result);
}

ui::Element field(const char* label, ui::Element value) {
  return ui::span().cls("sftp-field")(ui::span().cls("sftp-label")(label), std::move(value));
}

ui::Element value_or_missing(const std::string& value, const std::string& setting) {
  if (!value.empty()) return ui::span().cls("sftp-value")(value);
  return ui::span().cls("sftp-value missing")("not set (" + setting + ")");
}

}  // namespace

// The override is read when Test is pressed, so a probe already running keeps the options it
// copied.
void set_sftp_probe_options(std::optional<sftp::ProbeOptions> options) { probe_options() = std::move(options); }

ui::Element SftpTab(const SftpTabProps& props) {
  auto results = ui::use_signal(std::map<std::string, Tested>{});
  auto testing = ui::use_signal(std::set<std::string>{});
  // Both signals are created above this return, so an empty and a filled list make the same hook
  // calls.
  if (props.connections.empty()) {
    return ui::div().cls("empty-state")("No SFTP connections found in connections.json");
  }
  const auto& busy = testing.get();
  const auto& done = results.get();
  std::vector<ui::Element> rows;
  for (const auto& c : props.connections) {
    // The address is captured by value: the settings may change while the probe runs, and the
    // outcome has to be stored with what was really tried.
    auto on_test = [results, testing, name = c.name, host = c.host, user = c.user, port = c.port] {
      testing.update([&](std::set<std::string>& s) { s.insert(name); });
      sftp::ProbeOptions options = current_options();
      if (port) options.port = *port;
      ui::spawn([results, testing, name, host, user, port, options]() -> rt::Task<void> {
        auto probe =
            rt::blocking_result([host, user, options] { return sftp::test_sftp_connection(host, user, options); });
        auto tested = co_await std::move(probe);
        // If the blocking call itself fails there is no probe result; its error becomes an
        // Unreachable, so the row still gets an outcome and leaves the testing state.
        sftp::SftpTestResult outcome =
            tested ? std::move(*tested) : sftp::SftpTestResult(sftp::Unreachable{tested.error()});
        testing.update([&](std::set<std::string>& s) { s.erase(name); });
        results.update([&](auto& m) { m.insert_or_assign(name, Tested{host, user, port, outcome}); });
      });
    };
    // The name is the row's key as well as the key in both signals, so connection names must
    // differ or two rows would share a badge. The password's dots are fixed text and tell nothing
    // about its length or whether it is set.
    rows.push_back(ui::div().cls("sftp-row").key(c.name)(
        ui::div().cls("sftp-row-header")(
            ui::span().cls("sftp-name")(c.display_name), badge(c, busy, done),
            ui::button()
                .cls("btn btn-small")
                .title(c.configured ? "Test SSH connectivity" : "Host or username not configured")
                .disabled(!c.configured || busy.contains(c.name))
                .on_click(on_test)("Test")),
        ui::div().cls("sftp-details")(
            field("Host", value_or_missing(c.host, c.host_setting)),
            field("User", value_or_missing(c.user, c.user_setting)),
            field("Password", ui::span().cls("sftp-value")(c.password_setting.empty()
                                                               ? std::string("•••••")
                                                               : "••••• (" + c.password_setting + ")")))));
  }
  // The padded wrapper the other tabs stand in keeps the rows off the pane's edges.
  return ui::div().cls("db-scroll")(ui::div().cls("db-section")(std::move(rows)));
}

}  // namespace components::db_panel

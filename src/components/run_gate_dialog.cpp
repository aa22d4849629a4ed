#include "components/run_gate_dialog.h"

#include <array>
#include <utility>
#include <vector>

#include "services/detail/definition_io.h"
#include "services/emulator_credentials.h"

namespace components {

namespace {

// Names (lower-cased) whose values grant access.
constexpr std::array<std::string_view, 10> kSecretNames = {
    "accountkey", "sharedaccesskey", "sharedaccesssignature", "password", "pwd",
    "sig",        "accesskey",       "clientsecret",          "client_secret", "secret",
};

bool starts_name(std::string_view text, size_t at) {
  if (at == 0) return true;
  const char before = text[at - 1];
  return before == ';' || before == '?' || before == '&' || before == ' ' || before == '\t';
}

bool ends_value(char c) { return c == ';' || c == '&' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The lower-cased secret name that starts at AT and is followed by '=', or empty.
std::string_view secret_name_at(std::string_view text, std::string_view lower, size_t at) {
  if (!starts_name(text, at)) return {};
  for (std::string_view name : kSecretNames) {
    if (lower.compare(at, name.size(), name) == 0 && at + name.size() < text.size() && text[at + name.size()] == '=') {
      return name;
    }
  }
  return {};
}

ui::Element strong(std::string s) { return ui::el("strong")(std::move(s)); }
ui::Element code(std::string s) { return ui::code()(std::move(s)); }
ui::Element dim(std::string s) { return ui::span().cls("dialog-dim")(std::move(s)); }

ui::Element section(std::string_view title, std::vector<ui::Element> rows) {
  return ui::div().cls("gate-section")(ui::div().cls("dialog-label")(std::string(title)),
                                       ui::ul().cls("gate-list")(std::move(rows)));
}

}  // namespace

bool has_key_material(std::string_view text) {
  // ASCII lower-casing keeps byte offsets aligned with TEXT.
  const std::string lower = services::detail::ascii_lower(text);
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view name = secret_name_at(text, lower, i);
    if (!name.empty() && i + name.size() + 1 < text.size() && !ends_value(text[i + name.size() + 1])) return true;
  }
  return false;
}

std::string mask_key_material(std::string_view text) {
  // ASCII lower-casing keeps byte offsets aligned with TEXT.
  const std::string lower = services::detail::ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    std::string_view name = secret_name_at(text, lower, i);
    if (name.empty()) {
      out.push_back(text[i++]);
      continue;
    }
    const size_t value_start = i + name.size() + 1;
    size_t value_end = value_start;
    while (value_end < text.size() && !ends_value(text[value_end])) ++value_end;
    out.append(text.substr(i, value_start - i));
    if (value_end > value_start) out.append("***");
    i = value_end;
  }
  return services::emulator_credentials::redact(out);
}

ui::Element RunGateDialog(const RunGateDialogProps& props) {
  const auto& r = props.readiness;
  std::vector<ui::Element> sections;

  if (!r.fills.empty()) {
    std::vector<ui::Element> rows;
    for (const auto& f : r.fills) {
      rows.push_back(ui::li()(strong(f.key), " → ", code(mask_key_material(f.value)),
                              dim("  (connection ‘" + f.connection + "’)")));
    }
    sections.push_back(section("vek-runner will fill these with local defaults", std::move(rows)));
  }
  if (!r.redirects.empty()) {
    std::vector<ui::Element> rows;
    for (const auto& d : r.redirects) {
      rows.push_back(ui::li()(strong(d.key), ": ", ui::el("s").cls("dialog-dim")(mask_key_material(d.cloud_value)),
                              " → ", code(mask_key_material(d.local_value))));
    }
    sections.push_back(section("vek-runner will redirect these off the cloud → local", std::move(rows)));
  }
  if (!r.unresolved.empty()) {
    std::vector<ui::Element> rows;
    for (const auto& u : r.unresolved) {
      rows.push_back(ui::li()(strong(u.key), " in ", code("local.settings.json"),
                              dim("  (connection ‘" + u.connection + "’)")));
    }
    sections.push_back(
        section("Point these at a local emulator or the mock server (never a cloud value)", std::move(rows)));
  }
  if (!r.missing_connections.empty()) {
    std::vector<ui::Element> rows;
    for (const auto& name : r.missing_connections) rows.push_back(ui::li()(code(name)));
    sections.push_back(section("Connections used but missing from connections.json", std::move(rows)));
  }

  auto on_cancel = props.on_cancel;
  auto on_fix = props.on_fix;
  return ui::div().cls("dialog-layer")(
      ui::div().id("dialog-backdrop").on_click([on_cancel] { on_cancel(); }),
      ui::div().id("run-dialog").cls("run-gate-dialog").attr("role", "dialog").attr("aria-modal", "true")(
          ui::div().id("run-dialog-header")(
              ui::div().cls("run-dialog-titles")(
                  ui::h3()("⚠  '" + r.workflow + "' isn't ready to run locally"),
                  ui::div().cls("dialog-hint")(
                      "vek-runner runs workflows only against local emulators — never the cloud. Some of this "
                      "workflow's connections aren't local yet, so the run is blocked.")),
              ui::button().cls("btn-icon").title("Close").on_click([on_cancel] { on_cancel(); })("×")),
          ui::div().id("run-dialog-body")(
              std::move(sections),
              ui::div().cls("dialog-notice")(
                  ui::div()(strong("This will modify local files in your repo:")),
                  ui::div()("• ", code("local.settings.json"),
                            " — fill local defaults and redirect cloud endpoints to the emulators/mock."),
                  ui::div()("• ", code("connections.local.json"),
                            " — created (gitignored) for persistent local overrides."),
                  ui::div().cls("dialog-dim")("Your committed ", code("connections.json"),
                                              " is left unchanged. These edits are required to run locally."))),
          ui::div().id("run-dialog-footer")(
              ui::button().cls("btn btn-small").on_click([on_cancel] { on_cancel(); })("Cancel"),
              ui::button().cls("btn btn-run btn-small").on_click([on_fix] { on_fix(); })("Set up local files"))));
}

}  // namespace components

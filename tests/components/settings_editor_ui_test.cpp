// The settings editor in a real window under a private Xvfb, against a
// fixture project and a scripted `az`: real clicks and key presses edit a
// value while the editor re-renders, and focus, caret and the input node
// survive; secrets are masked until revealed; the subscription dropdown opens
// and Escape closes it. Screenshots of both themes are kept for a look by eye
// when VEK_SCREENSHOT_DIR is set.
//
// The child is this same test binary re-run with VEK_WINDOW_CHILD set.
#include <cstdlib>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "components/settings_editor.h"
#include "platform/ui/component.h"
#include "tests/platform/web/window_driver.h"
#include "tests/services/az_test_support.h"
#include "tests/support/real_program.h"
#include "tests/support/test_env.h"
#include "tests/support/window_child.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

TEST(SettingsEditorWindowChild, Run) {
  if (!window_child::is_child()) GTEST_SKIP() << "runs only as the child of the window tests";
  window_child::run("Settings", 1100, 900, [] {
    return ui::component(components::settings_editor::SettingsEditor,
                         components::settings_editor::SettingsEditorProps{std::getenv("VEK_SETTINGS_PROJECT")});
  });
}

// The settings row of KEY, as a JS expression.
std::string row(const std::string& key) {
  return "[...document.querySelectorAll('.settings-row')].find((r) => r.querySelector('.settings-key').textContent === " +
         json(key).dump() + ")";
}
std::string value_input(const std::string& key) { return row(key) + ".querySelector('.settings-val')"; }

// The centre of the element EXPR in window coordinates.
std::pair<double, double> centre_of(window_driver::Control& control, std::uint64_t window, const std::string& expr) {
  json r = control.eval(window, "const r = (" + expr + ").getBoundingClientRect();"
                                "return [r.x + r.width / 2, r.y + r.height / 2];");
  return {r[0].get<double>(), r[1].get<double>()};
}

void click(window_driver::Control& control, std::uint64_t window, const std::string& expr) {
  control.eval(window, "(" + expr + ").scrollIntoView({block: 'center'});");
  auto [x, y] = centre_of(control, window, expr);
  control.call({{"op", "click"}, {"window", window}, {"x", x}, {"y", y}});
}

using window_driver::keep_screenshot;

TEST(SettingsEditorWindow, EditsInPlaceMasksSecretsAndOpensTheSubscriptionList) {
  az_test::FakeAz az(json::array({{{"args", {"account", "list", "**"}},
                                   {"stdout", "11111111-1111-1111-1111-111111111111\tOrders Dev\n"
                                              "22222222-2222-2222-2222-222222222222\tOrders Test\n"}}}));
  test_env::TempDir temp;
  const fs::path project = temp.path() / "orders";
  temp.write("orders/local.settings.json", R"({
  "IsEncrypted": false,
  "Values": {
    "AzureWebJobsStorage": "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=c2VjcmV0LWtleQ==;EndpointSuffix=core.windows.net",
    "FUNCTIONS_WORKER_RUNTIME": "dotnet",
    "serviceBus_connectionString": "Endpoint=sb://orders.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=abc=",
    "Orders_Url": "",
    "Tenant_Id": "<your tenant id>",
    "Workflows_Orders_FlowState": "Enabled",
    "AzureFunction_Orders_Url": "http://localhost:7071/api/orders",
    "Api_Password": "hunter2"
  }
})");
  temp.write("orders/receive/workflow.json",
             R"j({"definition": {"triggers": {}, "actions": {"call": {"type": "Http", "inputs":
                 {"uri": "@appsetting('Orders_Url')", "headers": {"x-key": "@appsetting('Partner_Key')"}}}}}})j");

  auto child = window_child::open(temp.path(), {.env = {{"VEK_SETTINGS_PROJECT", project.string()}}});
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();

  // Loaded, grouped by first-met kind; the missing panel found the one key
  // the workflow uses that the file lacks.
  control.eval(window, until("document.querySelectorAll('.settings-row').length === 8 &&"
                             " document.querySelector('.missing-settings-row')"));
  EXPECT_EQ(control.eval(window, "return [...document.querySelectorAll('.settings-group-label')].map((l) => l.textContent);"),
            json({"Storage", "Other", "Service Bus", "Auth", "Workflows Runtime", "Function URLs"}));
  EXPECT_EQ(control.eval(window, "return document.querySelector('.missing-settings-key').textContent;"), "Partner_Key");
  json kinds = control.eval(window,
      "const out = {}; for (const r of document.querySelectorAll('.settings-row')) {"
      "  out[r.querySelector('.settings-key').textContent] = [r.querySelector('.settings-val').type,"
      "    r.classList.contains('settings-row-placeholder')]; } return out;");
  EXPECT_EQ(kinds, json({{"AzureWebJobsStorage", {"password", false}},
                         {"FUNCTIONS_WORKER_RUNTIME", {"text", false}},
                         {"serviceBus_connectionString", {"password", false}},
                         {"Orders_Url", {"text", true}},
                         {"Tenant_Id", {"text", true}},
                         {"Workflows_Orders_FlowState", {"text", false}},
                         {"AzureFunction_Orders_Url", {"text", false}},
                         {"Api_Password", {"password", false}}}));
  keep_screenshot(control, window, temp.path(), "settings-dark-groups.png");

  // A real click and real key presses: every keystroke goes to the working
  // copy and back; the row stops being a placeholder while the same input
  // keeps focus and caret. Keys are typed at a person's pace: each one is in
  // the page, and its event through the editor, before the next.
  click(control, window, value_input("Orders_Url"));
  control.eval(window, "(" + value_input("Orders_Url") + ").__probe = 'kept';");
  bool revealed = false;
  // Events reach the editor in order: once a later click's re-render is in,
  // so is every keystroke's (a script click leaves the focus where it is).
  const auto settle = [&] {
    revealed = !revealed;
    control.eval(window, "(" + row("Api_Password") + ").querySelector('.btn-icon').click();" +
                             until("(" + value_input("Api_Password") + ").type === '" +
                                   (revealed ? "text" : "password") + "'"));
  };
  const auto type = [&](const std::string& keys, const std::string& expected) {
    const std::string value = value_input("Orders_Url") + ".value";
    size_t length = control.eval(window, "return (" + value + ").length;").get<size_t>();
    for (char key : keys) {
      control.call({{"op", "type"}, {"window", window}, {"text", std::string(1, key)}});
      control.eval(window, until("(" + value + ").length === " + std::to_string(++length)));
      settle();
    }
    EXPECT_EQ(control.eval(window, "return (" + value + ");"), expected);
  };
  type("http://x", "http://x");
  EXPECT_FALSE(control.eval(window, "return " + row("Orders_Url") + ".classList.contains('settings-row-placeholder');"));
  control.eval(window, "(" + value_input("Orders_Url") + ").setSelectionRange(4, 4);");
  type("s", "https://x");
  if (revealed) settle();
  json typed = control.eval(window, "const i = " + value_input("Orders_Url") + ";"
                                    "return {kept: i.__probe, focused: document.activeElement === i,"
                                    "        caret: i.selectionStart, value: i.value};");
  EXPECT_EQ(typed, json({{"kept", "kept"}, {"focused", true}, {"caret", 5}, {"value", "https://x"}}));

  // 👁 reveals one secret; the others stay masked.
  click(control, window, row("Api_Password") + ".querySelector('button[title=\"Show\"]')");
  control.eval(window, until("(" + value_input("Api_Password") + ").type === 'text'"));
  EXPECT_EQ(control.eval(window, "return " + row("Api_Password") + ".querySelector('button[title=\"Hide\"]').textContent;"),
            "🙈");
  EXPECT_EQ(control.eval(window, "return (" + value_input("Api_Password") + ").value;"), "hunter2");
  EXPECT_EQ(control.eval(window, "return (" + value_input("AzureWebJobsStorage") + ").type;"), "password");
  control.eval(window, "(" + row("Api_Password") + ").scrollIntoView({block: 'center'});");
  keep_screenshot(control, window, temp.path(), "settings-dark-revealed.png");

  // ⊕ Browse lists the subscriptions through `az`.
  click(control, window, "document.querySelector('.settings-azure-cfg button[title=\"List subscriptions\"]')");
  control.eval(window, until("document.querySelectorAll('.ns-dropdown .ns-option').length === 2"));
  EXPECT_EQ(control.eval(window, "return [...document.querySelectorAll('.ns-dropdown .ns-option')].map((o) => o.textContent);"),
            json({"Orders Dev11111111-1111-1111-1111-111111111111", "Orders Test22222222-2222-2222-2222-222222222222"}));
  control.eval(window, "document.querySelector('.ns-dropdown').scrollIntoView({block: 'center'});");
  keep_screenshot(control, window, temp.path(), "settings-dark-dropdown.png");

  // The light theme, as the application root sets it.
  const json dark_background = control.eval(window, "return getComputedStyle(document.body).backgroundColor;");
  // Buttons fade to the new palette: the screenshot waits for the fades.
  control.eval(window, "document.body.className = 'light';"
                       "await Promise.allSettled(document.getAnimations().filter((a) => a instanceof CSSTransition)"
                       "  .map((a) => a.finished));");
  EXPECT_NE(control.eval(window, "return getComputedStyle(document.body).backgroundColor;"), dark_background);
  keep_screenshot(control, window, temp.path(), "settings-light-dropdown.png");

  // Escape closes the list; a pick from a new one fills the field.
  control.eval(window, "document.querySelector('.settings-azure-cfg').dispatchEvent("
                       "new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));" +
                           until("!document.querySelector('.ns-dropdown')"));
  click(control, window, "document.querySelector('.settings-azure-cfg button[title=\"List subscriptions\"]')");
  control.eval(window, until("document.querySelectorAll('.ns-dropdown .ns-option').length === 2"));
  click(control, window, "document.querySelectorAll('.ns-dropdown .ns-option')[1]");
  control.eval(window, until("!document.querySelector('.ns-dropdown')"));
  EXPECT_EQ(control.eval(window, "return document.querySelectorAll('.settings-azure-cfg .settings-cfg-val')[1].value;"),
            "22222222-2222-2222-2222-222222222222");

  control.eval(window, "(" + row("Api_Password") + ").scrollIntoView({block: 'center'});");
  keep_screenshot(control, window, temp.path(), "settings-light-revealed.png");
  control.eval(window, "document.querySelector('.settings-header').scrollIntoView({block: 'start'});");
  keep_screenshot(control, window, temp.path(), "settings-light-groups.png");

  child->close();
}

// The editor where the program mounts it: the main screen's 🛠 view.
TEST(SettingsEditorWindow, OpensFromTheSettingsViewOfTheProgram) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const fs::path project = temp.path() / "orders";
  temp.write("orders/local.settings.json",
             R"({"IsEncrypted":false,"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true","Orders_Url":"",)"
             R"("Api_Password":"hunter2"}})");
  temp.write("orders/wf/workflow.json", R"({"definition": {"triggers": {}, "actions": {}}})");
  peers::RealProgramWindow program(xvfb, temp.path(), project);
  ASSERT_TRUE(program.opened());
  window_driver::Control& control = program.control();
  const std::uint64_t window = program.window();

  program.click("document.querySelector('.view-btn[title^=\"Settings\"]')");
  control.eval(window, until("document.querySelectorAll('#settings-panel .settings-row').length === 3"));
  EXPECT_EQ(control.eval(window, "return (" + value_input("Api_Password") + ").type;"), "password");
  program.click(value_input("Orders_Url"));
  control.eval(window, "(" + value_input("Orders_Url") + ").__probe = 'kept';");
  control.call({{"op", "type"}, {"window", window}, {"text", "h"}});
  control.eval(window, until("!" + row("Orders_Url") + ".classList.contains('settings-row-placeholder')"));
  json typed = control.eval(window, "const i = " + value_input("Orders_Url") + ";"
                                    "return {kept: i.__probe, focused: document.activeElement === i,"
                                    "        caret: i.selectionStart, value: i.value};");
  EXPECT_EQ(typed, json({{"kept", "kept"}, {"focused", true}, {"caret", 1}, {"value", "h"}}));
  keep_screenshot(control, window, temp.path(), "settings-in-program.png");
}

}  // namespace

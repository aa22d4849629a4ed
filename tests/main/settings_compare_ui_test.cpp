// The settings screen's environment comparison in the real program under a
// private Xvfb, with a scripted `az`: a project whose settings reference two
// App Configuration stores, opened from the recent list, "🛠", then
// "⊞ Compare Environments" and its "🗂 App Configuration" sub-tab.
// Screenshots of both themes are kept for a look by eye when
// VEK_SCREENSHOT_DIR is set.
#include <gtest/gtest.h>

#include "tests/platform/web/window_driver.h"
#include "tests/support/real_program.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

// The endpoint the scripted `az` answers for. The project's settings write it with a slash behind
// it, while the expected call has none.
const std::string kStore = "https://orders-dev.azconfig.io";

// One scripted `az` answer: ANSWER holds the output and, for a failure, the exit code, and this
// adds the exact arguments it belongs to. The label is the last argument and the only one that
// differs between rules, so a call ending in `--label prod` gets the prod listing.
json kv_rule(const std::string& label, const json& answer) {
  json rule = answer;
  rule["args"] = {"appconfig", "kv",  "list", "--endpoint", kStore, "--auth-mode", "login", "--fields", "key",
                  "value",     "label", "-o", "json",       "--all",  "--label",     label};
  return rule;
}

// A click on the first element matching SELECTOR whose text is TEXT.
std::string click(const std::string& selector, const std::string& text) {
  // Both strings go in through json's dump, which quotes and escapes them as JavaScript literals.
  // The text must be equal after trimming, not just contained. With no match the script returns
  // false instead of throwing, and it does not wait, so callers first wait for the element to
  // appear.
  return "const el = [...document.querySelectorAll(" + json(selector).dump() + ")].find((e) => e.textContent.trim() === " +
         json(text).dump() + "); if (el) el.click(); return !!el;";
}

using window_driver::keep_screenshot;

// Screenshots NAME-dark.png and NAME-light.png, switching the theme between them.
void keep_both_themes(window_driver::Control& control, std::uint64_t window, const fs::path& folder,
                      const std::string& name) {
  // The theme found at the start is pictured first and under its own name, so both files come out
  // right from either start. Beginning dark, the order is NAME-dark.png, toggle, NAME-light.png.
  const bool light = control.eval(window, "return document.body.classList.contains('light');") == true;
  keep_screenshot(control, window, folder, name + (light ? "-light.png" : "-dark.png"));
  // The theme is not switched back afterwards; steps that follow a call see the other one.
  control.eval(window, "document.body.classList.toggle('light'); return 0;");
  control.eval(window, until(std::string(light ? "!" : "") + "document.body.classList.contains('light')"));
  keep_screenshot(control, window, folder, name + (light ? "-dark.png" : "-light.png"));
}

TEST(SettingsCompareWindow, AppConfigurationTableShowsDifferencesSecretsAndErrors) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const fs::path project = temp.path() / "orders";
  temp.write("orders/host.json", R"({"version": "2.0"})");
  // The two stores come in by different routes: one inside a reference that also names a key and a
  // label, the other as a plain endpoint value.
  temp.write("orders/local.settings.json", nlohmann::ordered_json({{"IsEncrypted", false},
                                                 {"Values",
                                                  {{"AzureWebJobsStorage", "UseDevelopmentStorage=true"},
                                                   {"Cfg", "@Microsoft.AppConfiguration(Endpoint=" + kStore +
                                                               "/; Key=app:color; Label=dev)"},
                                                   {"AzureAppConfigurationEndpoint",
                                                    "https://orders-prod.azconfig.io"}}}})
                                               .dump(2));
  // Turns key and value pairs into the text `az` prints: {"app:color", "red"} becomes
  // [{"key":"app:color","value":"red"}]. The ordered type keeps the pairs as written, where plain
  // json would sort them by key.
  auto listing = [](const nlohmann::ordered_json& pairs) {
    json out = json::array();
    for (const auto& [k, v] : pairs.items()) out.push_back({{"key", k}, {"value", v}});
    return json{{"stdout", out.dump()}};
  };
  // Each key stands for one case: app:color differs, Db:Password differs and is secret, app:size
  // is equal, and app:extra exists only under prod. The qa call fails, so its column has no values
  // at all.
  const json az = json::array({kv_rule("dev", listing({{"app:color", "red"}, {"Db:Password", "hunter2"},
                                                       {"app:size", "10"}})),
                               kv_rule("prod", listing({{"app:color", "blue"}, {"Db:Password", "hunter3"},
                                                        {"app:size", "10"}, {"app:extra", "x"}})),
                               kv_rule("qa", {{"stderr", "ERROR: AADSTS700082: The refresh token has expired"},
                                              {"exit", 1}})});

  peers::RealProgramWindow program(xvfb, temp.path(), project, {{"az", az}});
  ASSERT_TRUE(program.opened());
  window_driver::Control& control = program.control();
  const std::uint64_t window = program.window();
  EXPECT_EQ(control.eval(window, click("button", "🛠")), true);
  control.eval(window, until("document.querySelectorAll('.settings-tab').length > 0"));
  EXPECT_EQ(control.eval(window, click(".settings-tab", "⊞ Compare Environments")), true);
  control.eval(window, until("document.querySelector('.env-compare-panel .settings-tab')"));
  EXPECT_EQ(control.eval(window, click(".env-compare-panel .settings-tab", "🗂 App Configuration")), true);
  control.eval(window, until("document.querySelector('.appcfg-store.active')"));

  for (const char* label : {"dev", "prod", "qa"}) {
    // Setting a field's value from a script fires no event, so the input event is sent by hand for
    // the page to notice the text.
    control.eval(window, std::string("const i = document.querySelector('.appcfg-label-input'); i.value = '") + label +
                             "'; i.dispatchEvent(new Event('input', {bubbles: true})); return 0;");
    control.eval(window, until("document.querySelector('.appcfg-label-input').value === '" + std::string(label) + "'"));
    EXPECT_EQ(control.eval(window, click(".appcfg-add-row button", "+ Add label")), true);
    // The next label is typed only after this one's column name is there. That keeps the columns
    // in the order dev, prod, qa, which the expected rows depend on.
    control.eval(window, until("[...document.querySelectorAll('.appcfg-label-name')].some((n) => n.textContent === '" +
                               std::string(label) + "')"));
  }
  // Every column has answered: the rows, the failed label and the first label's value.
  control.eval(window, until("document.querySelectorAll('.appcfg-table tbody tr').length === 4 &&"
                             " document.querySelector('.appcfg-label-err') &&"
                             " document.querySelector('.appcfg-table tbody tr').children[1].textContent === 'red'"));
  // Each cell becomes its text, with "!" added when it is marked as different, so one comparison
  // covers both values and marks.
  json table = control.eval(window,
      "return [...document.querySelectorAll('.appcfg-table tbody tr')].map((tr) =>"
      "  [...tr.children].map((td) => td.textContent + (td.classList.contains('appcfg-td-diff') ? '!' : '')));");
  // Columns are key, dev, prod, qa. The marks sit on prod, where it differs from dev, even if dev
  // lacks the key; the failed qa column shows dashes without marks. Rows of two strings would be
  // read by json as an object's pairs, but four cells keep this a list of lists.
  EXPECT_EQ(table, json({{"app:color", "red", "blue!", "—"},
                         {"Db:Password👁", "••••••", "••••••!", "—"},
                         {"app:size", "10", "10", "—"},
                         {"app:extra", "—", "x!", "—"}}));
  EXPECT_EQ(control.eval(window, "return document.querySelector('.appcfg-label-err').title;"), "NotLoggedIn");
  // Both passwords begin with "hunter", so one search finds either. The markup is searched rather
  // than the visible text, which also covers attributes and hidden elements.
  EXPECT_EQ(control.eval(window, "return document.body.innerHTML.includes('hunter');"), false);

  keep_both_themes(control, window, temp.path(), "app-config");
}

}  // namespace

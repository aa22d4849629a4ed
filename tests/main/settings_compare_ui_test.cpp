// The settings screen's environment comparison in the real program under a
// private Xvfb, with a scripted `az`: a project whose settings reference two
// App Configuration stores, opened from the recent list, "🛠" and then
// "⊞ Compare Environments". Screenshots of both themes are kept for a look by
// eye when VEK_SCREENSHOT_DIR is set.
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "services/config.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/fake_command.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

const std::string kStore = "https://orders-dev.azconfig.io";

json kv_rule(const std::string& label, const json& answer) {
  json rule = answer;
  rule["args"] = {"appconfig", "kv",  "list", "--endpoint", kStore, "--auth-mode", "login", "--fields", "key",
                  "value",     "label", "-o", "json",       "--all",  "--label",     label};
  return rule;
}

// A click on the first element matching SELECTOR whose text is TEXT.
std::string click(const std::string& selector, const std::string& text) {
  return "const el = [...document.querySelectorAll(" + json(selector).dump() + ")].find((e) => e.textContent.trim() === " +
         json(text).dump() + "); if (el) el.click(); return !!el;";
}

void keep_screenshot(window_driver::Control& control, std::uint64_t window, const fs::path& folder,
                     const std::string& name) {
  const fs::path shot = folder / name;
  json size = control.call({{"op", "screenshot"}, {"window", window}, {"path", shot.string()}});
  EXPECT_GT(size["width"].get<int>(), 0);
  EXPECT_EQ(test_env::read_file(shot).substr(1, 3), "PNG");
  if (const char* keep = std::getenv("VEK_SCREENSHOT_DIR")) {
    fs::copy_file(shot, fs::path(keep) / name, fs::copy_options::overwrite_existing);
  }
}

// Screenshots NAME-dark.png and NAME-light.png, switching the theme between them.
void keep_both_themes(window_driver::Control& control, std::uint64_t window, const fs::path& folder,
                      const std::string& name) {
  const bool light = control.eval(window, "return document.body.classList.contains('light');") == true;
  keep_screenshot(control, window, folder, name + (light ? "-light.png" : "-dark.png"));
  control.eval(window, "document.body.classList.toggle('light'); return 0;");
  control.eval(window, until(std::string(light ? "!" : "") + "document.body.classList.contains('light')"));
  keep_screenshot(control, window, folder, name + (light ? "-dark.png" : "-light.png"));
}

// Opens the recent project in a second window, then its Settings view; gives
// that window.
std::uint64_t open_settings(window_driver::Control& control) {
  std::uint64_t first = control.call({{"op", "windows"}})[0]["window"];
  control.eval(first, until("document.querySelector('.recent-item')"));
  control.eval(first, "document.querySelector('.recent-item').click();");
  json list;
  for (int i = 0; i < 50 && (list = control.call({{"op", "windows"}})).size() < 2; ++i) control.eval(first, "return 0;");
  EXPECT_EQ(list.size(), 2u);
  std::uint64_t window = list.back()["window"];
  control.eval(window, until("[...document.querySelectorAll('button')].some((b) =>"
                             " b.textContent.includes('Open Project') && !b.disabled)"));
  EXPECT_EQ(control.eval(window, click("button", "▶ Open Project")), true);
  control.eval(window, until("[...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '🛠')"));
  EXPECT_EQ(control.eval(window, click("button", "🛠")), true);
  control.eval(window, until("document.querySelectorAll('.settings-tab').length > 0"));
  return window;
}

void close_all(window_driver::Control& control, pid_t pid) {
  for (const auto& w : control.call({{"op", "windows"}})) {
    control.call({{"op", "close"}, {"window", w["window"]}});
    EXPECT_TRUE(control.wait_closed(w["window"]));
  }
  EXPECT_TRUE(control.wait_eof());
  EXPECT_TRUE(window_driver::wait_exit(pid).has_value());
}

TEST(SettingsCompareWindow, AppConfigurationTableShowsDifferencesSecretsAndErrors) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const fs::path home = temp.path() / "home";
  const fs::path project = temp.path() / "orders";
  fs::create_directories(home / ".config/vek-runner");
  temp.write("orders/host.json", R"({"version": "2.0"})");
  temp.write("orders/local.settings.json", nlohmann::ordered_json({{"IsEncrypted", false},
                                                 {"Values",
                                                  {{"AzureWebJobsStorage", "UseDevelopmentStorage=true"},
                                                   {"Cfg", "@Microsoft.AppConfiguration(Endpoint=" + kStore +
                                                               "/; Key=app:color; Label=dev)"},
                                                   {"AzureAppConfigurationEndpoint",
                                                    "https://orders-prod.azconfig.io"}}}})
                                               .dump(2));
  services::config::AppConfig stored;
  stored.recent_dirs = {project.string()};
  std::ofstream(home / ".config/vek-runner/config.json") << services::config::serialise(stored);

  peers::FakeCommands fakes;
  auto listing = [](const nlohmann::ordered_json& pairs) {
    json out = json::array();
    for (const auto& [k, v] : pairs.items()) out.push_back({{"key", k}, {"value", v}});
    return json{{"stdout", out.dump()}};
  };
  fakes.add("az", json::array({kv_rule("dev", listing({{"app:color", "red"}, {"Db:Password", "hunter2"},
                                                       {"app:size", "10"}})),
                               kv_rule("prod", listing({{"app:color", "blue"}, {"Db:Password", "hunter3"},
                                                        {"app:size", "10"}, {"app:extra", "x"}})),
                               kv_rule("qa", {{"stderr", "ERROR: AADSTS700082: The refresh token has expired"},
                                              {"exit", 1}})}));

  const fs::path socket = temp.path() / "control";
  window_driver::Control control(socket);
  pid_t pid = window_driver::spawn({VEK_BINARY_DIR "/src/vek-workbench"},
                                   {{"PATH", fakes.path_value()},
                                    {"HOME", home.string()},
                                    {"XDG_CONFIG_HOME", (home / ".config").string()},
                                    {"XDG_DATA_HOME", (home / ".local/share").string()},
                                    {"VEK_TEST_CONTROL", socket.string()},
                                    {"DISABLE_UPDATE_CHECK", "1"},
                                    {"DISPLAY", xvfb.display()},
                                    {"GDK_BACKEND", "x11"},
                                    {"NO_AT_BRIDGE", "1"},
                                    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                    {"LIBGL_ALWAYS_SOFTWARE", "1"}});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(control.accept()) << "the program never connected its control channel";
  const std::uint64_t window = open_settings(control);
  EXPECT_EQ(control.eval(window, click(".settings-tab", "⊞ Compare Environments")), true);
  control.eval(window, until("document.querySelector('.appcfg-store.active')"));

  for (const char* label : {"dev", "prod", "qa"}) {
    control.eval(window, std::string("const i = document.querySelector('.appcfg-label-input'); i.value = '") + label +
                             "'; i.dispatchEvent(new Event('input', {bubbles: true})); return 0;");
    control.eval(window, until("document.querySelector('.appcfg-label-input').value === '" + std::string(label) + "'"));
    EXPECT_EQ(control.eval(window, click(".appcfg-add-row button", "+ Add label")), true);
    control.eval(window, until("[...document.querySelectorAll('.appcfg-label-name')].some((n) => n.textContent === '" +
                               std::string(label) + "')"));
  }
  control.eval(window, until("document.querySelectorAll('.appcfg-table tbody tr').length === 4 &&"
                             " document.querySelector('.appcfg-label-err')"));
  json table = control.eval(window,
      "return [...document.querySelectorAll('.appcfg-table tbody tr')].map((tr) =>"
      "  [...tr.children].map((td) => td.textContent + (td.classList.contains('appcfg-td-diff') ? '!' : '')));");
  EXPECT_EQ(table, json({{"app:color", "red", "blue!", "—"},
                         {"Db:Password👁", "••••••", "••••••!", "—"},
                         {"app:size", "10", "10", "—"},
                         {"app:extra", "—", "x!", "—"}}));
  EXPECT_EQ(control.eval(window, "return document.querySelector('.appcfg-label-err').title;"), "NotLoggedIn");
  EXPECT_EQ(control.eval(window, "return document.body.innerHTML.includes('hunter');"), false);

  keep_both_themes(control, window, temp.path(), "app-config");

  close_all(control, pid);
}

}  // namespace

// The Connectors panel's SFTP tab in the real program under a private Xvfb,
// probing a real dropbear with the real ssh: the badge says only what the
// probe checked, and a save in the Settings view reaches the still-open
// panel (the new user is listed and tested; the old outcome is gone).
#include <gtest/gtest.h>

#include "tests/platform/web/window_driver.h"
#include "tests/support/dropbear.h"
#include "tests/support/free_port.h"
#include "tests/support/real_program.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

constexpr const char* kRow = "document.querySelector('#db-panel-slot .sftp-row')";
const std::string kBadge = std::string(kRow) + ".querySelector('.sftp-badge')";
const std::string kUser = std::string(kRow) + ".querySelectorAll('.sftp-value')[1]";
constexpr const char* kSettingsSave =
    "[...document.querySelectorAll('button')].find((b) => b.textContent === '💾 Save' && !b.closest('#db-panel-slot'))";

TEST(SftpSettingsWindow, TheBadgeSaysWhatWasCheckedAndASettingsSaveReachesTheOpenPanel) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const int port = peers::free_port();
  const fs::path project = temp.path() / "partner";
  temp.write("partner/host.json", "{}");
  temp.write("partner/Upload/workflow.json", R"({"definition":{"triggers":{},"actions":{}},"kind":"Stateful"})");
  temp.write("partner/connections.json", R"j({"serviceProviderConnections": {
    "sftp": {"serviceProvider": {"id": "/serviceProviders/Sftp"}, "displayName": "Partner files",
             "parameterValues": {"sshHostAddress": "@appsetting('Sftp_Host')", "username": "@appsetting('Sftp_User')",
                                 "portNumber": "@appsetting('Sftp_Port')", "password": "@appsetting('Sftp_Pw')"}}}})j");
  temp.write("partner/local.settings.json", R"j({"IsEncrypted": false, "Values": {"Sftp_Host": "127.0.0.1",
    "Sftp_User": "nobody", "Sftp_Port": ")j" + std::to_string(port) + R"j(", "Sftp_Pw": "<your-password>"}})j");
  test_env::TempDir keys;
  peers::Dropbear server(port, peers::Dropbear::make_key(keys, "host"));

  peers::RealProgramWindow program(xvfb, temp.path(), project);
  ASSERT_TRUE(program.opened());
  window_driver::Control& control = program.control();
  const std::uint64_t window = program.window();

  program.click("[...document.querySelectorAll('button')].find((b) => b.textContent === '🔌 Connectors')");
  control.eval(window, until("document.querySelector('#db-panel-slot.open .db-tab')"));
  // Every tab is mounted; the SFTP one is shown once its button is active.
  const std::string tab = "[...document.querySelectorAll('#db-panel-slot .db-tab')].find((b) => b.textContent === '📡 SFTP')";
  control.eval(window, "(" + tab + ").click(); return 0;");
  control.eval(window, until("(" + tab + ").classList.contains('active') && " + kRow + ".getClientRects().length > 0 && " +
                             kUser + ".textContent === 'nobody'"));

  // Key login is refused; the placeholder password was never tried.
  program.click(std::string(kRow) + ".querySelector('button')");
  control.eval(window, until(kBadge + ".textContent.startsWith('⚠')"));
  EXPECT_EQ(control.eval(window, "return " + kBadge + ".textContent;"), "⚠ Auth — host reachable, password not checked");

  // Another user, saved in the Settings view while the panel stays open.
  program.click("document.querySelector('.view-btn[title^=\"Settings\"]')");
  const std::string input =
      "[...document.querySelectorAll('.settings-row')].find((r) => r.querySelector('.settings-key').textContent === "
      "'Sftp_User').querySelector('.settings-val')";
  control.eval(window, until(input));
  control.eval(window, "const i = " + input +
                           "; i.value = 'partner'; i.dispatchEvent(new Event('input', {bubbles: true})); return 0;");
  control.eval(window, until("!" + std::string(kSettingsSave) + ".disabled"));
  program.click(kSettingsSave);
  control.eval(window, until("document.querySelector('.settings-status.ok')"));
  ASSERT_NE(test_env::read_file(project / "local.settings.json").find("\"partner\""), std::string::npos);

  control.eval(window, until(kUser + ".textContent === 'partner'"));
  EXPECT_EQ(control.eval(window, "return " + kBadge + ".textContent;"), "—") << "the outcome was the old user's";
  program.click(std::string(kRow) + ".querySelector('button')");
  control.eval(window, until(kBadge + ".textContent.startsWith('⚠')"));
  EXPECT_EQ(control.eval(window, "return " + kBadge + ".textContent;"), "⚠ Auth — host reachable, password not checked");
}

}  // namespace

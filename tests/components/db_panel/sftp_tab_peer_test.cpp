// The SFTP tab with a scripted ssh, headless.
#include "components/db_panel/sftp_tab.h"

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/test_host.h"
#include "utils/app_info.h"
#include "tests/support/dropbear.h"
#include "tests/support/fake_command.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace components::db_panel {
namespace {

namespace sftp = services::sftp_check;

// The password argument is the name of an app setting, not a password, and may be empty. The other
// setting names are built from the connection's name, so "c" gets HOST_c and USER_c. A row counts
// as configured only when host and user are both non-empty; the port keeps its default.
sftp::SftpConnection connection(std::string name, std::string host, std::string user, std::string password) {
  sftp::SftpConnection c;
  c.name = name;
  c.display_name = "Display " + name;
  c.host_setting = "HOST_" + name;
  c.user_setting = "USER_" + name;
  c.password_setting = std::move(password);
  c.host = std::move(host);
  c.user = std::move(user);
  c.configured = !c.host.empty() && !c.user.empty();
  return c;
}

TEST(SftpTab, RowsBadgesAndTests) {
  peers::FakeCommands fakes;
  // The first rule matches by position: eleven arguments, then ok@h1 and exit. If the probe's ssh
  // command line gains or loses an argument, ok@h1 falls to the catch-all below and row a reports
  // an auth refusal instead of success.
  fakes.add("ssh", R"([{"args": ["*", "*", "*", "*", "*", "*", "*", "*", "*", "*", "*", "ok@h1", "exit"], "exit": 0},
                       {"args": ["**"], "exit": 255, "stderr": "u@h2: Permission denied (publickey).\n"}])");
  // These options are held outside the component and outlive a mounted tab, so each test that
  // probes sets them before mounting and again at its end.
  set_sftp_probe_options(sftp::ProbeOptions{});
  ui::TestHost host;
  host.mount(ui::component(SftpTab, SftpTabProps{{connection("a", "h1", "ok", "PW"), connection("b", "h2", "u", ""),
                                                  connection("c", "", "u", "")},
                                                 "/p"}));
  auto rows = host.find_all(".sftp-row");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].find(".sftp-name").text(), "Display a");
  EXPECT_EQ(rows[0].find(".sftp-badge").text(), "—");
  // The cell shows dots and, when there is one, the setting's name. Row b has no password setting,
  // so its dots stand alone.
  EXPECT_EQ(rows[0].find_all(".sftp-value")[2].text(), "••••• (PW)");
  EXPECT_EQ(rows[1].find_all(".sftp-value")[2].text(), "•••••");
  EXPECT_EQ(rows[2].find(".sftp-value.missing").text(), "not set (HOST_c)");
  EXPECT_TRUE(rows[2].find("button").disabled());
  EXPECT_EQ(rows[2].find("button").attr("title"), "Host or username not configured");

  // The badge and the disabled button are checked before any wait, so they must change within the
  // click itself. Row b is clicked while row a's probe is still pending, which shows that rows
  // keep separate states.
  rows[0].find("button").click();
  EXPECT_EQ(rows[0].find(".sftp-badge").text(), "Testing…");
  EXPECT_TRUE(rows[0].find("button").disabled());
  rows[1].find("button").click();
  host.wait_blocking();
  host.wait_blocking();
  EXPECT_EQ(rows[0].find(".sftp-badge.ok").text(), "✅ Reachable");
  // Exit 255 with "Permission denied" still proves that a server answered, hence a warning rather
  // than an error.
  EXPECT_EQ(rows[1].find(".sftp-badge.warn").text(), "⚠ Auth — host reachable, password not checked");
  EXPECT_FALSE(rows[0].find("button").disabled());
  set_sftp_probe_options(sftp::ProbeOptions{});
}

// A real project's spelling of the connection, probed with the real ssh
// against dropbear; the host keys go to the data folder, whose name holds a
// space.
TEST(SftpTab, RealProjectSpellingsProbeDropbearAndRecordTheKeyInTheDataFolder) {
  // The port is picked first because it goes into the settings file as text, must come back from
  // detection as a number, and is later bound by both servers.
  const int port = peers::free_port();
  test_env::TempDir project;
  project.write("logic_apps/connections.json", R"j({"serviceProviderConnections": {
    "sftp": {"serviceProvider": {"id": "/serviceProviders/Sftp"}, "displayName": "Partner files",
             "parameterValues": {"hostName": "@appsetting('Sftp_Host')", "userName": "@appsetting('Sftp_User')",
                                 "portNumber": "@appsetting('Sftp_Port')", "password": "@appsetting('Sftp_Pw')"}},
    "standard": {"serviceProvider": {"id": "/serviceProviders/Sftp"},
             "parameterValues": {"sshHostAddress": "@appsetting('Sftp_Host')", "hostName": "other",
                                 "username": "@appsetting('Sftp_User')", "port": 2222}}}})j");
  project.write("logic_apps/local.settings.json", R"j({"Values": {"Sftp_Host": "127.0.0.1", "Sftp_User": "nobody",
    "Sftp_Port": ")j" + std::to_string(port) + R"j("}})j");
  const auto connections = sftp::detect_sftp_connections(project.path());
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0].host, "127.0.0.1");
  EXPECT_EQ(connections[0].user, "nobody");
  EXPECT_EQ(connections[0].port, port);
  EXPECT_EQ(connections[1].host_setting, "Sftp_Host") << "the first spelling wins";
  EXPECT_EQ(connections[1].port, 2222);

  test_env::TempDir keys;
  const auto key1 = peers::Dropbear::make_key(keys, "key1");
  const auto key2 = peers::Dropbear::make_key(keys, "key2");
  // With no override the tab falls back to its own options, which put known_hosts in the data
  // folder.
  set_sftp_probe_options(std::nullopt);
  const auto known_hosts = utils::data_dir() / "known_hosts";
  // Without a space in the path the check for a split file name further down would pass without
  // testing anything.
  ASSERT_NE(known_hosts.string().find(' '), std::string::npos);
  std::filesystem::create_directories(known_hosts.parent_path());
  ui::TestHost host;
  host.mount(ui::component(SftpTab, SftpTabProps{{connections[0]}, "/p"}));
  auto row = host.find(".sftp-row");
  EXPECT_EQ(row.find_all(".sftp-value")[0].text(), "127.0.0.1");
  EXPECT_EQ(row.find_all(".sftp-value")[1].text(), "nobody");
  {
    // The inner scope ends the first server, freeing the port for a second one with another key.
    peers::Dropbear server(port, key1);
    row.find("button", "Test").click();
    host.wait_blocking();
    EXPECT_EQ(row.find(".sftp-badge").text(), "⚠ Auth — host reachable, password not checked");
  }
  EXPECT_FALSE(test_env::read_file(known_hosts).empty()) << "the key is recorded in the data folder";
  // A path cut at its space would leave a file named after the first word, beside the data folder.
  const auto split = known_hosts.parent_path().parent_path() / "VEK";
  EXPECT_FALSE(std::filesystem::exists(split));

  peers::Dropbear server(port, key2);
  row.find("button", "Test").click();
  host.wait_blocking();
  const auto badge = row.find(".sftp-badge.error");
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge.text(), "❌ Host key for [127.0.0.1]:" + std::to_string(port) +
                              " has changed — offending ED25519 key in " + known_hosts.string() + ":1");
  EXPECT_NE(badge.attr("title").value_or("").find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos);
  set_sftp_probe_options(std::nullopt);
}

// The tab as the panel holds it: its connections come again after a save,
// here by the click of a button that swaps the user.
struct SwapProps {
  bool operator==(const SwapProps&) const = default;
};
// Rendering reads the signal, so the click renders SftpTab again in place with a new user while
// name and host stay the same.
ui::Element Swap(const SwapProps&) {
  auto user = ui::use_signal(std::string("nobody"));
  return ui::div()(ui::button().id("swap").on_click([user] { user.set("partner"); })("swap"),
                   ui::component(SftpTab, SftpTabProps{{connection("a", "h1", user.get(), "PW")}, "/p"}));
}

TEST(SftpTab, AnOutcomeIsShownOnlyForTheAddressItWasTestedWith) {
  peers::FakeCommands fakes;
  fakes.add("ssh", R"([{"args": ["**"], "exit": 255, "stderr": "Permission denied (publickey).\n"}])");
  set_sftp_probe_options(sftp::ProbeOptions{});
  ui::TestHost host;
  host.mount(ui::component(Swap, SwapProps{}));
  host.find(".sftp-row button").click();
  host.wait_blocking();
  host.wait_blocking();
  EXPECT_EQ(host.find(".sftp-badge").text(), "⚠ Auth — host reachable, password not checked");
  host.find("#swap").click();
  EXPECT_EQ(host.find_all(".sftp-value")[1].text(), "partner");
  // Only the user differs from the tested connection, and that alone must drop the outcome.
  EXPECT_EQ(host.find(".sftp-badge").text(), "—");
  host.find(".sftp-row button").click();
  host.wait_blocking();
  host.wait_blocking();
  EXPECT_EQ(host.find(".sftp-badge").text(), "⚠ Auth — host reachable, password not checked");
  set_sftp_probe_options(sftp::ProbeOptions{});
}

TEST(SftpTab, EmptyList) {
  ui::TestHost host;
  host.mount(ui::component(SftpTab, SftpTabProps{{}, "/p"}));
  EXPECT_EQ(host.find(".empty-state").text(), "No SFTP connections found in connections.json");
}

}  // namespace
}  // namespace components::db_panel

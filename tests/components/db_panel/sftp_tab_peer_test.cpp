// The SFTP tab with a scripted ssh, headless.
#include "components/db_panel/sftp_tab.h"

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "tests/support/fake_command.h"

namespace components::db_panel {
namespace {

namespace sftp = services::sftp_check;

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
  fakes.add("ssh", R"([{"args": ["*", "*", "*", "*", "*", "*", "*", "*", "*", "*", "*", "ok@h1", "exit"], "exit": 0},
                       {"args": ["**"], "exit": 255, "stderr": "u@h2: Permission denied (publickey).\n"}])");
  set_sftp_probe_options({});
  ui::TestHost host;
  host.mount(ui::component(SftpTab, SftpTabProps{{connection("a", "h1", "ok", "PW"), connection("b", "h2", "u", ""),
                                                  connection("c", "", "u", "")},
                                                 "/p"}));
  auto rows = host.find_all(".sftp-row");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].find(".sftp-name").text(), "Display a");
  EXPECT_EQ(rows[0].find(".sftp-badge").text(), "—");
  EXPECT_EQ(rows[0].find_all(".sftp-value")[2].text(), "••••• (PW)");
  EXPECT_EQ(rows[1].find_all(".sftp-value")[2].text(), "•••••");
  EXPECT_EQ(rows[2].find(".sftp-value.missing").text(), "not set (HOST_c)");
  EXPECT_TRUE(rows[2].find("button").disabled());
  EXPECT_EQ(rows[2].find("button").attr("title"), "Host or username not configured");

  rows[0].find("button").click();
  EXPECT_EQ(rows[0].find(".sftp-badge").text(), "Testing…");
  EXPECT_TRUE(rows[0].find("button").disabled());
  rows[1].find("button").click();
  host.wait_blocking();
  host.wait_blocking();
  EXPECT_EQ(rows[0].find(".sftp-badge.ok").text(), "✅ Reachable");
  EXPECT_EQ(rows[1].find(".sftp-badge.warn").text(), "⚠ Auth — host reachable, password auth will work at runtime");
  EXPECT_FALSE(rows[0].find("button").disabled());
  set_sftp_probe_options({});
}

TEST(SftpTab, EmptyList) {
  ui::TestHost host;
  host.mount(ui::component(SftpTab, SftpTabProps{{}, "/p"}));
  EXPECT_EQ(host.find(".empty-state").text(), "No SFTP connections found in connections.json");
}

}  // namespace
}  // namespace components::db_panel

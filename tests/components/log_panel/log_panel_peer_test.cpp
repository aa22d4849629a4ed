// The Azurite tab against the real emulator: Azurite started with its debug
// log in a temporary folder, the panel's tail pointed at that file.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "components/log_panel/log_panel.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "services/azurite_client.h"
#include "tests/support/azurite.h"
#include "tests/support/test_env.h"
#include "utils/utils.h"

namespace {

// Waits (bounded) until the file at PATH holds TEXT, woken by its writes.
bool file_holds(const std::filesystem::path& path, const std::string& text, std::chrono::milliseconds bound) {
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  inotify_add_watch(fd, path.c_str(), IN_MODIFY);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool found = false;
  while (!(found = test_env::read_file(path).find(text) != std::string::npos)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char buf[4096];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    }
  }
  ::close(fd);
  return found;
}

TEST(LogPanelPeerTest, TheAzuriteTabFollowsTheRealDebugLog) {
  test_env::TempDir dir;
  const auto log_path = dir.path() / "debug.log";
  peers::AzuriteOptions options;
  options.debug_log = log_path;
  peers::Azurite azurite(options);

  utils::Console log;
  ui::Signal<services::LineList> az, sb, java, sql;
  components::LogPanelProps props{log, az, sb, java, sql, [] {}, ""};
  props.azurite_log = log_path;
  ui::TestHost host;
  host.mount(ui::component(components::LogPanel, props));
  host.wait_blocking();  // the first poll, at mount
  host.settle();
  host.find(".log-tab", "Azurite").click();

  // A listing of a container that is not there: a request with a 404.
  ASSERT_FALSE(azurite_client::list_blobs(azurite.blob_port(), "no-such-container").ok());
  ASSERT_TRUE(file_holds(log_path, "StatusCode=404", test_env::kPatience)) << test_env::read_file(log_path);
  host.advance(std::chrono::milliseconds(500));
  host.wait_blocking();
  host.settle();
  EXPECT_GT(az.peek().size(), 10u);
  auto area = host.find("#az-log-scroll");
  EXPECT_TRUE(area.find(".az-poll-summary .az-poll-hidden"));
  // The 404 is expected traffic: none of its error lines is shown.
  for (auto& row : area.find_all(".log-line")) {
    EXPECT_EQ(row.text().find("ContainerNotFound"), std::string::npos) << row.text();
  }
  EXPECT_TRUE(area.find(".log-time", ""));

  std::filesystem::remove(log_path);
  host.advance(std::chrono::milliseconds(500));
  host.wait_blocking();
  host.settle();
  EXPECT_TRUE(az.peek().empty());
  EXPECT_EQ(area.find(".log-msg").text(), "Waiting for Azurite debug.log…");
}

}  // namespace

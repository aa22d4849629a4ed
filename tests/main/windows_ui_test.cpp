// The real program's project windows under a private Xvfb: a project is held
// by one window whatever path text leads to it (opening it again raises that
// window), presses on the recent list while an open is in progress open
// nothing, a later launch on the same session bus hands its folder to the
// running program and ends, and a second project's window uses the Azurite
// the first one's started, saying whose it is.
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <signal.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/proc/capture.h"
#include "services/port_owner.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/free_port.h"
#include "tests/support/peer_process.h"
#include "tests/support/real_program.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

// The recent row whose path is exactly PATH (a JS expression).
std::string recent_row(const std::string& path) {
  return "[...document.querySelectorAll('.recent-item')].find((r) => r.querySelector('.recent-path').title === " +
         json(path).dump() + ")";
}

void write_project(const test_env::TempDir& temp, const std::string& name) {
  temp.write(name + "/host.json", "{}");
  temp.write(name + "/orders/workflow.json", R"({"definition": {"triggers": {}, "actions": {}}})");
}

// Two projects, "shop" and "billing"; their paths.
std::pair<std::string, std::string> write_shop_and_billing(const test_env::TempDir& temp) {
  write_project(temp, "shop");
  write_project(temp, "billing");
  return {(temp.path() / "shop").string(), (temp.path() / "billing").string()};
}

// The folder WINDOW's loading or main screen is on, once it shows one.
std::string folder_of(window_driver::Control& control, std::uint64_t window) {
  control.eval(window, until("document.querySelector('.loading-folder')"));
  return control.eval(window, "return document.querySelector('.loading-folder').textContent;").get<std::string>();
}

// What the X server says of the program's windows: their control-channel
// ids from the top of the stack down, and the one holding the input focus
// (0: none of them). Asked of the server by its own clients, so a raise the
// program only meant to make does not count.
struct XView {
  std::vector<std::uint64_t> top_down;
  std::uint64_t focus = 0;
};

XView x_view(peers::RealProgram& program, const std::string& display) {
  std::map<std::uint64_t, std::uint64_t> by_xid;
  for (const auto& w : program.control().call({{"op", "windows"}})) {
    if (w["xid"].is_number()) by_xid[w["xid"].get<std::uint64_t>()] = w["window"].get<std::uint64_t>();
  }
  const auto ask = [&](std::vector<std::string> argv) {
    proc::Command command{.argv = std::move(argv), .env_set = {{"DISPLAY", display}}};
    auto out = proc::run_capture(command, test_env::kPatience);
    EXPECT_TRUE(out.ok()) << command.argv[0];
    return out.ok() ? out->out : std::string();
  };
  XView view;
  // The root's children, listed from the top of the stack down.
  std::istringstream tree(ask({"xwininfo", "-root", "-children"}));
  for (std::string line; std::getline(tree, line);) {
    const auto at = line.find_first_not_of(' ');
    if (at == std::string::npos || line.compare(at, 2, "0x") != 0) continue;
    const std::uint64_t xid = std::stoull(line.substr(at), nullptr, 16);
    if (auto found = by_xid.find(xid); found != by_xid.end()) view.top_down.push_back(found->second);
  }
  const std::string focus = ask({"xdotool", "getwindowfocus"});
  if (!focus.empty() && std::isdigit(static_cast<unsigned char>(focus[0]))) {
    if (auto found = by_xid.find(std::stoull(focus)); found != by_xid.end()) view.focus = found->second;
  }
  return view;
}

// Waits until WINDOW is the top of the program's windows and returns what
// the X server says then.
XView wait_on_top(peers::RealProgram& program, const std::string& display, std::uint64_t window) {
  XView view;
  test_env::eventually([&] {
    view = x_view(program, display);
    return !view.top_down.empty() && view.top_down.front() == window;
  });
  return view;
}

TEST(ProjectWindows, OpeningAProjectThatIsOpenRaisesItsWindowWhateverPathLeadsToIt) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  // shop's services act on its application sub-folder.
  write_project(temp, "shop/logic_apps");
  write_project(temp, "billing");
  const fs::path shop = temp.path() / "shop";
  const fs::path billing = temp.path() / "billing";
  // A link to the application folder leads to the project too.
  fs::create_directory_symlink(shop / "logic_apps", temp.path() / "shop-link");
  struct Way {
    std::string name;
    std::string path;
  };
  const std::vector<Way> ways = {
      {"a trailing slash", shop.string() + "/"},
      {"a symbolic link to its application folder", (temp.path() / "shop-link").string()},
      {"a dot segment", (temp.path() / "." / "shop").string()},
      {"the same path", shop.string()},
  };
  std::vector<std::string> recent = {shop.string(), billing.string()};
  for (const auto& way : ways) {
    if (way.path != shop.string()) recent.push_back(way.path);
  }
  peers::RealProgram program(xvfb, temp.path(), recent);
  ASSERT_TRUE(program.connected());
  auto& control = program.control();
  const std::uint64_t welcome = program.welcome();

  control.eval(welcome, recent_row(shop.string()) + ".click();");
  auto list = program.wait_windows(2);
  ASSERT_EQ(list.size(), 2u);
  const std::uint64_t shop_window = list[1];
  EXPECT_EQ(folder_of(control, shop_window), shop.string());
  control.eval(welcome, recent_row(billing.string()) + ".click();");
  list = program.wait_windows(3);
  ASSERT_EQ(list.size(), 3u);
  const std::uint64_t billing_window = list[2];
  EXPECT_EQ(folder_of(control, billing_window), billing.string());
  // The newest window is on top.
  EXPECT_EQ(x_view(program, xvfb.display()).top_down,
            (std::vector<std::uint64_t>{billing_window, shop_window, welcome}));

  // Each press raises the window that holds the project, away from the
  // other project's window raised before it.
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    control.eval(welcome, recent_row(way.path) + ".click();");
    XView view = wait_on_top(program, xvfb.display(), shop_window);
    EXPECT_EQ(view.top_down, (std::vector<std::uint64_t>{shop_window, billing_window, welcome}));
    EXPECT_EQ(view.focus, shop_window);
    control.eval(welcome, recent_row(billing.string()) + ".click();");
    view = wait_on_top(program, xvfb.display(), billing_window);
    EXPECT_EQ(view.top_down, (std::vector<std::uint64_t>{billing_window, shop_window, welcome}));
    EXPECT_EQ(view.focus, billing_window);
  }
  EXPECT_EQ(program.windows(), (std::vector<std::uint64_t>{welcome, shop_window, billing_window}))
      << "a second window on one project";
}

TEST(ProjectWindows, APressWhileAnOpenIsInProgressOpensNothing) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const auto [shop, billing] = write_shop_and_billing(temp);
  peers::RealProgram program(xvfb, temp.path(), {shop, billing});
  ASSERT_TRUE(program.connected());
  auto& control = program.control();
  const std::uint64_t welcome = program.welcome();

  // A double-click on the second row: its second press lands on the row that
  // moved into its place, before the first press's window shows.
  control.eval(welcome, "const second = " + recent_row(billing) + "; const first = " + recent_row(shop) +
                            "; second.click(); first.click();");
  const auto list = program.wait_windows(2);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(folder_of(control, list[1]), billing);
  // Both presses reached the program before this answer.
  control.eval(welcome, "return 0;");
  EXPECT_EQ(program.windows().size(), 2u);
  EXPECT_EQ(control.eval(welcome, "return [...document.querySelectorAll('.recent-path')].map((p) => p.title);"),
            json({billing, shop}));

  // Once the window shows, a press opens again.
  control.eval(list[1], until("document.getElementById('loading-back')"));
  control.eval(welcome, recent_row(shop) + ".click();");
  const auto after = program.wait_windows(3);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(folder_of(control, after[2]), shop);
}

TEST(ProjectWindows, ALaterLaunchHandsItsFolderToTheRunningProgramAndEnds) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const auto [shop, billing] = write_shop_and_billing(temp);
  // The desktop login's session bus, this test's own.
  peers::PeerProcess bus({.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"}});
  const auto address =
      bus.wait_for_line([](const std::string& line) { return line.starts_with("unix:"); }, test_env::kPatience);
  ASSERT_TRUE(address.has_value()) << bus.output();
  peers::Opening opening;
  opening.env = {{"DBUS_SESSION_BUS_ADDRESS", *address}, {"VEK_TEST_SINGLE_INSTANCE", "1"}};
  peers::RealProgram program(xvfb, temp.path(), {}, {}, opening);
  ASSERT_TRUE(program.connected());
  auto& control = program.control();
  const std::uint64_t welcome = program.welcome();
  const auto ended_well = [](const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  };

  // A launch on a folder: the running program opens it.
  EXPECT_TRUE(ended_well(program.launch_again({shop})));
  auto list = program.wait_windows(2);
  ASSERT_EQ(list.size(), 2u);
  const std::uint64_t shop_window = list[1];
  EXPECT_EQ(folder_of(control, shop_window), shop);
  EXPECT_TRUE(ended_well(program.launch_again({billing})));
  list = program.wait_windows(3);
  ASSERT_EQ(list.size(), 3u);
  const std::uint64_t billing_window = list[2];
  EXPECT_EQ(folder_of(control, billing_window), billing);

  // A launch on an open project, by other path text, raises its window.
  EXPECT_TRUE(ended_well(program.launch_again({shop + "/"})));
  EXPECT_EQ(wait_on_top(program, xvfb.display(), shop_window).focus, shop_window);
  // A launch on no folder raises the newest window.
  EXPECT_TRUE(ended_well(program.launch_again({})));
  EXPECT_EQ(wait_on_top(program, xvfb.display(), billing_window).focus, billing_window);
  EXPECT_EQ(program.windows(), (std::vector<std::uint64_t>{welcome, shop_window, billing_window}));
}

// Opens PATH from the welcome screen's recent list through the loading
// checks; the project window, or 0.
std::uint64_t open_project(peers::RealProgram& program, const std::string& path) {
  auto& control = program.control();
  const std::size_t before = program.windows().size();
  control.eval(program.welcome(), recent_row(path) + ".click();");
  const auto list = program.wait_windows(before + 1);
  if (list.size() != before + 1) return 0;
  const std::uint64_t window = list.back();
  control.eval(window, until("document.getElementById('loading-open') &&"
                             " !document.getElementById('loading-open').disabled"));
  control.eval(window, "document.getElementById('loading-open').click();");
  control.eval(window, until("document.getElementById('toolbar')"));
  return window;
}

std::string azurite_block() {
  return "[...document.querySelectorAll('.service-block')].find((b) => b.querySelector('.service-label') &&"
         " b.querySelector('.service-label').textContent === 'Azurite')";
}

std::string log_has(const std::string& text) {
  return "[...document.querySelectorAll('.log-line')].some((l) => l.textContent.includes(" + json(text).dump() + "))";
}

std::string azurite_running() { return "return " + azurite_block() + ".classList.contains('svc-running');"; }

// A stand-in for the Functions host: it runs until stopped.
constexpr const char* kHost = R"(#!/bin/sh
if [ "$1" != host ]; then echo "func 9.9.9"; exit 0; fi
echo "Host started"
exec sleep 600
)";

// The real Azurite, found where a developer's own is, a stand-in Functions
// host, and the program with the sibling projects "shop" and "billing", which
// build one Java function app, open in a window each.
class SharedServices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    // The function apps lie beside the application folders: one for both.
    write_project(temp, "repo/shop");
    write_project(temp, "repo/billing");
    shop = (temp.path() / "repo/shop").string();
    billing = (temp.path() / "repo/billing").string();
    fs::create_directories(temp.path() / "home/.local/bin");
    fs::create_symlink(fs::path(VEK_PEERS_DIR) / "node_modules/.bin/azurite",
                       temp.path() / "home/.local/bin/azurite");
    fs::permissions(temp.write("home/.local/bin/func", kHost), fs::perms::owner_all);
    temp.write("repo/function_apps/pom.xml", "<project/>\n");
    fs::create_directories(temp.path() / "repo/function_apps/target/azure-functions/vek-functions");
    peers::Opening opening;
    opening.env = {{"VEK_TEST_AZURITE_PORTS", std::to_string(blob) + "," + std::to_string(peers::free_port()) + "," +
                                                  std::to_string(peers::free_port())},
                   {"VEK_TEST_FUNC_PORT", std::to_string(peers::free_port())}};
    program.emplace(xvfb, temp.path(), std::vector<std::string>{shop, billing}, std::map<std::string, json>{}, opening);
    ASSERT_TRUE(program->connected());
    shop_window = open_project(*program, shop);
    ASSERT_NE(shop_window, 0u);
    billing_window = open_project(*program, billing);
    ASSERT_NE(billing_window, 0u);
  }

  // Starts Azurite in the shop window, once its block offers a start, and has
  // the billing window use it; the process id of its listener (0: none).
  pid_t azurite_shared() {
    auto& control = program->control();
    control.eval(shop_window, until(azurite_block() + " && " + azurite_block() + ".classList.contains('svc-stopped')"));
    program->click(shop_window, azurite_block());
    control.eval(shop_window, until(azurite_block() + ".classList.contains('svc-running')"));
    const auto azurite = services::port_owner::owner(static_cast<std::uint16_t>(blob));
    if (!azurite) return 0;
    program->click(billing_window, azurite_block());
    control.eval(billing_window, until(azurite_block() + ".classList.contains('svc-running')"));
    return static_cast<pid_t>(azurite->pid);
  }

  window_driver::Xvfb xvfb;
  test_env::TempDir temp;
  std::string shop, billing;
  const int blob = peers::free_port();
  std::optional<peers::RealProgram> program;
  std::uint64_t shop_window = 0, billing_window = 0;
};

TEST_F(SharedServices, AnotherProjectsWindowUsesTheAzuriteTheFirstStartedAndNamesIt) {
  auto& control = program->control();
  control.eval(shop_window, until(azurite_block()));
  program->click(shop_window, azurite_block());
  control.eval(shop_window, until(azurite_block() + ".classList.contains('svc-running')"));
  program->click(billing_window, azurite_block());
  control.eval(billing_window, until(log_has("ℹ Azurite is already running on :" + std::to_string(blob) +
                                             ", started by the window of " + shop + " — using it.")));
  EXPECT_TRUE(control.eval(billing_window, "return " + azurite_block() + ".classList.contains('svc-running');"));
  // The first window's Azurite was neither killed nor replaced.
  control.eval(shop_window, "return 0;");
  EXPECT_TRUE(control.eval(shop_window, "return " + azurite_block() + ".classList.contains('svc-running');"));
  EXPECT_FALSE(control.eval(shop_window, "return " + log_has("Azurite exited") + ";"));
  EXPECT_FALSE(control.eval(billing_window, "return " + log_has("killing stale") + ";"));
}

// ■ Stop in a window that only uses another window's Azurite would stop it
// for both: it asks first, naming that window's project; no changes nothing,
// yes stops it for all, and each window's block says so.
TEST_F(SharedServices, AStopInAWindowThatUsesAnothersAzuriteAsksFirstThenStopsItForAll) {
  auto& control = program->control();
  const pid_t azurite = azurite_shared();
  ASSERT_NE(azurite, 0);

  const std::string dialog = "document.querySelector('.svc-confirm .az-confirm-modal')";
  const auto ask = [&] {
    program->click(billing_window, azurite_block());
    control.eval(billing_window, until(dialog));
  };
  ask();
  EXPECT_EQ(control.eval(billing_window, "return " + dialog + ".querySelector('.az-confirm-body').textContent;"),
            json("Azurite serves the window of " + shop + " too. Stopping it here stops it for every window."));
  struct Answer {
    std::string name;
    std::string act;  // a JS statement in the billing window
  };
  const std::vector<Answer> noes = {
      {"Cancel", "[..." + dialog + ".querySelectorAll('button')].find((b) => b.textContent === 'Cancel').click();"},
      {"Escape", dialog + ".dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));"},
      {"the backdrop", "document.querySelector('.svc-confirm .az-confirm-backdrop').click();"},
  };
  for (std::size_t i = 0; i < noes.size(); ++i) {
    SCOPED_TRACE(noes[i].name);
    if (i > 0) ask();
    control.eval(billing_window, noes[i].act);
    control.eval(billing_window, until("!" + dialog));
    control.eval(shop_window, "return 0;");
    EXPECT_TRUE(control.eval(billing_window, azurite_running()));
    EXPECT_TRUE(control.eval(shop_window, azurite_running()));
    EXPECT_EQ(::kill(azurite, 0), 0) << "Azurite was stopped";
  }
  EXPECT_FALSE(control.eval(billing_window, "return " + log_has("Azurite stopped") + ";"));

  ask();
  control.eval(billing_window, dialog + ".querySelector('.svc-stop-all').click();");
  control.eval(shop_window, until(log_has("Azurite stopped.")));
  control.eval(shop_window, until("!" + azurite_block() + ".classList.contains('svc-running')"));
  control.eval(billing_window, until(log_has("Azurite stopped.")));
  control.eval(billing_window, until("!" + azurite_block() + ".classList.contains('svc-running')"));
  EXPECT_TRUE(test_env::eventually([&] { return ::kill(azurite, 0) != 0; }))
      << "Azurite still runs";
  EXPECT_FALSE(control.eval(shop_window, "return " + log_has("Azurite exited") + ";"));
}

// When the Azurite another window uses ends with its holder, that window's
// block turns Stopped and its console says why: the child's own end (a kill
// from outside), or the close of the window that started it.
TEST_F(SharedServices, AWindowThatUsesAnothersAzuriteIsToldWhenItsHolderEnds) {
  auto& control = program->control();
  struct Ending {
    std::string name;
    std::function<void(pid_t azurite)> end;
    std::string said;  // in the using window's console
  };
  const std::vector<Ending> endings = {
      {"a kill from outside", [](pid_t azurite) { ::kill(azurite, SIGKILL); },
       "Azurite exited (signal: 9 (SIGKILL)) — the window of " + shop + " started it."},
      {"its window's close",
       [&](pid_t) {
         control.call({{"op", "close"}, {"window", shop_window}});
         EXPECT_TRUE(control.wait_closed(shop_window));
       },
       "Azurite stopped: the window of " + shop + ", which started it, was closed."},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    const pid_t azurite = azurite_shared();
    ASSERT_NE(azurite, 0);
    ending.end(azurite);
    control.eval(billing_window, until(log_has(ending.said)));
    control.eval(billing_window, until(azurite_block() + ".classList.contains('svc-stopped')"));
    EXPECT_TRUE(test_env::eventually([&] { return ::kill(azurite, 0) != 0; })) << "Azurite still runs";
  }
}

// The Java host the same way, though both windows build one folder: the
// second window uses the first's host, naming its project, asks before its
// Stop, and a yes stops it in both.
TEST_F(SharedServices, AStopOfAJavaHostAnotherWindowStartedAsksFirstThenStopsItForAll) {
  auto& control = program->control();
  const std::string run = "[...document.querySelectorAll('#func-panel button')].find((b) => b.textContent === '▶ Run')";
  const std::string stop =
      "[...document.querySelectorAll('#func-panel button')].find((b) => b.textContent.includes('Stop'))";
  for (const std::uint64_t window : {shop_window, billing_window}) {
    control.eval(window,
                 "[...document.querySelectorAll('.view-btn')].find((b) => b.title.startsWith('Functions')).click();" +
                     until(run + " && !" + run + ".disabled"));
  }
  control.eval(shop_window, run + ".click();");
  control.eval(shop_window, until(stop));
  control.eval(billing_window, run + ".click();");
  control.eval(billing_window, until(log_has(", started by the window of " + shop + " — using it.")));
  control.eval(billing_window, until(stop));

  const std::string dialog = "document.querySelector('.svc-confirm .az-confirm-modal')";
  control.eval(billing_window, stop + ".click();");
  control.eval(billing_window, until(dialog));
  EXPECT_EQ(control.eval(billing_window, "return " + dialog + ".querySelector('.az-confirm-body').textContent;"),
            json("Java Function App serves the window of " + shop + " too. Stopping it here stops it for every window."));
  control.eval(billing_window, dialog + ".querySelector('.svc-stop-all').click();");
  for (const std::uint64_t window : {shop_window, billing_window}) {
    control.eval(window, until(log_has("Java Function App stopped.")));
    control.eval(window, until(run));
  }
}

}  // namespace

// The mock server through the real program's window under a private Xvfb:
// a project opened from the recent list, its Mock APIs block clicked to
// start, the rewritten setting called with curl, the block clicked again to
// stop. Screenshots of the 🎭 lines are kept for a look by eye when
// VEK_SCREENSHOT_DIR is set.
#include <sys/wait.h>

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/proc/capture.h"
#include "services/config.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/fake_command.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

constexpr const char* kWorkflow =
    R"j({"definition":{"actions":{"Call":{"type":"Http","inputs":{"method":"GET","uri":"@{appsetting('Api_Url')}/orders/{id}"}},
        "Parse":{"type":"ParseJson","runAfter":{"Call":["Succeeded"]},"inputs":{"content":"@body('Call')",
        "schema":{"type":"object","properties":{"id":{"type":"string"},"total":{"type":"number"}}}}}}}})j";

// The console lines that begin with 🎭, as a JS expression.
constexpr const char* kMockLines =
    "[...document.querySelectorAll('.log-line')].map((l) => l.textContent).filter((t) => t.includes('🎭'))";

std::string mock_line_with(const std::string& text) {
  return std::string(kMockLines) + ".some((t) => t.includes(" + json(text).dump() + "))";
}

void keep_screenshot(window_driver::Control& control, std::uint64_t window, const fs::path& folder,
                     const std::string& name) {
  // The newest console lines in view, palette fades ended.
  control.eval(window, "for (const l of document.querySelectorAll('.log-lines')) l.scrollTop = l.scrollHeight;"
                       "await Promise.allSettled(document.getAnimations().filter((a) => a instanceof CSSTransition)"
                       "  .map((a) => a.finished));");
  const fs::path shot = folder / name;
  json size = control.call({{"op", "screenshot"}, {"window", window}, {"path", shot.string()}});
  EXPECT_GT(size["width"].get<int>(), 0);
  if (const char* keep = std::getenv("VEK_SCREENSHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(shot, fs::path(keep) / name, fs::copy_options::overwrite_existing);
  }
}

// curl's status line for URL: "{http code} {content type}\n{body}", or its
// exit code when it got no answer.
std::string curl(const std::string& url) {
  auto run = proc::run_capture({.argv = {"curl", "-s", "--max-time", "10", "-w", "%{http_code} %{content_type}", "-o",
                                         "-", url}},
                               std::chrono::seconds(30));
  if (!run.ok()) return "curl: " + run.error();
  if (run->exit_code != 0) return "exit " + std::to_string(run->exit_code);
  return run->out;
}

TEST(MockServerWindow, StartsFromTheMockApisBlockServesTheRewrittenSettingAndStops) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const fs::path home = temp.path() / "home";
  const fs::path project = temp.path() / "orders";
  fs::create_directories(home / ".config/vek-runner");
  fs::create_directories(home / ".local/share");
  temp.write("orders/local.settings.json",
             R"({"IsEncrypted":false,"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true","Api_Url":"https://api.example.com/v1"}})");
  temp.write("orders/wf/workflow.json", kWorkflow);
  const std::string original = test_env::read_file(project / "local.settings.json");
  services::config::AppConfig stored;
  stored.recent_dirs = {project.string()};
  std::ofstream(home / ".config/vek-runner/config.json") << services::config::serialise(stored);

  // Quick stand-ins for the tools the loading screen probes.
  peers::FakeCommands tools;
  for (const char* name : {"func", "azurite", "az", "mvn", "docker"}) {
    tools.add(name, json::array({{{"stdout", std::string(name) + " 9.9.9\n"}}}));
  }

  const fs::path socket = temp.path() / "control";
  window_driver::Control control(socket);
  pid_t pid = window_driver::spawn({VEK_BINARY_DIR "/src/vek-workbench"},
                                   {{"PATH", tools.bin_dir().string() + ":/bin:/usr/bin"},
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
  std::uint64_t first = control.call({{"op", "windows"}})[0]["window"];
  control.eval(first, until("document.querySelector('.recent-item')"));
  control.eval(first, "document.querySelector('.recent-item').click();");
  json list;
  for (int i = 0; i < 50 && (list = control.call({{"op", "windows"}})).size() < 2; ++i) control.eval(first, "return 0;");
  ASSERT_EQ(list.size(), 2u);
  std::uint64_t window = list[1]["window"];

  const std::string block =
      "[...document.querySelectorAll('.service-block')].find((b) => b.querySelector('.service-label') &&"
      " b.querySelector('.service-label').textContent === 'Mock APIs')";
  // The loading checks pass through, then "▶ Open Project".
  control.eval(window, until("document.getElementById('loading-open') && !document.getElementById('loading-open').disabled"));
  control.eval(window, "document.getElementById('loading-open').click();");
  control.eval(window, until(block));
  const auto click_block = [&] {
    json r = control.eval(window, "const b = " + block + "; b.scrollIntoView({block: 'center'});"
                                  "const r = b.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
    control.call({{"op", "click"}, {"window", window}, {"x", r[0]}, {"y", r[1]}});
  };

  click_block();
  control.eval(window, until(mock_line_with("🎭 Mock server running on :")));
  control.eval(window, until(mock_line_with("🎭 rewrote 1 URL settings")));
  auto settings = jsonio::parse(test_env::read_file(project / "local.settings.json"));
  ASSERT_TRUE(settings) << settings.error();
  const std::string rewritten = (*settings)["Values"]["Api_Url"].get<std::string>();
  ASSERT_TRUE(rewritten.starts_with("http://127.0.0.1:")) << rewritten;
  ASSERT_TRUE(rewritten.ends_with("/__mock__/Api_Url")) << rewritten;

  // The stub of the ParseJson schema, as JSON; the call shows in the console.
  std::string answer = curl(rewritten + "/orders/42?x=1");
  ASSERT_TRUE(answer.ends_with("200 application/json")) << answer;
  auto stub = jsonio::parse(answer.substr(0, answer.rfind("200 ")));
  ASSERT_TRUE(stub) << answer;
  EXPECT_EQ(jsonio::compact(*stub), R"({"id":"","total":0})");
  control.eval(window, until(mock_line_with("🎭 → GET ")));
  // An unknown path gets the no-match answer and a warning line.
  EXPECT_TRUE(curl(rewritten + "/nowhere").ends_with("404 application/json"));
  control.eval(window, until(mock_line_with("no match")));
  keep_screenshot(control, window, temp.path(), "mock-running.png");
  // The other theme, through the toolbar's theme button.
  control.eval(window, "const t = document.body.className; [...document.querySelectorAll('button')].find((b) =>"
                       " b.textContent === '🌙' || b.textContent === '☀️' || b.textContent === '☀').click();" +
                           until("document.body.className !== t"));
  keep_screenshot(control, window, temp.path(), "mock-running-other-theme.png");

  click_block();
  control.eval(window, until(mock_line_with("🎭 Mock server stopped — local.settings.json restored.")));
  EXPECT_EQ(test_env::read_file(project / "local.settings.json"), original);
  EXPECT_EQ(curl(rewritten + "/orders/42"), "exit 7") << "connection refused once stopped";
  keep_screenshot(control, window, temp.path(), "mock-stopped.png");

  for (auto w : {window, first}) {
    control.call({{"op", "close"}, {"window", w}});
    EXPECT_TRUE(control.wait_closed(w));
  }
  auto status = window_driver::wait_exit(pid);
  ASSERT_TRUE(status.has_value()) << "the program did not end with its last window";
}

}  // namespace

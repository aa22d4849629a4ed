// The mock server through the real program's window under a private Xvfb:
// a project opened from the recent list, its Mock APIs block clicked to
// start, the rewritten setting called with curl, the block clicked again to
// stop. Screenshots of the 🎭 lines are kept for a look by eye when
// VEK_SCREENSHOT_DIR is set.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <thread>

#include "platform/json/json.h"
#include "platform/proc/capture.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/raw_http.h"
#include "tests/support/real_program.h"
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

void keep_console_screenshot(window_driver::Control& control, std::uint64_t window, const fs::path& folder,
                             const std::string& name) {
  // The newest console lines in view.
  control.eval(window, "for (const l of document.querySelectorAll('.log-lines')) l.scrollTop = l.scrollHeight;");
  window_driver::keep_screenshot(control, window, folder, name);
}

// curl's status line for URL: "{http code} {content type}\n{body}", or its
// exit code when it got no answer.
std::string curl(const std::string& url) {
  auto run = proc::run_capture({.argv = {"curl", "-s", "--max-time", "10", "-w", "%{http_code} %{content_type}", "-o",
                                         "-", url}}, test_env::kPatience);
  if (!run.ok()) return "curl: " + run.error();
  if (run->exit_code != 0) return "exit " + std::to_string(run->exit_code);
  return run->out;
}

// The fixture project in TEMP: one workflow calling Api_Url; its folder.
fs::path write_project(test_env::TempDir& temp) {
  temp.write("orders/local.settings.json",
             R"({"IsEncrypted":false,"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true","Api_Url":"https://api.example.com/v1"}})");
  temp.write("orders/wf/workflow.json", kWorkflow);
  return temp.path() / "orders";
}

TEST(MockServerWindow, StartsFromTheMockApisBlockServesTheRewrittenSettingAndStops) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const fs::path project = write_project(temp);
  const std::string original = test_env::read_file(project / "local.settings.json");
  peers::RealProgramWindow program(xvfb, temp.path(), project);
  ASSERT_TRUE(program.opened());
  window_driver::Control& control = program.control();
  const std::uint64_t window = program.window();

  const std::string block =
      "[...document.querySelectorAll('.service-block')].find((b) => b.querySelector('.service-label') &&"
      " b.querySelector('.service-label').textContent === 'Mock APIs')";
  control.eval(window, until(block));
  const auto click_block = [&] { program.click(block); };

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
  keep_console_screenshot(control, window, temp.path(), "mock-running.png");
  // The other theme, through the toolbar's theme button.
  control.eval(window, "const t = document.body.className; [...document.querySelectorAll('button')].find((b) =>"
                       " b.textContent === '🌙' || b.textContent === '☀️' || b.textContent === '☀').click();" +
                           until("document.body.className !== t"));
  keep_console_screenshot(control, window, temp.path(), "mock-running-other-theme.png");

  click_block();
  control.eval(window, until(mock_line_with("🎭 Mock server stopped — local.settings.json restored.")));
  EXPECT_EQ(test_env::read_file(project / "local.settings.json"), original);
  EXPECT_EQ(curl(rewritten + "/orders/42"), "exit 7") << "connection refused once stopped";
  keep_console_screenshot(control, window, temp.path(), "mock-stopped.png");
}

// How long the thread named NAME in process PID has been running or ready to
// run, in ns; -1 when it has none. A thread that spins counts all of the
// time even on a machine too busy to give it a core.
long long runnable_ns(pid_t pid, const std::string& name) {
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    long long on_cpu = -1, waiting = 0;
    schedstat >> on_cpu >> waiting;
    return on_cpu < 0 ? -1 : on_cpu + waiting;
  }
  return -1;
}

// Under the common limit of 1,024 open files, more keep-alive connections
// than it allows: each is answered, a new request too, the server's io thread
// sleeps (under 0.5 s of 2 s running or ready to run), and the window still
// answers.
TEST(MockServerWindow, MoreConnectionsThanTheFileLimitAllowsLeaveItAnswering) {
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_cur < 1400) GTEST_SKIP() << "this test holds 1,100 connections; the file limit is " << own.rlim_cur;
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const fs::path project = write_project(temp);
  peers::RealProgramWindow program(xvfb, temp.path(), project, {},
                                   {.launcher = {"/usr/bin/prlimit", "--nofile=1024:1024", "--"}});
  ASSERT_TRUE(program.opened());
  window_driver::Control& control = program.control();
  const std::uint64_t window = program.window();
  program.click("[...document.querySelectorAll('.service-block')].find((b) => b.querySelector('.service-label') &&"
                " b.querySelector('.service-label').textContent === 'Mock APIs')");
  control.eval(window, until(mock_line_with("🎭 rewrote 1 URL settings")));
  auto settings = jsonio::parse(test_env::read_file(project / "local.settings.json"));
  ASSERT_TRUE(settings) << settings.error();
  const std::string rewritten = (*settings)["Values"]["Api_Url"].get<std::string>();
  const int port = std::atoi(rewritten.c_str() + std::string_view("http://127.0.0.1:").size());
  ASSERT_GT(port, 0) << rewritten;

  std::vector<raw_http::Connection> held;
  held.reserve(1100);
  for (int i = 0; i < 1100; ++i) {
    held.emplace_back(port);
    ASSERT_TRUE(held.back().ok()) << i;
    ASSERT_TRUE(held.back().send("GET /__mock__/Api_Url/orders/" + std::to_string(i) + " HTTP/1.1\r\n\r\n")) << i;
    auto reply = held.back().read_reply();
    ASSERT_TRUE(reply) << "connection " << i << " got no answer";
    ASSERT_EQ(reply->status, 200) << i;
  }
  EXPECT_TRUE(curl(rewritten + "/orders/42").ends_with("200 application/json"));
  const long long before = runnable_ns(program.pid(), "http-io");
  ASSERT_GE(before, 0) << "the server's io thread was not found";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_LT(runnable_ns(program.pid(), "http-io") - before, 500'000'000)
      << "ns the io thread ran or was ready to run in 2 s";
  EXPECT_EQ(control.eval(window, "return 6 * 7;"), 42);
}

}  // namespace

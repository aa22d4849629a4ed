// The main screen of the real program under a private Xvfb, on a project
// without local.settings.json and with a Docker whose daemon is down, so both
// banners show: the pane drags are clamped, released anywhere, and keep their
// size through later renders; the theme button flips the body class; the
// copied log path reaches the X clipboard; the view buttons stay where they
// are while the sign-in check answers. Screenshots of both themes are kept
// for a look by eye when VEK_SCREENSHOT_DIR is set.
#include <fstream>

#include <gtest/gtest.h>

#include "tests/platform/web/window_driver.h"
#include "tests/support/real_program.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

// A drag of HANDLE (a JS expression) by DX, DY pixels with page mouse events;
// the press goes through the program, which starts the page's drag script.
std::string drag(const std::string& handle, int dx, int dy) {
  return "const handle = " + handle +
         ";"
         "const r = handle.getBoundingClientRect();"
         "const x = r.x + r.width / 2, y = r.y + r.height / 2;"
         "handle.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, clientX: x, clientY: y}));" +
         until("handle.classList.contains('dragging')") +
         "document.dispatchEvent(new MouseEvent('mousemove', {bubbles: true, clientX: x + (" + std::to_string(dx) +
         "), clientY: y + (" + std::to_string(dy) +
         ")}));"
         // Released anywhere: over the console, not the handle.
         "document.body.dispatchEvent(new MouseEvent('mouseup', {bubbles: true, clientX: 5, clientY: 5}));"
         "return !handle.classList.contains('dragging');";
}

constexpr const char* kListPane = "[...document.querySelectorAll('#workflows')].find((e) => !e.closest('#func-panel'))";
constexpr const char* kListHandle =
    "[...document.querySelectorAll('#wf-resize-handle')].find((e) => !e.closest('#func-panel'))";
constexpr const char* kLogHandle = "document.getElementById('log-resize-handle')";

double width_of(window_driver::Control& control, std::uint64_t window) {
  return control.eval(window, std::string("return ") + kListPane + ".getBoundingClientRect().width;").get<double>();
}
double log_height(window_driver::Control& control, std::uint64_t window) {
  return control.eval(window, "return document.getElementById('log-panel').getBoundingClientRect().height;")
      .get<double>();
}

TEST(MainScreenWindow, BannersThemeClipboardAndClampedDragsThatSurviveRenders) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const fs::path project = temp.path() / "orders";
  temp.write("orders/host.json", "{}");
  temp.write("orders/Intake/workflow.json", R"({"definition":{"triggers":{},"actions":{}},"kind":"Stateful"})");
  temp.write("orders/Billing/workflow.json", R"({"definition":{"triggers":{},"actions":{}},"kind":"Stateful"})");
  peers::RealProgramWindow program(
      xvfb, temp.path(), project,
      {{"docker",
        json::array({{{"args", {"info", "**"}}, {"stderr", "Cannot connect to the Docker daemon\n"}, {"exit", 1}},
                     {{"stdout", "Docker version 24.0.7\n"}}})}});
  ASSERT_TRUE(program.opened());
  window_driver::Control& control = program.control();
  const std::uint64_t window = program.window();

  // Both banners.
  control.eval(window, until("document.querySelector('#tool-banner') && document.querySelector('.setup-banner')"));
  EXPECT_NE(control.eval(window, "return document.getElementById('tool-banner').textContent;")
                .get<std::string>()
                .find("docker not running"),
            std::string::npos);

  // The theme button flips the body class both ways.
  window_driver::set_theme(control, window, false);
  EXPECT_EQ(control.eval(window, "return document.body.className;"), "");
  window_driver::keep_screenshot(control, window, temp.path(), "main-banners-dark.png");
  window_driver::set_theme(control, window, true);
  EXPECT_EQ(control.eval(window, "return document.body.className;"), "light");
  window_driver::keep_screenshot(control, window, temp.path(), "main-banners-light.png");

  // The log path, clicked, is on the X clipboard.
  const std::string log_path = "document.querySelector('#tool-banner .tool-banner-item:last-child code')";
  const std::string path = control.eval(window, "return " + log_path + ".textContent;").get<std::string>();
  EXPECT_TRUE(path.ends_with("/tool-check.log")) << path;
  program.click(log_path);
  // The copy arrives after the page's click handler has posted it to the
  // program, which no round trip of the control channel waits for.
  std::string copied;
  EXPECT_TRUE(test_env::eventually([&] { return (copied = window_driver::read_clipboard(xvfb.display())) == path; }))
      << copied;

  // The workflow list: 160..520 px.
  EXPECT_EQ(control.eval(window, drag(kListHandle, -1000, 0)), true);
  EXPECT_EQ(width_of(control, window), 160);
  EXPECT_EQ(control.eval(window, drag(kListHandle, 1000, 0)), true);
  EXPECT_EQ(width_of(control, window), 520);
  // The console: 80 px to 60% of the window's height.
  const int max_height = control.eval(window, "return Math.floor(window.innerHeight * 0.6);").get<int>();
  EXPECT_EQ(control.eval(window, drag(kLogHandle, 0, -5000)), true);
  EXPECT_EQ(log_height(control, window), max_height);
  EXPECT_EQ(control.eval(window, drag(kLogHandle, 0, 5000)), true);
  EXPECT_EQ(log_height(control, window), 80);

  // Renders of the whole screen (both themes, the banner dismissed) keep
  // the sizes.
  window_driver::set_theme(control, window, true);
  control.eval(window, "document.querySelector('#tool-banner .btn-icon').click();" +
                           until("!document.querySelector('#tool-banner')"));
  window_driver::set_theme(control, window, false);
  EXPECT_EQ(width_of(control, window), 520);
  EXPECT_EQ(log_height(control, window), 80);
}

// The boxes of the toolbar's view buttons, [x, y, width, height] each, once
// the page has drawn what it holds.
constexpr const char* kViewButtonBoxes =
    "await new Promise((d) => requestAnimationFrame(() => requestAnimationFrame(d)));"
    "return [...document.querySelectorAll('#toolbar .view-btn')].map((b) => {"
    "  const r = b.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; });";

// A user aims at a view button while the sign-in check is out; its answer,
// however wide, moves no view button, so the click lands on the one aimed at.
TEST(MainScreenWindow, TheViewButtonsStayWhereTheyAreWhenTheSignInCheckAnswers) {
  struct Case {
    const char* what;
    json answer;  // the held call's last step
    int exit;
  };
  const Case cases[] = {
      {"signed in", {{"stdout", "az 9.9.9\n"}}, 0},
      {"signed in with a long name",
       {{"stdout", "integration.developer.with.a.long.name@orders-platform-engineering.example.onmicrosoft.com\n"}},
       0},
      {"not signed in", {{"stderr", "Please run 'az login' to setup account.\n"}}, 1},
      {"not signed in with an error",
       {{"stderr", "ERROR: HTTPSConnectionPool: Max retries exceeded with url: /common/oauth2/token (Caused by "
                   "NewConnectionError: Failed to establish a new connection: [Errno 101] Network is unreachable)\n"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window_driver::Xvfb xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    test_env::TempDir temp;
    temp.write("orders/host.json", "{}");
    temp.write("orders/local.settings.json",
               R"({"IsEncrypted":false,"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true"}})");
    temp.write("orders/Intake/workflow.json", R"({"definition":{"triggers":{},"actions":{}},"kind":"Stateful"})");
    const fs::path answer = temp.path() / "answer-sign-in";
    const json az = json::array(
        {{{"args", {"account", "show", "--query", "user.name", "**"}},
          {"script", json::array({{{"wait_file", answer.string()}, {"bound_ms", 120000}}, c.answer})},
          {"exit", c.exit}},
         {{"stdout", "az 9.9.9\n"}}});
    peers::RealProgramWindow program(xvfb, temp.path(), temp.path() / "orders", {{"az", az}});
    ASSERT_TRUE(program.opened());
    window_driver::Control& control = program.control();
    const std::uint64_t window = program.window();
    const std::string tests_view =
        "[...document.querySelectorAll('.view-btn')].find((b) => (b.title || '').startsWith('Tests'))";
    control.eval(window, until(tests_view + " && document.querySelector('.az-block-checking')"));
    const json aimed = control.eval(window, kViewButtonBoxes);
    const json tests = control.eval(window, "const r = (" + tests_view + ").getBoundingClientRect();"
                                            "return [r.x + r.width / 2, r.y + r.height / 2];");

    std::ofstream(answer) << "";
    control.eval(window, until("document.querySelector('.az-block') && !document.querySelector('.az-block-checking')"));
    EXPECT_EQ(control.eval(window, kViewButtonBoxes), aimed)
        << control.eval(window, "return document.querySelector('.az-status-wrap').textContent;");
    window_driver::keep_screenshot(control, window, temp.path(), std::string("shot-") + std::to_string(&c - cases) + ".png");

    // What the press lands on, as the page sees it.
    control.eval(window, "window.pressed = null; document.addEventListener('mousedown', (e) => {"
                         "  const b = e.target.closest('button');"
                         "  window.pressed = b ? b.title : e.target.tagName; }, {capture: true, once: true});");
    control.call({{"op", "click"}, {"window", window}, {"x", tests[0]}, {"y", tests[1]}});
    control.eval(window, until("window.pressed !== null"));
    EXPECT_TRUE(control.eval(window, "return window.pressed;").get<std::string>().starts_with("Tests"))
        << control.eval(window, "return window.pressed;");
  }
}

// The animations running on the page, each as "name on tag.class", for those
// that repeat without end.
constexpr const char* kEndlessAnimations =
    "return document.getAnimations().filter((a) => a.playState === 'running' &&"
    "  a.effect && a.effect.getComputedTiming().iterations === Infinity).map((a) => {"
    "  const t = a.effect.target;"
    "  return (a.animationName || '?') + ' on ' + (t ? t.tagName.toLowerCase() + '.' + t.className : '?');"
    "});";

TEST(MainScreenWindow, NothingAnimatesWhileNothingIsInProgress) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const fs::path project = temp.path() / "orders";
  temp.write("orders/host.json", "{}");
  temp.write("orders/Intake/workflow.json", R"({"definition":{"triggers":{},"actions":{}},"kind":"Stateful"})");
  temp.write("orders/Billing/workflow.json", R"({"definition":{"triggers":{},"actions":{}},"kind":"Stateful"})");
  peers::RealProgramWindow program(xvfb, temp.path(), project);
  ASSERT_TRUE(program.opened());
  window_driver::Control& control = program.control();
  const std::uint64_t window = program.window();

  // Settled: the workflows read, the sign-in check answered.
  control.eval(window, until("document.getElementById('workflows') &&"
                            " !document.getElementById('workflows').textContent.includes('Reading the project') &&"
                            " document.querySelector('.az-block') && !document.querySelector('.az-block-checking')"));
  EXPECT_EQ(control.eval(window, kEndlessAnimations), json::array())
      << control.eval(window, "return document.getElementById('workflows').textContent;");

  // A spinner left in a side panel that was closed while it worked does not
  // turn out of sight.
  for (const char* slot : {"az-panel-slot", "db-panel-slot"}) {
    const std::string s = slot;
    EXPECT_EQ(control.eval(window, "const spinner = document.createElement('span');"
                                   "spinner.className = 'az-spinner';"
                                   "document.getElementById('" + s + "').appendChild(spinner);"
                                   "const running = document.getAnimations().some((a) =>"
                                   "  a.effect && a.effect.target === spinner && a.playState === 'running');"
                                   "spinner.remove(); return running;"),
              false)
        << slot;
  }
}

}  // namespace

// The Functions view of the real program under a private Xvfb: the source is
// highlighted from the embedded library (no network), the highlight style
// follows the theme, Copy reaches the X clipboard and the list pane's drag is
// clamped. Screenshots of both themes are kept for a look by eye when
// VEK_SCREENSHOT_DIR is set.
#include <gtest/gtest.h>

#include "tests/platform/web/window_driver.h"
#include "tests/support/real_program.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using window_driver::until;

constexpr const char* kJava =
    "package com.example;\n\npublic class Main {\n  public static void main(String[] args) {\n"
    "    System.out.println(\"hello\");\n  }\n}\n";

// The width of the list pane after a drag from its handle by DX pixels,
// driven with mouse events on the page (the press goes through the program).
std::string drag_by(int dx) {
  return "const panel = document.getElementById('func-panel');"
         "const handle = panel.querySelector('#wf-resize-handle');"
         "const r = handle.getBoundingClientRect();"
         "const x = r.x + r.width / 2, y = r.y + r.height / 2;"
         "handle.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, clientX: x, clientY: y}));" +
         until("handle.classList.contains('dragging')") +
         "document.dispatchEvent(new MouseEvent('mousemove', {bubbles: true, clientX: x + (" + std::to_string(dx) +
         "), clientY: y}));"
         "document.dispatchEvent(new MouseEvent('mouseup', {bubbles: true, clientX: x, clientY: y}));"
         "return panel.querySelector('#workflows').getBoundingClientRect().width;";
}

TEST(FuncPanelWindow, HighlightsOfflineFollowsTheThemeCopiesAndClampsTheDrag) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const fs::path project = temp.path() / "shop";
  temp.write("shop/logic_apps/host.json", "{}");
  temp.write("shop/logic_apps/wf/workflow.json", R"({"definition":{"triggers":{},"actions":{}}})");
  temp.write("shop/function_apps/src/main/java/Main.java", kJava);
  temp.write("shop/function_apps/tools/b.py", "print('b')\n");
  peers::RealProgramWindow program(xvfb, temp.path(), project);
  ASSERT_TRUE(program.opened());
  window_driver::Control& control = program.control();
  const std::uint64_t window = program.window();

  control.eval(window,
               "[...document.querySelectorAll('.view-btn')].find((b) => b.title.startsWith('Functions'))"
               ".click();" +
                   until("document.querySelectorAll('#func-panel .workflow-item').length === 2"));
  // The first file is selected and its source highlighted in spans.
  control.eval(window, until("document.querySelector('#func-source-pre span[class^=\"hljs-\"]')"));
  const std::string selected = control
                                   .eval(window, "return document.querySelector('#func-panel .workflow-item.selected')"
                                                 ".textContent;")
                                   .get<std::string>();
  EXPECT_EQ(selected, "☕" + (project / "function_apps/src/main/java/Main.java").string());
  EXPECT_EQ(control.eval(window, "return document.getElementById('func-source-pre').textContent;"), kJava);
  // The highlight style follows the theme, both ways.
  window_driver::set_theme(control, window, false);
  control.eval(window, until("document.getElementById('hljs-css').getAttribute('href').endsWith('/github-dark.css')"));
  window_driver::keep_screenshot(control, window, temp.path(), "functions-dark.png");
  window_driver::set_theme(control, window, true);
  control.eval(window, until("document.getElementById('hljs-css').getAttribute('href').endsWith('/github.css')"));
  window_driver::keep_screenshot(control, window, temp.path(), "functions-light.png");

  program.click("[...document.querySelectorAll('#func-panel button')].find((b) => b.title === 'Copy to clipboard')");
  control.eval(window, until("[...document.querySelectorAll('#func-panel button')].some((b) =>"
                             " b.textContent.includes('Copied'))"));
  EXPECT_EQ(window_driver::read_clipboard(xvfb.display()), kJava);

  EXPECT_EQ(control.eval(window, drag_by(-1000)).get<double>(), 160);
  EXPECT_EQ(control.eval(window, drag_by(1000)).get<double>(), 520);
}

}  // namespace

/*
 * Starts the test binary a second time as a window process and drives it from the test. In the
 * test, open() prepares the display and the control channel, calls spawn(), waits for the
 * connection and returns a Child for the one window. In the child, an environment variable makes
 * is_child() true and run() shows the window until it closes. Child owns the process from then on
 * and ends it through close() or its destructor.
 */
#include "tests/support/window_child.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "main/app.h"
#include "platform/rt/loop.h"
#include "platform/ui/root.h"
#include "platform/web/app.h"
#include "services/config.h"
#include "tests/support/test_env.h"

namespace window_child {

namespace {
constexpr const char* kChildVariable = "VEK_WINDOW_CHILD";

// A fatal failure of the running test, so that a fixture's test body is not
// run after its SetUp.
void fail(const std::string& what) { [&] { FAIL() << what; }(); }
}  // namespace

bool is_child() { return std::getenv(kChildVariable) != nullptr; }

void adopt_parent_config() {
  namespace config = services::config;
  const char* parent = std::getenv("VEK_PARENT_CONFIG");
  // _Exit leaves at once with status 1, so the child's test never runs on with a configuration
  // that is not the parent's.
  if (!parent) std::_Exit(1);
  auto links = config::parse(test_env::read_file(parent));
  if (!links.ok()) std::_Exit(1);
  config::save(links.value());
}

void run(const std::string& title, int width, int height, const std::function<ui::Element()>& make_root) {
  // Stays 1 unless the loop runs to its end, so a failed start shows in the exit status.
  int code = 1;
  {
    // Declared first in this block so that it is destroyed last, after the root and the app that
    // were built on it. The block itself is needed because _Exit below runs no destructors.
    rt::Loop loop;
    auto app = web::App::create(std::getenv("VEK_CHILD_DATA_DIR"));
    if (app) {
      (*app)->set_stylesheet(std::string(shell::stylesheet()));
      web::WindowConfig config{title, width, height, web::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 200)}};
      web::Window& window = (*app)->open_window(config);
      auto root = std::make_shared<ui::Root>(window, make_root());
      // The handler only borrows the root; the local shared_ptr keeps it alive while the app runs.
      window.set_message_handler([raw = root.get()](std::string_view text) { raw->on_message(text); });
      window.attach(root);
      (*app)->run();
      code = 0;
    } else {
      std::fprintf(stderr, "window child: %s\n", app.error().c_str());
    }
  }
  // _Exit does not flush stdio, so buffered messages would be lost without these two calls.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

std::string child_test_of_running_file() {
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  const testing::TestInfo* running = unit.current_test_info();
  if (!running) return {};
  const std::string_view suffix = "WindowChild";
  // The total counts include suites left out by the filter, so the child entry is found even when
  // only one window test was selected.
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    std::string_view name = suite.name();
    if (!name.ends_with(suffix)) continue;
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& info = *suite.GetTestInfo(t);
      // Compares the text of the two paths, not pointers. The first match in registration order
      // wins, giving for example "AzurePanelWindowChild.Run".
      if (std::string_view(info.file()) == running->file()) return std::string(name) + "." + info.name();
    }
  }
  return {};
}

pid_t spawn(const window_driver::Xvfb& xvfb, const std::filesystem::path& temp,
            std::map<std::string, std::string> extra, std::string test_name) {
  if (test_name.empty()) test_name = child_test_of_running_file();
  // insert() keeps keys that are already there, so a caller's own value, say for GDK_BACKEND, wins
  // over the one listed here.
  extra.insert({{kChildVariable, "1"},
                {"VEK_CHILD_DATA_DIR", (temp / "data").string()},
                {"VEK_TEST_CONTROL", (temp / "control").string()},
                {"VEK_PARENT_CONFIG", services::config::config_path().string()},
                {"DISPLAY", xvfb.display()},
                {"GDK_BACKEND", "x11"},
                {"NO_AT_BRIDGE", "1"},
                {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                {"LIBGL_ALWAYS_SOFTWARE", "1"}});
  return window_driver::spawn({"/proc/self/exe", "--gtest_filter=" + test_name}, extra);
}

std::unique_ptr<Child> open(const std::filesystem::path& temp, OpenOptions options) {
  // The constructor is private and open() is a friend, which std::make_unique is not. On each
  // early return below, the destructor cleans up whatever was reached so far.
  std::unique_ptr<Child> child(new Child());
  child->xvfb_ = options.xvfb ? options.xvfb : std::make_shared<const window_driver::Xvfb>();
  if (child->xvfb_->display().empty()) {
    // GTEST_SKIP expands to a plain return, which needs a function returning void; the lambda
    // supplies one.
    [] { GTEST_SKIP() << "Xvfb could not start"; }();
    return nullptr;
  }
  // Made before the child is spawned, since the child is given this same path to connect to.
  child->control_ = std::make_unique<window_driver::Control>(temp / "control");
  child->pid_ = spawn(*child->xvfb_, temp, std::move(options.env), options.test_name);
  if (child->pid_ <= 0) {
    fail("the child could not be started");
    return nullptr;
  }
  if (!child->control_->accept()) {
    fail("the child never connected its control channel");
    return nullptr;
  }
  const nlohmann::json windows = child->control_->call({{"op", "windows"}});
  if (!windows.is_array() || windows.size() != 1) {
    fail("the child should show one window: " + windows.dump());
    return nullptr;
  }
  child->window_ = windows[0]["window"];
  // From here the destructor closes the window politely instead of killing the process.
  child->shown_ = true;
  return child;
}

void Child::close() {
  if (pid_ <= 0) return;
  if (shown_) {
    control_->call({{"op", "close"}, {"window", window_}});
    EXPECT_TRUE(control_->wait_closed(window_)) << "the window did not close";
  }
  EXPECT_TRUE(window_driver::wait_exit(pid_).has_value()) << "the child did not end with its window";
  // Marks the process as reaped: a second close(), such as the destructor's after an explicit one,
  // returns at once and never touches a reused pid.
  pid_ = -1;
}

Child::~Child() {
  if (pid_ > 0 && !shown_) {
    // Never got its window: it is ended, not left running.
    ::kill(pid_, SIGKILL);
    window_driver::wait_exit(pid_);
    pid_ = -1;
  }
  // Does nothing after the kill above, because pid_ is then -1.
  close();
}

}  // namespace window_child

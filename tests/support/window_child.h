// A window test's child process: the test binary started again on a private
// display, showing one component in a real window that the test drives
// through the control channel (tests/platform/web/window_driver.h). Each
// window test file holds one child entry, a suite named <Something>WindowChild
// that the window tests of the same file start:
//
//   TEST(AzurePanelWindowChild, Run) {
//     if (!window_child::is_child()) GTEST_SKIP() << "runs only as the child of the window tests";
//     window_child::run("Title", 1100, 720, [] { return ui::component(...); });
//   }
//
// Test code only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/ui/element.h"
#include "tests/platform/web/window_driver.h"

namespace window_child {

// True in the child, started by spawn().
bool is_child();

// In the child: a real window TITLE of WIDTH × HEIGHT with the application's
// stylesheet, showing what MAKE_ROOT builds, until the window closes; then
// ends the process. MAKE_ROOT runs once the UI loop exists.
[[noreturn]] void run(const std::string& title, int width, int height, const std::function<ui::Element()>& make_root);

// In the child: the test main gave this process a configuration folder of
// its own; this copies the parent's stored configuration (its links) into it.
// Ends the process when the parent's file cannot be read.
void adopt_parent_config();

// In the test: starts this binary again as the child (the test TEST_NAME) on
// XVFB's display, with its control socket at TEMP/control, its data folder
// TEMP/data, the path of this process's configuration file for
// adopt_parent_config(), and the EXTRA variables. TEST_NAME empty: the
// *WindowChild test of the running test's source file. Returns its pid, ≤ 0
// on failure.
pid_t spawn(const window_driver::Xvfb& xvfb, const std::filesystem::path& temp,
            std::map<std::string, std::string> extra = {}, std::string test_name = {});

// The child entry (Suite.Name) of the source file of the running test; empty
// when that file has none.
std::string child_test_of_running_file();

struct OpenOptions {
  // Variables for the child, beside those spawn() sets.
  std::map<std::string, std::string> env;
  // The test that runs as the child; empty: the file's own child entry.
  std::string test_name;
  // A display shared by several children of one test; by default each
  // child has its own.
  std::shared_ptr<const window_driver::Xvfb> xvfb;
};

class Child;

// In the test: a private display (the test is skipped when Xvfb cannot
// start), the control channel at TEMP/control, the child spawned and
// connected, and its one window. Null when the test was skipped or failed
// (a fatal failure).
std::unique_ptr<Child> open(const std::filesystem::path& temp, OpenOptions options = {});

// A started child with its one window: the control channel, the window's
// id, and the display it runs on. Gone with the object: the window is
// closed and the process has ended (a test failure otherwise).
class Child {
 public:
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  window_driver::Control& control() { return *control_; }
  std::uint64_t window() const { return window_; }
  pid_t pid() const { return pid_; }
  const std::string& display() const { return xvfb_->display(); }

  // Closes the window and waits for the process to end; once.
  void close();

 private:
  friend std::unique_ptr<Child> open(const std::filesystem::path& temp, OpenOptions options);
  Child() = default;

  std::shared_ptr<const window_driver::Xvfb> xvfb_;
  std::unique_ptr<window_driver::Control> control_;
  pid_t pid_ = -1;
  std::uint64_t window_ = 0;
  bool shown_ = false;
};

}  // namespace window_child

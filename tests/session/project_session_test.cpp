/*
 * Checks that work spawned on a session's scope dies with the session, first for a bare
 * ProjectSession and then for one made by a mounted screen. Both tests park a coroutine that owns
 * a shared_ptr and watch it through a weak_ptr, which expires once the coroutine's frame is
 * destroyed. The second test also watches the session itself through g_made, which Screen assigns
 * when it is called.
 */
#include "session/project_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/rt/loop.h"
#include "platform/rt/time.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "screens/main_effects.h"
#include "screens/main_parts.h"
#include "screens/main_screen.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;

// A task that waits for an hour holding TOKEN; its frame goes when it is
// cancelled, and with it the token.
rt::Task<void> wait_holding(std::shared_ptr<int> token, std::shared_ptr<bool> resumed) {
  co_await rt::sleep(1h);
  *resumed = true;
}

TEST(ProjectSession, EndingCancelsTheTasksOfItsScope) {
  rt::TestLoop loop;
  auto s = std::make_unique<session::ProjectSession>();
  auto token = std::make_shared<int>(0);
  // Weak, so that watching the token does not keep it alive; the std::move below hands the only
  // strong reference to the coroutine.
  const std::weak_ptr<int> frame = token;
  auto resumed = std::make_shared<bool>(false);
  s->tasks.spawn(wait_holding(std::move(token), resumed));
  loop.run_until_idle();
  ASSERT_FALSE(frame.expired()) << "the task waits";

  s.reset();
  EXPECT_TRUE(frame.expired()) << "the task went with the session";
  // Two hours is past the one-hour sleep, so a timer that still resumed the coroutine would set
  // *resumed and show up here.
  loop.advance(2h);
  EXPECT_FALSE(*resumed);
}

// The main screen as MainScreenWithContext builds it, with the session it
// made kept where the test can watch it go.
std::weak_ptr<session::ProjectSession> g_made;
ui::Element Screen(const screens::MainScreenProps& props) {
  g_made = screens::use_project_session(props);
  return ui::component(screens::MainScreen, screens::MainScreenViewProps{props.logic_apps_dir, props.on_back});
}

TEST(ProjectSession, NothingKeepsItAfterTheScreenEnds) {
  screens::MainJobs jobs;
  jobs.tools = services::system_check::ToolCheck{};
  jobs.sign_in = [] { return screens::SignInCheck{services::azure_cli::AzError::not_logged_in(), std::nullopt}; };
  screens::set_main_jobs(jobs);
  test_env::TempDir project;
  project.write("orders/workflow.json", R"({"definition": {"triggers": {}}})");
  ui::TestHost host;
  host.mount(ui::component(Screen, screens::MainScreenProps{project.path().string(), {}, ui::Signal<bool>(false),
                                                             ui::Signal<bool>(false)}));
  host.wait_blocking();
  // A local copy keeps watching this session even if Screen runs again and assigns g_made.
  const std::weak_ptr<session::ProjectSession> made = g_made;
  ASSERT_FALSE(made.expired());
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> frame = token;
  // lock() gives a temporary owner that is gone at the end of the statement, so the test itself
  // does not keep the session alive.
  made.lock()->tasks.spawn(wait_holding(std::move(token), std::make_shared<bool>(false)));
  // A click whose work goes to the session's scope.
  auto clear_cache = host.find(".btn-svc.btn-icon-only", "⟳");
  ASSERT_TRUE(clear_cache);
  clear_cache.click();
  host.settle();
  ASSERT_FALSE(frame.expired());

  host.unmount();
  EXPECT_TRUE(made.expired()) << "the session outlived its screen";
  EXPECT_TRUE(frame.expired()) << "a task of the session outlived it";
  host.wait_blocking();
  screens::set_main_jobs({});
}

}  // namespace

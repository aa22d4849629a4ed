// The native dialogs in a real GTK session under a private Xvfb: modal to
// the window that asked, answered through GTK's own dialog, and closed
// safely when the window goes or the task is cancelled.
#include "platform/web/dialogs.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "platform/rt/scope.h"
#include "platform/web/app.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using Answer = std::optional<fs::path>;

rt::Task<void> keep(rt::Task<Answer> task, std::optional<Answer>& out) {
  auto answer = co_await std::move(task);
  out = std::move(answer);
}

// GTK's own file chooser dialog while one is shown.
GtkWidget* shown_chooser() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* widget = GTK_WIDGET(l->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(all);
  return found;
}

class NativeDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new window_driver::Xvfb();
    if (xvfb_->display().empty()) return;
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("GTK_USE_PORTAL", "0", 1);  // GTK's own dialog, which the test can answer
    // No session bus started for this display: one tied to the private X
    // server would end this process when the server goes at teardown.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vek-no-bus", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    loop_ = new rt::Loop();
    static test_env::TempDir data;
    auto app = web::App::create(data.path() / "web");
    if (app) app_ = std::move(*app).release();
  }
  static void TearDownTestSuite() {
    delete app_;
    delete loop_;
    delete xvfb_;
  }
  void SetUp() override {
    if (!app_) GTEST_SKIP() << "no display for GTK";
    app_->set_on_last_window_closed([] {});
  }

  // Iterates the main context until PRED holds; false after the bound.
  static bool pump_until(const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_driver::kWaitMs);
    // A ticking source keeps the blocking iteration from waiting forever.
    guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = false;
    while (!(ok = pred()) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return ok;
  }

  static web::Window& open() { return app_->open_window(web::WindowConfig{"Owner", 400, 300, std::nullopt}); }

  static inline window_driver::Xvfb* xvfb_ = nullptr;
  static inline rt::Loop* loop_ = nullptr;
  static inline web::App* app_ = nullptr;
};

TEST_F(NativeDialogs, ModalToTheAskingWindowAndAnswered) {
  test_env::TempDir temp;
  fs::create_directories(temp.path() / "project");
  web::Window& window = open();
  rt::Scope scope;
  std::optional<Answer> result;
  scope.spawn(keep(web::choose_folder(&window, "Select folder", temp.path()), result));
  ASSERT_TRUE(pump_until([] { return shown_chooser() != nullptr; }));
  GtkWidget* chooser = shown_chooser();
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), window.gtk_window());
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Select folder");

  // The folder loads asynchronously; answer once the selection took.
  const fs::path project = temp.path() / "project";
  gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), project.c_str());
  ASSERT_TRUE(pump_until([&] {
    char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    bool selected = name && project == name;
    g_free(name);
    return selected;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
  EXPECT_EQ(*result, Answer(temp.path() / "project"));
  EXPECT_EQ(shown_chooser(), nullptr);

  // Cancel answers nothing.
  result.reset();
  scope.spawn(keep(web::choose_open_file(&window, {"Open", {{"JSON", {"*.json"}}}, temp.path()}), result));
  ASSERT_TRUE(pump_until([] { return shown_chooser() != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(shown_chooser()), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
  EXPECT_EQ(*result, Answer());
  window.close();
}

TEST_F(NativeDialogs, ModalOnlyToItsWindowAndSafeWhenThatWindowGoes) {
  web::Window& window = open();
  web::Window& other = open();
  rt::Scope scope;  // not the window's: the task outlives the window
  std::optional<Answer> result;
  scope.spawn(keep(web::choose_save_file(&window, {"Save", "out.json", std::nullopt, {}}), result));
  ASSERT_TRUE(pump_until([] { return shown_chooser() != nullptr; }));

  // The other window is not blocked: it still closes as its close button asks.
  std::uint64_t other_id = other.id();
  other.close();
  ASSERT_TRUE(pump_until([&] { return app_->find_window(other_id) == nullptr; }));
  EXPECT_FALSE(result.has_value());

  // The owner goes while its dialog is up (as with a portal dialog, which
  // does not hold GTK's grab): the dialog closes and answers nothing.
  std::uint64_t id = window.id();
  gtk_widget_destroy(GTK_WIDGET(window.gtk_window()));
  ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
  EXPECT_EQ(*result, Answer());
  EXPECT_EQ(app_->find_window(id), nullptr);
  EXPECT_TRUE(pump_until([] { return shown_chooser() == nullptr; }));

  // A dialog asked for a window that closed before the task started shows nothing.
  web::Window& later = open();
  auto task = web::choose_folder(&later, "Too late");
  later.close();
  ASSERT_TRUE(pump_until([&] { return app_->windows().empty(); }));
  result.reset();
  scope.spawn(keep(std::move(task), result));
  ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
  EXPECT_EQ(*result, Answer());
}

TEST_F(NativeDialogs, CancellingTheTaskClosesTheDialog) {
  web::Window& window = open();
  std::optional<Answer> result;
  {
    rt::Scope scope;
    scope.spawn(keep(web::choose_folder(&window, "Pick"), result));
    ASSERT_TRUE(pump_until([] { return shown_chooser() != nullptr; }));
  }
  EXPECT_TRUE(pump_until([] { return shown_chooser() == nullptr; }));
  EXPECT_FALSE(result.has_value());
  window.close();
}

}  // namespace

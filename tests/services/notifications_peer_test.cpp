// Notifications against a real D-Bus session daemon started for this test,
// with a small in-test recorder owning the notification service name.
#include "services/notifications.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "platform/log/log.h"

// POSIX leaves this declaration to the program. It is passed to the spawned daemon so that the
// child inherits the environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// A private session bus: dbus-daemon prints its address, we point the
// process's DBUS_SESSION_BUS_ADDRESS at it before anything connects.
class SessionBus {
 public:
  // Starts the daemon with its standard output tied to a pipe and reads the address from it up to
  // the first newline. If something fails the address stays empty, and SetUp checks for that
  // before each test.
  SessionBus() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The daemon prints its address to descriptor 1, so the pipe's write end has to take that
    // number in the child. The read end is closed there because only the parent reads.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // --nofork keeps the daemon in the spawned process, so the pid stored here is the one the
    // destructor has to stop.
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
    posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent has just closed its copy of the write end. A child that exits without printing
    // therefore ends the read loop with end-of-file instead of blocking it forever.
    std::string address;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(fds[0]);
    address_ = address;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~SessionBus() {
    // The guard matters because kill with a pid of -1 would signal every process the user may
    // signal. waitpid then reaps the child so that no zombie remains.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// Owns org.freedesktop.Notifications on its own connection and thread and
// records every Notify call's summary and body.
class Recorder {
 public:
  // The constructor blocks until the recorder thread has obtained the bus name, so a notification
  // sent afterwards finds a receiver. The wait gives up after ten seconds, which is why the test
  // checks owned() first.
  explicit Recorder(const std::string& address) {
    context_ = g_main_context_new();
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [this] { return owned_; });
  }
  ~Recorder() {
    // The quit request is handed to the recorder's own context, where the loop runs. The join must
    // come before the unref, since run() uses the context until its last line.
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
    g_main_context_unref(context_);
  }
  bool owned() const { return owned_; }
  // Returns a copy taken under the lock. After ten seconds it returns whatever has arrived,
  // possibly fewer than n calls, so callers check the size before indexing.
  std::vector<std::pair<std::string, std::string>> wait_for(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return calls_.size() >= n; });
    return calls_;
  }

 private:
  // Runs on the recorder thread, while the test thread waits in wait_for. The mutex and the
  // condition variable carry the recorded calls from one to the other.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<Recorder*>(self_ptr);
    if (std::string(method) == "Notify") {
      const char *app, *icon, *summary, *body;
      guint32 replaces;
      gint32 timeout;
      // The & in the format yields pointers into params instead of copies, so the texts are copied
      // into calls_ before the handler returns. The two null pointers skip the actions array and
      // the hints dictionary.
      g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                    &timeout);
      {
        std::lock_guard lock(self->mutex_);
        self->calls_.emplace_back(summary, body);
      }
      self->changed_.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
      return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }

  void run(const std::string& address) {
    // GDBus delivers method calls to the context that is the thread default at registration, so
    // this must come before the object is registered.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // The argument types here must stay in step with the format string in on_call and with the
    // single unsigned integer it replies with.
    static const char* kXml =
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
        "</method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested. In the other order, a client could
    // reach the name while no handler exists yet.
    g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // The synchronous call needs no running main loop, so the name can be requested before the
    // loop starts.
    GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    {
      std::lock_guard lock(mutex_);
      owned_ = r != nullptr;
    }
    changed_.notify_all();
    // Blocks here serving calls until the destructor quits the loop. The cleanup below then runs
    // on this same thread, which the pop of the thread-default context requires.
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(info);
    g_object_unref(conn);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Set under mutex_ together with a signal on changed_, which is what the constructor waits for.
  bool owned_ = false;
  std::vector<std::pair<std::string, std::string>> calls_;
};

// One daemon serves the whole suite, while each test gets its own log_ and so sees just the lines
// it caused.
class NotificationsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bus_ = new SessionBus(); }
  static void TearDownTestSuite() { delete bus_; }
  void SetUp() override {
    ASSERT_FALSE(bus_->address().empty());
    logging::init(std::make_shared<spdlog::sinks::ostream_sink_mt>(log_), logging::Level::Info);
  }
  // The logger installed in SetUp writes into log_. Switching back to stderr here keeps it from
  // using the stream after the fixture is destroyed.
  void TearDown() override { logging::init_stderr(logging::Level::Info); }
  static SessionBus* bus_;
  std::ostringstream log_;
};
SessionBus* NotificationsTest::bus_ = nullptr;

// No recorder exists in this test, so nobody owns the notification name and the call fails. The
// log is read right after show() returns, so the warning must have been written by then.
TEST_F(NotificationsTest, WithoutAServiceOneWarningLineAndNothingElse) {
  services::notifications::show("❌ wf failed", "2 ok, 1 failed");
  std::string text = log_.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("desktop notification failed: "), std::string::npos) << text;
}

TEST_F(NotificationsTest, RunOutcomesReachTheService) {
  Recorder recorder(bus_->address());
  ASSERT_TRUE(recorder.owned());
  services::notifications::workflow_failed("order-flow", "2 ok, 1 failed");
  // Waiting for the first call before sending the others fixes it at index 0, so only the last two
  // need sorting.
  auto calls = recorder.wait_for(1);
  services::notifications::workflow_succeeded("order-flow", "3 actions in 1.2 s");
  services::notifications::workflow_timed_out("order-flow", "Live poll timed out after 5 min");
  calls = recorder.wait_for(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (std::pair<std::string, std::string>{"❌ order-flow failed", "2 ok, 1 failed"}));
  std::sort(calls.begin() + 1, calls.end());  // the two async calls may arrive in either order
  // The sort compares UTF-8 bytes: ⚠ starts with E2 9A and ✅ with E2 9C, so the timeout comes
  // first whichever call arrived first.
  EXPECT_EQ(calls[1].first, "⚠ order-flow timed out");
  EXPECT_EQ(calls[2].first, "✅ order-flow");
  // Delivered notifications must leave no log line at Info level or above.
  EXPECT_EQ(log_.str(), "");
}

}  // namespace

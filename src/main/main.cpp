// The process entry: one instance per desktop login (a later launch hands
// its folder over and ends), start-up in a fixed order, then the UI loop
// until the last window closes (SIGINT, SIGTERM, SIGHUP and SIGQUIT close
// every window). Before main returns, the local services still running are
// stopped and reaped and the project files their runs patched are put back,
// bounded.
#include <glib-unix.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/app.h"
#include "main/project_windows.h"
#include "main/startup.h"
#include "utils/app_info.h"
#include "platform/http/server.h"
#include "platform/log/log.h"
#include "platform/proc/child_record.h"
#include "platform/rt/exit_work.h"
#include "platform/rt/loop.h"
#include "platform/tds/tds.h"
#include "platform/text/unicode.h"
#include "platform/web/app.h"
#include "platform/web/single_instance.h"
#include "platform/web/window.h"
#include "services/azurite_health.h"
#include "services/local_endpoints.h"

namespace {
constexpr std::chrono::seconds kExitBound{6};

int signal_pipe[2] = {-1, -1};

void note_signal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

// The signals that end a program from outside (GLib's own signal sources
// leave out SIGQUIT) close every window, so the program ends through its
// exit work as when the last window is closed.
void close_windows_on_signals() {
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_unix_fd_add(signal_pipe[0], G_IO_IN, [](int fd, GIOCondition, gpointer) -> gboolean {
    char drained[64];
    while (::read(fd, drained, sizeof drained) > 0) {
    }
    if (web::App* running = web::App::instance()) {
      for (web::Window* window : running->windows()) window->close();
    }
    return G_SOURCE_CONTINUE;
  }, nullptr);
  struct sigaction action {};
  action.sa_handler = note_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &action, nullptr);
}

// Driven by a test, the program is one of many on the machine: it keeps to
// itself unless the test asks for the login's one instance (on a bus of the
// test's own).
bool claims_the_login() {
  const char* control = std::getenv("VEK_TEST_CONTROL");
  if (!control || !*control) return true;
  const char* asked = std::getenv("VEK_TEST_SINGLE_INSTANCE");
  return asked && *asked;
}

// Driven by a test, a launch may be held once its child runs (the words of
// its command line, space-separated), for the program to be killed there.
void hold_launch_for_a_test() {
  const char* control = std::getenv("VEK_TEST_CONTROL");
  const char* held = std::getenv("VEK_TEST_HOLD_LAUNCH");
  if (!control || !*control || !held || !*held) return;
  std::vector<std::string> words;
  for (std::string_view rest(held); !rest.empty();) {
    const auto space = rest.find(' ');
    if (space != 0) words.emplace_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  proc::hold_launches_of(std::move(words));
}
}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // The folder to open, when given one.
  const std::optional<std::string> folder =
      argc > 1 && argv[1][0] != '\0' ? std::optional<std::string>(argv[1]) : std::nullopt;
  // One instance per desktop login: a later launch hands its folder over
  // before it does anything else (an instance's start-up work touches what
  // the running one uses).
  std::unique_ptr<web::SingleInstance> instance;
  if (claims_the_login()) {
    instance = web::SingleInstance::claim(utils::kApplicationId, folder);
    if (instance->handed_over()) return 0;
  }
  // The mock server holds a descriptor per connection.
  http::raise_open_file_limit();
  shell::refresh_unix_path();
  // Driven by a test, the program keeps Azurite's folder inside the test's own
  // temporary folder and runs the services on the ports the test reserved.
  const services::LocalEndpoints endpoints = services::from_environment();

  const fs::path data = utils::data_dir();
  std::error_code ec;
  fs::create_directories(data, ec);
  // The SQL client's configuration comes through the environment, which only
  // this thread may change, before any other starts.
  (void)tds::prepare_config(data / "tds");
  const fs::path crash_log = data / "crash.log";
  shell::append_crash_record(crash_log, "vek-runner starting");

  shell::install_fault_handler(crash_log);
  logging::init_stderr(logging::Level::Info, {{"tds", logging::Level::Error}});

  // What an earlier run that did not end cleanly left running ends before
  // anything of this run starts (or calls its ports taken).
  const fs::path children = data / "children";
  for (auto& note : proc::end_left_children(children)) {
    shell::append_crash_record(crash_log, note);
    logging::get("shell")->warn("{}", note);
    services::azurite_health::record_startup_note(std::move(note));
  }
  proc::keep_children_in(children);
  hold_launch_for_a_test();

  for (auto& note : services::azurite_health::startup_check(endpoints.azurite_dir, endpoints.blob_port)) {
    shell::append_crash_record(crash_log, note);
    services::azurite_health::record_startup_note(std::move(note));
  }
  shell::append_crash_record(crash_log, "WebView2 data dir: " + text::lossy_utf8(data.native()));

  rt::Loop loop;
  auto app = web::App::create(shell::window_config(data).data_dir);
  if (!app) {
    logging::get("shell")->error("{}", app.error());
    return 1;
  }
  (*app)->set_stylesheet(std::string(shell::stylesheet()));
  shell::set_window_opener([endpoints](shell::OpenRequest request) {
    shell::show_project_window(endpoints, request.folder, request.project, std::move(request.shown));
  });
  shell::open_first_window(endpoints);
  if (folder) shell::show_launch_request(endpoints, folder);
  if (instance) {
    instance->on_request([endpoints](std::optional<std::string> asked) {
      shell::show_launch_request(endpoints, std::move(asked));
    });
  }
  close_windows_on_signals();
  (*app)->run();
  // A grace period for each child, its SIGKILL and reap, then the restores.
  if (!rt::finish_exit_work(kExitBound)) {
    logging::get("shell")->warn("local services were still stopping when the program ended");
  }
  proc::sweep_children_record();
  return 0;
}

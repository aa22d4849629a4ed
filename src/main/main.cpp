// The process entry: start-up in a fixed order, then the UI loop until the
// last window closes (SIGINT and SIGTERM close every window). Before main
// returns, the local services still running are stopped and reaped and the
// project files their runs patched are put back, bounded.
#include <glib-unix.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "handlers/azurite.h"
#include "handlers/func_start.h"
#include "handlers/java.h"
#include "main/app.h"
#include "main/project_windows.h"
#include "main/startup.h"
#include "utils/app_info.h"
#include "platform/http/server.h"
#include "platform/log/log.h"
#include "platform/rt/exit_work.h"
#include "platform/rt/loop.h"
#include "platform/tds/tds.h"
#include "platform/text/unicode.h"
#include "platform/web/app.h"
#include "platform/web/window.h"
#include "services/azurite_health.h"
#include "services/workflows.h"
#include "utils/utils.h"

namespace {
constexpr std::chrono::seconds kExitBound{6};
}  // namespace

int main() {
  namespace fs = std::filesystem;
  // The mock server holds a descriptor per connection.
  http::raise_open_file_limit();
  shell::refresh_unix_path();
  // Driven by a test, the program keeps Azurite's folder inside the test's own
  // temporary folder, never the machine's shared one, and runs the Java host,
  // Azurite and the Functions host's management API on the ports the test
  // reserved.
  if (std::getenv("VEK_TEST_CONTROL")) {
    std::error_code tmp_ec;
    const fs::path tmp = fs::temp_directory_path(tmp_ec);
    if (!tmp_ec) utils::set_azurite_dir(tmp / "azurite");
    if (const char* port = std::getenv("VEK_TEST_JAVA_PORT"); port && std::atoi(port) > 0) {
      handlers::java::JavaSettings java = handlers::java::java_settings();
      java.port = std::atoi(port);
      handlers::java::set_java_settings(std::move(java));
    }
    // "BLOB,QUEUE,TABLE".
    if (const char* ports = std::getenv("VEK_TEST_AZURITE_PORTS")) {
      int blob = 0, queue = 0, table = 0;
      if (std::sscanf(ports, "%d,%d,%d", &blob, &queue, &table) == 3 && blob > 0 && queue > 0 && table > 0) {
        handlers::azurite::AzuriteSettings azurite = handlers::azurite::azurite_settings();
        azurite.blob_port = blob;
        azurite.queue_port = queue;
        azurite.table_port = table;
        handlers::azurite::set_azurite_settings(std::move(azurite));
        handlers::func_start::HostSettings host = handlers::func_start::host_settings();
        host.azurite_ports = {blob, queue, table};
        handlers::func_start::set_host_settings(std::move(host));
      }
    }
    if (const char* port = std::getenv("VEK_TEST_FUNC_PORT"); port && std::atoi(port) > 0 && std::atoi(port) < 65536) {
      handlers::func_start::HostSettings host = handlers::func_start::host_settings();
      host.management_port = static_cast<std::uint16_t>(std::atoi(port));
      handlers::func_start::set_host_settings(std::move(host));
      constexpr std::string_view kDefaultHost = "http://localhost:7071";
      services::workflows::set_management_base("http://127.0.0.1:" + std::string(port) +
                                               std::string(services::workflows::MANAGEMENT_BASE.substr(kDefaultHost.size())));
    }
  }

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

  for (auto& note : services::azurite_health::startup_check(utils::azurite_dir())) {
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
  shell::set_window_opener([](shell::OpenRequest request) {
    shell::show_project_window(request.folder, request.project, std::move(request.shown));
  });
  shell::open_first_window();
  for (int sig : {SIGINT, SIGTERM}) {
    g_unix_signal_add(sig, [](gpointer) -> gboolean {
      if (web::App* running = web::App::instance()) {
        for (web::Window* window : running->windows()) window->close();
      }
      return G_SOURCE_CONTINUE;
    }, nullptr);
  }
  (*app)->run();
  // A grace period for each child, its SIGKILL and reap, then the restores.
  if (!rt::finish_exit_work(kExitBound)) {
    logging::get("shell")->warn("local services were still stopping when the program ended");
  }
  return 0;
}

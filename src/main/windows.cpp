// Opening windows: every window gets the same configuration and a root
// component rendering into its page. A project is held by at most one
// window; opening it again raises that window.
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "main/app.h"
#include "main/project_windows.h"
#include "handlers/func_start.h"
#include "main/startup.h"
#include "utils/app_info.h"
#include "platform/rt/blocking.h"
#include "platform/rt/scope.h"
#include "platform/ui/component.h"
#include "platform/ui/root.h"
#include "platform/web/app.h"

namespace shell {
namespace {

web::Window& open_window_with(web::App& app, AppWindowProps props) {
  WindowSetup setup = window_config(utils::data_dir());
  web::Window& window = app.open_window(setup.window);
  auto root = std::make_shared<ui::Root>(window, ui::component(AppWindow, std::move(props)));
  window.set_message_handler([raw = root.get()](std::string_view envelope) { raw->on_message(envelope); });
  window.attach(root);
  return window;
}

// Canonical project path → the id of the window holding it. A closed
// window's entry is stale (ids are never reused) and dropped when met.
std::map<std::string, std::uint64_t>& held_projects() {
  static auto* held = new std::map<std::string, std::uint64_t>();
  return *held;
}

// Runs its function once: when asked, or else when it is dropped (a window
// that closed before its page was ready drops its waiters).
class Once {
 public:
  explicit Once(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~Once() { run(); }
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;
  void run() {
    if (auto fn = std::exchange(fn_, nullptr)) fn();
  }

 private:
  std::function<void()> fn_;
};

}  // namespace

void open_in_new_window(const services::LocalEndpoints& endpoints, const std::string& folder) {
  web::App* app = web::App::instance();
  if (!app) return;
  AppWindowProps props;
  props.folder = folder;
  props.endpoints = endpoints;
  open_window_with(*app, std::move(props));
}

void open_first_window(const services::LocalEndpoints& endpoints) {
  AppWindowProps props;
  props.endpoints = endpoints;
  if (web::App* app = web::App::instance()) open_window_with(*app, std::move(props));
}

namespace {

std::filesystem::path canonical_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path path = fs::absolute(folder, ec);
  if (ec) path = folder;
  if (fs::path resolved = fs::weakly_canonical(path, ec); !ec) return resolved;
  return path.lexically_normal();
}

}  // namespace

std::string canonical_project_path(const std::string& folder) {
  // Keyed by the folder the services act on: a repository and its
  // application sub-folder are one project.
  const auto app = handlers::func_start::application_folder(canonical_folder(folder));
  std::string key = canonical_folder(app).string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

void show_project_window(const services::LocalEndpoints& endpoints, const std::string& folder,
                         const std::string& project, std::function<void()> shown) {
  auto once = std::make_shared<Once>(std::move(shown));
  web::App* app = web::App::instance();
  if (!app) return;
  auto& held = held_projects();
  if (auto it = held.find(project); it != held.end()) {
    if (web::Window* open = app->find_window(it->second)) {
      open->present();
      return;
    }
    held.erase(it);
  }
  AppWindowProps props;
  props.folder = folder;
  props.endpoints = endpoints;
  web::Window& window = open_window_with(*app, std::move(props));
  held[project] = window.id();
  window.when_ready([once] { once->run(); });
}

void show_launch_request(const services::LocalEndpoints& endpoints, std::optional<std::string> folder) {
  web::App* app = web::App::instance();
  if (!app) return;
  if (!folder) {
    const auto open = app->windows();
    if (!open.empty()) open.back()->present();
    return;
  }
  // The program's own, as long as it runs.
  static auto* requests = new rt::Scope();
  requests->spawn([](services::LocalEndpoints endpoints, std::string folder) -> rt::Task<void> {
    auto job = rt::blocking_result([folder] { return canonical_project_path(folder); });
    auto answer = co_await std::move(job);
    std::string project = std::move(answer).value_or(folder);
    show_project_window(endpoints, folder, project, [] {});
  }(endpoints, std::move(*folder)));
}

void release_project_window(std::uint64_t window) {
  std::erase_if(held_projects(), [window](const auto& entry) { return entry.second == window; });
}

}  // namespace shell

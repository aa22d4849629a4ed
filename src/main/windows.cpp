// Opening windows: every window gets the same configuration and a root
// component rendering into its page.
#include <memory>

#include "main/app.h"
#include "main/startup.h"
#include "platform/ui/component.h"
#include "platform/ui/root.h"
#include "platform/web/app.h"

namespace shell {
namespace {

void open_window_with(AppWindowProps props) {
  web::App* app = web::App::instance();
  if (!app) return;
  WindowSetup setup = window_config(data_dir());
  web::Window& window = app->open_window(setup.window);
  auto root = std::make_shared<ui::Root>(window, ui::component(AppWindow, std::move(props)));
  window.set_message_handler([raw = root.get()](std::string_view envelope) { raw->on_message(envelope); });
  window.attach(root);
}

}  // namespace

void open_in_new_window(const std::string& folder) {
  AppWindowProps props;
  props.folder = folder;
  open_window_with(std::move(props));
}

void open_first_window() { open_window_with(AppWindowProps{}); }

}  // namespace shell

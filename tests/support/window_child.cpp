#include "tests/support/window_child.h"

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
}  // namespace

bool is_child() { return std::getenv(kChildVariable) != nullptr; }

void adopt_parent_config() {
  namespace config = services::config;
  const char* parent = std::getenv("VEK_PARENT_CONFIG");
  if (!parent) std::_Exit(1);
  auto links = config::parse(test_env::read_file(parent));
  if (!links.ok()) std::_Exit(1);
  config::save(links.value());
}

void run(const std::string& title, int width, int height, const std::function<ui::Element()>& make_root) {
  int code = 1;
  {
    rt::Loop loop;
    auto app = web::App::create(std::getenv("VEK_CHILD_DATA_DIR"));
    if (app) {
      (*app)->set_stylesheet(std::string(shell::stylesheet()));
      web::WindowConfig config{title, width, height, web::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 200)}};
      web::Window& window = (*app)->open_window(config);
      auto root = std::make_shared<ui::Root>(window, make_root());
      window.set_message_handler([raw = root.get()](std::string_view text) { raw->on_message(text); });
      window.attach(root);
      (*app)->run();
      code = 0;
    } else {
      std::fprintf(stderr, "window child: %s\n", app.error().c_str());
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

pid_t spawn(const window_driver::Xvfb& xvfb, const std::filesystem::path& temp,
            std::map<std::string, std::string> extra, const std::string& test_name) {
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

}  // namespace window_child

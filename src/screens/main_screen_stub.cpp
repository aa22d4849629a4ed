#include "screens/main_screen_stub.h"

#include <filesystem>

#include "main/startup.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "services/azurite_health.h"
#include "utils/utils.h"

namespace screens {

ui::Element MainScreenWithContext(const MainScreenProps& props) {
  std::filesystem::path p(props.logic_apps_dir);
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  const std::string name = p.filename().string();
  auto log = ui::use_signal(std::vector<services::LogLine>{});
  ui::use_effect([name, log] {
    std::string title(shell::kWindowTitle);
    title.append(" — ").append(name);
    ui::set_title(std::move(title));
    auto push = utils::make_push(log);
    for (auto& note : services::azurite_health::take_startup_notes()) push(std::move(note), services::LogLevel::Warn);
  });
  auto light = props.light_theme;
  auto chosen = props.theme_chosen;
  auto on_back = props.on_back;
  std::vector<ui::Element> lines;
  for (const auto& line : log.get()) {
    lines.push_back(ui::div().cls("log-line")(ui::span().cls("log-time")(line.time),
                                              ui::span().cls(services::log_level_class(line.level))(line.msg)));
  }
  return ui::div().cls("main-screen")(
      ui::div().cls("toolbar")(
          ui::button().id("main-back").cls("btn btn-secondary").on_click([on_back] { on_back(); })("‹ Back"),
          ui::span().cls("toolbar-project")(name),
          ui::button().id("theme-toggle").cls("btn btn-icon").title("Toggle light/dark theme").on_click([light, chosen] {
            const bool next = !light.peek();
            light.set(next);
            chosen.set(true);
            ui::run_script(next ? "document.body.className = 'light';" : "document.body.className = '';");
          })(light.get() ? "🌙" : "☀")),
      ui::div().cls("log-panel")(std::move(lines)));
}

}  // namespace screens

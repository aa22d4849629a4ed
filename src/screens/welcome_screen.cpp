#include "screens/welcome_screen.h"

#include <filesystem>

#include "main/startup.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "platform/web/dialogs.h"

namespace screens {
namespace {

std::string folder_name(const std::string& folder) {
  std::filesystem::path p(folder);
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  std::string name = p.filename().string();
  return name.empty() ? folder : name;
}

}  // namespace

ui::Element WelcomeScreen(const WelcomeScreenProps& props) {
  auto on_open = props.on_open;
  const auto& recent = props.config.get().recent_dirs;
  std::vector<ui::Element> rows;
  for (const auto& dir : recent) {
    rows.push_back(ui::li().key(dir).cls("recent-item").title(dir).on_click([on_open, dir] { on_open(dir); })(
        ui::span().cls("recent-name")(folder_name(dir)), ui::span().cls("recent-path")(dir)));
  }
  return ui::div().cls("welcome")(
      ui::div().cls("welcome-card")(
          ui::div().cls("welcome-brand")(ui::span().cls("welcome-logo")("◉"),
                                         ui::h1().cls("welcome-title")("VEK Workbench"),
                                         ui::span().cls("welcome-version")(std::string(shell::kVersion))),
          ui::p().cls("welcome-subtitle")("Build, run and debug Logic Apps Standard workflows on your machine."),
          ui::button().id("open-folder").cls("btn btn-primary welcome-open").on_click([on_open] {
            ui::spawn([on_open, page = ui::use_page()]() -> rt::Task<void> {
              auto pick = services::config::pick_folder(web::window_of(page));
              std::optional<std::string> folder = co_await std::move(pick);
              if (folder) on_open(*folder);
            });
          })("📂 Open Project Folder…"),
          ui::when(!recent.empty(),
                   [&] {
                     return ui::div().cls("recent-section")(ui::h2().cls("recent-heading")("Recent projects"),
                                                             ui::ul().cls("recent-list")(std::move(rows)));
                   })));
}

}  // namespace screens

#include "session/project_session.h"

#include <utility>

#include "services/config_watch.h"

namespace session {

namespace config = services::config;

std::optional<config::WorkspaceLink> link_of(const config::AppConfig& config, const std::string& logic_apps_dir) {
  const auto found = config.workspace_links.find(logic_apps_dir);
  if (found == config.workspace_links.end()) return std::nullopt;
  return found->second;
}

ProjectSession make_project_session(std::string project_dir, ui::Signal<bool> light_theme,
                                    ui::Signal<bool> theme_chosen, services::LocalEndpoints endpoints) {
  ProjectSession s;
  s.endpoints = std::move(endpoints);
  s.azure.config.set(config::load());
  s.azure.link.set(link_of(s.azure.config.peek(), project_dir));
  s.config_watch = config::watch_writes([config = s.azure.config, link = s.azure.link, dir = project_dir](
                                            const config::AppConfig& saved) {
    ui::batch([&] {
      config.set(saved);
      link.set(link_of(saved, dir));
    });
  });
  s.view.light_theme = std::move(light_theme);
  s.view.theme_chosen = std::move(theme_chosen);
  s.project_dir = std::move(project_dir);
  return s;
}

}  // namespace session

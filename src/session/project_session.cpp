/*
 * Loads the user configuration into a session's cells and keeps them current. The constructor
 * reads it once, derives the project's link from it, then registers a watcher that repeats both
 * steps on each save.
 */
#include "session/project_session.h"

#include <utility>

#include "services/config_watch.h"

namespace session {

namespace config = services::config;

// The key must match character for character; another spelling of the same folder finds no link.
std::optional<config::WorkspaceLink> link_of(const config::AppConfig& config, const std::string& logic_apps_dir) {
  const auto found = config.workspace_links.find(logic_apps_dir);
  if (found == config.workspace_links.end()) return std::nullopt;
  return found->second;
}

ProjectSession::ProjectSession(std::string dir, ui::Signal<bool> light_theme, ui::Signal<bool> theme_chosen,
                               services::LocalEndpoints endpoints)
    : project_dir(std::move(dir)), endpoints(std::move(endpoints)) {
  azure.config.set(config::load());
  azure.link.set(link_of(azure.config.peek(), project_dir));
  // Captures cell copies, not the session; the batch publishes configuration and link together.
  config_watch = config::watch_writes(
      [config = azure.config, link = azure.link, dir = project_dir](const config::AppConfig& saved) {
        ui::batch([&] {
          config.set(saved);
          link.set(link_of(saved, dir));
        });
      });
  view.light_theme = std::move(light_theme);
  view.theme_chosen = std::move(theme_chosen);
}

// Cancelled here, while every slice the tasks hold a reference to still stands.
ProjectSession::~ProjectSession() { tasks.cancel(); }

}  // namespace session

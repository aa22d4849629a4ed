// The main screen's project state now lives in session::ProjectSession; this
// alias stands while its users move over.
#pragma once

#include <string>
#include <utility>

#include "session/project_session.h"

namespace screens {

using MainContext = session::ProjectSession;
using session::AzLogin;
using session::link_of;

inline MainContext make_main_context(std::string project_dir, ui::Signal<bool> light_theme,
                                     ui::Signal<bool> theme_chosen, services::LocalEndpoints endpoints) {
  return session::make_project_session(std::move(project_dir), std::move(light_theme), std::move(theme_chosen),
                                       std::move(endpoints));
}

}  // namespace screens

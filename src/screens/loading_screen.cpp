#include "screens/loading_screen.h"

namespace screens {

ui::Element LoadingScreen(const LoadingScreenProps& props) {
  auto on_done = props.on_done;
  auto on_back = props.on_back;
  const std::string folder = props.logic_apps_dir;
  return ui::div().cls("loading")(
      ui::div().cls("loading-card")(
          ui::h2().cls("loading-title")("Preparing project"),
          ui::p().cls("loading-folder")(folder),
          ui::div().cls("loading-actions")(
              ui::button().id("loading-back").cls("btn btn-secondary").on_click([on_back] { on_back(); })("← Back"),
              ui::button().id("loading-open").cls("btn btn-primary").on_click([on_done, folder] {
                on_done(folder);
              })("▶ Open Project"))));
}

}  // namespace screens

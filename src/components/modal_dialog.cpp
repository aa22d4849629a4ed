#include "components/modal_dialog.h"

#include <string>
#include <utility>

#include "platform/json/json.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"

namespace components {

ui::Element modal_keys(ui::Element dialog, std::function<void()> cancel, std::function<void()> confirm) {
  return std::move(dialog).attr("tabindex", "-1").on_keydown(
      [cancel = std::move(cancel), confirm = std::move(confirm)](const ui::Event& e) {
        if (e.key == "Escape") cancel();
        if (e.key == "Enter" && e.ctrl_key) confirm();
      });
}

void use_focus_on_open(std::initializer_list<std::string_view> selectors) {
  Json list = Json::array();
  for (std::string_view selector : selectors) list.push_back(std::string(selector));
  ui::use_effect([list] {
    ui::run_script(
        "for (const s of data) { const o = document.querySelector(s); if (o) { o.focus(); break; } }", list);
  });
}

}  // namespace components

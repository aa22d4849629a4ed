/*
 * Runs a clipboard script to copy text, and holds a signal at true for a given time through a
 * spawned task that sleeps and then clears it.
 */
#include "components/run_detail/parts.h"

#include "platform/json/json.h"
#include "platform/rt/time.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"

namespace components::run_detail {

void copy_in_page(const std::string& text) {
  ui::run_script("navigator.clipboard.writeText(data);", Json(text));
}

void flash(ui::Signal<bool> flag, std::chrono::milliseconds for_how_long) {
  flag.set(true);
  ui::spawn([flag, for_how_long]() -> rt::Task<void> {
    co_await rt::sleep(for_how_long);
    flag.set(false);
  });
}

}  // namespace components::run_detail

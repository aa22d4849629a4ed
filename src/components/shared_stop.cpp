/*
 * Puts a question between a Stop or Reset press and its effect when other projects are found on
 * the same port. The press either runs the caller's action at once or stores a pending question in
 * the signal, holding the projects' names and a ready-made callback. The dialog is drawn from that
 * signal; its cancel empties it, and its confirm runs the stored callback, which starts the stop
 * as a coroutine.
 */
#include "components/shared_stop.h"

#include <utility>
#include <vector>

#include "components/confirm_dialog.h"
#include "platform/ui/spawn.h"
#include "services/service_record.h"

namespace components {
namespace {

rt::Task<void> stop_for_all_then(int port, std::string project, bool reset, std::function<void()> then) {
  const bool started_here = co_await services::service_record::stop_for_all(port, std::move(project));
  // With reset false and started_here false, THEN is skipped; a reset runs it either way.
  if (started_here || reset) then();
}

}  // namespace

ui::Callback<> asking_first(StopAsk ask, std::string service, int port, std::string project, bool reset,
                            std::function<void()> then) {
  return [ask, service = std::move(service), port, project = std::move(project), reset, then = std::move(then)] {
    // Looked up at the press, not when the button is built, so the answer is current.
    auto others = services::service_record::others(port, project);
    if (others.empty()) {
      then();
      return;
    }
    ui::Callback<> proceed = [port, project, reset, then] { ui::spawn(stop_for_all_then(port, project, reset, then)); };
    ask.set(session::SharedStop{service, std::move(others), reset, std::move(proceed)});
  };
}

ui::Element shared_stop_dialog(const StopAsk& ask_cell) {
  const auto& ask = ask_cell.get();
  if (!ask) return ui::nothing();
  std::vector<ui::Element> body{ui::text(ask->service + " serves the window of ")};
  for (std::size_t i = 0; i < ask->projects.size(); ++i) {
    // Three projects A, B and C read "A, of B and of C"; a single one gets no joiner.
    if (i > 0) body.push_back(ui::text(i + 1 == ask->projects.size() ? " and of " : ", of "));
    body.push_back(ui::el("strong")(ask->projects[i]));
  }
  body.push_back(
      ui::text(std::string(" too. ") + (ask->reset ? "Resetting" : "Stopping") + " it here stops it for every window."));
  const std::string verb = ask->reset ? "Reset" : "Stop";
  return ui::span().cls("svc-confirm")(confirm_dialog({.title = verb + " " + ask->service + " for every window?",
                                                       .body = ui::fragment(std::move(body)),
                                                       .action = (ask->reset ? "⟳ " : "■ ") + verb + " for all",
                                                       .action_class = "az-confirm-overwrite svc-stop-all",
                                                       .cancel = [ask_cell] { ask_cell.set(std::nullopt); },
                                                       .confirm = [proceed = ask->proceed] { proceed(); }}));
}

}  // namespace components

// A Stop or Reset of a local service that other windows of this program
// started or use stops it for them too, so it is asked first: an in-window
// confirmation names their projects, a yes stops the service for all of
// them (services/service_record.h), a no changes nothing. UI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "session/project_session.h"

namespace components {

using StopAsk = ui::Signal<std::optional<session::SharedStop>>;

// A press that runs THEN, the stop (RESET: the reset) of SERVICE on PORT in
// the window of PROJECT, at once when no other window started or uses it;
// else it puts the question in ASK. A yes stops it for all, then runs THEN
// unless this window only used it and does not reset it (it was told, as
// every window that used it was).
ui::Callback<> asking_first(StopAsk ask, std::string service, int port, std::string project, bool reset,
                            std::function<void()> then);

// The confirmation ASK holds, or nothing.
ui::Element shared_stop_dialog(const StopAsk& ask);

}  // namespace components

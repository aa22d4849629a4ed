// The modal dialog through which the developer runs one workflow: it says how
// the trigger will be fired, lets the body be edited where the trigger takes
// one, and hands the request with the body as typed to the run handler. It
// never closes itself; the owner removes it. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "services/run_request.h"

namespace components {

struct RunDialogProps {
  services::run_request::RunRequest request;  // as the dialog opens; its body is the initial one
  ui::Callback<> on_cancel;
  ui::Callback<services::run_request::RunRequest> on_run;  // the request with the body as typed
  ui::Callback<> on_keep_runs;  // adds the setting that keeps a stateless workflow's runs
  bool operator==(const RunDialogProps&) const = default;
};

enum class RunDialogVariant { Blob, Queue, Request, Chat, Schedule, NoRoute, Other };

// First match wins: no local route, a watched container, then a queue (or a
// Service Bus trigger whose queue comes from a setting), then the route.
RunDialogVariant run_dialog_variant(const RunDialogProps& props);

ui::Element RunDialog(const RunDialogProps& props);

}  // namespace components

// The modal dialog through which the developer runs one workflow: it says how
// the trigger will be fired, lets the body be edited where the trigger takes
// one, and hands (input queue, body) to the run handler. It never closes
// itself; the owner removes it. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/callback.h"
#include "platform/ui/element.h"

namespace components {

struct RunDialogProps {
  std::string workflow;
  std::string trigger_kind;  // the trigger type as written
  std::string initial_body;
  std::optional<std::string> blob_container;
  std::optional<std::string> input_queue;
  ui::Callback<> on_cancel;
  // (input queue or the empty text, body)
  ui::Callback<std::string, std::string> on_run;
  bool operator==(const RunDialogProps&) const = default;
};

enum class RunDialogVariant { Blob, Queue, Request, Schedule, Other };

// First match wins: a container, then a queue, then the trigger kind.
RunDialogVariant run_dialog_variant(const RunDialogProps& props);

ui::Element RunDialog(const RunDialogProps& props);

}  // namespace components

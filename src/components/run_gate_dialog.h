// The modal dialog shown instead of a run when a workflow's connections are
// not all local yet: what stands between the workflow and a local run, what
// "Set up local files" will change, and the two ways out. Stateless; it never
// closes itself (the owner clears its cell). UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "services/emulator_credentials.h"
#include "services/run_readiness.h"

namespace components {

struct RunGateDialogProps {
  services::run_readiness::RunReadiness readiness;
  ui::Callback<> on_fix;
  ui::Callback<> on_cancel;
  bool operator==(const RunGateDialogProps&) const = default;
};

using services::emulator_credentials::has_key_material;
using services::emulator_credentials::mask_key_material;

ui::Element RunGateDialog(const RunGateDialogProps& props);

}  // namespace components

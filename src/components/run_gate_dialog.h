// The modal dialog shown instead of a run when a workflow's connections are
// not all local yet: what stands between the workflow and a local run, what
// "Set up local files" will change, and the two ways out. Stateless; it never
// closes itself (the owner clears its cell). UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "services/run_readiness.h"

namespace components {

struct RunGateDialogProps {
  services::run_readiness::RunReadiness readiness;
  ui::Callback<> on_fix;
  ui::Callback<> on_cancel;
  bool operator==(const RunGateDialogProps&) const = default;
};

// TEXT with the key material of connection strings and signed URLs
// (AccountKey, SharedAccessKey, Password, sig, …) replaced by "***", so a
// row shows where a value points and nothing that grants access.
std::string mask_key_material(std::string_view text);

// Whether TEXT holds key material that mask_key_material would hide (a
// non-empty value after one of the same names).
bool has_key_material(std::string_view text);

ui::Element RunGateDialog(const RunGateDialogProps& props);

}  // namespace components

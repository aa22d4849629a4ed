/*
 * Maps each error kind to its display text; only Io and Json append the detail, and a value
 * outside the enumerators yields an empty string.
 */
#include "services/mock/scan_error.h"

namespace services::mock {

std::string to_string(const ScanError& error) {
  switch (error.kind) {
    case ScanErrorKind::Io:
      return "I/O error: " + error.detail;
    case ScanErrorKind::Json:
      return "JSON parse error: " + error.detail;
    case ScanErrorKind::SettingsMissing:
      return "local.settings.json missing — is this a Logic Apps workspace?";
    case ScanErrorKind::NoWorkflows:
      return "no workflow.json files found under the workspace";
  }
  return {};
}

}  // namespace services::mock

// The one error type of the mock subsystem's scan, contract write, settings
// rewrite and server start, with the text each kind displays.
#pragma once

#include <string>
#include <utility>

#include "platform/base/result.h"

namespace services::mock {

enum class ScanErrorKind { Io, Json, SettingsMissing, NoWorkflows };

struct ScanError {
  ScanErrorKind kind = ScanErrorKind::Io;
  std::string detail;  // the system's or the JSON reader's text (Io, Json)

  static ScanError io(std::string text) { return {ScanErrorKind::Io, std::move(text)}; }
  static ScanError json(std::string text) { return {ScanErrorKind::Json, std::move(text)}; }
  static ScanError settings_missing() { return {ScanErrorKind::SettingsMissing, {}}; }
  static ScanError no_workflows() { return {ScanErrorKind::NoWorkflows, {}}; }
  bool operator==(const ScanError&) const = default;
};

// "I/O error: {}", "JSON parse error: {}", "local.settings.json missing — is
// this a Logic Apps workspace?" or "no workflow.json files found under the workspace".
std::string to_string(const ScanError& error);

// A value, or the ScanError of a failed step.
template <class T>
using ScanResult = Result<T, ScanError>;

}  // namespace services::mock

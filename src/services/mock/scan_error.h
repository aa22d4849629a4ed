// The one error type of the mock subsystem's scan, contract write, settings
// rewrite and server start, with the text each kind displays.
#pragma once

#include <string>
#include <utility>
#include <variant>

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
class [[nodiscard]] ScanResult {
 public:
  ScanResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  ScanResult(ScanError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // Only valid when !ok().
  const ScanError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, ScanError> state_;
};

}  // namespace services::mock

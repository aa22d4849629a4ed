// The one runner of the Azure command line `az`, its error model and settings.
//
// Every Azure feature reaches Azure by running `az` through `run` or
// `run_with`: the program is found on PATH, started with an argument vector
// (never a shell line), given the null device as standard input, both output
// streams are drained together, decoded as UTF-8 (bad bytes become U+FFFD),
// and a failure becomes an `AzError`. The runner keeps no state besides the
// settings below and knows nothing of what the commands mean.
//
// Threading: `run` and `run_with` block until `az` has exited (or was killed
// after the run bound of the settings); call them on the blocking pool
// (rt::blocking), never on the UI thread. Any number may run at once.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"

namespace services::azure_cli {

// The two kinds of `az` failure. A switch over it needs no default.
enum class AzErrorKind { NotLoggedIn, Other };

// The error of every `az` call: `NotLoggedIn` (the failed command's text
// mentions "AADSTS", "az login" or "refresh token") or `Other` with a text.
struct AzError {
  AzErrorKind kind = AzErrorKind::Other;
  std::string text;  // empty for NotLoggedIn

  static AzError not_logged_in() { return AzError{AzErrorKind::NotLoggedIn, {}}; }
  static AzError other(std::string text) { return AzError{AzErrorKind::Other, std::move(text)}; }
  bool is_not_logged_in() const { return kind == AzErrorKind::NotLoggedIn; }
  bool operator==(const AzError&) const = default;
};

// The one-line text form used in messages: `NotLoggedIn`, or `Other("…")`
// with `"` and `\` escaped, \n \r \t \0 for those controls and \u{hex} for
// other non-printable characters.
std::string to_string(const AzError& error);

// A value of an `az` call, or its AzError.
template <class T>
using AzResult = Result<T, AzError>;

// Which text is searched for the sign-in words after a failure.
enum class SignInText {
  Joined,     // trimmed stdout, one blank, trimmed stderr
  ErrorOnly,  // stderr alone
};

// Which text becomes the `Other` message after a failure.
enum class ErrorText {
  ErrorStream,      // trimmed stderr, even when empty
  ErrorElseOutput,  // trimmed stderr, or trimmed stdout when stderr is empty
};

struct AzRunOptions {
  SignInText sign_in_text = SignInText::Joined;
  ErrorText error_text = ErrorText::ErrorStream;
  bool trim_output = true;  // trim the text returned on success
  // A run that succeeds with no output while its error stream holds the
  // sign-in words is NotLoggedIn (listings print only a warning when no
  // account is signed in).
  bool empty_output_needs_sign_in = false;
};

// Process-wide settings of the Azure command-line access.
struct AzSettings {
  // Bound of one `az` run; afterwards its process group is killed and the
  // run fails with `Other`. Generous: sign-in refreshes and big listings are slow.
  std::chrono::milliseconds run_timeout{std::chrono::minutes(10)};
  // Where reads of a deployed site are sent (`az rest`).
  std::string resource_manager_url = "https://management.azure.com";
  // The management resource whose "//.default" scope `az login` asks for.
  std::string management_resource = "https://management.core.windows.net";
  // Shown when `az` is not installed.
  std::string cli_install_url = "https://learn.microsoft.com/cli/azure/install-azure-cli-linux";
  // Program and option that run a command in a new terminal window, for
  // example {"xterm", "-e"}; the command's argv follows. Empty: the first of
  // the known terminal programs found on PATH.
  std::vector<std::string> terminal_argv;
};

// A copy of the current settings; thread-safe.
AzSettings settings();
// Replaces the settings; thread-safe; later runs use them.
void set_settings(AzSettings settings);

// Runs `az` with ARGS (each passed as one argument, unchanged) and the
// default options. Returns standard output, trimmed, on exit code 0.
// Failures: "az not found: {}" when az cannot be started; NotLoggedIn when the
// failed command mentions a missing sign-in; otherwise Other with the
// trimmed standard error; Other naming the bound when the run was killed.
AzResult<std::string> run(const std::vector<std::string>& args);

// The same with explicit options.
AzResult<std::string> run_with(const std::vector<std::string>& args, const AzRunOptions& options);

namespace detail {

// What one finished `az` run printed, decoded; no classification yet.
struct RawRun {
  int exit_code = 0;
  int signal = 0;
  std::string out;  // as decoded, untrimmed
  std::string err;  // as decoded, untrimmed
  bool succeeded() const { return exit_code == 0 && signal == 0; }
};

// Starts az and waits; AzError only for "cannot start" and the time bound.
AzResult<RawRun> run_raw(const std::vector<std::string>& args);

// True when TEXT holds one of the sign-in words.
bool mentions_sign_in(std::string_view text);

// Trims Unicode white space from both ends.
std::string_view trim(std::string_view text);

// Splits at line feeds, dropping a carriage return before each.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace detail

}  // namespace services::azure_cli

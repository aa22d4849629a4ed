/*
 * Runs `az` as a child process and turns the way it ended into text or an AzError. `run` is
 * `run_with` with default options. `run_with` lets `detail::run_raw` find and start the program
 * and collect both streams, then trims them and decides between success, a missing sign-in and any
 * other failure. The settings are the one piece of shared state: they sit behind a mutex and are
 * copied in and out, so a run keeps the time bound it started with even if the settings are
 * replaced meanwhile.
 */
#include "services/azure_cli.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/proc/proc.h"
#include "platform/text/escape.h"

namespace services::azure_cli {

namespace {

std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}

// Callers must hold settings_mutex() while they use the reference. The object is never deleted, so
// a thread still running while the process exits can go on reading it.
AzSettings& settings_store() {
  static AzSettings* s = new AzSettings();
  return *s;
}

// Decodes one UTF-8 sequence at TEXT[i]; the input is valid UTF-8 because the
// captured streams are decoded lossily. Advances I past it.
char32_t next_code_point(std::string_view text, size_t& i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  // The lead byte gives the length, and a byte that fits no pattern counts as one. For E2 80 83,
  // 0xE2 >> 4 is 0xE, so the length is 3; the bits 0x2, 0x00 and 0x03 then combine to U+2003.
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is taken as a single byte, so the loop below never
  // reads past the end.
  if (i + len > text.size()) len = 1;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The operating system's part of a start failure ("Could not start 'az': No
// such file or directory" gives "No such file or directory").
std::string system_error_text(const std::string& message) {
  const size_t cut = message.find("': ");
  return cut == std::string::npos ? message : message.substr(cut + 3);
}

// Picks the largest unit that divides the bound evenly: 600000 ms gives "10 min", 90000 ms gives
// "90 s" and 1500 ms gives "1500 ms".
std::string describe_bound(std::chrono::milliseconds bound) {
  auto ms = bound.count();
  if (ms >= 60000 && ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
  if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

std::string to_string(const AzError& error) {
  switch (error.kind) {
    case AzErrorKind::NotLoggedIn:
      return "NotLoggedIn";
    case AzErrorKind::Other:
      break;
  }
  return "Other(" + text::quote_literal(error.text) + ")";
}

AzSettings settings() {
  std::lock_guard lock(settings_mutex());
  return settings_store();
}

void set_settings(AzSettings s) {
  std::lock_guard lock(settings_mutex());
  settings_store() = std::move(s);
}

namespace detail {

// The result is a view into TEXT, so the caller must keep that text alive and unchanged while
// using it.
std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!is_unicode_space(next_code_point(text, next))) break;
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t probe = start;
    // The decoded code point must end exactly at `end`; otherwise the tail is not one whole
    // character and trimming stops there.
    if (!is_unicode_space(next_code_point(text, probe)) || probe != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// A line feed at the very end adds no empty last line, but empty lines in between are kept:
// "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? text.size() - pos : nl - pos);
    if (nl == std::string_view::npos && line.empty()) break;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

bool mentions_sign_in(std::string_view text) {
  return text.find("AADSTS") != std::string_view::npos ||
         text.find("az login") != std::string_view::npos ||
         text.find("refresh token") != std::string_view::npos;
}

AzResult<RawRun> run_raw(const std::vector<std::string>& args) {
  // Read once, so the bound that stops the process is also the one named in the message.
  const auto bound = settings().run_timeout;
  auto program = proc::find_program("az");
  if (!program) return AzError::other(std::string("az not found: ") + std::strerror(ENOENT));

  proc::Command command;
  command.argv.reserve(args.size() + 1);
  command.argv.push_back(program->string());
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  auto captured = proc::run_capture(command, bound);
  if (!captured.ok()) return AzError::other("az not found: " + system_error_text(captured.error()));
  if (captured->timed_out) {
    return AzError::other("az did not finish within " + describe_bound(bound) +
                          " and was stopped — check the network and the Azure sign-in, then retry");
  }
  // A non-zero exit is still a value here, because judging it is left to run_with.
  return RawRun{captured->exit_code, captured->signal, std::move(captured->out), std::move(captured->err)};
}

}  // namespace detail

AzResult<std::string> run(const std::vector<std::string>& args) { return run_with(args, AzRunOptions{}); }

AzResult<std::string> run_with(const std::vector<std::string>& args, const AzRunOptions& options) {
  auto raw = detail::run_raw(args);
  if (!raw.ok()) return raw.error();
  // Both views point into `raw`, so its strings may be moved out only in a return that no longer
  // needs the views.
  const std::string_view out = detail::trim(raw->out);
  const std::string_view err = detail::trim(raw->err);
  if (raw->succeeded()) {
    if (options.empty_output_needs_sign_in && out.empty() && detail::mentions_sign_in(raw->err)) {
      return AzError::not_logged_in();
    }
    return options.trim_output ? std::string(out) : std::move(raw->out);
  }

  bool signed_out = false;
  switch (options.sign_in_text) {
    case SignInText::Joined:
      signed_out = detail::mentions_sign_in(std::string(out) + " " + std::string(err));
      break;
    case SignInText::ErrorOnly:
      signed_out = detail::mentions_sign_in(raw->err);
      break;
  }
  // Decided before the error text is chosen, so a missing sign-in wins over whatever else az
  // printed.
  if (signed_out) return AzError::not_logged_in();

  switch (options.error_text) {
    case ErrorText::ErrorStream:
      break;
    case ErrorText::ErrorElseOutput:
      if (err.empty()) return AzError::other(std::string(out));
      break;
  }
  return AzError::other(std::string(err));
}

}  // namespace services::azure_cli

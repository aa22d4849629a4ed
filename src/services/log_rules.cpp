/*
 * Judges single console lines by fixed, case-sensitive substrings and prefixes: splits a line into
 * two columns, tells whether it is noise, and picks the class of its row. Each public function
 * takes one line as a view and works alone, so there is no order of calls to keep. They share only
 * the private search helpers, trim_start and the class names. The views az_split returns point
 * into the caller's line, so that text must outlive the result.
 */
#include "services/log_rules.h"

#include <initializer_list>

#include "platform/text/unicode.h"

namespace services::log_rules {

namespace {

bool has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (has(text, w)) return true;
  }
  return false;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// TEXT without its leading Unicode white space; reads only up to the first
// other character and allocates only for a non-ASCII one.
std::string_view trim_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (!text::is_white_space(b)) break;
      ++i;
      continue;
    }
    // Takes the lead byte with up to three continuation bytes as one character: U+3000 is E3 80
    // 80, so len becomes 3. Bytes that do not decode to exactly one white-space character end the
    // trim and stay in the result.
    size_t len = 1;
    while (i + len < text.size() && len < 4 && is_continuation_byte(text[i + len])) ++len;
    const std::u32string cp = text::decode_utf8(text.substr(i, len));
    if (cp.size() != 1 || !text::is_white_space(cp[0])) break;
    i += len;
  }
  return text.substr(i);
}

constexpr std::string_view kInfo = "log-msg info";
constexpr std::string_view kOk = "log-msg ok";
constexpr std::string_view kWarn = "log-msg warn";
constexpr std::string_view kError = "log-msg error";

}  // namespace

std::pair<std::string_view, std::string_view> az_split(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return {std::string_view(), line};
  std::string_view word = line.substr(0, space);
  std::string_view rest = trim_start(line.substr(space + 1));
  // A word of 19 bytes or more puts the space at index 19 or later, so line[19] exists. Bytes 11
  // and 19 are the two edges of the cut, and a continuation byte at either would mean half a
  // character. "2026-01-15T10:00:00Z Ready" gives "10:00:00" and "Ready".
  if (word.size() >= 19 && !is_continuation_byte(line[11]) && !is_continuation_byte(line[19])) {
    return {line.substr(11, 8), rest};
  }
  return {word, rest};
}

bool is_sb_noise(std::string_view t) {
  if (has_any(t, {"An unhandled exception occurred in the message batch receive loop",
                  "aka.ms/azsdk/net/servicebus/exceptions/troubleshoot",
                  "serviceBus.ServiceBusServiceOperationsProvider", "onNewMessagesFromQueueSession"})) {
    return true;
  }
  // The bare name does not make a line noise: one of the two job names has to stand beside it.
  const bool service_bus = has(t, "serviceBus");
  if (service_bus && (has(t, "ServiceProviderRecurrenceTriggerJob") || has(t, "ServiceProviderActionJob"))) {
    return true;
  }
  return has(t, "Outgoing HTTP request ends with server failure") && has(t, "hostName='serviceBus'");
}

bool is_mvn_noise(std::string_view text) {
  std::string_view t = trim_start(text);
  return t.starts_with("Progress (") || t.starts_with("Downloaded from ") ||
         has_any(t, {"sun.misc.Unsafe", "terminally deprecated method",
                     "Please consider reporting this to the maintainers"});
}

bool is_sb_emulator_noise(std::string_view t) {
  return has_any(t, {"NotImplementedException",
                     "ShouldUseWindowsFabricResolver",
                     "Not using SF-based resolver",
                     "failed to report load to Winfab",
                     "Service 'q.qm' not found",
                     "BufferQueue",
                     "Entity 'Microsoft.ServiceBus.MessageContainer",
                     "Performance Counters are not supported",
                     "CounterSet",
                     "Recoverable validation failed",
                     "Trc Id=\"40065\"",
                     "Trc Id=\"40104\"",
                     "Trc Id=\"40064\"",
                     "Trc Id=\"30588\"",
                     "Trc Id=\"32004\"",
                     "Trc Id=\"30504\""});
}

bool is_stack_frame_noise(std::string_view text) {
  std::string_view t = trim_start(text);
  if (t.empty()) return false;
  // "[java] at a.b.C.run(C.java:12)" loses its "[java] " here. A bracket with no "] " after it
  // stays, and the line then fails the "at " test.
  if (t.starts_with('[')) {
    const size_t close = t.find("] ");
    if (close != std::string_view::npos) t = trim_start(t.substr(close + 2));
  }
  // The dot and the parenthesis tell a frame from prose such as "at startup".
  return t.starts_with("at ") && has(t, ".") && has(t, "(");
}

bool is_azurite_poll_noise(std::string_view t) {
  if (!has(t, "HTTP/1.1")) return false;
  if (!t.ends_with(" 200 -") && !t.ends_with(" 201 -") && !t.ends_with(" 204 -")) return false;
  return has_any(t, {"jobdefinitions", "histories", "flows("});
}

std::string_view row_class(LineTab tab, std::string_view l) {
  // The first match wins, so the order of the tests ranks the classes: a Java line with both WARN
  // and BUILD SUCCESS is a warning. For SqlDev, WARN gives the error class and ↷ the warning
  // class.
  switch (tab) {
    case LineTab::Azurite:
    case LineTab::ServiceBus:
      if (has_any(l, {"error", "Error"})) return kError;
      if (has_any(l, {"warn", "Warn"})) return kWarn;
      return kInfo;
    case LineTab::SqlDev:
      if (has_any(l, {"✗", "error", "WARN"})) return kError;
      if (has(l, "✓")) return kOk;
      if (has(l, "↷")) return kWarn;
      return kInfo;
    case LineTab::Java:
      if (has_any(l, {"ERROR", "SEVERE"})) return kError;
      if (has(l, "WARN")) return kWarn;
      if (has_any(l, {"✅", "BUILD SUCCESS"})) return kOk;
      return kInfo;
    case LineTab::Mock:
      if (has_any(l, {"✗", "Error"})) return kError;
      if (has_any(l, {"⚠", "[Warn]"})) return kWarn;
      if (has(l, "✓")) return kOk;
      return kInfo;
  }
  return kInfo;
}

}  // namespace services::log_rules

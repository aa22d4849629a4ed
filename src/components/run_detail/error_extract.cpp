/*
 * Turns raw failure data into one short text per action. For a detail JSON,
 * extract_error_from_detail tries the known message places in order and then falls back to an
 * error code. For console output, build_action_error_map picks the lines that speak of a failure,
 * gets the action name with extract_quoted_after and keeps what follows that name as the message.
 * Blank texts are passed over in both.
 */
#include "components/run_detail/error_extract.h"

#include <array>

#include "platform/text/unicode.h"
#include "platform/text/ascii.h"

namespace components::run_detail {

namespace {

// The order is the priority, as the first non-blank string wins. The last entry matters only when
// the whole body is a string; a body that is an object is skipped.
constexpr std::array<std::string_view, 7> kMessagePointers = {
    "/properties/error/message",       "/properties/outputs/body/error/message", "/properties/outputs/body/message",
    "/properties/outputs/error/message", "/properties/outputs/message",          "/error/message",
    "/properties/outputs/body",
};

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> set) {
  for (auto v : set) {
    if (v == value) return true;
  }
  return false;
}

// The text after the quoted name with leading white space and ":,.-" removed.
std::string clean_action_error_message(std::string_view after) {
  // Characters are judged as code points but counted in bytes, since white space can take several
  // bytes in UTF-8. For ": - Timeout" four bytes are skipped and "Timeout" is left.
  const std::u32string chars = text::decode_utf8(after);
  std::size_t skipped_bytes = 0;
  for (char32_t c : chars) {
    if (!(text::is_white_space(c) || c == U':' || c == U',' || c == U'.' || c == U'-')) break;
    std::string encoded;
    text::append_utf8(encoded, c);
    skipped_bytes += encoded.size();
  }
  // The cap keeps substr from throwing should the counted length ever exceed the input.
  return std::string(after.substr(std::min(skipped_bytes, after.size())));
}

}  // namespace

std::optional<std::string> extract_error_from_detail(const Json& detail) {
  for (std::string_view ptr : kMessagePointers) {
    const Json* value = jsonio::pointer(detail, ptr);
    if (!value || !value->is_string()) continue;
    const std::string_view trimmed = text::trim_white_space(value->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  const Json* code = jsonio::pointer(detail, "/properties/error/code");
  // The second place is tried only when the first is absent. A code that is present but not a
  // string ends the search without a result.
  if (!code) code = jsonio::pointer(detail, "/properties/code");
  if (!code || !code->is_string()) return std::nullopt;
  const std::string trimmed(text::trim_white_space(code->get_ref<const std::string&>()));
  if (trimmed.empty()) return std::nullopt;
  const Json* type_value = jsonio::pointer(detail, "/properties/type");
  const std::string type = type_value && type_value->is_string() ? type_value->get<std::string>() : "";
  if (!text::ascii_iequals(trimmed, "NotSpecified")) return trimmed;
  if (is_one_of(type, {"If", "Scope", "Until", "Foreach"})) {
    return trimmed + " — a child action failed; expand to see which.";
  }
  if (is_one_of(type, {"Compose", "ParseJson", "SetVariable", "IncrementVariable", "DecrementVariable",
                       "InitializeVariable", "AppendToArrayVariable", "AppendToStringVariable"})) {
    return trimmed + " — Logic Apps Standard does not expose " + type +
           " errors via API. Check the func start console (Logs → console) for the schema/expression message.";
  }
  return trimmed + " — runtime did not attach a message. Check the func start console for action-level errors.";
}

ActionErrorMap build_action_error_map(const std::vector<services::LogLine>& lines) {
  ActionErrorMap map;
  // Going backwards together with try_emplace makes the newest line win: an older line for the
  // same action finds the key taken.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string& msg = it->msg;
    const std::string lower = text::to_lower(msg);
    bool relevant = false;
    for (std::string_view word : {"failed", "error", "exception", "invalid", "schema validation"}) {
      if (lower.find(word) != std::string::npos) relevant = true;
    }
    if (!relevant) continue;
    // The marker is searched in the original line, because the name must keep its case to match
    // the action. For "Action 'Send' failed: timeout" the second try finds Send, and the message
    // becomes "failed: timeout".
    auto name = extract_quoted_after(msg, "action");
    if (!name) name = extract_quoted_after(msg, "Action");
    if (!name) continue;
    std::string message;
    const std::string quoted = "'" + *name + "'";
    if (const auto at = msg.find(quoted); at != std::string::npos) {
      message = clean_action_error_message(std::string_view(msg).substr(at + quoted.size()));
    }
    // When nothing follows the name, the whole line serves as the message.
    if (message.empty()) message = std::string(text::trim_white_space(msg));
    if (text::trim_white_space(message).empty()) continue;
    map.try_emplace(*name, std::move(message));
  }
  return map;
}

std::optional<std::string> extract_quoted_after(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view after = text.substr(at + marker.size());
  const auto open = after.find('\'');
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = after.find('\'', open + 1);
  // Two adjacent quotes hold no name and count as no match.
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  return std::string(after.substr(open + 1, close - open - 1));
}

}  // namespace components::run_detail

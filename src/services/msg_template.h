// Message templates: JSON files beside the project that turn a blob name into
// a Service Bus message. A template names the blob names it applies to (an
// RE2 pattern whose named groups become variables), the queue the message is
// for, and a body whose strings and object keys hold "{{ name | filter }}"
// placeholders.
//
// discover() reads the folder and blocks (call it on the blocking pool);
// everything else is pure apart from the clock and the random GUID of
// render(), and may run on any thread. Nothing fails by throwing: errors are
// texts for the caller to show.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/json.h"
#include "platform/text/regex.h"

namespace services::msg_template {

// The template folder below a project.
inline constexpr const char* kTemplatesDir = ".vek-runner/message-templates";

// Values of the built-in variables that only the caller knows.
struct RenderContext {
  std::string env;
  std::string blob_endpoint;
};

// Variables in look-up order: the first pair with the name wins.
using Variables = std::vector<std::pair<std::string, std::string>>;

struct MessageTemplate {
  std::string name;
  std::string queue;  // stored unchanged; not substituted
  text::Regex match;  // compiled "match", with its pattern text
  Json body;          // key order as in the file

  // True when `match` finds a match anywhere in BLOB_NAME.
  bool matches(std::string_view blob_name) const;

  // The body with every placeholder filled, as pretty JSON text. Variables:
  // the named groups that took part in the first match, then "filename",
  // "env", "blobEndpoint", "now" (UTC, RFC 3339, "+00:00") and "guid" (one
  // random UUID per render); a group of the same name hides a built-in.
  // Errors: "'{blob}' does not match template '{name}'" or the first
  // substitution error.
  [[nodiscard]] Result<std::string> render(std::string_view blob_name, const RenderContext& context) const;
};

struct Discovered {
  std::vector<MessageTemplate> templates;  // sorted by name (byte order, stable)
  std::vector<std::string> errors;         // "{path}: {error}", in listing order
};

// Loads FOLDER/.vek-runner/message-templates, else the same folder of
// FOLDER's parent; neither: nothing. Only entries named "*.json" (exact case)
// are read, sub-folders are not searched. Blocking.
Discovered discover(const std::filesystem::path& folder);

// A template from one parsed file. Errors, checked in this order: "missing
// \"name\"", "missing \"queue\"", "missing \"match\"", "invalid \"match\"
// regex: {}", "missing \"body\"" (a key of the wrong type is missing).
[[nodiscard]] Result<MessageTemplate> parse_template(const Json& value);

// VALUE with substitute_str applied to every string and object key (a later
// key equal to an earlier one replaces the value in the earlier one's place);
// the first error ends the call.
[[nodiscard]] Result<Json> substitute_value(const Json& value, const Variables& vars);

// Fills every "{{ name }}" or "{{ name | upper|lower|iso8601 }}" of TEXT;
// filled values are not scanned again. Errors: "unclosed '{{' in \"{text}\"",
// "unknown variable '{{name}}'", "unknown filter '{filter}'" and those of
// to_iso8601.
[[nodiscard]] Result<std::string> substitute_str(std::string_view text, const Variables& vars);

// The digits of VALUE as "yyyy-MM-ddTHH:mm:ss.000Z" (8 digits: midnight, 14
// digits: the full time); dates are not checked. Otherwise "iso8601 expects 8
// or 14 digits, got '{value}' ({n} digits)".
[[nodiscard]] Result<std::string> to_iso8601(std::string_view value);

}  // namespace services::msg_template

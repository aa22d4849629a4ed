// Tests on what lies in, or goes into, a queue of the local Service Bus
// emulator: how the consuming workflow reads a body (raw JSON or base64),
// whether peeked messages meet an expectation, which queues hold a message
// mentioning an id, a payload with one field set to null, and a text preview
// of an Adaptive Card carried in a body.
//
// Nothing here keeps state. queue_encoding reads workflow files and blocks
// (call it on the blocking pool); check_expectation and trace_correlation are
// UI tasks that await peeks and take their arguments by value; the rest is
// pure and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/json.h"
#include "platform/rt/task.h"
#include "services/sb_amqp.h"

namespace services::sb_testing {

// How the consumer of a queue reads the message body.
struct QueueEncoding {
  enum class Kind { RawJson, Base64 };
  Kind kind = Kind::RawJson;
  std::optional<std::string> consumer;  // the workflow; always set for Base64

  // "raw JSON — {W} reads contentData directly", "raw JSON (no consumer
  // found)" or "base64-wrapped — {W} decodes contentData.$content".
  std::string describe() const;
  bool operator==(const QueueEncoding&) const = default;
};

struct ExpectationCheck {
  std::string summary;
  uint64_t matched = 0;
  uint64_t peeked = 0;
  bool passed = false;  // matched >= the minimum
  bool operator==(const ExpectationCheck&) const = default;
};

// One queue holding the traced id.
struct TraceHit {
  std::string queue;
  uint64_t count = 0;  // messages containing the id; never 0
  bool operator==(const TraceHit&) const = default;
};

// What a trace found: the hits in queue order, and the queues whose peek
// failed (so they are not mistaken for queues without the id).
struct Trace {
  std::vector<TraceHit> hits;
  std::vector<std::string> unpeekable;
  bool operator==(const Trace&) const = default;
};

// The texts of one Adaptive Card.
struct CardPreview {
  std::string color = "Default";     // of the first TextBlock that has one
  std::vector<std::string> texts;    // every TextBlock's text
  std::vector<std::string> facts;    // "{title} {value}" per fact
  std::vector<std::string> actions;  // the titles of the card's actions
  bool operator==(const CardPreview&) const = default;
};

// The first workflow (in listing order) under the project's logic-apps folder
// whose Service Bus trigger names QUEUE in inputs.parameters.queueName
// (exactly; an app-setting reference does not match). Its workflow.json
// holding "$content" and "decodeBase64" or "base64ToString" means Base64.
// Never fails: any problem gives RawJson without consumer. Blocking.
QueueEncoding queue_encoding(const std::string& project_folder, const std::string& queue);

// The value at a dot path ("items.0.id"; empty segments skipped; "" is the
// document). Array indexes are digits with an optional leading "+". Null when
// nothing is there; the pointer is into DOCUMENT.
const Json* lookup_path(const Json& document, std::string_view path);

// BODY is JSON and the value at PATH is a string equal to EXPECTED or has the
// compact JSON text EXPECTED; an empty PATH matches any body.
bool message_matches(std::string_view body, std::string_view path, std::string_view expected);

// Peeks up to 64 messages and counts those matching PATH = EXPECTED. The
// summary is "{m}/{n} messages with {path} = {expected} (expected >= {min})",
// or "{m}/{n} messages (expected >= {min})" for an empty path. The only
// failure is the peek's error, unchanged. Inputs are not trimmed.
rt::Task<Result<ExpectationCheck>> check_expectation(std::string host, std::string queue, std::string path,
                                                     std::string expected, uint64_t minimum,
                                                     sb_amqp::AmqpOptions options = {});

// Peeks up to 32 messages of each queue, one queue after the other, and
// counts those whose body contains ID (case-sensitive). Never fails.
rt::Task<Trace> trace_correlation(std::string host, std::vector<std::string> queues, std::string id,
                                  sb_amqp::AmqpOptions options = {});

// PAYLOAD with the member at PATH (objects only) set to null, pretty-printed.
// Errors: "payload is not valid JSON: {}", "empty field path", "field '{path}'
// not found in payload (non-object parent)", "field '{path}' not found in
// payload".
[[nodiscard]] Result<std::string> null_field(std::string_view payload, std::string_view path);

// A copy of the first object whose "type" is "AdaptiveCard", depth-first,
// looking into strings that mention "AdaptiveCard" and parse as JSON. The
// search goes at most kMaxCardDepth levels deep, parsed strings included.
inline constexpr int kMaxCardDepth = 64;
std::optional<Json> find_adaptive_card(const Json& value);

// The preview of the first Adaptive Card in BODY; none when BODY is not JSON
// or holds no card.
std::optional<CardPreview> adaptive_card_preview(std::string_view body);

// Adds the TextBlocks and FactSets of ELEMENTS (an array; Containers,
// ColumnSets and Columns are entered) to PREVIEW.
void collect_card_elements(const Json& elements, CardPreview& preview);

}  // namespace services::sb_testing

/*
 * Judges message bodies by parsing them as JSON and walking the tree with small helpers that
 * return null, so a missing member or a wrong type ends as "no match". A dot path goes through
 * segments for both lookup_path and null_field; check_expectation applies message_matches to each
 * peeked body, while trace_correlation searches bodies as plain text without parsing. A card
 * preview takes two stages: find_card_at locates and copies the card, then collect_card_elements
 * flattens it into a CardPreview. The encoding of a queue is deduced from workflow files on disk,
 * not from messages.
 */
#include "services/sb_testing.h"

#include <charconv>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "platform/json/bounded_read.h"
#include "platform/text/strings.h"
#include "platform/text/unicode.h"
#include "services/workflow_scan.h"

namespace services::sb_testing {
namespace fs = std::filesystem;

namespace {

// Also the ceiling of a check: with at most 64 messages looked at, a minimum of 65 cannot be met
// however full the queue is.
constexpr uint32_t kCheckPeek = 64;
constexpr uint32_t kTracePeek = 32;
constexpr std::string_view kSbProvider = "/serviceProviders/serviceBus";

// "items..0." gives "items" and "0"; "" and "." give nothing. The pieces are views into PATH, so
// they must not outlive its characters.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) dot = path.size();
    if (dot > start) out.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
  return out;
}

// The "+" is stripped by hand because std::from_chars does not accept one. "+2" and "02" both give
// 2; "+", "++2" and "-1" give nothing, and so does a number too large for 64 bits, which
// lookup_path then treats as an absent element.
std::optional<uint64_t> parse_index(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Takes the keys one by one instead of as a dot path, so a key may itself contain a dot. The
// result points into V and is null when a step is missing or the last value is not a string.
const std::string* string_at(const Json& v, std::initializer_list<std::string_view> keys) {
  const Json* cur = &v;
  for (auto k : keys) {
    cur = member(*cur, k);
    if (!cur) return nullptr;
  }
  return cur->is_string() ? cur->get_ptr<const std::string*>() : nullptr;
}

using text::contains;

bool triggers_on(const Json& definition, const std::string& queue) {
  const Json* triggers = member(definition, "triggers");
  if (!triggers || !triggers->is_object()) return false;
  for (const Json& t : *triggers) {
    // Provider and queue name must sit in the same trigger; a Service Bus trigger on another queue
    // beside an unrelated trigger naming QUEUE does not count.
    const std::string* provider = string_at(t, {"inputs", "serviceProviderConfiguration", "serviceProviderId"});
    const std::string* name = string_at(t, {"inputs", "parameters", "queueName"});
    if (provider && *provider == kSbProvider && name && *name == queue) return true;
  }
  return false;
}

// An object is tested before its children, so an outer card wins over one nested in it. The card
// is returned as a copy because it may belong to a document parsed from a string, which is gone
// when the call returns.
std::optional<Json> find_card_at(const Json& value, int depth) {
  if (depth > kMaxCardDepth) return std::nullopt;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (!contains(s, "AdaptiveCard")) return std::nullopt;
    // The parser gets only the levels still left: a string found at depth 3 may nest 61 deep and
    // is searched from depth 4. JSON packed in strings within strings therefore cannot restart the
    // count.
    auto inner = jsonio::parse(s, {.max_depth = kMaxCardDepth - depth});
    if (!inner) return std::nullopt;
    return find_card_at(*inner, depth + 1);
  }
  if (value.is_array()) {
    for (const Json& e : value) {
      if (auto card = find_card_at(e, depth + 1)) return card;
    }
    return std::nullopt;
  }
  if (value.is_object()) {
    if (const std::string* type = string_at(value, {"type"}); type && *type == "AdaptiveCard") return value;
    for (const Json& e : value) {
      if (auto card = find_card_at(e, depth + 1)) return card;
    }
  }
  return std::nullopt;
}

std::string string_or_empty(const Json& v, std::string_view key) {
  const std::string* s = string_at(v, {key});
  return s ? *s : std::string();
}

}  // namespace

std::string QueueEncoding::describe() const {
  switch (kind) {
    case Kind::RawJson:
      return consumer ? "raw JSON — " + *consumer + " reads contentData directly" : "raw JSON (no consumer found)";
    case Kind::Base64: return "base64-wrapped — " + consumer.value_or("") + " decodes contentData.$content";
  }
  return {};
}

QueueEncoding queue_encoding(const std::string& project_folder, const std::string& queue) {
  const fs::path dir = workflows::resolve_logic_apps_dir(project_folder);
  std::error_code ec;
  // With the error_code overload a missing or unreadable folder gives the default answer instead
  // of an exception.
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Entries without a readable workflow.json, plain files among them, are passed over, and one
    // broken workflow does not hide the others.
    auto raw = jsonio::read_regular_file(it->path() / "workflow.json");
    if (!raw) continue;
    auto doc = jsonio::parse(*raw);
    if (!doc) continue;
    const Json* def = member(*doc, "definition");
    // A file without the "definition" wrapper is taken to be the definition itself.
    if (!triggers_on(def ? *def : *doc, queue)) continue;
    std::string workflow = text::lossy_utf8(it->path().filename().string());
    // Searches the raw text of the whole file, so the two words need not occur in the same
    // expression.
    const bool base64 = contains(*raw, "$content") && (contains(*raw, "decodeBase64") || contains(*raw, "base64ToString"));
    return {base64 ? QueueEncoding::Kind::Base64 : QueueEncoding::Kind::RawJson, std::move(workflow)};
  }
  return {};
}

// The container decides what a segment means: "0" is an index in an array but a member name in an
// object. A scalar with segments left over, as in "a.b" on {"a":1}, gives null.
const Json* lookup_path(const Json& document, std::string_view path) {
  const Json* cur = &document;
  for (std::string_view seg : segments(path)) {
    if (cur->is_array()) {
      auto index = parse_index(seg);
      if (!index || *index >= cur->size()) return nullptr;
      cur = &(*cur)[static_cast<size_t>(*index)];
    } else if (cur->is_object()) {
      cur = member(*cur, seg);
      if (!cur) return nullptr;
    } else {
      return nullptr;
    }
  }
  return cur;
}

bool message_matches(std::string_view body, std::string_view path, std::string_view expected) {
  // Must come before the parse, so that bodies which are not JSON still count when no path is
  // given.
  if (path.empty()) return true;
  auto doc = jsonio::parse(body);
  if (!doc) return false;
  const Json* v = lookup_path(*doc, path);
  if (!v) return false;
  // Strings are compared without their quotes, so EXPECTED 5 matches both "5" and 5. Other values
  // are compared as compact text, for example true, null or [1,2].
  if (v->is_string()) return v->get_ref<const std::string&>() == expected;
  return jsonio::compact(*v) == expected;
}

rt::Task<Result<ExpectationCheck>> check_expectation(std::string host, std::string queue, std::string path,
                                                     std::string expected, uint64_t minimum,
                                                     sb_amqp::AmqpOptions options) {
  auto peeked = co_await sb_amqp::peek_amqp_messages(std::move(host), std::move(queue), kCheckPeek, options);
  if (!peeked) co_return peeked.failure();
  ExpectationCheck check;
  check.peeked = peeked->size();
  for (const auto& m : *peeked) {
    // PATH and EXPECTED are used here after the await, which is why the coroutine owns them
    // instead of holding views.
    if (message_matches(m.body, path, expected)) ++check.matched;
  }
  check.passed = check.matched >= minimum;
  const std::string counts = std::to_string(check.matched) + "/" + std::to_string(check.peeked) + " messages";
  const std::string floor = "(expected >= " + std::to_string(minimum) + ")";
  check.summary = path.empty() ? counts + " " + floor : counts + " with " + path + " = " + expected + " " + floor;
  co_return check;
}

rt::Task<Trace> trace_correlation(std::string host, std::vector<std::string> queues, std::string id,
                                  sb_amqp::AmqpOptions options) {
  Trace trace;
  for (std::string& queue : queues) {
    auto peeked = co_await sb_amqp::peek_amqp_messages(host, queue, kTracePeek, options);
    if (!peeked) {
      // The name may be moved only now that the peek has finished with it; HOST is passed anew for
      // each queue and must stay intact.
      trace.unpeekable.push_back(std::move(queue));
      continue;
    }
    uint64_t count = 0;
    for (const auto& m : *peeked) {
      if (contains(m.body, id)) ++count;
    }
    // A queue in neither list was peeked successfully and none of the messages seen held the id.
    if (count > 0) trace.hits.push_back({std::move(queue), count});
  }
  co_return trace;
}

// The payload is parsed before the path is looked at, so a bad payload is reported even when the
// path is empty too. Members are never created: on {"a":{"b":1}} the path "a.b" gives
// {"a":{"b":null}}, "a.x" is not found, and "a.b.c" fails on the non-object parent 1.
Result<std::string> null_field(std::string_view payload, std::string_view path) {
  auto doc = jsonio::parse(payload);
  if (!doc) return Err("payload is not valid JSON: " + doc.error());
  const auto segs = segments(path);
  if (segs.empty()) return Err("empty field path");
  const std::string shown(path);
  Json* cur = &*doc;
  for (std::string_view seg : segs) {
    if (!cur->is_object()) return Err("field '" + shown + "' not found in payload (non-object parent)");
    auto it = cur->find(seg);
    if (it == cur->end()) return Err("field '" + shown + "' not found in payload");
    cur = &*it;
  }
  *cur = nullptr;
  return jsonio::pretty(*doc);
}

std::optional<Json> find_adaptive_card(const Json& value) { return find_card_at(value, 0); }

std::optional<CardPreview> adaptive_card_preview(std::string_view body) {
  auto doc = jsonio::parse(body);
  if (!doc) return std::nullopt;
  auto card = find_adaptive_card(*doc);
  if (!card) return std::nullopt;
  CardPreview preview;
  if (const Json* elements = member(*card, "body")) collect_card_elements(*elements, preview);
  // Only the card's own actions are listed, and those without a string title are left out. A card
  // lacking "body" or "actions" still yields a preview.
  if (const Json* actions = member(*card, "actions"); actions && actions->is_array()) {
    for (const Json& a : *actions) {
      if (const std::string* title = string_at(a, {"title"})) preview.actions.push_back(*title);
    }
  }
  return preview;
}

// Appends in document order and may be called repeatedly on one PREVIEW, as the recursion does.
// Elements of other types are ignored together with their children.
void collect_card_elements(const Json& elements, CardPreview& preview) {
  if (!elements.is_array()) return;
  for (const Json& e : elements) {
    const std::string* type = string_at(e, {"type"});
    if (!type) continue;
    if (*type == "TextBlock") {
      if (const std::string* t = string_at(e, {"text"})) preview.texts.push_back(*t);
      if (preview.color == "Default") {
        if (const std::string* c = string_at(e, {"color"})) preview.color = *c;
      }
    } else if (*type == "FactSet") {
      const Json* facts = member(e, "facts");
      if (!facts || !facts->is_array()) continue;
      // A title or value that is missing or not a string becomes empty but the space stays, so a
      // lone title "Id" gives "Id ".
      for (const Json& f : *facts) preview.facts.push_back(string_or_empty(f, "title") + " " + string_or_empty(f, "value"));
    } else if (*type == "Container" || *type == "ColumnSet" || *type == "Column") {
      // Both members are tried for all three types, since a ColumnSet keeps its children in
      // "columns" and the other two in "items".
      if (const Json* items = member(e, "items")) collect_card_elements(*items, preview);
      if (const Json* columns = member(e, "columns")) collect_card_elements(*columns, preview);
    }
  }
}

}  // namespace services::sb_testing

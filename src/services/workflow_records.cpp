/*
 * Turns JSON from the Functions host into typed records and WorkflowItem values. parse_value_array
 * looks for an error, finds the array and passes each element through read_record to the strict
 * reader of its type; a reader fills a local item and returns it only after its checks pass, so
 * callers get no half-read record. workflow_from_host and apply_first_trigger are lenient instead
 * and keep defaults for members they cannot use. filter_control_chars works on raw text, so it
 * belongs before the parse.
 */
#include "services/workflow_records.h"

#include <algorithm>

#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/control_names.h"

namespace services::workflows {
namespace {

using detail::member;

// Outcome of reading one member: absent is fine for optional members only.
enum class Read { Ok, Absent, Bad };

// A null member counts as absent, the same as a missing one. OUT is written only on Ok, so on the
// other outcomes it keeps what the caller had in it.
Read read_text(const Json& obj, std::string_view key, std::optional<std::string>& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return Read::Absent;
  if (!v->is_string()) return Read::Bad;
  out = v->get<std::string>();
  return Read::Ok;
}

bool required_text(const Json& obj, std::string_view key, std::string& out) {
  std::optional<std::string> v;
  if (read_text(obj, key, v) != Read::Ok) return false;
  out = std::move(*v);
  return true;
}

// Fails only on a wrong type: a "code" of null passes and leaves OUT unset, while a "code" of 404
// as a number fails and makes the calling reader drop the whole record.
bool optional_text(const Json& obj, std::string_view key, std::optional<std::string>& out) {
  return read_text(obj, key, out) != Read::Bad;
}

// Builds the error aside and assigns it last, so OUT stays unset when either text is bad. An empty
// object is still an error, with neither code nor message.
bool optional_error(const Json& obj, std::optional<ActionError>& out) {
  const Json* v = member(obj, "error");
  if (!v || v->is_null()) return true;
  if (!v->is_object()) return false;
  ActionError e;
  if (!optional_text(*v, "code", e.code) || !optional_text(*v, "message", e.message)) return false;
  out = std::move(e);
  return true;
}

// The "properties" object of a record, or nullptr when the record is unreadable.
const Json* properties_of(const Json& value, std::string& name) {
  if (!value.is_object() || !required_text(value, "name", name)) return nullptr;
  const Json* props = member(value, "properties");
  return props && props->is_object() ? props : nullptr;
}

// Declared without a body: parse_value_array works only for types with a specialisation below.
// Each one must stand before the first use of read_record for its type, and a new record type also
// needs an instantiation line after parse_value_array.
template <class T>
std::optional<T> read_record(const Json& value);

template <>
std::optional<RunItem> read_record<RunItem>(const Json& value) { return read_run(value); }
template <>
std::optional<ActionItem> read_record<ActionItem>(const Json& value) { return read_action(value); }
template <>
std::optional<RepetitionItem> read_record<RepetitionItem>(const Json& value) {
  return read_repetition(value);
}

}  // namespace

std::optional<RunItem> read_run(const Json& value) {
  RunItem item;
  const Json* p = properties_of(value, item.name);
  if (!p) return std::nullopt;
  auto& props = item.properties;
  if (!required_text(*p, "status", props.status) || !optional_text(*p, "startTime", props.startTime) ||
      !optional_text(*p, "endTime", props.endTime))
    return std::nullopt;
  return item;
}

std::optional<ActionItem> read_action(const Json& value) {
  ActionItem item;
  const Json* p = properties_of(value, item.name);
  if (!p) return std::nullopt;
  auto& props = item.properties;
  if (!required_text(*p, "status", props.status) || !optional_text(*p, "startTime", props.startTime) ||
      !optional_text(*p, "endTime", props.endTime) || !optional_error(*p, props.error) ||
      !optional_text(*p, "code", props.code) || !optional_text(*p, "type", props.type))
    return std::nullopt;
  return item;
}

// A repetition's row needs only its name (the path of its actions): without
// properties, or without a status, it stays, with an empty (unknown) status.
std::optional<RepetitionItem> read_repetition(const Json& value) {
  RepetitionItem item;
  if (!value.is_object() || !required_text(value, "name", item.name)) return std::nullopt;
  const Json* p = member(value, "properties");
  if (!p || p->is_null()) return item;
  // Leniency ends at absence: properties that are text or an array, or a status that is a number,
  // still reject the repetition.
  if (!p->is_object()) return std::nullopt;
  auto& props = item.properties;
  std::optional<std::string> status;
  if (!optional_text(*p, "status", status) || !optional_text(*p, "startTime", props.startTime) ||
      !optional_text(*p, "endTime", props.endTime) || !optional_error(*p, props.error))
    return std::nullopt;
  props.status = status.value_or("");
  return item;
}

template <class T>
Result<std::vector<T>> parse_value_array(Json body) {
  // Checked before the array, so a body with both an error code and a "value" array reports the
  // error. Without a message the code stands in for it: a lone code "Busy" gives "Busy: Busy".
  if (auto code = detail::string_at(body, {"error", "code"})) {
    std::string message = detail::string_at(body, {"error", "message"}).value_or(*code);
    if (*code == "WorkflowNotFound") {
      return Err(
          "Workflow not found — if this happens for every workflow, AzureWebJobsStorage is likely pointing "
          "to Azure instead of Azurite. Open " + std::string(control_names::kConnectors) + " → " +
          std::string(control_names::kBlobTab) +
          ", check AzureWebJobsStorage, set it to 'UseDevelopmentStorage=true', save, and restart func. (" +
          message + ")");
    }
    return Err(*code + ": " + message);
  }
  const Json* items = nullptr;
  if (body.is_array()) {
    items = &body;
  } else if (const Json* v = member(body, "value"); v && v->is_array()) {
    items = v;
  } else {
    // The replace handler matters: with the default one, dump throws on text that is not valid
    // UTF-8, and this path has to describe any odd body. The cut keeps a large body from filling
    // the error text.
    std::string compact = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return Err("Unexpected response shape: " + std::string(text::truncate_utf8(compact, 300)));
  }
  std::vector<T> out;
  out.reserve(items->size());
  // Three elements of which one has no name give two records, so a position in the result need not
  // match the position in the body.
  for (const Json& element : *items) {
    if (auto record = read_record<T>(element)) out.push_back(std::move(*record));
  }
  return out;
}

template Result<std::vector<RunItem>> parse_value_array<RunItem>(Json);
template Result<std::vector<ActionItem>> parse_value_array<ActionItem>(Json);
template Result<std::vector<RepetitionItem>> parse_value_array<RepetitionItem>(Json);

// Sets the defaults before looking at TRIGGERS, so an item that is filled again keeps nothing from
// its former trigger. A first trigger without a text "type" keeps its name and the type "Unknown".
void apply_first_trigger(jsonio::View triggers, WorkflowItem& item) {
  item.trigger_name = "manual";
  item.trigger_type = "Unknown";
  item.service_provider_id.reset();
  if (!triggers.is_object() || triggers.size() == 0) return;
  item.trigger_name = triggers.key(0);
  const jsonio::View trigger = triggers.value(0);
  if (auto type = detail::string_at(trigger, {"type"})) item.trigger_type = *type;
  item.service_provider_id =
      detail::string_at(trigger, {"inputs", "serviceProviderConfiguration", "serviceProviderId"});
}

std::string filter_control_chars(std::string_view body) {
  // By character: a dropped byte never joins its neighbours into a new one.
  std::string out;
  out.reserve(body.size());
  for (char32_t c : text::decode_utf8(body)) {
    // The ranges are the C0 controls and then DEL with the C1 controls: U+0085 is dropped, U+00A0
    // stays.
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (control && c != '\t' && c != '\n' && c != '\r') continue;
    text::append_utf8(out, c);
  }
  return out;
}

std::optional<WorkflowItem> workflow_from_host(const Json& element) {
  auto name = detail::string_at(element, {"name"});
  if (!name) return std::nullopt;
  WorkflowItem item;
  item.name = std::move(*name);
  apply_first_trigger(member(element, "triggers"), item);
  item.health_error = detail::string_at(element, {"health", "error", "message"});
  // Second form of the same member: "error" may hold the text itself instead of an object with a
  // "message".
  if (!item.health_error) item.health_error = detail::string_at(element, {"health", "error"});
  // A missing state compares unequal and so counts as not healthy; the comparison is
  // case-sensitive.
  item.healthy = detail::string_at(element, {"health", "state"}) == std::optional<std::string>("Healthy");
  const Json* disabled = member(element, "isDisabled");
  item.disabled = disabled && disabled->is_boolean() && disabled->get<bool>();
  return item;
}

// Names such as "Orders" and "orders" share one key and keep their incoming order. scan_project
// relies on this when it appends the broken items to the sorted healthy ones and sorts again.
void sort_by_name(std::vector<WorkflowItem>& items) {
  std::vector<std::pair<std::string, WorkflowItem>> keyed;
  keyed.reserve(items.size());
  // Computes each key once instead of in every comparison. std::move is only a cast here, so
  // to_lower still reads the full name; the item is emptied when the pair is built.
  for (auto& item : items) keyed.emplace_back(text::to_lower(item.name), std::move(item));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  items.clear();
  for (auto& [key, item] : keyed) items.push_back(std::move(item));
}

}  // namespace services::workflows

/*
 * Picks fixed sample values by name. Most lookups lowercase the name and let the first matching
 * test win, while domain_override compares keys exactly and is meant for values that
 * is_placeholder accepts. For schema properties, sample_named_at settles texts and untyped
 * properties itself and returns other types to schema_to_sample_at; the two can call each other in
 * turn, and the level they pass along bounds the recursion.
 */
#include "services/payload_tables.h"

#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/payload.h"

namespace services::payload {
namespace {

using services::detail::contains;
using services::detail::contains_any;

// The variants differ only in the empty "schema" member, which the message inside a bare "data"
// object goes without.
Json msg_object(bool with_schema) {
  Json msg = Json::object();
  msg["correlationId"] = "TEST-001";
  msg["identifier"] = "TEST-001";
  msg["parentId"] = "";
  if (with_schema) msg["schema"] = "";
  msg["content"] = Json::object();
  return msg;
}

// Whether a property schema's type sends it to the name table.
bool uses_name_table(const Json& schema) {
  const Json* type = services::detail::member(schema, "type");
  if (!type) return true;
  if (type->is_string()) {
    const auto& t = type->get_ref<const std::string&>();
    return t == "string" || t.empty();
  }
  if (type->is_array()) {
    for (const Json& element : *type) {
      // The first text other than "null" decides: ["null", "integer"] gives false and ["null",
      // "string"] true. An array without such a text falls through to true.
      if (element.is_string() && element != "null") {
        const auto& t = element.get_ref<const std::string&>();
        return t == "string" || t.empty();
      }
    }
  }
  return true;
}

}  // namespace

// These are substring tests, so their order matters: "errorCode" matches "error" first and yields
// the message text, not "TEST-001".
Json leaf_value(std::string_view key) {
  std::string n = text::to_lower(key);
  if (contains_any(n, {"error", "message"})) return "Something went wrong";
  if (contains_any(n, {"code", "id", "key"})) return "TEST-001";
  if (contains_any(n, {"date", "time"})) return "2026-04-29T10:00:00Z";
  return "text";
}

Json sample_named(std::string_view name, const Json& schema) { return detail::sample_named_at(name, schema, 0); }

Json detail::sample_named_at(std::string_view name, const Json& schema, int level) {
  // The level goes on unchanged, since this is still the same schema; object_from_properties has
  // already added one for the nesting.
  if (!uses_name_table(schema)) return payload::detail::schema_to_sample_at(name, schema, level);
  std::string n = text::to_lower(name);
  // Dates come before the looser tests below: "updatedBy" contains "date" and so gets a timestamp,
  // not "test-user".
  if (contains_any(n, {"date", "time"})) return "2026-01-01T00:00:00Z";
  if (contains(n, "env")) return "dev";
  if (n == "type") return kEventType;
  if (n == "specversion") return "1.0";
  if (n == "module") return kModuleName;
  if (n == "source") return "manual";
  if (contains(n, "schema")) return "CloudEvent";
  if (contains_any(n, {"id", "key"})) return "TEST-001";
  if (contains_any(n, {"by", "user"})) return "test-user";
  if (n == "value") return "example";
  // Echoes the property name in its original case: "customerName" gives "customerName".
  if (contains(n, "name")) return std::string(name);
  return "text";
}

Json sample_object_by_name(std::string_view name) {
  std::string n = text::to_lower(name);
  if (n == "msg") return msg_object(true);
  if (n == "data") return Json{{"msg", msg_object(false)}};
  if (n == "cloudevent") {
    Json event = Json::object();
    event["specversion"] = "1.0";
    event["type"] = kEventType;
    event["source"] = "manual";
    event["id"] = "TEST-001";
    event["time"] = "2026-01-01T00:00:00Z";
    event["data"] = Json{{"msg", msg_object(true)}};
    return event;
  }
  if (n == "vek.workflow.error") {
    Json error = Json::object();
    error["action"] = kErrorActionName;
    error["message"] = "The service provider action failed with error code 'EmptyFile'";
    error["messageDetails"] = "";
    Json frame = Json::object();
    frame["name"] = kErrorWorkflowName;
    frame["identifier"] = "TEST-RUN-001";
    frame["startTime"] = "2026-01-01T10:00:00Z";
    frame["input"] = Json{{"name", "payments/test.txt"}};
    error["workflowStack"] = Json::array({frame});
    return error;
  }
  // Names outside the table, the empty top-level name included, give an empty object.
  return Json::object();
}

// Values with meaning, such as "dev" or a number, must not match, or the overrides would replace
// them. A TankId sampled as "TEST-001" becomes 70001, but one sampled as 0 stays 0.
bool is_placeholder(const Json& value) {
  if (!value.is_string()) return false;
  const auto& s = value.get_ref<const std::string&>();
  return s.empty() || s == "text" || s == "TEST-001";
}

std::optional<Json> domain_override(std::string_view key, std::string_view domain) {
  if (key == "TankId") return Json(70001);
  if (key == "CompanyId" || key == "CounterpartyId") return Json(90001);
  if (key == "StrategyId") return Json(50000001);
  if (key == "method") return Json("POST");
  if (key == "protocol") return Json("HTTP");
  if (key == "endpoint") return Json(kExampleEndpoint);
  if (key == "resourceURI") return Json("/api/" + std::string(domain) + "/search");
  if (key == "correlationId") return Json("00000000-0000-0000-0000-000000000001");
  if (key == "parentId") return Json("00000000-0000-0000-0000-00000000000a");
  if (key == "identifier") return Json("00000000-0000-0000-0000-0000000a0001");
  return std::nullopt;
}

}  // namespace services::payload

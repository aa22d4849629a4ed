/*
 * Two recursive walks over JSON that mirror each other: one turns a value into a schema, the other
 * turns a schema into a sample value. Both stop at the same depth limit, which bounds the
 * recursion on deeply nested input. The schema walk writes keywords that the sample walk reads, so
 * they can be chained: {"id": 7} becomes an object schema with a number property, and that schema
 * gives {"id": 0}.
 */
#include "services/mock/schema_infer.h"

#include "services/detail/definition_io.h"

namespace services::mock {
namespace {

using services::detail::kMaxWalkDepth;

Json infer(const Json& value, int depth) {
  Json out = Json::object();
  // The empty schema ends the walk here; as it has no "type", example answers null for it.
  if (depth > kMaxWalkDepth) return out;
  switch (value.type()) {
    case Json::value_t::null:
      out["type"] = "null";
      break;
    case Json::value_t::boolean:
      out["type"] = "boolean";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      out["type"] = "number";
      break;
    case Json::value_t::string:
      out["type"] = "string";
      break;
    case Json::value_t::array:
      out["type"] = "array";
      // An empty array has no element to describe; from its {} example builds [null].
      out["items"] = value.empty() ? Json::object() : infer(value.front(), depth + 1);
      break;
    case Json::value_t::object: {
      out["type"] = "object";
      Json props = Json::object();
      for (const auto& [name, member] : value.items()) props[name] = infer(member, depth + 1);
      out["properties"] = std::move(props);
      break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      out["type"] = "null";
      break;
  }
  return out;
}

Json example(const Json& schema, int depth) {
  if (!schema.is_object() || depth > kMaxWalkDepth) return nullptr;
  const Json* type = services::detail::member(schema, "type");
  if (!type) return nullptr;
  if (type->is_array()) {
    // The first entry other than "null" decides: ["null", "string"] goes on as "string", on a copy
    // that keeps "format" and the other keywords. The extra level also bounds lists nested in
    // lists.
    for (const auto& t : *type) {
      if (t.is_string() && t.get_ref<const std::string&>() == "null") continue;
      Json copy = schema;
      copy["type"] = t;
      return example(copy, depth + 1);
    }
    return nullptr;
  }
  if (!type->is_string()) return nullptr;
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "object") {
    Json out = Json::object();
    if (const Json* props = services::detail::member(schema, "properties"); props && props->is_object()) {
      for (const auto& [name, sub] : props->items()) out[name] = example(sub, depth + 1);
    }
    return out;
  }
  if (t == "array") {
    const Json* items = services::detail::member(schema, "items");
    Json out = Json::array();
    // The sample has exactly one element, null when the schema has no "items".
    out.push_back(items ? example(*items, depth + 1) : Json(nullptr));
    return out;
  }
  if (t == "string") {
    const Json* format = services::detail::member(schema, "format");
    const std::string f = format && format->is_string() ? format->get<std::string>() : "";
    if (f == "uuid") return "00000000-0000-0000-0000-000000000000";
    if (f == "date-time") return "1970-01-01T00:00:00Z";
    if (f == "email") return "user@example.com";
    return "";
  }
  if (t == "number" || t == "integer") return 0;
  if (t == "boolean") return false;
  return nullptr;
}

}  // namespace

Json infer_schema(const Json& value) { return infer(value, 0); }

Json example_from(const Json& schema) { return example(schema, 0); }

}  // namespace services::mock

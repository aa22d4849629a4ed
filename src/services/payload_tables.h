// The fixed sample values of the payload builder: leaves of reference paths,
// schema properties by name, objects by name and the domain overrides.
#pragma once

#include <optional>
#include <string_view>

#include "platform/json/json.h"

namespace services::payload {

inline constexpr std::string_view kEventType = "vek.sample.event";
inline constexpr std::string_view kModuleName = "Orders";
inline constexpr std::string_view kErrorActionName = "Send_message";
inline constexpr std::string_view kErrorWorkflowName = "sample-workflow";
inline constexpr std::string_view kExampleEndpoint = "https://api.example.com";

// The value of the last key of a reference path.
Json leaf_value(std::string_view key);

// The value of one schema property (a text, or schema_to_sample's value for
// non-text types).
Json sample_named(std::string_view name, const Json& schema);

// An object for a schema of type "object" without properties.
Json sample_object_by_name(std::string_view name);

// A text that is empty, "text" or "TEST-001".
bool is_placeholder(const Json& value);

// The override for KEY (compared exactly), when the table has one.
std::optional<Json> domain_override(std::string_view key, std::string_view domain);

namespace detail {
Json sample_named_at(std::string_view name, const Json& schema, int level);
}  // namespace detail

}  // namespace services::payload

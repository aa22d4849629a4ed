// Request schemas and reply bodies of the mock contract: a JSON schema that
// describes a body an HTTP action sends, and a sample value for a schema.
// Pure; any thread. Both keep the key order of their input.
#pragma once

#include "platform/json/json.h"

namespace services::mock {

// {"type": …} with "items" for arrays (from the first element) and
// "properties" for objects. Never fails.
Json infer_schema(const Json& value);

// A sample value of SCHEMA from its "type", "properties", "items" and
// "format"; null for anything it cannot read. Never fails.
Json example_from(const Json& schema);

}  // namespace services::mock

// Sample trigger payloads built from a workflow's own definition, so the run
// dialog does not start from an empty document, and the unwrapping of
// message bodies before they are sent to a queue.
//
// Apart from the one file read of suggest_payload everything here is a pure
// computation on JSON values; nothing fails (each operation has a fallback)
// and everything may run on any thread. The fixed sample values live in
// payload_tables.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.h"

namespace services::payload {

// Object keys, outermost first: @triggerBody()?['order']?['id'] is {order, id}.
using RefPath = std::vector<std::string>;

// The suggested body for WORKFLOW of PROJECT as indented JSON, or "{}"
// (also when the suggestion would be too large to be a useful start).
// Reads the workflow's file synchronously.
std::string suggest_payload(const std::filesystem::path& project, std::string_view workflow);

// The schema of the first Parse JSON action (nested ones included) that
// parses the trigger's body.
std::optional<Json> find_trigger_body_schema(const Json& actions);

// A sample value for SCHEMA; FIELD is the property name (empty at the top).
Json schema_to_sample(std::string_view field, const Json& schema);

// Makes SAMPLE take the branches that the If and Switch actions test.
void apply_branch_literals(const Json& actions, Json& sample);

// Writes the text operand of every "equals" of a condition at the reference
// path of the other operand.
void collect_equals(const Json& expression, Json& sample);

// The bracketed keys of an expression that reads a trigger, body, outputs or
// item; nothing for any other text or when no key is named. A path is cut
// after its first 64 keys.
std::optional<RefPath> parse_ref_path(std::string_view expression);

// Sets PATH in TARGET to VALUE, creating intermediate objects.
void set_path(Json& target, const RefPath& path, Json value);

// Like set_path with the leaf table's value, but never overwrites.
void insert_path(Json& target, const RefPath& path);

// Every distinct triggerBody() reference path of a workflow file's raw text,
// each cut like parse_ref_path's.
std::vector<RefPath> scan_trigger_body_refs(std::string_view raw);

// The first "module" text found depth-first in SAMPLE.
std::optional<std::string> find_string_field(const Json& sample);

// Replaces placeholder values of well-known keys; DOMAIN fills "resourceURI".
void apply_domain_overrides(Json& sample, std::string_view domain);

// Indented JSON (two spaces); "{}" should printing fail.
std::string pretty(const Json& value);

// A body of only "contentData" (optionally with "contentType" and
// "userProperties") becomes its pretty-printed contentData and true; any
// other text comes back unchanged with false.
std::pair<std::string, bool> normalise_send_body(std::string_view body);

namespace detail {
// schema_to_sample with an explicit nesting level, shared with the tables so
// the mutual recursion stays bounded.
Json schema_to_sample_at(std::string_view field, const Json& schema, int level);
}  // namespace detail

}  // namespace services::payload

/*
 * Checks the two halves of stub building: deriving a schema from a sample value, and making an
 * example value from a schema. The table tests cover them apart and the last test chains them.
 * Results are compared as compact text, so member order matters as well as content.
 */
#include "services/mock/schema_infer.h"

#include <gtest/gtest.h>

namespace services::mock {
namespace {

Json j(const char* text) { return Json::parse(text); }

// An array is judged by its first element, so [1,"a"] has number items; an empty array gives an
// items schema without a type.
TEST(MockSchema, InfersTypesInMemberOrderFromTheFirstElement) {
  struct Case {
    const char* value;
    const char* schema;
  } cases[] = {
      {"null", R"({"type":"null"})"},
      {"true", R"({"type":"boolean"})"},
      {"1.5", R"({"type":"number"})"},
      {R"("x")", R"({"type":"string"})"},
      {"[]", R"({"type":"array","items":{}})"},
      {R"([1,"a"])", R"({"type":"array","items":{"type":"number"}})"},
      {R"({"b":1,"a":null})", R"({"type":"object","properties":{"b":{"type":"number"},"a":{"type":"null"}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonio::compact(infer_schema(j(c.value))), jsonio::compact(j(c.schema))) << c.value;
}

// In a list of types the first one that is not null decides, so ["null","integer"] gives 0. Type
// names are matched with their case, an unknown format falls back to the plain empty string, and a
// schema that is no object gives null.
TEST(MockSchema, ExamplesFollowTypeFormatPropertiesAndItems) {
  struct Case {
    const char* schema;
    const char* example;
  } cases[] = {
      {R"({"type":"object","properties":{"id":{"type":"string","format":"uuid"},"n":{"type":"integer"}}})",
       R"({"id":"00000000-0000-0000-0000-000000000000","n":0})"},
      {R"({"type":"array","items":{"type":"boolean"}})", "[false]"},
      {R"({"type":"array"})", "[null]"},
      {R"({"type":"string","format":"date-time"})", R"("1970-01-01T00:00:00Z")"},
      {R"({"type":"string","format":"hostname"})", R"("")"},
      {R"({"type":"String"})", "null"},
      {"{}", "null"},
      {"[1]", "null"},
      {R"({"type":["string","null"]})", R"("")"},
      {R"({"type":["null","integer"]})", "0"},
      {R"({"type":["null"]})", "null"},
      {R"({"type":"object"})", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonio::compact(example_from(j(c.schema))), c.example) << c.schema;
  // Just the domain is pinned, so the part before it may change.
  EXPECT_TRUE(example_from(j(R"({"type":"string","format":"email"})")).get<std::string>().ends_with("@example.com"));
}

// The shape survives but lengths do not: [1,2] shrinks to [0], and the empty array grows to [null]
// because its items have no type.
TEST(MockSchema, ExampleOfAnInferredSchemaKeepsTheShape) {
  EXPECT_EQ(jsonio::compact(example_from(infer_schema(j(R"({"a":"x","b":[1,2],"c":{"d":true},"e":[]})")))),
            R"({"a":"","b":[0],"c":{"d":false},"e":[null]})");
}

}  // namespace
}  // namespace services::mock

/*
 * Pins the JSON reader, its token functions and the helpers around them. Parsed values are
 * compared with nlohmann's parser or with literals, and refusals with their full message, since
 * line and column are part of the contract. The token tests call the lexer directly and check byte
 * offsets instead. The remaining tests cover pretty printing, member removal, pointer lookup and
 * reading from a path.
 */
#include "platform/json/json.h"

#include <cmath>

#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "tests/support/test_env.h"

namespace {

// Gives the error text, or a marker that matches no message, so an unexpected success shows up as
// a plain mismatch.
std::string parse_error(std::string_view text, jsonio::ParseOptions options = {}) {
  auto parsed = jsonio::parse(text, options);
  return parsed ? std::string("<parsed>") : parsed.error();
}

TEST(JsonParse, ReadsValuesKeepingKeyOrderAndNumberKinds) {
  // The two large numbers straddle the top of uint64_t: 18446744073709551615 is the largest it
  // holds, and one more has to become a float. The text also starts with a byte order mark, which
  // must be skipped.
  auto parsed = jsonio::parse("\xEF\xBB\xBF { \"z\": 1, \"a\": [true, false, null], \"m\": -2, \"f\": 1.5e2,"
                              " \"big\": 18446744073709551615, \"huge\": 18446744073709551616,"
                              " \"s\": \"\\u00e9\\ud83d\\ude00\\n\\/\" }\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Json& j = *parsed;
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "f", "big", "huge", "s"}));
  // The unsigned check is the stricter one: is_number_integer also holds for unsigned values.
  EXPECT_TRUE(j["z"].is_number_unsigned());
  EXPECT_TRUE(j["m"].is_number_integer());
  EXPECT_EQ(j["m"].get<int>(), -2);
  EXPECT_EQ(j["f"].get<double>(), 150.0);
  EXPECT_EQ(j["big"].get<uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(j["huge"].is_number_float());
  EXPECT_EQ(j["s"].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80\n/");
  EXPECT_EQ(j["a"], Json::parse("[true,false,null]"));
}

TEST(JsonParse, AgreesWithNlohmannOnAWorkflowDocument) {
  const char* text = R"({"definition":{"$schema":"x","actions":{"Compose":{"type":"Compose","inputs":{"a":[1,2.25,-3,"\u0041"]},
    "runAfter":{}}},"triggers":{"manual":{"type":"Request","kind":"Http"}}},"kind":"Stateful","n":1e-400})";
  // 1e-400 is too small for a double and must come out as zero, as nlohmann reads it, not as an
  // out-of-range error.
  auto ours = jsonio::parse(text);
  ASSERT_TRUE(ours.ok()) << ours.error();
  EXPECT_EQ(*ours, Json::parse(text));
  // Compared as text as well, because == treats an integer and a float of equal value as the same.
  EXPECT_EQ(jsonio::compact(*ours), Json::parse(text).dump());
}

TEST(JsonParse, DuplicateKeysAreRejectedOnlyWhenAsked) {
  // Column 8 is the opening quote of the second "a", so the error points at the repeat and not at
  // the first key.
  EXPECT_EQ(parse_error(R"({"a":1,"a":2})", {.reject_duplicate_keys = true}), "line 1, column 8: duplicate key \"a\"");
  auto lenient = jsonio::parse(R"({"a":1,"b":0,"a":2})");
  ASSERT_TRUE(lenient.ok());
  // The last value wins but stays in the first one's place: "a" remains ahead of "b".
  EXPECT_EQ(jsonio::compact(*lenient), R"({"a":2,"b":0})");

  // Large objects use a hash index for the check; it must find the same duplicates.
  std::string big = "{";
  // Every entry ends in a comma, so each check below can append one more member and the closing
  // brace.
  for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  EXPECT_TRUE(jsonio::parse(big + "\"k100\":0}", {.reject_duplicate_keys = true}).ok());
  // Only the start of the message is compared; the column depends on the length of the hundred
  // entries before it.
  EXPECT_EQ(parse_error(big + "\"k42\":0}", {.reject_duplicate_keys = true}).substr(0, 11), "line 1, col");
  auto last_wins = jsonio::parse(big + "\"k42\":\"x\"}");
  ASSERT_TRUE(last_wins.ok());
  EXPECT_EQ((*last_wins)["k42"], "x");
  // The repeat replaces the value of k42 and adds no member, so the count stays at 100.
  EXPECT_EQ(last_wins->size(), 100u);
  EXPECT_EQ(last_wins->begin().key(), "k0");
}

TEST(JsonParse, ErrorsNameLineAndColumn) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{\n  \"a\": 1,\n  \"b\": 2,\n}", "line 4, column 1: trailing comma before '}'"},
      {"[1,\n 2,\n ]", "line 3, column 2: trailing comma before ']'"},
      {"{\"a\" 1}", "line 1, column 6: expected ':' after the member name, found '1'"},
      {"{\"a\":1 \"b\":2}", "line 1, column 8: expected ',' or '}', found '\"'"},
      {"[1, 2", "line 1, column 6: unexpected end of text; expected ',' or ']'"},
      {"", "line 1, column 1: unexpected end of text; expected a value"},
      {"{'a':1}", "line 1, column 2: expected a member name in double quotes, found '''"},
      {"[01]", "line 1, column 2: numbers must not have leading zeros"},
      {"[1.]", "line 1, column 4: expected a digit after the decimal point, found ']'"},
      {"[1e999]", "line 1, column 2: number 1e999 is out of range"},
      {"[tru]", "line 1, column 2: unexpected 't'; expected a value"},
      {"{} {}", "line 1, column 4: unexpected '{' after the value"},
      {"[\"a\tb\"]", "line 1, column 4: control character byte 0x09 inside a string; write it as an escape"},
      {"[\"\\x\"]", "line 1, column 3: invalid escape '\\x'"},
      {"[\"\\ud800\"]", "line 1, column 3: high surrogate in \\u escape is not followed by a low surrogate"},
      {"[\"\xC3\"]", "line 1, column 3: invalid UTF-8 byte 0xC3 inside a string"},
      {"[\"\xED\xA0\x80\"]", "line 1, column 3: invalid UTF-8 byte 0xED inside a string"},
      {"[\"unterminated", "line 1, column 15: unterminated string"},
      // Columns count characters: the two-byte 'é' is one column.
      {"{\"\xC3\xA9\": x}", "line 1, column 7: unexpected 'x'; expected a value"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// Strings and runs of spaces are scanned a word at a time: what ends a run
// is found at every offset within a word, as a key, a value and an indent.
TEST(JsonParse, RunsEndWhereTheirFirstStopIsAtAnyOffset) {
  struct Stop {
    std::string raw;      // written after the run
    std::string decoded;  // what the reader makes of it
    std::string error;    // or the refusal, placed at the stop
  };
  const Stop stops[] = {
      {"\\n", "\n", ""},
      {"\\\"", "\"", ""},
      {"\xC3\xA9", "\xC3\xA9", ""},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", ""},
      {"\x01", "", "control character byte 0x01 inside a string; write it as an escape"},
      {"\xC3(", "", "invalid UTF-8 byte 0xC3 inside a string"},
      {"\xED\xA0\x80", "", "invalid UTF-8 byte 0xED inside a string"},
  };
  // Lengths 0 to 19 put the stop at each offset of an eight-byte word at least twice.
  for (size_t at = 0; at < 20; ++at) {
    const std::string run(at, 'a');
    for (const auto& stop : stops) {
      // The run is repeated after the stop, so scanning must also resume correctly from there.
      const std::string value = run + stop.raw + run;
      // Both forms put two characters before the run, so one column formula, at + 3, fits key and
      // value alike.
      for (const std::string& text : {"[\"" + value + "\"]", "{\"" + value + "\":0}"}) {
        auto parsed = jsonio::parse(text);
        if (stop.error.empty()) {
          ASSERT_TRUE(parsed.ok()) << parsed.error();
          // One arm is an element and the other a new Json, so the conditional yields a temporary,
          // which the reference keeps alive.
          const Json& got = parsed->is_array() ? (*parsed)[0] : Json(parsed->begin().key());
          EXPECT_EQ(got, run + stop.decoded + run) << text;
        } else {
          EXPECT_EQ(parse_error(text), "line 1, column " + std::to_string(at + 3) + ": " + stop.error) << text;
        }
      }
    }
    const std::string indent(at, ' ');
    // The spaces stand after the bracket, at the line start, before the closing bracket and after
    // the whole value, the places where whitespace is skipped.
    auto list = jsonio::parse("[" + indent + "1,\n" + indent + "\"" + run + "\"" + indent + "]" + indent);
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(*list, Json::array({1, run}));
    EXPECT_EQ(parse_error("[\n" + indent + "x]"), "line 2, column " + std::to_string(at + 1) + ": unexpected 'x'; expected a value");
  }
}

TEST(JsonParse, DepthLimitStopsHostileNesting) {
  // nested(2) gives "[[]]", so bracket number n stands at column n.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(jsonio::parse(nested(256)).ok());
  // The error names the first bracket over the default limit of 256.
  EXPECT_EQ(parse_error(nested(257)), "line 1, column 257: nesting is deeper than 256 levels");
  EXPECT_EQ(parse_error(R"({"a":{"b":1}})", {.max_depth = 1}), "line 1, column 6: nesting is deeper than 1 levels");
  // A plain number opens no level, so even a limit of zero lets it through.
  EXPECT_TRUE(jsonio::parse("7", {.max_depth = 0}).ok());
  // A million open brackets is an error value, not a crash.
  EXPECT_FALSE(jsonio::parse(std::string(1'000'000, '['), {.max_depth = 2'000'000}).ok());
}

TEST(JsonLex, TokensStopWhereTheFaultIsAndMinusZeroIsFloatOnlyWhenAsked) {
  using jsonio::lex::ErrorKind;
  auto number = [](std::string_view text, jsonio::lex::NumberOptions options = {}) {
    // pos goes in as the start offset and must come out just past the token. The functions return
    // an error or nothing, so false means success.
    size_t pos = 0;
    Json out;
    EXPECT_FALSE(jsonio::lex::read_number(text, pos, out, options)) << text;
    EXPECT_EQ(pos, text.size()) << text;
    return out;
  };
  EXPECT_TRUE(number("-0").is_number_integer());
  const Json minus_zero = number("-0", {.negative_zero_is_float = true});
  ASSERT_TRUE(minus_zero.is_number_float());
  // -0.0 compares equal to 0.0, so only the sign bit can show that the minus was kept.
  EXPECT_TRUE(std::signbit(minus_zero.get<double>()));
  EXPECT_TRUE(number("-1", {.negative_zero_is_float = true}).is_number_integer());

  // Offsets are bytes from zero: start is where the faulty piece begins, at is where reading
  // stopped.
  struct Case {
    std::string text;
    ErrorKind kind;
    size_t start;
    size_t at;
  };
  const Case cases[] = {
      {"\"a\\ud800\\x\"", ErrorKind::kHighSurrogateAlone, 2, 9},
      {"\"a\\ud800\\u00", ErrorKind::kShortLowEscape, 2, 12},
      {"\"a\\ud800\\u0z00\"", ErrorKind::kBadLowHexDigit, 2, 11},
      {"\"\\u12\"", ErrorKind::kShortHexEscape, 1, 6},
      {"\"\\u12\"}", ErrorKind::kBadHexDigit, 1, 5},
      {"\"\xC3\xA9\xFF\"", ErrorKind::kInvalidUtf8, 3, 3},
      {"1.5e+", ErrorKind::kMissingExponentDigit, 0, 5},
      {"-012", ErrorKind::kLeadingZero, 1, 2},
      {"-1e400", ErrorKind::kOutOfRange, 0, 6},
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    std::string text_out;
    Json number_out;
    // The opening quote picks the function and is still part of what it reads, since pos is 0.
    auto error = c.text[0] == '"' ? jsonio::lex::read_string(c.text, pos, text_out)
                                  : jsonio::lex::read_number(c.text, pos, number_out);
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->kind, c.kind) << c.text;
    EXPECT_EQ(error->start, c.start) << c.text;
    EXPECT_EQ(error->at, c.at) << c.text;
  }
}

TEST(JsonPretty, MatchesDumpWithTwoSpacesAndRepairsBadUtf8) {
  auto j = Json::parse(R"({"b":[1,{"c":null}],"a":{},"e":[]})");
  EXPECT_EQ(jsonio::pretty(j), j.dump(2));
  EXPECT_EQ(jsonio::pretty(j).back(), '}');
  // dump() throws by default on invalid UTF-8; pretty() writes the replacement character instead.
  EXPECT_EQ(jsonio::pretty(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonMembers, EraseKeepsTheOrderOfTheOthers) {
  Json j = Json::parse(R"({"c":1,"a":2,"b":3})");
  EXPECT_TRUE(jsonio::erase_member(j, "a"));
  // The second call finds nothing left to remove and says so with false.
  EXPECT_FALSE(jsonio::erase_member(j, "a"));
  EXPECT_EQ(j.dump(), R"({"c":1,"b":3})");
  Json array = Json::array({1});
  // The array has an element at index 0, but "0" is a member name here, so nothing is removed.
  EXPECT_FALSE(jsonio::erase_member(array, "0"));
}

TEST(JsonPointer, FindsMembersAndElementsWithoutThrowing) {
  Json j = Json::parse(R"({"a":{"b/c":[10,20],"m~n":true,"":5}})");
  struct Case {
    const char* pointer;
    std::optional<Json> expected;
  };
  // ~1 stands for a slash and ~0 for a tilde; any other escape finds nothing. The empty pointer is
  // the whole document, while "/a/" looks up the empty key. Array indexes allow no leading zero,
  // and "-", the place after the last element, names no existing one.
  const Case cases[] = {
      {"", j},
      {"/a/b~1c/1", Json(20)},
      {"/a/m~0n", Json(true)},
      {"/a/", Json(5)},
      {"/a/b~1c/2", std::nullopt},
      {"/a/b~1c/01", std::nullopt},
      {"/a/b~1c/-", std::nullopt},
      {"/a/b~2c", std::nullopt},
      {"a", std::nullopt},
      {"/a/m~0n/x", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json* found = jsonio::pointer(j, c.pointer);
    // nullopt marks a pointer that must find nothing.
    if (c.expected) {
      ASSERT_NE(found, nullptr) << c.pointer;
      EXPECT_EQ(*found, *c.expected) << c.pointer;
    } else {
      EXPECT_EQ(found, nullptr) << c.pointer;
    }
  }
  *jsonio::pointer(j, "/a/b~1c/0") = 11;
  // The write above went through the returned pointer, so it must lead into j itself and not to a
  // copy.
  EXPECT_EQ(j["a"]["b/c"][0], 11);
}

TEST(JsonReadFile, PrefixesErrorsWithThePath) {
  test_env::TempDir dir;
  auto good = dir.write("good.json", "{\"x\": [1]}");
  auto bad = dir.write("bad.json", "{\n  \"x\": 1,\n}");
  auto read = jsonio::read_file(good);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ((*read)["x"][0], 1);
  // A text that was read but does not parse gets only the path in front; "Could not read" is kept
  // for failures to read.
  EXPECT_EQ(jsonio::read_file(bad).error(), bad.string() + ": line 3, column 1: trailing comma before '}'");
  auto missing = jsonio::read_file(dir.path() / "none.json");
  EXPECT_EQ(missing.error(), "Could not read " + (dir.path() / "none.json").string() + ": No such file or directory");
  EXPECT_EQ(jsonio::read_file(dir.path()).error(), "Could not read " + dir.path().string() + ": Is a directory");
}

}  // namespace

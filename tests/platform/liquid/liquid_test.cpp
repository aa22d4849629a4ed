/*
 * Runs Liquid templates from source text to output and pins the exact output, error and warning
 * strings. Many tests call render(), which builds a standard parser under the given limits, parses
 * the source and renders it, so a failure at any stage comes back as one error. Tests that need
 * warnings, the list of unknown filters or a filter of their own hold the Parser and the parsed
 * template themselves. Besides ordinary output they cover the limits on nesting, iterations,
 * output size and work, date reading and formatting, and integers at the ends of their range.
 */
#include "platform/liquid/liquid.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "tests/support/test_env.h"

namespace liquid {
namespace {

// Input documents of the shared cases are plain JSON; this builds the same
// values the engine's callers do.
Value from_json(const Json& j) {
  // The number kinds stay apart: both JSON integer kinds become std::int64_t and a float stays a
  // double, so 1 and 1.0 reach a template as different kinds of value. Arrays and objects are
  // converted recursively, element by element.
  switch (j.type()) {
    case Json::value_t::boolean: return j.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return j.get<std::int64_t>();
    case Json::value_t::number_float: return j.get<double>();
    case Json::value_t::string: return j.get<std::string>();
    case Json::value_t::array: {
      Array a;
      for (const auto& e : j) a.push_back(from_json(e));
      return a;
    }
    case Json::value_t::object: {
      Object o;
      for (const auto& [k, v] : j.items()) o.set(k, from_json(v));
      return o;
    }
    // JSON null lands here and becomes an empty Value, the same thing the uniq test writes as
    // Value().
    default: return {};
  }
}

// The limits go to the parser and so govern both parsing and rendering. No warnings vector is
// passed on, so tests that check warnings call the template's render directly.
Result<std::string> render(std::string_view source, const Object& globals = {}, Limits limits = {}) {
  auto parser = Parser::standard(limits);
  if (!parser) return Err(parser.error());
  auto tpl = parser->parse(source);
  // The prefix tells the stages apart: an expected error starting with "parse: " was found before
  // anything was rendered, and one without it came from the rendering or from building the parser.
  if (!tpl) return Err("parse: " + tpl.error());
  return tpl->render(globals);
}

// The expected outputs of cases.json are those of liquidjs (checked by
// tests/platform/liquid/liquidjs_peer_test.cpp).
TEST(Liquid, SharedCasesRenderAsLiquidjsDoes) {
  auto cases = jsonio::read_file(std::filesystem::path(VEK_SOURCE_DIR) / "tests/platform/liquid/cases.json");
  ASSERT_TRUE(cases.ok()) << cases.error();
  for (const auto& c : *cases) {
    const Value globals = from_json(c["input"]);
    auto out = render(c["template"].get<std::string>(), globals.as_object());
    // A case that fails to render ends the whole test here, because the next line dereferences the
    // result. A mere difference in output only records a failure, and the loop goes on to the
    // remaining cases.
    ASSERT_TRUE(out.ok()) << c["name"] << ": " << out.error();
    EXPECT_EQ(*out, c["expected"].get<std::string>()) << c["name"];
  }
}

TEST(Liquid, ParseErrorsNameTheLineAndTheProblem) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"a\n{% if x %}b", "parse: line 2: tag 'if' was never closed (expected 'endif')"},
      {"{% bogus %}", "parse: line 1: unknown tag 'bogus'"},
      {"{{ x ", "parse: line 1: output '{{ x ' is not closed with '}}'"},
      {"{% endfor %}", "parse: line 1: unknown tag 'endfor'"},
      {"{% assign = 1 %}", "parse: line 1: expected a variable name in the assign tag"},
      {"{{ 'open }}", "parse: line 1: unterminated string in ''open'"},
  };
  for (const auto& c : cases) {
    auto out = render(c.source);
    ASSERT_FALSE(out.ok()) << c.source;
    EXPECT_EQ(out.error(), c.error) << c.source;
  }
  // The divisor is a literal, yet the error carries no "parse: " prefix: filters run while
  // rendering, so the template parses and only its rendering fails.
  auto zero = render("{{ 1 | divided_by: 0 }}");
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), "filter 'divided_by': divided by 0");
}

TEST(Liquid, HostileTemplatesHitLimitsInsteadOfHanging) {
  Limits small;
  small.max_nesting = 8;
  small.max_iterations = 1000;
  small.max_output = 4096;
  std::string deep;
  // Nine openings against a limit of eight, none of them closed. The expected message is the
  // nesting one, so the depth has to be checked as each block opens and not when the missing end
  // tags are noticed.
  for (int i = 0; i < 9; ++i) deep += "{% if true %}";
  auto nested = render(deep, {}, small);
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error(), "parse: line 1: blocks nested more than 8 deep");

  // The inner loop would run 100 * 100 = 10000 times, ten times the limit, although each range
  // alone has only 100 elements. The count therefore has to run on across loops and not restart
  // with each one.
  auto loops = render("{% for a in (1..100) %}{% for b in (1..100) %}{% endfor %}{% endfor %}", {}, small);
  ASSERT_FALSE(loops.ok());
  EXPECT_EQ(loops.error(), "more than 1000 loop iterations");
  // Only the failure is checked here, not which limit reports it. A loop that first built the
  // range as a list would run out of memory before any answer came.
  auto huge_range = render("{% for a in (1..9000000000000000000) %}{% endfor %}", {}, small);
  ASSERT_FALSE(huge_range.ok());

  // s starts at 2 bytes and doubles on each pass: after 11 passes it holds exactly 4096 bytes,
  // which is still allowed, and the twelfth asks for 8192. Nothing has been output by then, so the
  // limit must also hold for values that are only assigned.
  auto doubling = render("{% assign s = 'xx' %}{% for i in (1..40) %}{% assign s = s | append: s %}{% endfor %}", {}, small);
  ASSERT_FALSE(doubling.ok());
  EXPECT_EQ(doubling.error(), "filter 'append': a value of 8192 bytes exceeds the output limit of 4096 bytes");
  // 500 passes stay below the 1000 iterations allowed, but 500 * 10 = 5000 bytes are more than
  // 4096, so it is the output limit that ends this one.
  auto output = render("{% for i in (1..500) %}0123456789{% endfor %}", {}, small);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error(), "output exceeds 4096 bytes");

  // 200 index brackets are opened and none is closed. The depth error has to come before any
  // complaint about a missing ']', which keeps the depth of the expression parser bounded.
  std::string brackets = "{{ a";
  for (int i = 0; i < 200; ++i) brackets += "[a";
  auto expr = render(brackets + "}}", {}, small);
  ASSERT_FALSE(expr.ok());
  EXPECT_EQ(expr.error(), "parse: line 1: expression nested too deeply");
}

// Filters are charged while they build: a short template cannot grow a
// value, or spend time, past the render's budgets before anything checks.
TEST(Liquid, FiltersWorkAgainstTheRemainingBudgetWhileTheyBuild) {
  Limits small;
  small.max_output = 4096;
  small.max_steps = 200000;
  // In the first row each pass turns every 'a' into four, so s holds 4^n + 1 bytes after n passes:
  // 1025 after five, 4097 after six. In the join row the numbers 1 to 999 take 2889 bytes and the
  // next 302, of four digits each, bring the total to 4097, so the join stops at 1301 and never
  // reaches 4000. A truncate length of 100000 is no error in itself, since the text it is applied
  // to is one character long.
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"{% assign s = 'ab' %}{% for i in (1..30) %}{% assign s = s | replace: 'a', 'aaaa' %}{% endfor %}",
       "filter 'replace': a value of 4097 bytes exceeds the output limit of 4096 bytes"},
      {"{{ 'x' | truncate: 100000, 'y' | size }}{% assign s = (1..4000) | join: '' %}",
       "filter 'join': a value of 4097 bytes exceeds the output limit of 4096 bytes"},
      {"{% assign s = '<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<'"
       " | append: '<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<' %}"
       "{% for i in (1..5) %}{% assign s = s | escape %}{% endfor %}",
       "filter 'escape': a value of 8120 bytes exceeds the output limit of 4096 bytes"},
      {"{{ (1..100000) | uniq | size }}",
       "filter 'uniq': the template does more than 200000 steps of work; reduce its loops, ranges or repeated filters"},
      {"{{ (1..9000000000000000000) | reverse | first }}", "filter 'reverse': a range of more than 250000 elements"},
      // Comparing a large text again and again costs its length each time.
      {"{% assign s = (1..1000) | join: '' %}{% for i in (1..1000) %}{% if s == '' %}{% endif %}{% endfor %}",
       "the template does more than 200000 steps of work; reduce its loops, ranges or repeated filters"},
  };
  // In the last row s is 2893 bytes long, which fits the output limit, and the loop makes 1000
  // comparisons. At 2893 steps each, fewer than 70 of them use up the 200000 steps, so the
  // template fails although it outputs nothing.
  for (const auto& c : cases) {
    auto out = render(c.source, {}, small);
    ASSERT_FALSE(out.ok()) << c.source;
    EXPECT_EQ(out.error(), c.error) << c.source;
  }
  // Within the budgets the same filters work as before.
  EXPECT_EQ(*render("{{ 'ab' | replace: 'a', 'aaaa' }}{{ '<' | escape }}{{ (1..5) | join: '' }}", {}, small), "aaaab&lt;12345");
}

TEST(Liquid, UniqKeepsFirstOccurrencesOfEqualValuesInLinearTime) {
  Object globals;
  globals.set("items", Array{Value(1), Value(1.0), Value("1"), Value(2), Value(), Value(), Value(Array{Value(1)}),
                             Value(Array{Value(1.0)}), Value(true), Value(false), Value(true), Value("a"), Value("a")});
  // Eight values remain: 1, "1", 2, nil, [1], true, false and "a". The number 1 equals 1.0 and [1]
  // equals [1.0], but the text "1" is a value of its own, hence the two ones at the start. Nil
  // joins as an empty text, which gives the double comma, and the array [1] joins as 1.
  EXPECT_EQ(*render("{{ items | uniq | size }}:{{ items | uniq | join: ',' }}", globals), "8:1,1,2,,1,true,false,a");
  // A quadratic uniq would not finish this within the default budget.
  EXPECT_EQ(*render("{{ (1..50000) | concat: (1..50000) | uniq | size }}"), "50000");
}

// Running out of memory inside a render is the render's failure.
class Exhausts final : public FilterParser {
 public:
  FilterReflection reflection() const override { return {"exhausts", "runs out of memory", {}, {}}; }
  Result<std::unique_ptr<FilterEval>> parse(FilterArguments) const override {
    struct Eval final : FilterEval {
      // Throwing here stands in for an allocation that fails in the middle of a render, without
      // having to use up any memory.
      Result<Value> evaluate(const Value&, Runtime&) const override { throw std::bad_alloc(); }
      std::string display() const override { return "exhausts"; }
      std::string debug() const override { return "Eval"; }
    };
    // The pointer is converted to the FilterEval type before the Result takes it, as Eval is local
    // to this method and callers know only its base.
    return std::unique_ptr<FilterEval>(std::make_unique<Eval>());
  }
};

TEST(Liquid, BadAllocNeverEscapesTheEngine) {
  auto parser = Parser::standard();
  ASSERT_TRUE(parser.ok());
  ASSERT_TRUE(parser->add_filter(std::make_shared<Exhausts>()).ok());
  auto tpl = parser->parse("{{ 'x' | exhausts }}");
  ASSERT_TRUE(tpl.ok());
  // The result is declared outside the macro because it is examined afterwards. It starts as an
  // error with its own text, so a render that never assigned it would show up in the message check
  // below.
  Result<std::string> out = Err("not rendered");
  EXPECT_NO_THROW(out = tpl->render({}));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "not enough memory to render the template");
}

// What real maps written for other engines contain: common date forms,
// filter names in another case, filters this engine lacks, raw blocks.
TEST(Liquid, RealMapsDatesFilterNamesAndRawBlocks) {
  Object globals;
  globals.set("FromDate", "2024-05-17T09:41:27");
  // A time with an offset is printed in UTC, so 09:41:27+02:00 gives 07:41. In the raw row with
  // dashes, the dashes of raw and endraw trim the text outside the block, "a " to "a" and " b" to
  // "b", while the body keeps its spaces and its own dashes. Raw blocks do not nest: the first
  // endraw closes the block, and a second raw tag inside it is plain text.
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{{ '2024-05-17' | date: '%Y/%m/%d %H:%M' }}", "2024/05/17 00:00"},
      {"{{ '2024-05-17 09:41:27' | date: '%d.%m.%Y %H:%M:%S' }}", "17.05.2024 09:41:27"},
      {"{{ '2024-05-17T09:41:27' | date: '%H:%M:%S' }}", "09:41:27"},
      {"{{ '2024-05-17T09:41:27.250' | date: '%H:%M:%S' }}", "09:41:27"},
      {"{{ '2024-05-17T09:41' | date: '%Y-%m-%d %H:%M' }}", "2024-05-17 09:41"},
      {"{{ 'May 17, 2024' | date: '%Y-%m-%d' }}", "2024-05-17"},
      {"{{ 'sep 1, 2023' | date: '%Y-%m-%d' }}", "2023-09-01"},
      {"{{ '2024-05-17T09:41:27+02:00' | date: '%H:%M' }}", "07:41"},
      // What cannot be read passes through as it was.
      {"{{ '17/05/2024' | date: '%Y' }}", "17/05/2024"},
      {"{{ '2024-02-30' | date: '%Y' }}", "2024-02-30"},
      {"{{ '2024-05-17T25:00' | date: '%Y' }}", "2024-05-17T25:00"},
      {"{{ 'Smarch 1, 2024' | date: '%Y' }}", "Smarch 1, 2024"},
      // Filter names match in any case; unknown ones pass their input through.
      {"{{ 'abc' | UpCase }}{{ FromDate | Date: '%Y' }}", "ABC2024"},
      {"{{ FromDate | Date: 'yyyy-MM-dd' }}", "2024-05-17"},
      {"{{ 'x' | NoSuchFilter: 1, 2 | upcase }}", "X"},
      // A raw body is the text as written.
      {"{% raw %}{{ {% endraw %}", "{{ "},
      {"a {%- raw -%}  {{- x -}} {%if%}  {%- endraw -%} b", "a  {{- x -}} {%if%}  b"},
      {"{% raw %}{% raw %}{{ x }}{% endraw %}", "{% raw %}{{ x }}"},
  };
  for (const auto& c : cases) {
    auto out = render(c.source, globals);
    ASSERT_TRUE(out.ok()) << c.source << ": " << out.error();
    EXPECT_EQ(*out, c.expected) << c.source;
  }
  auto parser = Parser::standard();
  auto tpl = parser->parse("{{ a | Date: 'x' | nope | NOPE | upcase | date }}");
  ASSERT_TRUE(tpl.ok());
  // Unknown names are listed as written and in order of appearance, so nope and NOPE are two
  // entries. Date, upcase and date are known in any case and do not appear.
  EXPECT_EQ(tpl->unknown_filters(), (std::vector<std::string>{"nope", "NOPE"}));
  EXPECT_FALSE(render("{% raw %}{{ x }}").ok());
}

// Dates of any year from 1 to 9999, as texts, numbers of seconds and in
// both format styles; none wraps around the nanosecond clock's range.
TEST(Liquid, DatesOfEveryFourDigitYear) {
  // A signed 64-bit count of nanoseconds reaches about 292 years either side of 1970, so the 1677
  // and 2262 rows sit at its two ends and the 2263 row just past them. 253402300799 is the last
  // second of 9999. One second more is no longer a date, and the number itself comes back for each
  // of the four formats.
  struct Case {
    const char* input;
    const char* expected;  // '%Y-%m-%d %H:%M:%S|%a|yyyy-MM-ddTHH:mm:ss.fff|ddd'
  } cases[] = {
      {"'0001-01-01T00:00:00Z'", "0001-01-01 00:00:00|Mon|0001-01-01T00:00:00.000|Mon"},
      {"'1600-02-29 12:30:00'", "1600-02-29 12:30:00|Tue|1600-02-29T12:30:00.000|Tue"},
      {"'1677-09-21T00:12:43.145Z'", "1677-09-21 00:12:43|Tue|1677-09-21T00:12:43.145|Tue"},
      {"'2262-04-11T23:47:16.854Z'", "2262-04-11 23:47:16|Fri|2262-04-11T23:47:16.854|Fri"},
      {"'2263-01-01'", "2263-01-01 00:00:00|Thu|2263-01-01T00:00:00.000|Thu"},
      {"'4048-05-17T09:41:27Z'", "4048-05-17 09:41:27|Sun|4048-05-17T09:41:27.000|Sun"},
      {"'9999-12-31T23:59:59.999+00:00'", "9999-12-31 23:59:59|Fri|9999-12-31T23:59:59.999|Fri"},
      {"'Dec 31, 9999'", "9999-12-31 00:00:00|Fri|9999-12-31T00:00:00.000|Fri"},
      {"-62135596800", "0001-01-01 00:00:00|Mon|0001-01-01T00:00:00.000|Mon"},
      {"253402300799", "9999-12-31 23:59:59|Fri|9999-12-31T23:59:59.000|Fri"},
      {"'253402300799'", "9999-12-31 23:59:59|Fri|9999-12-31T23:59:59.000|Fri"},
      // Outside the four-digit years a number is no date.
      {"253402300800", "253402300800|253402300800|253402300800|253402300800"},
      {"-99999999999999999999", "-1e+20|-1e+20|-1e+20|-1e+20"},
  };
  for (const auto& c : cases) {
    // The input is pasted in as Liquid source. Texts bring their own quotes in the table, so the
    // same number can be tried both as a number literal and as a text.
    const std::string v = c.input;
    auto out = render("{{ " + v + " | date: '%Y-%m-%d %H:%M:%S' }}|{{ " + v + " | date: '%a' }}|{{ " + v +
                      " | date: 'yyyy-MM-ddTHH:mm:ss.fff' }}|{{ " + v + " | date: 'ddd' }}");
    ASSERT_TRUE(out.ok()) << c.input << ": " << out.error();
    EXPECT_EQ(*out, c.expected) << c.input;
  }
}

// Formats without a '%' are read as .NET formats with the invariant culture;
// one .NET would refuse leaves the date as it was and says so, once.
TEST(Liquid, DotnetDateFormats) {
  Object globals;
  // The trailing zero of .1250 is deliberate: it marks a date passed through as text, since the
  // rows that format it give .125 or .1250000 and never this spelling.
  globals.set("d", "2024-05-07T15:04:09.1250Z");
  struct Case {
    const char* format;
    const char* expected;
  } cases[] = {
      {"yyyy-MM-dd", "2024-05-07"},
      {"dd/MM/yyyy HH:mm:ss", "07/05/2024 15:04:09"},
      {"d.M.yy h:m:s tt", "7.5.24 3:4:9 PM"},
      {"dddd, MMMM d", "Tuesday, May 7"},
      {"ddd MMM", "Tue May"},
      {"HH:mm:ss.fff", "15:04:09.125"},
      {"HH:mm:ss.FFFFFFF", "15:04:09.125"},
      {"yyyyMMddTHHmmssZ", "20240507T150409Z"},
      {"'Day' d \\o\\f MMMM", "Day 7 of May"},
      {"\"at\" HH:mm K zzz", "at 15:04 Z +00:00"},
      {"o", "2024-05-07T15:04:09.1250000Z"},
      {"s", "2024-05-07T15:04:09"},
      {"u", "2024-05-07 15:04:09Z"},
      {"R", "Tue, 07 May 2024 15:04:09 GMT"},
      {"d", "05/07/2024"},
      {"D", "Tuesday, 07 May 2024"},
      {"t", "15:04"},
      // What .NET refuses: the date is left as it was.
      {"x", "2024-05-07T15:04:09.1250Z"},
      {"yyyy 'open", "2024-05-07T15:04:09.1250Z"},
      {"HH\\", "2024-05-07T15:04:09.1250Z"},
      {"ss.ffffffff", "2024-05-07T15:04:09.1250Z"},
  };
  auto parser = Parser::standard();
  ASSERT_TRUE(parser.ok());
  for (const auto& c : cases) {
    // A literal ends at its own kind of quote, so the format is wrapped in whichever kind it does
    // not contain; no format in the table may use both. The row ending in a backslash also relies
    // on that backslash not escaping the closing quote.
    const std::string quote = std::string_view(c.format).find('"') == std::string_view::npos ? "\"" : "'";
    const std::string format = quote + c.format + quote;
    auto tpl = parser->parse("{{ d | date: " + format + " }}{{ d | Date: " + format + " }}");
    ASSERT_TRUE(tpl.ok()) << c.format << ": " << tpl.error();
    // A fresh vector for each case, so a warning can only come from the format under test. The
    // template applies the format twice, as date and as Date: the output is doubled, but a refused
    // format must still warn only once.
    std::vector<std::string> warnings;
    auto out = tpl->render(globals, &warnings);
    ASSERT_TRUE(out.ok()) << c.format << ": " << out.error();
    EXPECT_EQ(*out, std::string(c.expected) + c.expected) << c.format;
    // A row counts as refused when it expects the input back unchanged. A new row for an accepted
    // format must therefore not expect exactly this text.
    const bool refused = std::string(c.expected) == "2024-05-07T15:04:09.1250Z";
    EXPECT_EQ(warnings, refused ? std::vector<std::string>{"date format '" + std::string(c.format) +
                                                           "' is neither strftime nor .NET; the date was passed "
                                                           "through unchanged"}
                                : std::vector<std::string>{})
        << c.format;
  }
}

// A date it cannot read passes through with one warning however often it
// is met; one it reads warns of nothing.
TEST(Liquid, UnreadableDatesWarnOnce) {
  auto parser = Parser::standard();
  ASSERT_TRUE(parser.ok());
  auto tpl = parser->parse("{{ a | date: '%Y' }}{{ a | date: '%Y' }}|{{ b | date: '%Y' }}");
  ASSERT_TRUE(tpl.ok()) << tpl.error();
  Object globals;
  globals.set("a", "next Tuesday");
  // This form, with a weekday and GMT, can be read, so the single warning expected below belongs
  // to the other date, which is met twice.
  globals.set("b", "Fri, 17 May 2024 09:41:27 GMT");
  std::vector<std::string> warnings;
  auto out = tpl->render(globals, &warnings);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, "next Tuesdaynext Tuesday|2024");
  EXPECT_EQ(warnings,
            std::vector<std::string>{"date 'next Tuesday' could not be read; it was passed through unchanged"});
}

// Arguments and literals at the ends of the integer range give the result
// for the nearest integer there is, never a wrapped one.
TEST(Liquid, IntegerEdges) {
  // A result just past the range, such as 9223372036854775807 plus 1, prints as
  // 9223372036854775808 and does not turn negative. The loop that ends at 9223372036854775807 must
  // stop without stepping its counter beyond that value. The full range has 2^64 elements, more
  // than an integer can hold, so its size is given as the largest integer.
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{{ -9223372036854775808 | abs }}", "9223372036854775807"},
      {"{{ -9223372036854775807 | abs }}", "9223372036854775807"},
      {"{{ 9223372036854775807 | plus: 1 }}", "9223372036854775808"},
      {"{{ -9223372036854775808 | divided_by: -1 }}|{{ -9223372036854775808 | modulo: -1 }}", "9223372036854775808|0"},
      {"{{ 'a b c' | truncatewords: 99999999999999999999 }}|{{ 'a b c' | truncatewords: -99999999999999999999 }}",
       "a b c|a..."},
      {"{{ 'abc' | truncate: 99999999999999999999 }}|{{ 'abc' | truncate: 9223372036854775807 }}", "abc|abc"},
      {"{{ 'abc' | slice: 99999999999999999999 }}|{{ 'abc' | slice: -99999999999999999999 }}|"
       "{{ 'abc' | slice: 1, 99999999999999999999 }}|{{ 'abc' | slice: -9223372036854775808, 9223372036854775807 }}",
       "||bc|"},
      {"{{ (1..3) | slice: -1, 9223372036854775807 | join }}", "3"},
      {"{% for i in (1..3) limit: 99999999999999999999 offset: -99999999999999999999 %}{{ i }}{% endfor %}", "123"},
      {"{% for i in (1..3) limit: -99999999999999999999 %}{{ i }}{% else %}none{% endfor %}", "none"},
      {"{% for i in (1..3) offset: 9223372036854775807 %}{{ i }}{% else %}none{% endfor %}", "none"},
      {"{% for i in (9223372036854775806..9223372036854775807) %}{{ i }},{% endfor %}",
       "9223372036854775806,9223372036854775807,"},
      {"{% for i in (-9223372036854775808..-9223372036854775807) reversed %}{{ i }},{% endfor %}",
       "-9223372036854775807,-9223372036854775808,"},
      {"{{ (-9223372036854775808..9223372036854775807) | size }}|{% assign r = (-9223372036854775808..9223372036854775807) %}{{ r.size }}",
       "9223372036854775807|9223372036854775807"},
      {"{{ (1..99999999999999999999) | size }}|{{ (-99999999999999999999..0) | size }}",
       "9223372036854775807|9223372036854775807"},
      {"{{ 1.25 | round: 99999999999999999999 }}|{{ 1.25 | round: -99999999999999999999 }}", "1.25|1"},
  };
  for (const auto& c : cases) {
    auto out = render(c.source);
    ASSERT_TRUE(out.ok()) << c.source << ": " << out.error();
    EXPECT_EQ(*out, c.expected) << c.source;
  }
  // A loop over the whole range stops at the iteration limit.
  auto whole = render("{% for i in (-9223372036854775808..9223372036854775807) %}{% endfor %}");
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error(), "more than 250000 loop iterations");
}

// Parsing is linear in the template and charged to the parse budget: shapes
// that used to take time with the square of their size parse at once, and
// what is past the budget is refused, naming it.
TEST(Liquid, ParsingIsBoundedByTheParseBudget) {
  auto repeat = [](std::string_view piece, int times, std::string_view head = "", std::string_view tail = "") {
    std::string s(head);
    for (int i = 0; i < times; ++i) s += piece;
    return s + std::string(tail);
  };
  std::string filters = "{{ x";
  // Every name is different, so an engine that searched the whole list before adding each one
  // would do work with the square of 20000.
  for (int i = 0; i < 20000; ++i) filters += " | nope" + std::to_string(i);
  auto parser = Parser::standard();
  ASSERT_TRUE(parser.ok());
  auto tpl = parser->parse(filters + " }}");
  ASSERT_TRUE(tpl.ok()) << tpl.error();
  EXPECT_EQ(tpl->unknown_filters().size(), 20000u);
  EXPECT_EQ(tpl->unknown_filters().back(), "nope19999");

  // Everything after the first raw tag is its body, so the other 19999 tags are text and a single
  // unclosed block is reported. Under the default limits this is the error; under the small budget
  // below the same source has to fail on the budget first.
  auto raw = render(repeat("{% raw %}", 20000));
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error(), "parse: line 1: tag 'raw' was never closed (expected 'endraw')");
  EXPECT_EQ(*render(repeat("{% raw %}{{ x }}{% endraw %}", 20000) + "!"), repeat("{{ x }}", 20000) + "!");

  Limits small;
  small.max_parse_steps = 100000;
  const std::string refused = "parse: the template takes more than 100000 steps of work to parse (the parse budget); "
                              "shorten it or split it";
  // Every source is longer than 100000 bytes, the shortest being 20000 copies of a seven-byte
  // output tag, 140000 in all, so even one step per byte exceeds the budget. Several are also
  // malformed or never closed, and the budget error has to win over those errors. The row of plain
  // x characters shows that text without any tag is charged too.
  const std::string cases[] = {
      repeat("{% raw %}", 20000),
      filters + " }}",
      repeat("[0]", 100000, "{{ a", " }}"),
      repeat(".b", 100000, "{{ a", " }}"),
      std::string(200000, 'x'),
      repeat("{{ x }}", 20000),
      repeat("{{ \"' }}", 20000),
      repeat("{% comment %}", 20000),
      repeat("{% if a %}{% endif %}", 20000),
  };
  for (const auto& source : cases) {
    auto out = render(source, {}, small);
    ASSERT_FALSE(out.ok()) << source.substr(0, 40);
    EXPECT_EQ(out.error(), refused) << source.substr(0, 40);
  }
  // The same small budget leaves room for an ordinary template, so the refusals above come from
  // size and not from the constructs used.
  EXPECT_EQ(*render("{% raw %}{{ x }}{% endraw %}{{ 'a' | upcase }}", {}, small), "{{ x }}A");
}

class Shout final : public FilterParser {
 public:
  FilterReflection reflection() const override { return {"shout", "upper case with a bang", {}, {}}; }
  // The arguments are ignored, which is why the test below can call the filter with two of them
  // and still parse.
  Result<std::unique_ptr<FilterEval>> parse(FilterArguments) const override {
    struct Eval final : FilterEval {
      // Only the "!" is added here and the case is left alone: 'hi' becomes 'hi!', and the upcase
      // that follows in the template makes it 'HI!'.
      Result<Value> evaluate(const Value& input, Runtime&) const override { return Value(input.to_text() + "!"); }
      std::string display() const override { return "shout"; }
      std::string debug() const override { return "Eval"; }
    };
    return std::unique_ptr<FilterEval>(std::make_unique<Eval>());
  }
};

TEST(Liquid, RegisteredFiltersJoinTheStandardOnesOnce) {
  auto parser = Parser::standard();
  ASSERT_TRUE(parser.ok());
  ASSERT_TRUE(parser->add_filter(std::make_shared<Shout>()).ok());
  // A second registration under a name already taken is refused and does not replace the first.
  // The parser stays usable afterwards, as the template parsed next shows.
  auto again = parser->add_filter(std::make_shared<Shout>());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "filter 'shout' is registered twice");
  auto tpl = parser->parse("{{ 'hi' | shout: 1, 2 | upcase }}");
  ASSERT_TRUE(tpl.ok()) << tpl.error();
  EXPECT_EQ(*tpl->render({}), "HI!");
}

}  // namespace
}  // namespace liquid

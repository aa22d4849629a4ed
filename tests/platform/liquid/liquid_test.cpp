#include "platform/liquid/liquid.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "tests/support/test_env.h"

namespace liquid {
namespace {

// Input documents of the shared cases are plain JSON; this builds the same
// values the engine's callers do.
Value from_json(const Json& j) {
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
    default: return {};
  }
}

Result<std::string> render(std::string_view source, const Object& globals = {}, Limits limits = {}) {
  auto parser = Parser::standard(limits);
  if (!parser) return Err(parser.error());
  auto tpl = parser->parse(source);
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
  for (int i = 0; i < 9; ++i) deep += "{% if true %}";
  auto nested = render(deep, {}, small);
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error(), "parse: line 1: blocks nested more than 8 deep");

  auto loops = render("{% for a in (1..100) %}{% for b in (1..100) %}{% endfor %}{% endfor %}", {}, small);
  ASSERT_FALSE(loops.ok());
  EXPECT_EQ(loops.error(), "more than 1000 loop iterations");
  auto huge_range = render("{% for a in (1..9000000000000000000) %}{% endfor %}", {}, small);
  ASSERT_FALSE(huge_range.ok());

  auto doubling = render("{% assign s = 'xx' %}{% for i in (1..40) %}{% assign s = s | append: s %}{% endfor %}", {}, small);
  ASSERT_FALSE(doubling.ok());
  EXPECT_EQ(doubling.error(), "filter 'append': a value of 8192 bytes exceeds the output limit of 4096 bytes");
  auto output = render("{% for i in (1..500) %}0123456789{% endfor %}", {}, small);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error(), "output exceeds 4096 bytes");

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
      Result<Value> evaluate(const Value&, Runtime&) const override { throw std::bad_alloc(); }
      std::string display() const override { return "exhausts"; }
      std::string debug() const override { return "Eval"; }
    };
    return std::unique_ptr<FilterEval>(std::make_unique<Eval>());
  }
};

TEST(Liquid, BadAllocNeverEscapesTheEngine) {
  auto parser = Parser::standard();
  ASSERT_TRUE(parser.ok());
  ASSERT_TRUE(parser->add_filter(std::make_shared<Exhausts>()).ok());
  auto tpl = parser->parse("{{ 'x' | exhausts }}");
  ASSERT_TRUE(tpl.ok());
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
      {"{{ FromDate | Date: 'yyyy-MM-dd' }}", "yyyy-MM-dd"},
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
  EXPECT_EQ(tpl->unknown_filters(), (std::vector<std::string>{"nope", "NOPE"}));
  EXPECT_FALSE(render("{% raw %}{{ x }}").ok());
}

class Shout final : public FilterParser {
 public:
  FilterReflection reflection() const override { return {"shout", "upper case with a bang", {}, {}}; }
  Result<std::unique_ptr<FilterEval>> parse(FilterArguments) const override {
    struct Eval final : FilterEval {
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
  auto again = parser->add_filter(std::make_shared<Shout>());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "filter 'shout' is registered twice");
  auto tpl = parser->parse("{{ 'hi' | shout: 1, 2 | upcase }}");
  ASSERT_TRUE(tpl.ok()) << tpl.error();
  EXPECT_EQ(*tpl->render({}), "HI!");
}

}  // namespace
}  // namespace liquid

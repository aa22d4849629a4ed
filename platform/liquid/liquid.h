// A Liquid template engine: the standard tags (assign, capture, if, unless,
// case, for, break, continue, cycle, increment, decrement, comment, raw) and
// filters, whitespace control, and filters registered by the caller.
//
// Templates come from project files, so everything is bounded: block and
// expression nesting, loop iterations and output size are limits whose
// breach is an error, never a hang or a crash. Filters are charged for
// what they build while they build it, and running out of memory is an
// error too. Parsers and templates are
// immutable once built and may be shared between threads; each render has
// its own state. Failures are values whose text says what and where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/liquid/value.h"

namespace liquid {

struct Limits {
  std::size_t max_nesting = 64;               // blocks inside blocks, and brackets in expressions
  std::uint64_t max_iterations = 250'000;     // loop bodies run per render, all loops together
  std::size_t max_output = 16u << 20;         // bytes produced per render, captures included
  // Work per render, counted while values are built: bytes copied or made,
  // elements visited, comparisons made. No single value may grow past the
  // output still allowed either, so a filter fails before it builds too much.
  std::uint64_t max_steps = 16'000'000;
  // Work per parse: bytes read past, copied and held, and every piece,
  // token and node made, charged at about the memory it takes. Parsing is
  // linear in the template; this bounds a large one's time and memory.
  std::uint64_t max_parse_steps = 16'000'000;
};

class Expression;  // a parsed filter argument
class Runtime;     // the state of one render

// The value of a filter argument in the current render.
[[nodiscard]] Result<Value> evaluate(const Expression& expression, Runtime& runtime);

struct FilterArguments {
  std::vector<std::shared_ptr<const Expression>> positional;
  std::vector<std::pair<std::string, std::shared_ptr<const Expression>>> keyword;
};

struct FilterReflection {
  std::string name;  // templates may write it in any ASCII case
  std::string description;
  std::vector<std::string> positional;  // names of the parameters it reads
  std::vector<std::string> keyword;
};

// A filter with its arguments bound, as it appears in one template.
class FilterEval {
 public:
  virtual ~FilterEval() = default;
  virtual Result<Value> evaluate(const Value& input, Runtime& runtime) const = 0;
  virtual std::string display() const = 0;  // the filter's name
  virtual std::string debug() const = 0;    // the evaluator's type name
};

// Makes a filter's evaluator from the arguments a template gives it.
class FilterParser {
 public:
  virtual ~FilterParser() = default;
  virtual FilterReflection reflection() const = 0;
  virtual Result<std::unique_ptr<FilterEval>> parse(FilterArguments arguments) const = 0;
};

class Template {
 public:
  // Renders with GLOBALS as the outermost variables.
  [[nodiscard]] Result<std::string> render(const Object& globals) const;
  // The same; WARNINGS gets a line for each thing the render passed over
  // (such as a date format it cannot read), once each.
  [[nodiscard]] Result<std::string> render(const Object& globals, std::vector<std::string>* warnings) const;

  // Filters the template names that the parser does not have (names match
  // ignoring ASCII case): each passes its input through unchanged.
  const std::vector<std::string>& unknown_filters() const { return unknown_filters_; }

  struct Body;

 private:
  friend class Parser;
  std::shared_ptr<const Body> body_;
  Limits limits_;
  std::vector<std::string> unknown_filters_;
};

class Parser {
 public:
  // The standard tags and filters.
  [[nodiscard]] static Result<Parser> standard(Limits limits = {});

  // Registers FILTER; its name must be new to this parser.
  [[nodiscard]] Result<void> add_filter(std::shared_ptr<const FilterParser> filter);

  [[nodiscard]] Result<Template> parse(std::string_view source) const;

  const Limits& limits() const { return limits_; }

 private:
  Limits limits_;
  std::map<std::string, std::shared_ptr<const FilterParser>, std::less<>> filters_;
};

}  // namespace liquid

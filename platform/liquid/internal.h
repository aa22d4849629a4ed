// Shared between the engine and its standard filters; not for use elsewhere.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/liquid/liquid.h"

namespace liquid {

// A failure inside parsing or rendering; caught at the engine's edge.
struct EngineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Expression {
 public:
  virtual ~Expression() = default;
  virtual Value eval(Runtime& rt) const = 0;
};

class Runtime {
 public:
  explicit Runtime(const Limits& limits) : limits(limits) {}

  const Value* lookup(const std::string& name) const {
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
      auto found = it->find(name);
      if (found != it->end()) return &found->second;
    }
    if (auto found = assigned.find(name); found != assigned.end()) return &found->second;
    return globals ? globals->find(name) : nullptr;
  }
  void assign(const std::string& name, Value value) { assigned[name] = std::move(value); }

  // Counts output bytes against the limit.
  void produced(size_t bytes) {
    output_bytes += bytes;
    if (output_bytes > limits.max_output) {
      throw EngineError("output exceeds " + std::to_string(limits.max_output) + " bytes");
    }
  }
  // Charges N steps of work (bytes built, elements visited) to the render.
  void step(std::uint64_t n = 1) {
    steps += n;
    if (steps > limits.max_steps) {
      throw EngineError("the template does more than " + std::to_string(limits.max_steps) +
                        " steps of work; reduce its loops, ranges or repeated filters");
    }
  }
  // Before a value of BYTES bytes is built: it is charged, and it may not
  // be larger than the output the render may still produce.
  void build(std::uint64_t bytes) {
    step(bytes);
    fits(bytes);
  }
  // A value of BYTES bytes may still be built (nothing is charged).
  void fits(std::uint64_t bytes) const {
    const std::uint64_t left = limits.max_output > output_bytes ? limits.max_output - output_bytes : 0;
    if (bytes > left) {
      throw EngineError("a value of " + std::to_string(bytes) + " bytes exceeds the output limit of " +
                        std::to_string(limits.max_output) + " bytes");
    }
  }
  // Steps an element or a loop body costs beside the bytes it holds: making
  // a value or a loop scope is much dearer than copying a byte.
  static constexpr std::uint64_t kElementSteps = 16;
  static constexpr std::uint64_t kIterationSteps = 48;

  // Notes something the render passed over; each text once.
  void warn(std::string text) {
    if (warnings.size() < kMaxWarnings && std::find(warnings.begin(), warnings.end(), text) == warnings.end()) {
      warnings.push_back(std::move(text));
    }
  }
  static constexpr size_t kMaxWarnings = 20;

  void iterate() {
    step(kIterationSteps);
    if (++iterations > limits.max_iterations) {
      throw EngineError("more than " + std::to_string(limits.max_iterations) + " loop iterations");
    }
  }

  const Limits& limits;
  const Object* globals = nullptr;
  std::unordered_map<std::string, Value> assigned;  // assign and capture, render-wide
  std::vector<std::unordered_map<std::string, Value>> scopes;  // loop variables, innermost last
  std::unordered_map<std::string, std::int64_t> counters;       // increment and decrement
  std::unordered_map<std::string, size_t> cycles;
  std::vector<std::string> warnings;
  size_t output_bytes = 0;
  std::uint64_t iterations = 0;
  std::uint64_t steps = 0;
};

// A standard filter: evaluated arguments in, a value out; throws EngineError.
using FilterFn = std::function<Value(const Value& input, const std::vector<Value>& args,
                                     const std::map<std::string, Value>& keywords, Runtime& rt)>;

struct StandardFilter {
  const char* name;
  const char* description;
  FilterFn fn;
};

const std::vector<StandardFilter>& standard_filters();

// What copying V costs in steps: the bytes of a text, the elements of an
// array or object (Runtime::kElementSteps each) and the bytes of the texts
// among them (nested arrays and objects
// are shared, not copied).
std::uint64_t copy_cost(const Value& v);

// Shared helpers of the filters and the engine.
double to_double(const Value& v);
// D as an integer, the nearest one when it is out of range; NaN is 0.
std::int64_t saturated(double d);
// V as an integer: integers as they are, anything else through to_double.
std::int64_t to_int(const Value& v);
// How many elements R has; UINT64_MAX when that does not fit.
std::uint64_t range_size(const Range& r);
bool is_empty_value(const Value& v);
bool is_blank_value(const Value& v);
// -1, 0 or 1; 0 also when the two cannot be ordered.
int compare_values(const Value& a, const Value& b, bool* comparable);

}  // namespace liquid

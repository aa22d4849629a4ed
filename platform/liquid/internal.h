// Shared between the engine and its standard filters; not for use elsewhere.
#pragma once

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
  void iterate() {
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
  size_t output_bytes = 0;
  std::uint64_t iterations = 0;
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

// Shared helpers of the filters and the engine.
double to_double(const Value& v);
bool is_empty_value(const Value& v);
bool is_blank_value(const Value& v);
// -1, 0 or 1; 0 also when the two cannot be ordered.
int compare_values(const Value& a, const Value& b, bool* comparable);

}  // namespace liquid

// Liquid templates from the fuzzer: parsing and rendering never crash, never
// overflow and never let a failure escape, within small budgets so each run
// is quick. The first line of the input is the value of the global x.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/liquid/liquid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const liquid::Parser parser = [] {
    liquid::Limits limits;
    limits.max_iterations = 10'000;
    limits.max_output = 1 << 16;
    limits.max_steps = 200'000;
    limits.max_parse_steps = 400'000;
    return *liquid::Parser::standard(limits);
  }();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line = input.find('\n');
  liquid::Object globals;
  globals.set("x", std::string(input.substr(0, line == std::string_view::npos ? 0 : line)));
  globals.set("n", std::int64_t{-9223372036854775807 - 1});
  globals.set("a", liquid::Array{liquid::Value(1), liquid::Value("two"), liquid::Value(3.5)});
  auto tpl = parser.parse(line == std::string_view::npos ? input : input.substr(line + 1));
  if (!tpl) return 0;
  std::vector<std::string> warnings;
  (void)tpl->render(globals, &warnings);
  return 0;
}

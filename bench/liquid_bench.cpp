// Hostile Liquid templates against the engine's budgets: each one renders
// in a child process of its own, so its peak memory and its processor time
// are its own (time is the child's user and system time, which a busy
// machine does not inflate the way it does wall time). Fails when any takes
// more than 1 s or 256 MiB, or when a failure escapes the engine. The last
// line is liquid_hostile_worst_ms=N.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/liquid/liquid.h"

namespace {

constexpr double kMaxMs = 1000;
constexpr long kMaxKiB = 256 * 1024;

struct Case {
  const char* name;
  std::string source;
};

std::vector<Case> cases() {
  std::string deep_if, deep_paren = "{{ ", unterminated = "{% if a %}";
  for (int i = 0; i < 5000; ++i) deep_if += "{% if true %}";
  for (int i = 0; i < 100000; ++i) deep_paren += "(";
  for (int i = 0; i < 20000; ++i) unterminated += "{{ x }}{% for i in (1..2) %}";
  std::string doubling = "{% assign s = 'xxxxxxxx' %}";
  for (int i = 0; i < 40; ++i) doubling += "{% assign s = s | append: s %}";
  doubling += "{{ s | size }}";
  return {
      {"uniq of a million", "{{ (1..1000000) | uniq | size }}"},
      {"uniq of 50000 twice", "{{ (1..50000) | concat: (1..50000) | uniq | size }}"},
      {"sort of a million", "{{ (1..1000000) | sort | size }}"},
      {"append doubling", doubling},
      {"append and replace",
       "{% assign s = 'ab' %}{% for i in (1..64) %}{% assign s = s | append: s | replace: 'a', 'aaaa' %}{% endfor %}{{ s | size }}"},
      {"capture doubling",
       "{% assign s = 'x' %}{% for i in (1..64) %}{% capture s %}{{ s }}{{ s }}{% endcapture %}{% endfor %}{{ s | size }}"},
      {"nested loops", "{% for a in (1..100000) %}{% for b in (1..100000) %}{{ b }}{% endfor %}{% endfor %}"},
      {"huge range", "{% for i in (-9223372036854775807..9223372036854775807) %}{{ i }}{% endfor %}"},
      {"huge range filters", "{{ (1..9223372036854775807) | reverse | first }}{{ (1..9223372036854775807) | join: ',' | size }}"},
      {"split and join", "{% assign s = 'a,b,c,d' %}{% for i in (1..40) %}{% assign s = s | split: ',' | concat: (1..1000) | join: ',' %}{% endfor %}"},
      {"escape growth", "{% assign s = '<<<<<<<<' %}{% for i in (1..30) %}{% assign s = s | escape | url_encode %}{% endfor %}{{ s | size }}"},
      {"large text in a loop",
       "{% assign s = 'x' %}{% for i in (1..23) %}{% assign s = s | append: s %}{% endfor %}{% for i in (1..1000000) %}{% if s == '' %}{% endif %}{% endfor %}"},
      {"deep blocks", deep_if},
      {"deep brackets", deep_paren + " }}"},
      {"unterminated tags", unterminated + "{{ x "},
      {"unterminated quote", "{{ 'abc }}" + std::string(100000, '\'')},
      {"non-UTF-8", std::string("{{ \"\xff\xfe\x80\" | upcase | split: '' | reverse | join }}\xc3\x28{% \xe2\x82 %}")},
      {"truncate huge", "{{ 'abc' | truncate: 9000000000, 'x' }}{{ 'a b c' | truncatewords: 1, 'e' }}"},
  };
}

// Renders one case in this process; 0 when the engine returned a value,
// rendered or failed, 3 when a failure escaped it.
int render_case(const Case& c) {
  try {
    auto parser = liquid::Parser::standard();
    if (!parser) return 0;
    auto tpl = parser->parse(c.source);
    if (!tpl) {
      std::fprintf(stderr, "  %s: parse: %.120s\n", c.name, tpl.error().c_str());
      return 0;
    }
    auto out = tpl->render(liquid::Object{});
    if (out) {
      std::fprintf(stderr, "  %s: %zu bytes\n", c.name, out->size());
    } else {
      std::fprintf(stderr, "  %s: render: %.120s\n", c.name, out.error().c_str());
    }
    return 0;
  } catch (...) {
    return 3;
  }
}

}  // namespace

int main() {
  double worst = 0;
  bool failed = false;
  for (const auto& c : cases()) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) _exit(render_case(c));
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return 2;
    auto to_ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    const double ms = to_ms(usage.ru_utime) + to_ms(usage.ru_stime);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool within = ms <= kMaxMs && usage.ru_maxrss <= kMaxKiB;
    std::printf("%-22s %8.1f ms %8ld KiB %s\n", c.name, ms, usage.ru_maxrss, ok && within ? "ok" : "FAIL");
    failed = failed || !ok || !within;
    if (ms > worst) worst = ms;
  }
  std::printf("liquid_hostile_worst_ms=%.0f\n", worst);
  return failed ? 1 : 0;
}

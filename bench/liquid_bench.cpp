// Hostile Liquid templates against the engine's budgets: each one is built,
// parsed and rendered in a child process of its own, so its peak memory and
// its processor time are its own (time is the child's user and system time, which a busy
// machine does not inflate the way it does wall time). Fails when any takes
// more than 1 s or 256 MiB, or when a failure escapes the engine. The last
// line is liquid_hostile_worst_ms=N.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/liquid/liquid.h"

namespace {

constexpr double kMaxMs = 1000;
constexpr long kMaxKiB = 256 * 1024;

struct Case {
  Case(const char* name, std::string text) : name(name), source([text] { return text; }) {}
  Case(const char* name, std::function<std::string()> make) : name(name), source(std::move(make)) {}
  const char* name;
  std::function<std::string()> source;  // the large ones are built in the child, so no case holds another's memory
};

// The largest map the Maps tab reads.
constexpr std::size_t kMapBytes = 32u << 20;

// PIECE repeated to BYTES, between HEAD and TAIL.
std::string repeated(std::string_view head, std::string_view piece, std::size_t bytes, std::string_view tail = {}) {
  std::string s(head);
  s.reserve(bytes + tail.size() + piece.size());
  while (s.size() + piece.size() <= bytes) s += piece;
  s += tail;
  return s;
}

// One output that passes X through COUNT distinct unknown filters.
std::string unknown_filters(std::size_t count, std::size_t bytes = SIZE_MAX) {
  std::string s = "{{ x";
  for (std::size_t i = 0; i < count && s.size() < bytes; ++i) s += " | nope" + std::to_string(i);
  return s + " }}";
}

std::vector<Case> parse_cases() {
  return {
      {"unclosed raw x100000", []() -> std::string { return repeated("", "{% raw %}", 100000 * 9); }},
      {"unknown filters x100000", []() -> std::string { return unknown_filters(100000); }},
      {"8 MB path", []() -> std::string { return repeated("{{ a", "[0]", 8'000'000, " }}"); }},
      {"32 MiB unclosed raw", []() -> std::string { return repeated("", "{% raw %}", kMapBytes); }},
      {"32 MiB unknown filters", []() -> std::string { return unknown_filters(SIZE_MAX, kMapBytes - 3); }},
      {"32 MiB path", []() -> std::string { return repeated("{{ a", "[0]", kMapBytes - 3, " }}"); }},
      {"32 MiB dotted path", []() -> std::string { return repeated("{{ a", ".b", kMapBytes - 3, " }}"); }},
      {"32 MiB text", []() -> std::string { return std::string(kMapBytes, 'x'); }},
      {"32 MiB outputs", []() -> std::string { return repeated("", "{{ x }}", kMapBytes); }},
      {"32 MiB tags", []() -> std::string { return repeated("", "{% assign x = y %}", kMapBytes); }},
      {"32 MiB open quotes", []() -> std::string { return repeated("", "{{ \"' }}", kMapBytes); }},
      {"32 MiB comments", []() -> std::string { return repeated("", "{% comment %}", kMapBytes); }},
  };
}

std::vector<Case> cases() {
  std::string deep_if, deep_paren = "{{ ", unterminated = "{% if a %}";
  for (int i = 0; i < 5000; ++i) deep_if += "{% if true %}";
  for (int i = 0; i < 100000; ++i) deep_paren += "(";
  for (int i = 0; i < 20000; ++i) unterminated += "{{ x }}{% for i in (1..2) %}";
  std::string doubling = "{% assign s = 'xxxxxxxx' %}";
  for (int i = 0; i < 40; ++i) doubling += "{% assign s = s | append: s %}";
  doubling += "{{ s | size }}";
  std::vector<Case> out = {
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
  for (auto& c : parse_cases()) out.push_back(std::move(c));
  return out;
}

double cpu_ms(const rusage& usage) {
  auto to_ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return to_ms(usage.ru_utime) + to_ms(usage.ru_stime);
}

// Renders one case in this process; 0 when the engine returned a value,
// rendered or failed, 3 when a failure escaped it. The processor time spent
// building the source goes to REPORT first: it is the bench's, not the engine's.
int render_case(const Case& c, int report) {
  try {
    const std::string source = c.source();
    rusage built{};
    ::getrusage(RUSAGE_SELF, &built);
    const double ms = cpu_ms(built);
    if (::write(report, &ms, sizeof ms) != sizeof ms) return 2;
    auto parser = liquid::Parser::standard();
    if (!parser) return 0;
    auto tpl = parser->parse(source);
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

// With an argument, only the cases whose names hold it run.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  double worst = 0;
  bool failed = false;
  for (const auto& c : cases()) {
    if (std::string(c.name).find(only) == std::string::npos) continue;
    std::fflush(nullptr);
    int report[2];
    if (::pipe(report) != 0) return 2;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(report[0]);
      _exit(render_case(c, report[1]));
    }
    ::close(report[1]);
    double building_ms = 0;
    if (::read(report[0], &building_ms, sizeof building_ms) != sizeof building_ms) building_ms = 0;
    ::close(report[0]);
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return 2;
    const double ms = cpu_ms(usage) - building_ms;
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool within = ms <= kMaxMs && usage.ru_maxrss <= kMaxKiB;
    std::printf("%-26s %8.1f ms %8ld KiB %s\n", c.name, ms, usage.ru_maxrss, ok && within ? "ok" : "FAIL");
    failed = failed || !ok || !within;
    if (ms > worst) worst = ms;
  }
  std::printf("liquid_hostile_worst_ms=%.0f\n", worst);
  return failed ? 1 : 0;
}

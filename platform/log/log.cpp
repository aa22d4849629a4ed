/*
 * Keeps one process-wide table of loggers, the sink they share and the level rules, all guarded by
 * one mutex. get() creates a logger with the current sink and the level lookup() finds; init()
 * replaces sink and rules, then updates the loggers already handed out, so callers need not fetch
 * them again.
 */
#include "platform/log/log.h"

#include <map>
#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace logging {
namespace {

constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] %v";

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: return spdlog::level::off;
  }
  return spdlog::level::info;
}

struct State {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::sink> sink;
  Level default_level = Level::Info;
  SourceLevels per_source;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// Built on first use rather than at start-up.
State& state() {
  static State* s = new State();  // never destroyed: loggers may log during exit
  return *s;
}

// True when RULE names SOURCE or a dotted ancestor of it.
bool covers(std::string_view rule, std::string_view source) {
  if (source.size() < rule.size() || source.substr(0, rule.size()) != rule) return false;
  // The next character must be a dot, so "tds" covers "tds.login" but not "tdsx".
  return source.size() == rule.size() || source[rule.size()] == '.';
}

// The caller holds the state mutex. The longest covering rule wins; on equal length, which means
// the same name twice, the later entry wins. With "a" at Warn and "a.b" at Debug, "a.b.c" gets
// Debug and "a.x" gets Warn.
Level lookup(const State& s, std::string_view source) {
  Level level = s.default_level;
  size_t best = 0;
  bool found = false;
  for (const auto& [rule, rule_level] : s.per_source) {
    if (covers(rule, source) && (!found || rule.size() >= best)) {
      level = rule_level;
      best = rule.size();
      found = true;
    }
  }
  return level;
}

std::shared_ptr<spdlog::sinks::sink> make_stderr_sink() {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  // A sink given to init() directly keeps its own pattern.
  sink->set_pattern(kPattern);
  return sink;
}

}  // namespace

void init(std::shared_ptr<spdlog::sinks::sink> sink, Level default_level, SourceLevels per_source) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
  s.default_level = default_level;
  s.per_source = std::move(per_source);
  for (auto& [name, logger] : s.loggers) {
    logger->sinks().assign(1, s.sink);
    logger->set_level(to_spdlog(lookup(s, name)));
  }
}

void init_stderr(Level default_level, SourceLevels per_source) {
  init(make_stderr_sink(), default_level, std::move(per_source));
}

std::shared_ptr<spdlog::logger> get(std::string_view source) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (auto it = s.loggers.find(source); it != s.loggers.end()) return it->second;
  // This sink serves until init() replaces it in every existing logger.
  if (!s.sink) s.sink = make_stderr_sink();
  auto logger = std::make_shared<spdlog::logger>(std::string(source), s.sink);
  logger->set_level(to_spdlog(lookup(s, source)));
  s.loggers.emplace(std::string(source), logger);
  return logger;
}

// Works out the level without creating a logger for SOURCE.
Level level_for(std::string_view source) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return lookup(s, source);
}

}  // namespace logging

// One console line and its level. Lines are made only by the console pusher
// (utils::make_push), which stamps the local time and a sequence number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace services {

enum class LogLevel { Info, Ok, Warn, Error };

struct LogLine {
  std::string time;  // local "%H:%M:%S"
  std::string msg;
  LogLevel level = LogLevel::Info;
  // Unique per pushed line (process-wide, increasing): the row key that
  // survives the oldest lines dropping off. Not part of equality.
  std::uint64_t seq = 0;
  bool operator==(const LogLine& o) const { return time == o.time && msg == o.msg && level == o.level; }
};

// The class of a console row's text span: "log-msg info", "log-msg ok", …
inline std::string_view log_level_class(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "log-msg info";
    case LogLevel::Ok: return "log-msg ok";
    case LogLevel::Warn: return "log-msg warn";
    case LogLevel::Error: return "log-msg error";
  }
  return "log-msg info";
}

}  // namespace services

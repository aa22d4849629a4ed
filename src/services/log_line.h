// One console line and its level. Lines are made only by the console pusher
// (utils::make_push), which stamps the local time.
#pragma once

#include <string>
#include <string_view>

namespace services {

enum class LogLevel { Info, Ok, Warn, Error };

struct LogLine {
  std::string time;  // local "%H:%M:%S"
  std::string msg;
  LogLevel level = LogLevel::Info;
  bool operator==(const LogLine&) const = default;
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

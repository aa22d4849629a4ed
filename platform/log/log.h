// The program's log: named sources (one spdlog logger each) writing to
// standard error through one shared sink, filtered by a fixed table set at
// start-up — a default level plus levels for particular sources. The
// environment is not read.
//
// Thread-safe: loggers may be fetched and used from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

namespace logging {

// Levels from most to least verbose; a source logs messages at or above its level.
enum class Level { Trace, Debug, Info, Warn, Error, Off };

// Levels for named sources. A name applies to that source and to the sources
// below it in dotted notation ("tds" also covers "tds.login"); the longest
// matching name wins; sources nobody names get the default.
using SourceLevels = std::vector<std::pair<std::string, Level>>;

// Sends every source to standard error (coloured when it is a terminal) with
// this filter. May be called again: existing loggers take the new levels.
// Until the first call, sources log at Info to standard error.
void init_stderr(Level default_level, SourceLevels per_source = {});

// The same filter with another sink (tests capture output this way).
void init(std::shared_ptr<spdlog::sinks::sink> sink, Level default_level, SourceLevels per_source = {});

// The logger for SOURCE, created on first use; the same object on every call.
std::shared_ptr<spdlog::logger> get(std::string_view source);

// The level the filter gives SOURCE.
Level level_for(std::string_view source);

}  // namespace logging

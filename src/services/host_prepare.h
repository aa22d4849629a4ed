// Preparing a project for a local run of the Functions host: a package.json
// where it is missing, connections.json made local (ARM template syntax
// fixed, managed-identity connections switched to local connection strings,
// the developer-local overrides merged in) with the committed text saved
// aside for the stop, settings the workflows need stubbed with their local
// defaults, and warnings about what cannot be fixed here.
//
// Blocking file I/O: run it on the pool. It never fails as a whole: every
// problem is one of the returned console lines.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "services/log_line.h"

namespace services::host_prepare {

struct PrepLine {
  std::string text;
  LogLevel level = LogLevel::Info;
  bool operator==(const PrepLine&) const = default;
};

// What is written for a missing package.json: the bootstrap's text and a line feed.
std::string default_package_json();

// Prepares APP_DIR (the folder holding host.json); the lines in the order
// the console shows them.
std::vector<PrepLine> prepare(const std::filesystem::path& app_dir);

}  // namespace services::host_prepare

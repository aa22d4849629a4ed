// The one pattern of the detached emulator containers (SQL Edge, Cosmos DB):
// adopt a server already answering on the port, else remove any container of
// the name, run a fresh one detached and wait for its port. The two handler
// modules differ only in the values of a ContainerProfile.
//
// UI thread; every `docker` command runs on the blocking pool and is
// awaited. No child is held: the container lives on in Docker.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/rt/task.h"
#include "platform/ui/reactive.h"
#include "services/process.h"
#include "services/runtime_manager.h"
#include "services/service_record.h"
#include "services/tool_commands.h"
#include "utils/utils.h"

namespace handlers::detail {

using StateCell = ui::Signal<services::process::ServiceState>;
using Lines = std::vector<std::pair<std::string, services::LogLevel>>;

struct ContainerProfile {
  std::string service;  // as the console names it
  std::string name;
  std::string image;  // registry host, "/", repository path and tag
  std::vector<services::tool_commands::PortMap> ports;
  // "-e" entries: "NAME=value" for plain values; a bare NAME takes its value
  // from docker's own environment (secret_env), so no argument carries it.
  std::vector<std::string> env_args;
  std::vector<std::pair<std::string, std::string>> secret_env;
  int probe_port = 0;
  int attempts = 0;
  std::chrono::milliseconds pause{3000};
  std::chrono::milliseconds extra_wait{0};
  // The lines of each outcome; none holds a credential.
  Lines already_reachable;
  Lines echo;
  std::string started;
  std::function<std::string(int attempt)> waiting;
  Lines ready;
  std::string not_ready;
  std::function<std::string(const std::string& stderr_text)> stop_failed;
  std::string stopped;
};

// Where docker is looked for and how long its commands may take.
struct DockerSettings {
  std::optional<services::runtime_manager::ToolRoots> tool_roots;  // nullopt: default_roots()
  std::chrono::milliseconds rm_bound = std::chrono::minutes(2);
  std::chrono::milliseconds run_bound = std::chrono::minutes(30);  // includes pulling the image
};

// The window a start is for: the project the record names it by, and what
// lives as long as its screen (services/service_record.h). No project: the
// start is not recorded.
struct StartingWindow {
  std::string project;
  services::service_record::Presence presence;
};

// A server answering on the port that another window of this program
// started is used as it is, naming that window.
rt::Task<void> start_container(ContainerProfile profile, DockerSettings docker, StateCell state, utils::Console log,
                               StartingWindow window = {});
rt::Task<void> stop_container(ContainerProfile profile, DockerSettings docker, StateCell state, utils::Console log);

// The `docker run` command line PROFILE starts, as its tooltip shows it (no
// credential: a secret variable is passed by name).
std::string command_line(const ContainerProfile& profile);

// "127.0.0.1:{host}:{container}" for each mapping, joined as the echo shows them.
std::string published(const services::tool_commands::PortMap& port);

}  // namespace handlers::detail

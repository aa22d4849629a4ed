/*
 * Describes the Cosmos DB emulator as a ContainerProfile and hands it to the shared container
 * code, which does the docker work. The profile is rebuilt for each start and each stop from the
 * given endpoints and the current settings, so changed settings reach the next call but not a task
 * that already holds its copy. Both tasks address the container by one fixed name, which is how a
 * stop finds what a start created.
 */
#include "handlers/cosmos_emulator.h"

#include "services/cloud_domains.h"

namespace handlers::cosmos_emulator {
namespace {

using services::LogLevel;
constexpr int kApiContainerPort = 8081;
constexpr int kExplorerContainerPort = 1234;

// Built on first use and shared by the getter and the setter, so a reference kept from the getter
// shows later changes.
CosmosSettings& settings_slot() {
  static CosmosSettings settings;
  return settings;
}

}  // namespace

const CosmosSettings& cosmos_settings() { return settings_slot(); }
void set_cosmos_settings(CosmosSettings settings) { settings_slot() = std::move(settings); }

detail::ContainerProfile profile(const services::LocalEndpoints& endpoints) {
  const CosmosSettings& s = cosmos_settings();
  detail::ContainerProfile c;
  c.service = "Cosmos emulator";
  c.name = kContainer;
  c.image = std::string(services::cloud_domains::kContainerRegistry) +
            "/cosmosdb/linux/azure-cosmos-emulator:vnext-preview";
  // The API comes first and the explorer second; the echo below picks the mappings by these
  // positions.
  c.ports = {{endpoints.cosmos_port, kApiContainerPort}, {endpoints.cosmos_explorer_port, kExplorerContainerPort}};
  c.probe_port = endpoints.cosmos_port;
  // The waiting text below spells out this 20, so the two must change together. At the default
  // pause of 3 seconds the sleeps alone add up to 60 seconds before a start gives up.
  c.attempts = 20;
  c.pause = s.pause;
  const std::string api = std::to_string(endpoints.cosmos_port);
  c.already_reachable = {{"Cosmos emulator already reachable on port " + api + " — marking as running.", LogLevel::Ok}};
  c.echo = {{"$ docker run -d --name " + c.name + " -p " + detail::published(c.ports[0]) + " -p " +
                 detail::published(c.ports[1]) + " " + c.image,
             LogLevel::Info},
            {"  Connection string for local.settings.json:", LogLevel::Info},
            {"  CosmosDBConnection = AccountEndpoint=http://localhost:" + api + ";AccountKey=***;", LogLevel::Info}};
  c.started = "Cosmos emulator container started — waiting for API to be ready…";
  c.waiting = [](int attempt) { return "Still waiting for Cosmos emulator… (" + std::to_string(attempt) + "/20)"; };
  c.ready = {{"✅ Cosmos emulator ready — API: http://localhost:" + api +
                  "  Explorer: http://localhost:" + std::to_string(endpoints.cosmos_explorer_port),
              LogLevel::Ok}};
  c.not_ready = "❌ Cosmos emulator did not become ready in time. Check Docker logs.";
  c.stop_failed = [](const std::string& err) { return "⚠ docker rm: " + err; };
  c.stopped = "Cosmos emulator stopped.";
  return c;
}

rt::Task<void> handle_start(services::LocalEndpoints endpoints, detail::StateCell state, utils::Console log,
                            std::string project, services::service_record::Presence presence) {
  detail::StartingWindow window{std::move(project), std::move(presence)};
  co_await detail::start_container(profile(endpoints), cosmos_settings().docker, std::move(state), std::move(log),
                                   std::move(window));
}

rt::Task<void> handle_stop(services::LocalEndpoints endpoints, detail::StateCell state, utils::Console log) {
  co_await detail::stop_container(profile(endpoints), cosmos_settings().docker, std::move(state), std::move(log));
}

}  // namespace handlers::cosmos_emulator

/*
 * Describes the SQL Edge container as data and leaves the docker work to the shared container
 * code. Start and stop each build the profile anew from the endpoints, the current settings and
 * the current credentials, so both address the same container name and a settings change applies
 * from the next call. The password travels only in the profile's secret environment; the console
 * texts carry a mask in its place.
 */
#include "handlers/sql_emulator.h"

#include "services/cloud_domains.h"
#include "services/emulator_credentials.h"

namespace handlers::sql_emulator {
namespace {

using services::LogLevel;
// The port inside the container is fixed; only the host side follows the endpoints.
constexpr int kContainerPort = 1433;

SqlSettings& settings_slot() {
  static SqlSettings settings;
  return settings;
}

// SQL Server syntax puts a comma before the port: 1433 gives "Server=localhost,1433". The database
// name and password are left for the reader to fill in.
std::string connection_line(int port) {
  return "  Connection string: Server=localhost," + std::to_string(port) +
         ";Database=<your-db>;User Id=sa;Password=***;Encrypt=false;TrustServerCertificate=true;";
}

}  // namespace

const SqlSettings& sql_settings() { return settings_slot(); }
void set_sql_settings(SqlSettings settings) { settings_slot() = std::move(settings); }

detail::ContainerProfile profile(const services::LocalEndpoints& endpoints) {
  const SqlSettings& s = sql_settings();
  const int port = endpoints.sql_port;
  detail::ContainerProfile c;
  c.service = "SQL Edge";
  c.name = kContainer;
  c.image = std::string(services::cloud_domains::kContainerRegistry) + "/azure-sql-edge:latest";
  // Host port first, container port second; the readiness probe below uses the host one.
  c.ports = {{port, kContainerPort}};
  // An -e entry with no value makes docker copy the variable from its own environment, which
  // secret_env supplies, so the two names must match.
  c.env_args = {"ACCEPT_EULA=Y", "MSSQL_SA_PASSWORD"};
  c.secret_env = {{"MSSQL_SA_PASSWORD", services::emulator_credentials::current().sql_sa_password}};
  c.probe_port = port;
  // The waiting text below spells out 30 as well, so change both together. With the default 3 s
  // pause, the attempts span about 90 s.
  c.attempts = 30;
  c.pause = s.pause;
  c.extra_wait = s.pause;
  c.already_reachable = {{"SQL Edge already reachable on port " + std::to_string(port) + ".", LogLevel::Ok},
                         {connection_line(port), LogLevel::Info}};
  // Written by hand for the console, so a change to the ports or environment arguments must be
  // repeated here, with the password still masked.
  c.echo = {{"$ docker run -d --name " + c.name + " -p " + detail::published(c.ports[0]) +
                 " -e ACCEPT_EULA=Y -e MSSQL_SA_PASSWORD=*** " + c.image,
             LogLevel::Info}};
  c.started = "SQL Edge container started — waiting for SQL to be ready…";
  c.waiting = [](int attempt) { return "Still waiting for SQL Edge… (" + std::to_string(attempt) + "/30)"; };
  c.ready = {{"✅ SQL Edge ready on port " + std::to_string(port) + " (sa / ***).", LogLevel::Ok},
             {connection_line(port), LogLevel::Info}};
  c.not_ready = "❌ SQL Edge did not become ready in time.";
  c.stop_failed = [](const std::string& err) { return "⚠ " + err; };
  c.stopped = "SQL Edge stopped.";
  return c;
}

rt::Task<void> handle_start(services::LocalEndpoints endpoints, detail::StateCell state, utils::Console log,
                            std::string project, services::service_record::Presence presence) {
  detail::StartingWindow window{std::move(project), std::move(presence)};
  co_await detail::start_container(profile(endpoints), sql_settings().docker, std::move(state), std::move(log),
                                   std::move(window));
}

rt::Task<void> handle_stop(services::LocalEndpoints endpoints, detail::StateCell state, utils::Console log) {
  co_await detail::stop_container(profile(endpoints), sql_settings().docker, std::move(state), std::move(log));
}

}  // namespace handlers::sql_emulator

// The project's SQL Server connections: the "/serviceProviders/sql" entries
// of connections.json with their app settings resolved, the workflows that
// use them, the server of a connection string, and a TCP probe of a host.
//
// Every function is synchronous. load_sql_connections, detect_sql_workflows
// and test_tcp block (files, the network): call them on the blocking pool.
// None fails: unreadable files give empty results, probe failures are in
// the result.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace services::sql_check {

enum class SqlAuth { ManagedIdentity, ConnectionString, Unknown };

struct SqlConnection {
  std::string name;
  SqlAuth auth = SqlAuth::Unknown;
  std::optional<std::string> server_setting;
  std::optional<std::string> database_setting;
  std::optional<std::string> conn_str_setting;
  std::string server;
  std::string database;
  std::string connection_string;
  bool operator==(const SqlConnection&) const = default;
};

struct TestResult {
  bool ok = false;
  std::optional<uint64_t> latency_ms;  // exactly when ok
  std::optional<std::string> error;    // exactly when not ok
  bool operator==(const TestResult&) const = default;
};

// The project's SQL connections sorted by name.
std::vector<SqlConnection> load_sql_connections(const std::filesystem::path& project);

// Workflow folders whose workflow.json text contains the name of a SQL
// connection (case-sensitive substring).
std::set<std::string> detect_sql_workflows(const std::filesystem::path& project);

// The host of the first "Server=" / "server=" / "Data Source=" / "data
// source=" piece with a value, without what follows a comma.
std::optional<std::string> parse_server_from_conn_str(std::string_view conn_str);

// The whole value of the piece parse_server_from_conn_str takes its host
// from, port or instance part included ("tcp:db.local,1444").
std::optional<std::string> server_value_from_conn_str(std::string_view conn_str);

// The host and port a card probes: the server without a "tcp:" prefix, and
// the numeric port after its comma, else 1433.
struct ProbeTarget {
  std::string host;
  uint16_t port = 1433;
  bool operator==(const ProbeTarget&) const = default;
};
ProbeTarget probe_target(std::string_view server);

// Opens and closes one TCP connection to HOST:PORT, trying every address
// HOST resolves to, all within BUDGET (each address gets an equal share of
// what is left). Errors: "No host configured", "DNS: {}", "No addresses
// resolved", or the system's text of the last failed connect.
TestResult test_tcp(const std::string& host, uint16_t port,
                    std::chrono::milliseconds budget = std::chrono::seconds(5));

}  // namespace services::sql_check

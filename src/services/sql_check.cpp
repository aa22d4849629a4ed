/*
 * Reads a project's SQL connections, finds the workflows that mention them, takes server texts
 * apart and probes a host over TCP. Loading and workflow detection both pick entries by provider
 * id through is_sql, the first over ProviderConnections and the second over the effective
 * connections document. A server text goes through probe_target, whose host and port are what
 * test_tcp takes. test_tcp resolves the name and hands the addresses one by one to connect_one,
 * each with a slice of the time left. The functions share no state, so they may be called in any
 * order.
 */
#include "services/sql_check.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/json/bounded_read.h"
#include "platform/json/json.h"
#include "platform/text/unicode.h"
#include "services/connections_local.h"
#include "services/detail/provider_connections.h"
#include "services/workflow_scan.h"

namespace services::sql_check {

namespace {

namespace fs = std::filesystem;
using detail::ProviderConnections;
using detail::RefMode;

constexpr const char* kSqlProvider = "/serviceProviders/sql";

bool is_sql(const std::string& id) { return id == kSqlProvider; }

// One non-blocking connect bounded by BOUND; 0 or the errno that ended it.
int connect_one(const addrinfo& ai, std::chrono::milliseconds bound) {
  // Non-blocking, so that connect returns at once with EINPROGRESS and poll can hold the bound.
  // Close-on-exec keeps the descriptor out of child processes.
  const int fd = socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
  if (fd < 0) return errno;
  int result = 0;
  if (connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      result = errno;
    } else {
      pollfd p{fd, POLLOUT, 0};
      int ready;
      do {
        // poll takes a negative timeout as "wait forever", so a negative bound is raised to 0,
        // which only looks at the current state.
        ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(bound.count(), 0)));
      } while (ready < 0 && errno == EINTR);
      if (ready == 0) {
        result = ETIMEDOUT;
      } else if (ready < 0) {
        result = errno;
      } else {
        // Being ready only means that the attempt has ended. SO_ERROR tells how: 0 when connected,
        // else an errno such as ECONNREFUSED.
        int error = 0;
        socklen_t len = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
        result = error;
      }
    }
  }
  close(fd);
  return result;
}

}  // namespace

std::vector<SqlConnection> load_sql_connections(const fs::path& project) {
  ProviderConnections reader(project);
  std::vector<SqlConnection> out;
  for (const auto& entry : reader.entries(is_sql)) {
    const Json& c = *entry.connection;
    SqlConnection conn;
    conn.name = entry.name;
    const std::string set = ProviderConnections::text_member(c, "parameterSetName", "");
    // The parameter set decides which settings are read. With any other set the auth stays Unknown
    // and all three setting names stay unset.
    if (set == "ManagedServiceIdentity") {
      conn.auth = SqlAuth::ManagedIdentity;
      conn.server_setting = ProviderConnections::setting_name(c, "serverName", RefMode::ReferenceOnly);
      conn.database_setting = ProviderConnections::setting_name(c, "databaseName", RefMode::ReferenceOnly);
    } else if (set == "connectionString") {
      conn.auth = SqlAuth::ConnectionString;
      conn.conn_str_setting = ProviderConnections::setting_name(c, "connectionString", RefMode::ReferenceOnly);
    }
    // All three are resolved whatever the auth kind, so a setting name may be unset here.
    conn.server = reader.resolve(conn.server_setting);
    conn.database = reader.resolve(conn.database_setting);
    conn.connection_string = reader.resolve(conn.conn_str_setting);
    out.push_back(std::move(conn));
  }
  return out;
}

std::set<std::string> detect_sql_workflows(const fs::path& project) {
  std::set<std::string> found;
  const fs::path folder = workflows::resolve_logic_apps_dir(project);
  const Json doc = connections_local::effective(folder);
  if (!doc.is_object()) return found;
  const auto list = doc.find("serviceProviderConnections");
  if (list == doc.end() || !list->is_object()) return found;
  std::vector<std::string> names;
  for (auto it = list->begin(); it != list->end(); ++it) {
    // Each level is checked for its type first: an entry that is not an object, or whose id is not
    // a text, is passed over.
    const Json* id = it->is_object() ? jsonio::pointer(*it, "/serviceProvider/id") : nullptr;
    if (id && id->is_string() && is_sql(id->get<std::string>())) names.push_back(it.key());
  }
  if (names.empty()) return found;
  std::error_code ec;
  // The error_code form turns a folder that cannot be opened into an empty result instead of an
  // exception.
  fs::directory_iterator dir(folder, ec);
  if (ec) return found;
  for (const auto& entry : dir) {
    // Every entry is tried, plain files too; one without a readable workflow.json below it is
    // skipped.
    auto definition = jsonio::read_regular_file(entry.path() / "workflow.json");
    if (!definition.ok()) continue;
    const std::string file_name = entry.path().filename().native();
    if (!text::is_valid_utf8(file_name)) continue;
    for (const auto& name : names) {
      // The raw text is searched, not parsed JSON, so a mention anywhere counts, even inside a
      // longer name: "sql" is also found in "sql-2". One hit settles the workflow.
      if (definition->find(name) != std::string::npos) {
        found.insert(file_name);
        break;
      }
    }
  }
  return found;
}

std::optional<std::string> parse_server_from_conn_str(std::string_view conn_str) {
  const auto value = server_value_from_conn_str(conn_str);
  if (!value) return std::nullopt;
  // Without a comma find gives npos and substr keeps the whole value. A "tcp:" prefix stays:
  // "Server=tcp:db.local,1444" gives "tcp:db.local".
  return std::string(text::trim_white_space(std::string_view(*value).substr(0, value->find(','))));
}

std::optional<std::string> server_value_from_conn_str(std::string_view conn_str) {
  size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop. After a trailing ";" start equals
  // size, which is still valid for substr and gives an empty piece.
  while (start <= conn_str.size()) {
    size_t end = conn_str.find(';', start);
    if (end == std::string_view::npos) end = conn_str.size();
    const std::string_view piece = text::trim_white_space(conn_str.substr(start, end - start));
    std::optional<std::string_view> value;
    if (piece.starts_with("Server=") || piece.starts_with("server=")) {
      // 7 is the length of "Server=", as 12 below is that of "Data Source=". Other casings, such
      // as "SERVER=", do not match.
      value = piece.substr(7);
    } else if (piece.starts_with("Data Source=") || piece.starts_with("data source=")) {
      value = piece.substr(12);
    }
    if (value) {
      const std::string_view host = text::trim_white_space(value->substr(0, value->find(',')));
      // A piece with a blank host, such as "Server=,1444", does not end the search; a later piece
      // may still supply the value.
      if (!host.empty()) return std::string(text::trim_white_space(*value));
    }
    start = end + 1;
  }
  return std::nullopt;
}

ProbeTarget probe_target(std::string_view server) {
  ProbeTarget target;
  std::string_view rest = text::trim_white_space(server);
  if (rest.starts_with("tcp:")) rest.remove_prefix(4);
  const size_t comma = rest.find(',');
  if (comma != std::string_view::npos) {
    const std::string_view port = text::trim_white_space(rest.substr(comma + 1));
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole text after the comma must be a number from 1 to 65535. "1444x", "0" and "70000"
    // leave 1433 in place, and the part after the comma is cut off the host all the same.
    if (ec == std::errc() && end == port.data() + port.size() && value > 0 && value <= 65535) {
      target.port = static_cast<uint16_t>(value);
    }
    rest = rest.substr(0, comma);
  }
  target.host = std::string(text::trim_white_space(rest));
  return target;
}

TestResult test_tcp(const std::string& host, uint16_t port, std::chrono::milliseconds budget) {
  using Clock = std::chrono::steady_clock;
  TestResult result;
  if (host.empty()) {
    result.error = "No host configured";
    return result;
  }
  // Taken before the name lookup, so the lookup's time counts in the latency and is missing from
  // what the connects may use.
  const auto started = Clock::now();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM means that the reason is in errno; the other codes have their own texts.
    result.error = std::string("DNS: ") + (rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc));
    return result;
  }
  // The count is needed to share out the time. The pointers lead into list, so it is freed only
  // after the last connect, on each way out.
  std::vector<const addrinfo*> addresses;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) addresses.push_back(ai);
  if (addresses.empty()) {
    freeaddrinfo(list);
    result.error = "No addresses resolved";
    return result;
  }
  const auto deadline = started + budget;
  // Stands when the lookup has used up the budget and no address is tried.
  int last_error = ETIMEDOUT;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    // With 3000 ms left and three addresses the first gets 1000 ms. If it is refused at once, the
    // second gets about 1500 ms, so a quick failure leaves more time for the rest.
    const auto share = left / static_cast<int64_t>(addresses.size() - i);
    last_error = connect_one(*addresses[i], share);
    if (last_error == 0) {
      freeaddrinfo(list);
      result.ok = true;
      result.latency_ms = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
      return result;
    }
  }
  freeaddrinfo(list);
  result.error = std::strerror(last_error);
  return result;
}

}  // namespace services::sql_check

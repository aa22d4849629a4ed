/*
 * Checks how SQL and SFTP connections are read from a project folder, how a server name is taken
 * out of a connection string, and how a TCP probe reports its outcome. Connections refer to
 * settings as @appsetting('NAME'), and the loaders look those names up in local.settings.json to
 * fill in the values. The two JSON constants below are the matching halves of one such project, so
 * an entry changed in one may need a change in the other. The remaining tests need no project and
 * work on plain strings or loopback sockets.
 */
#include "services/sql_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "services/sftp_check.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace services::sql_check {
namespace {

// Small differences in spelling are the point of these entries. The expected results leave out
// "notSql" and "ftp2", whose provider ids differ from the accepted ones in case.
constexpr const char* kConnections = R"j({
  "serviceProviderConnections": {
    "sqlB": {"serviceProvider": {"id": "/serviceProviders/sql"}, "parameterSetName": "connectionString",
             "parameterValues": {"connectionString": "@appsetting('SQL_CS')", "serverName": "@appsetting('X')"}},
    "A": {"serviceProvider": {"id": "/serviceProviders/sql"}, "parameterSetName": "ManagedServiceIdentity",
          "parameterValues": {"serverName": "literal.host", "databaseName": "@appsetting('SQL_DB')"}},
    "a": {"serviceProvider": {"id": "/serviceProviders/sql"}, "parameterSetName": "ConnectionString",
          "parameterValues": {"connectionString": "@appsetting('SQL_CS')"}},
    "notSql": {"serviceProvider": {"id": "/serviceProviders/SQL"}},
    "ftp": {"serviceProvider": {"id": "/serviceProviders/Sftp"}, "displayName": "Files",
            "parameterValues": {"sshHostAddress": "@appsetting('FTP_HOST')", "username": "deploy",
                                "password": "@appsetting('FTP_PW')"}},
    "ftp2": {"serviceProvider": {"id": "/serviceProviders/sftp"}},
    "ftp3": {"serviceProvider": {"id": "/serviceProviders/Sftp"},
             "parameterValues": {"sshHostAddress": " @appsetting('FTP_HOST')", "password": "secret"}}
  }
})j";

// "deploy" is a number on purpose, and "X" exists so that ignoring it can be told apart from not
// finding it.
constexpr const char* kSettings = R"j({"Values": {"SQL_CS": "Server=tcp:db.local,1444;Database=x", "SQL_DB": "orders",
  "X": "ignored", "FTP_HOST": "sftp.local", "FTP_PW": "never read", "deploy": 42}})j";

TEST(SqlConnections, ReadFromTheLogicAppsFolder) {
  test_env::TempDir project;
  project.write("logic_apps/connections.json", kConnections);
  project.write("logic_apps/local.settings.json", kSettings);
  // The workflow that names a SQL connection is reported, the one below it is not.
  project.write("logic_apps/orders/workflow.json", R"({"uses": "sqlB"})");
  project.write("logic_apps/plain/workflow.json", R"({"uses": "nothing"})");
  project.write("connections.json", "{}");  // the project folder itself is not read

  const auto sql = load_sql_connections(project.path());
  ASSERT_EQ(sql.size(), 3u);
  // The result is sorted by name with capitals first, although the file lists sqlB first.
  EXPECT_EQ(sql[0].name, "A");
  EXPECT_EQ(sql[0].auth, SqlAuth::ManagedIdentity);
  // "literal.host" is no @appsetting reference, so there is no setting to name.
  EXPECT_EQ(sql[0].server_setting, std::nullopt);
  EXPECT_EQ(sql[0].database_setting, "SQL_DB");
  EXPECT_EQ(sql[0].database, "orders");
  EXPECT_EQ(sql[1].name, "a");
  // "ConnectionString" with a capital C is not a known parameter set, and the reference it holds
  // is then not taken up either.
  EXPECT_EQ(sql[1].auth, SqlAuth::Unknown);
  EXPECT_EQ(sql[1].conn_str_setting, std::nullopt);
  EXPECT_EQ(sql[2].name, "sqlB");
  EXPECT_EQ(sql[2].conn_str_setting, "SQL_CS");
  // sqlB also has a serverName reference, but a connection-string entry does not use it.
  EXPECT_EQ(sql[2].server_setting, std::nullopt);
  EXPECT_EQ(sql[2].connection_string, "Server=tcp:db.local,1444;Database=x");

  EXPECT_EQ(detect_sql_workflows(project.path()), (std::set<std::string>{"orders"}));

  const auto sftp = sftp_check::detect_sftp_connections(project.path());
  ASSERT_EQ(sftp.size(), 2u);
  EXPECT_EQ(sftp[0].display_name, "Files");
  EXPECT_EQ(sftp[0].host, "sftp.local");
  // The literal user name is kept as the setting name and then looked up like one.
  EXPECT_EQ(sftp[0].user_setting, "deploy");
  EXPECT_EQ(sftp[0].user, "");  // a number is not a text
  EXPECT_EQ(sftp[0].password_setting, "FTP_PW");
  EXPECT_FALSE(sftp[0].configured);
  // Without a displayName the entry's own key is shown.
  EXPECT_EQ(sftp[1].display_name, "ftp3");
  // The leading space stops this from being a reference, so the text is kept whole. A literal
  // password, by contrast, is not carried over.
  EXPECT_EQ(sftp[1].host_setting, " @appsetting('FTP_HOST')");
  EXPECT_EQ(sftp[1].user_setting, "");
  EXPECT_EQ(sftp[1].password_setting, "");
}

// The comma after the last entry makes the JSON invalid; the loaders answer with empty results, as
// they do for a folder without the file.
TEST(SqlConnections, InvalidConnectionsGiveNothing) {
  test_env::TempDir project;
  project.write("connections.json", R"({"serviceProviderConnections": {"a": {"serviceProvider": {"id": "/serviceProviders/sql"}},}})");
  project.write("w/workflow.json", "a");
  EXPECT_TRUE(load_sql_connections(project.path()).empty());
  EXPECT_TRUE(detect_sql_workflows(project.path()).empty());
  EXPECT_TRUE(sftp_check::detect_sftp_connections(project.path()).empty());
  test_env::TempDir none;
  EXPECT_TRUE(load_sql_connections(none.path()).empty());
}

TEST(ParseServer, TakesTheFirstPieceWithAServer) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Server=tcp:db.local,1433;Database=x", "tcp:db.local"},
      {"Server=;Data Source= host2 ;", "host2"},
      {"SERVER=x", std::nullopt},
      {"data source=h,1", "h"},
      {"Database=x", std::nullopt},
  };
  // An empty "Server=" is passed over for the next piece, spaces are trimmed and the port is cut
  // off, while "tcp:" stays for probe_target to remove.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_server_from_conn_str(text), expected) << text;
  // A missing or unreadable port falls back to 1433.
  EXPECT_EQ(probe_target("tcp:db.local,1444"), (ProbeTarget{"db.local", 1444}));
  EXPECT_EQ(probe_target("db.local"), (ProbeTarget{"db.local", 1433}));
  EXPECT_EQ(probe_target("db.local,abc"), (ProbeTarget{"db.local", 1433}));
}

TEST(TestTcp, ListenerClosedPortAndNoHost) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // No accept is needed: the listen queue completes the connection. The socket must stay open
  // until the call returns.
  const auto open = test_tcp("127.0.0.1", ntohs(addr.sin_port));
  close(fd);
  EXPECT_TRUE(open.ok);
  EXPECT_TRUE(open.latency_ms.has_value());
  EXPECT_FALSE(open.error.has_value());

  const auto closed = test_tcp("127.0.0.1", static_cast<uint16_t>(peers::free_port()));
  EXPECT_FALSE(closed.ok);
  EXPECT_EQ(closed.error, "Connection refused");
  // An empty host gets its own text instead of a lookup error.
  EXPECT_EQ(test_tcp("", 1433).error, "No host configured");
}

}  // namespace
}  // namespace services::sql_check

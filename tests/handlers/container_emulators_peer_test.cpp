// SQL Edge and the Cosmos DB emulator as detached containers, with a
// scripted `docker` (argv and environment logged) and listening sockets of
// the test standing in for the containers' ports.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handlers/cosmos_emulator.h"
#include "handlers/sql_emulator.h"
#include "platform/rt/loop.h"
#include "services/emulator_credentials.h"
#include "tests/handlers/container_tool_roots.h"
#include "tests/support/fake_command.h"
#include "tests/support/free_port.h"
#include "tests/support/port_listener.h"
#include "tests/support/test_env.h"

namespace handlers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using services::LogLevel;
using services::process::ServiceState;
using Strings = std::vector<std::string>;

using Listener = peers::PortListener;

// A console line reduced to what the tests compare, so that a right text at the wrong level still
// fails.
struct Line {
  std::string msg;
  LogLevel level;
  bool operator==(const Line&) const = default;
};
// GoogleTest finds this through the argument's namespace and uses it to print a failed comparison
// as level number and text.
void PrintTo(const Line& line, std::ostream* os) { *os << static_cast<int>(line.level) << " " << line.msg; }

// Fixture for both emulators: scripted docker, free ports, known credentials. Credentials and
// emulator settings are process-wide, so what the constructor replaces the destructor restores. No
// container exists; a test opens a Listener on a port when the server is meant to answer, and
// leaves it closed when it is not.
class ContainerPeer : public ::testing::Test {
 protected:
  ContainerPeer() {
    auto creds = services::emulator_credentials::current();
    // Saved before the changes below, so that the destructor can put back the credentials the
    // process had.
    saved = creds;
    // Recognisable values, so that the tests can search the console for them and prove that they
    // do not appear there.
    creds.sql_sa_password = "Secret-Pa55word!";
    creds.cosmos_key = "c0smosKeyValue==";
    services::emulator_credentials::set_current(creds);
    // A folder that is not created, together with an empty list of extra folders, leaves the
    // scripted docker to be found.
    roots.dev_bin = dir.path() / "no-bin";
    roots.extra_dirs = std::vector<fs::path>{};
    endpoints.sql_port = sql_port;
    endpoints.cosmos_port = cosmos_port;
    endpoints.cosmos_explorer_port = explorer_port;
    // Replaces the settings of both emulators with defaults plus these roots, so it has to come
    // after the roots are filled in.
    use_container_tool_roots(roots);
  }
  ~ContainerPeer() override {
    sql_emulator::set_sql_settings({});
    cosmos_emulator::set_cosmos_settings({});
    services::emulator_credentials::set_current(saved);
  }

  std::vector<Line> lines() const {
    std::vector<Line> out;
    for (const auto& l : console.peek()) out.push_back({l.msg, l.level});
    return out;
  }
  // rfind with position 0 matches at the start of the line and nowhere else. "Still waiting for
  // SQL Edge…" thus counts each such notice, while the same text with "(5/30)" counts that one
  // alone.
  std::size_t count_prefix(const std::string& prefix) const {
    const auto l = lines();
    return static_cast<std::size_t>(
        std::count_if(l.begin(), l.end(), [&](const Line& x) { return x.msg.rfind(prefix, 0) == 0; }));
  }
  std::string sql_image() const { return "mcr.microsoft.com/azure-sql-edge:latest"; }

  services::emulator_credentials::EmulatorCredentials saved;
  rt::TestLoop loop;
  peers::FakeCommands fakes;
  test_env::TempDir dir;
  services::runtime_manager::ToolRoots roots;
  const int sql_port = peers::free_port();
  const int cosmos_port = peers::free_port();
  const int explorer_port = peers::free_port();
  services::LocalEndpoints endpoints;
  // Each test begins as if Start had just been pressed; a second start in the same test has to set
  // Starting again itself.
  detail::StateCell state{ServiceState::Starting};
  utils::Console console;
};

TEST_F(ContainerPeer, AServerAlreadyListeningIsAdoptedWithoutDocker) {
  fakes.add("docker", "[]");
  // Listening before the start, so the port already answers when the handler first looks.
  Listener sql(sql_port);
  loop.block_on(sql_emulator::handle_start(endpoints, state, console));
  // The connection string is given for an adopted server too, with the password masked.
  const std::string conn = "  Connection string: Server=localhost," + std::to_string(sql_port) +
                           ";Database=<your-db>;User Id=sa;Password=***;Encrypt=false;TrustServerCertificate=true;";
  EXPECT_EQ(lines(), (std::vector<Line>{{"SQL Edge already reachable on port " + std::to_string(sql_port) + ".",
                                         LogLevel::Ok},
                                        {conn, LogLevel::Info}}));
  EXPECT_EQ(state.peek(), ServiceState::Running);

  Listener cosmos(cosmos_port);
  // Both are reset so that the Cosmos half is judged on its own lines and on its own change to
  // Running.
  console.set({});
  state.set(ServiceState::Starting);
  loop.block_on(cosmos_emulator::handle_start(endpoints, state, console));
  EXPECT_EQ(lines(), (std::vector<Line>{{"Cosmos emulator already reachable on port " + std::to_string(cosmos_port) +
                                             " — marking as running.",
                                         LogLevel::Ok}}));
  // Covers both starts: docker was not even asked to remove an old container.
  EXPECT_TRUE(fakes.calls("docker").empty());
}

TEST_F(ContainerPeer, SqlEdgeRunsDetachedWithThePasswordOnlyInDockersEnvironment) {
  fakes.add("docker", R"([{"args": ["rm", "-f", "vek-sql-dev"], "exit": 1, "stderr": "No such container"},
                          {"args": ["run", "**"], "env": ["MSSQL_SA_PASSWORD"], "stdout": "abc123\n"}])");
  // Spawned, because the port must open in the middle of the wait. The scripted rm fails, which
  // must not keep the run from following.
  rt::Scope scope;
  scope.spawn(sql_emulator::handle_start(endpoints, state, console));
  const std::string waiting5 = "Still waiting for SQL Edge… (5/30)";
  ASSERT_TRUE(loop.run_until([&] { return count_prefix(waiting5) == 1; }, 10min)) << testing::PrintToString(lines());
  const auto at_five = loop.elapsed();
  // Opened after the fifth attempt has failed, so the sixth is the first that can succeed.
  Listener sql(sql_port);
  ASSERT_TRUE(loop.run_until([&] { return state.peek() == ServiceState::Running; }, 10min))
      << testing::PrintToString(lines());
  EXPECT_EQ(loop.elapsed() - at_five, 6s) << "the sixth attempt, then the extra wait";
  // Notices come at every fifth attempt: the fifth gave one, and success at the sixth means
  // "(10/30)" is not reached.
  EXPECT_EQ(count_prefix("Still waiting for SQL Edge…"), 1u);

  // Published on the loopback address alone, with the free host port mapped to the container's
  // fixed 1433.
  const std::string mapping = "127.0.0.1:" + std::to_string(sql_port) + ":1433";
  const auto calls = fakes.calls("docker");
  // One rm and one run: waiting for readiness makes no docker calls.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (Strings{"rm", "-f", "vek-sql-dev"}));
  // With -e and a bare name docker takes the value from its own environment, so the password stays
  // out of the arguments, which other users of the machine may list.
  EXPECT_EQ(calls[1].argv, (Strings{"run", "-d", "--name", "vek-sql-dev", "-p", mapping, "-e", "ACCEPT_EULA=Y", "-e",
                                    "MSSQL_SA_PASSWORD", sql_image()}));
  // The other half of that arrangement: the value must be in docker's environment, or the
  // container would get no password.
  EXPECT_EQ(calls[1].env.at("MSSQL_SA_PASSWORD"), std::optional<std::string>("Secret-Pa55word!"));
  // The toolbar's tooltip shows this very command, the password by name only.
  std::string run = "docker";
  for (const auto& arg : calls[1].argv) run += " " + arg;
  EXPECT_EQ(detail::command_line(sql_emulator::profile(endpoints)), run);

  const auto l = lines();
  ASSERT_GE(l.size(), 5u);
  // The console shows "=***" after the name although the real argument has no "=" at all; the echo
  // is a display form, not the exact argument list.
  EXPECT_EQ(l[0], (Line{"$ docker run -d --name vek-sql-dev -p " + mapping +
                            " -e ACCEPT_EULA=Y -e MSSQL_SA_PASSWORD=*** " + sql_image(),
                        LogLevel::Info}));
  EXPECT_EQ(l[1], (Line{"SQL Edge container started — waiting for SQL to be ready…", LogLevel::Ok}));
  // Index 2 is passed over because it is the "(5/30)" notice counted above.
  EXPECT_EQ(l[3], (Line{"✅ SQL Edge ready on port " + std::to_string(sql_port) + " (sa / ***).", LogLevel::Ok}));
  for (const auto& line : l) EXPECT_EQ(line.msg.find("Secret-Pa55word!"), std::string::npos) << line.msg;
}

TEST_F(ContainerPeer, AContainerThatNeverAnswersIsReportedWithItsLogsCommand) {
  fakes.add("docker", R"([{"args": ["rm", "**"], "exit": 0}, {"args": ["run", "**"], "exit": 0}])");
  const auto before = loop.elapsed();
  // docker run reports success but nothing listens on the port, so an exit code of 0 must not be
  // taken for readiness. The ten minutes merely cap the virtual wait.
  loop.block_on(cosmos_emulator::handle_start(endpoints, state, console), 10min);
  // The notices count to 20, so 60 s works out at 3 s an attempt.
  EXPECT_EQ(loop.elapsed() - before, 60s);
  EXPECT_EQ(state.peek(), ServiceState::Stopped);
  const auto l = lines();
  const std::string image = "mcr.microsoft.com/cosmosdb/linux/azure-cosmos-emulator:vnext-preview";
  // One command line, two for the connection string, one "started", four notices and two closing
  // lines make ten. The check comes first because the indexes below rely on it.
  ASSERT_EQ(l.size(), 10u) << testing::PrintToString(l);
  EXPECT_EQ(l[0].msg, "$ docker run -d --name vek-cosmos-emulator -p 127.0.0.1:" + std::to_string(cosmos_port) +
                          ":8081 -p 127.0.0.1:" + std::to_string(explorer_port) + ":1234 " + image);
  EXPECT_EQ(l[1].msg, "  Connection string for local.settings.json:");
  EXPECT_EQ(l[2].msg, "  CosmosDBConnection = AccountEndpoint=http://localhost:" + std::to_string(cosmos_port) +
                          ";AccountKey=***;");
  EXPECT_EQ(l[3].msg, "Cosmos emulator container started — waiting for API to be ready…");
  for (int i = 0; i < 4; ++i) {
    // i = 0 to 3 gives 5, 10, 15 and 20 at indexes 4 to 7, so the last attempt is announced as
    // well.
    EXPECT_EQ(l[4 + i].msg, "Still waiting for Cosmos emulator… (" + std::to_string(5 * (i + 1)) + "/20)");
  }
  EXPECT_EQ(l[8], (Line{"❌ Cosmos emulator did not become ready in time. Check Docker logs.", LogLevel::Error}));
  EXPECT_EQ(l[9], (Line{"  $ docker logs vek-cosmos-emulator", LogLevel::Warn}));
  loop.block_on(cosmos_emulator::handle_stop(endpoints, state, console));
  EXPECT_EQ(lines().back(), (Line{"Cosmos emulator stopped.", LogLevel::Ok}));
  // Index 0 is the rm before the run. The stop above adds its call at the end and does not shift
  // this one.
  EXPECT_EQ(fakes.calls("docker")[1].argv,
            (Strings{"run", "-d", "--name", "vek-cosmos-emulator", "-p",
                     "127.0.0.1:" + std::to_string(cosmos_port) + ":8081", "-p",
                     "127.0.0.1:" + std::to_string(explorer_port) + ":1234", image}));
  // Reads the console again, so the stop's output is searched too.
  for (const auto& line : lines()) EXPECT_EQ(line.msg.find("c0smosKeyValue"), std::string::npos);
}

// Goes through the failures in turn on one fixture: no answer, a refused run, a missing container,
// and a docker that cannot be executed. Each step sets the state it starts from, because the one
// before leaves its own result behind.
TEST_F(ContainerPeer, DockerFailuresAreTold) {
  // A never-answering SQL Edge ends with its logs line.
  fakes.add("docker", R"([{"args": ["rm", "**"], "exit": 0}, {"args": ["run", "**"], "exit": 0}])");
  loop.block_on(sql_emulator::handle_start(endpoints, state, console), 10min);
  // 30 attempts with a notice at every fifth make six, the last being "(30/30)".
  EXPECT_EQ(count_prefix("Still waiting for SQL Edge…"), 6u);
  EXPECT_EQ(lines()[lines().size() - 2], (Line{"❌ SQL Edge did not become ready in time.", LogLevel::Error}));
  EXPECT_EQ(lines().back(), (Line{"  $ docker logs vek-sql-dev", LogLevel::Warn}));

  // docker run refused.
  fakes.add("docker", R"([{"args": ["rm", "**"], "exit": 1, "stderr": "Error: No such container: vek-sql-dev\n"},
                          {"args": ["run", "**"], "exit": 125, "stderr": "  docker: daemon not running.  \n"}])");
  console.set({});
  state.set(ServiceState::Starting);
  loop.block_on(sql_emulator::handle_start(endpoints, state, console));
  // The scripted error has blanks around it and a line end; the message shows it trimmed.
  EXPECT_EQ(lines().back(), (Line{"❌ docker run failed: docker: daemon not running.", LogLevel::Error}));
  EXPECT_EQ(state.peek(), ServiceState::Stopped);

  // Stopping a container that does not exist still ends Stopped.
  state.set(ServiceState::Running);
  // docker rm exits with 1 here, yet the state goes to Stopped: docker ran and said there is no
  // such container, so the failure is a warning.
  loop.block_on(sql_emulator::handle_stop(endpoints, state, console));
  EXPECT_EQ(lines().back(), (Line{"⚠ Error: No such container: vek-sql-dev", LogLevel::Warn}));
  EXPECT_EQ(state.peek(), ServiceState::Stopped);
  state.set(ServiceState::Running);
  loop.block_on(cosmos_emulator::handle_stop(endpoints, state, console));
  EXPECT_EQ(lines().back().level, LogLevel::Warn);
  // Cosmos puts "docker rm: " before docker's text where SQL Edge shows the text alone, so only
  // the prefix is compared.
  EXPECT_EQ(lines().back().msg.rfind("⚠ docker rm: ", 0), 0u);

  // A docker that cannot be started.
  dir.write("tools/docker", "not a program");
  auto roots_without = roots;
  // This folder holds a plain text file named docker, which is picked over the scripted one and
  // fails with "Permission denied" when started.
  roots_without.extra_dirs = std::vector<fs::path>{dir.path() / "tools"};
  // Starts from the current settings and changes the tool roots alone, leaving the other values as
  // they were; the Cosmos settings are not touched.
  auto sql = sql_emulator::sql_settings();
  sql.docker.tool_roots = roots_without;
  sql_emulator::set_sql_settings(sql);
  console.set({});
  state.set(ServiceState::Starting);
  loop.block_on(sql_emulator::handle_start(endpoints, state, console));
  const auto l = lines();
  // The command line is echoed before docker is launched, so it comes first even though the launch
  // fails.
  ASSERT_EQ(l.size(), 3u) << testing::PrintToString(l);
  EXPECT_EQ(l[1], (Line{"❌ Could not run docker: Permission denied", LogLevel::Error}));
  EXPECT_EQ(l[2], (Line{"  hint: make sure Docker Desktop is running.", LogLevel::Warn}));
  EXPECT_EQ(state.peek(), ServiceState::Stopped);
  state.set(ServiceState::Running);
  console.set({});
  loop.block_on(sql_emulator::handle_stop(endpoints, state, console));
  EXPECT_EQ(lines(), (std::vector<Line>{{"❌ Permission denied", LogLevel::Error}}));
  // Unlike the missing container above, docker did not run at all here, so nothing is known to
  // have stopped and the state stays Running.
  EXPECT_EQ(state.peek(), ServiceState::Running);
}

}  // namespace
}  // namespace handlers

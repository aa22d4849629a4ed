// The SFTP probe against a scripted `ssh` and against a real dropbear server.
#include "services/sftp_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/dropbear.h"
#include "tests/support/fake_command.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace services::sftp_check {
namespace {

using namespace std::chrono_literals;

// Each case pairs a user name with what the scripted ssh does and the result the probe must make
// of it. The user is the one argument that differs between the rules, so it ties a call to its
// case.
TEST(SftpProbe, RunsSshWithFixedOptionsAndReadsItsErrors) {
  peers::FakeCommands fakes;
  struct Case {
    const char* user;
    nlohmann::json rule;
    SftpTestResult expected;
  };
  const std::vector<Case> cases = {
      {"ok", {{"exit", 0}}, Reachable{}},
      {"denied", {{"exit", 255}, {"stderr", "u@h: Permission denied (publickey).\n"}}, AuthRequired{}},
      {"refused", {{"exit", 255}, {"stderr", "ssh: connect to host h port 22: Connection refused\n"}},
       Unreachable{"ssh: connect to host h port 22: connection refused"}},
      {"net", {{"exit", 255}, {"stderr", "ssh: connect to host h port 22: Network is unreachable\n"}},
       Unreachable{"ssh: connect to host h port 22: network is unreachable"}},
      {"quiet", {{"exit", 1}}, Unreachable{"ssh exited with status 1"}},
  };
  nlohmann::json rules = nlohmann::json::array();
  for (const auto& c : cases) {
    // The arguments pin the whole command line. BatchMode keeps ssh from prompting, "--" ends the
    // options before the destination, and the known_hosts path sits in quotes because ssh reads
    // that option as a list of paths split at spaces.
    rules.push_back(nlohmann::json{{"args", {"-o", "BatchMode=yes", "-o", "ConnectTimeout=4", "-o",
                                             "StrictHostKeyChecking=accept-new", "-o", "PasswordAuthentication=no",
                                             "-o", "UserKnownHostsFile=\"/kh\"", "-p", "22", "--",
                                             std::string(c.user) + "@h", "exit"}}});
    // Copies "exit" and, where given, "stderr" into the rule that was just added, next to its
    // "args".
    for (auto it = c.rule.begin(); it != c.rule.end(); ++it) rules.back()[it.key()] = it.value();
  }
  fakes.add("ssh", rules);
  ProbeOptions options;
  options.known_hosts = "/kh";
  // The expected reasons show the clean-up of stderr: the final newline goes and "Connection
  // refused" becomes lower case. With no stderr at all, as for "quiet", the exit status is the
  // reason.
  for (const auto& c : cases) EXPECT_EQ(test_sftp_connection("h", c.user, options), c.expected) << c.user;
  // One ssh run per case, so a retry or a skipped run would show here.
  EXPECT_EQ(fakes.calls("ssh").size(), cases.size());
}

TEST(SftpProbe, UnsafeNamesNeverReachSsh) {
  peers::FakeCommands fakes;
  // Exit 0 counts as Reachable, so a name that slipped through would change the result as well as
  // the call list.
  fakes.add("ssh", R"([{"exit": 0}])");
  // A leading dash would be read as an option by ssh; the other pairs hold a space, a newline and
  // a control character.
  for (const auto& [host, user] : std::vector<std::pair<std::string, std::string>>{
           {"-oProxyCommand=x", "u"}, {"h", "-l"}, {"h o", "u"}, {"h", "u\n"}, {"h\x01", "u"}}) {
    EXPECT_EQ(test_sftp_connection(host, user), SftpTestResult(Unreachable{"invalid host or user name"}));
  }
  // An empty host means nothing was set up, which is told apart from an invalid name.
  EXPECT_EQ(test_sftp_connection("", "u"), SftpTestResult(NotConfigured{}));
  EXPECT_TRUE(fakes.calls("ssh").empty());
}

TEST(SftpProbe, MissingSsh) {
  peers::FakeCommands fakes;
  const char* old = getenv("PATH");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  // The only folder left on PATH is that of the fakes, and no ssh was added to it.
  setenv("PATH", fakes.bin_dir().c_str(), 1);
  const auto result = test_sftp_connection("h", "u");
  // PATH goes back before the assertions, since a failing ASSERT leaves the test at once and later
  // tests would inherit the changed value.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(std::holds_alternative<Unreachable>(result));
  EXPECT_EQ(std::get<Unreachable>(result).reason, "ssh not found: No such file or directory");
}

using peers::Dropbear;

// The data folder's name holds a space; others may hold '%' or a quote.
TEST(SftpProbe, KnownHostsPathIsOnePathHoweverItIsNamed) {
  test_env::TempDir dir;
  const auto key = Dropbear::make_key(dir, "key");
  const int port = peers::free_port();
  Dropbear server(port, key);
  for (const char* folder : {"VEK Workbench", "100% \"odd\" \\ name"}) {
    std::filesystem::create_directories(dir.path() / folder);
    ProbeOptions options;
    options.port = port;
    options.known_hosts = dir.path() / folder / "known_hosts";
    // AuthRequired means the key exchange got through, and that is the step in which ssh records
    // the host key.
    EXPECT_EQ(test_sftp_connection("127.0.0.1", "nobody", options), SftpTestResult(AuthRequired{})) << folder;
    EXPECT_FALSE(test_env::read_file(options.known_hosts).empty()) << folder << ": the key was recorded there";
  }
  // A path split at its space would have made ssh write to the first piece, "VEK" or "100%", so
  // neither may exist.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "VEK"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "100%"));
}

TEST(SftpProbe, RealServerAuthKeyChangeRefusedAndSilent) {
  test_env::TempDir dir;
  const auto key1 = Dropbear::make_key(dir, "key1");
  const auto key2 = Dropbear::make_key(dir, "key2");
  // Both servers share this port because ssh files a host key under address and port; on another
  // port key2 would be a new host, not a changed one.
  const int port = peers::free_port();
  ProbeOptions options;
  options.port = port;
  options.known_hosts = dir.path() / "known_hosts";
  {
    // The inner scope ends this server before the next one needs the port.
    Dropbear server(port, key1);
    EXPECT_EQ(test_sftp_connection("127.0.0.1", "nobody", options), SftpTestResult(AuthRequired{}));
  }
  {
    // accept-new records unknown hosts but still refuses a key that differs from the recorded one.
    Dropbear server(port, key2);
    const auto changed = test_sftp_connection("127.0.0.1", "nobody", options);
    ASSERT_TRUE(std::holds_alternative<Unreachable>(changed));
    const auto& unreachable = std::get<Unreachable>(changed);
    // The reason is a one-line summary ending in the known_hosts line number, 1 here as the file
    // holds a single entry. The full ssh text stays in detail.
    EXPECT_EQ(unreachable.reason, "Host key for [127.0.0.1]:" + std::to_string(port) +
                                      " has changed — offending ED25519 key in " + options.known_hosts.string() +
                                      ":1");
    EXPECT_NE(unreachable.detail.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos);
    EXPECT_NE(unreachable.detail.find("Host key verification failed."), std::string::npos);
  }
  const auto refused = test_sftp_connection("127.0.0.1", "nobody", options);
  ASSERT_TRUE(std::holds_alternative<Unreachable>(refused));
  EXPECT_NE(std::get<Unreachable>(refused).reason.find("connection refused"), std::string::npos);

  // This socket listens but is never accepted from. The kernel still completes the connection, so
  // ssh waits for a greeting that does not come.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  // Port 0 was bound, so the number the kernel chose has to be read back.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  options.port = ntohs(addr.sin_port);
  options.bound = 1500ms;
  EXPECT_EQ(test_sftp_connection("127.0.0.1", "nobody", options), SftpTestResult(Unreachable{"ssh timed out"}));
  close(fd);
}

}  // namespace
}  // namespace services::sftp_check

// The Java function app with a scripted `mvn` and `func`, listeners of other
// processes on its port, and the real `java` for the JDK lookup.
#include "handlers/java.h"

#include <unistd.h>

#include <algorithm>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "tests/support/fake_command.h"
#include "tests/support/free_port.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

namespace handlers::java {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using services::LogLevel;
using services::process::ServiceState;

// One console entry cut down to its text and level, so a test can compare the whole output with a
// list of expected lines.
struct Line {
  std::string msg;
  LogLevel level;
  bool operator==(const Line&) const = default;
};
void PrintTo(const Line& line, std::ostream* os) { *os << static_cast<int>(line.level) << " " << line.msg; }

using peers::port_accepts;

// Starts Python's web server as a separate process on the port, with cwd as its working folder.
// The -u flag turns off output buffering, so the "Serving HTTP" line arrives at once, and waiting
// for it means the port is taken before the caller goes on. A server that never prints it is
// reported as a failure but still returned.
std::unique_ptr<peers::PeerProcess> http_server(const fs::path& cwd, int port) {
  auto server = std::make_unique<peers::PeerProcess>(peers::PeerProcess::Options{
      {"python3", "-u", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1"}, {}, cwd});
  if (!server->wait_for_line([](const std::string& l) { return l.find("Serving HTTP") != std::string::npos; },
                             test_env::kPatience)) {
    ADD_FAILURE() << server->output();
  }
  return server;
}

class JavaPeer : public ::testing::Test {
 protected:
  JavaPeer() {
    // The scripted mvn only prints and exits, so the folder a build would leave behind has to
    // exist before the host is started in it.
    fs::create_directories(folder() / kBuildOutput);
    fs::create_directories(jdk.path() / "lib");
    JavaSettings s;
    services::runtime_manager::ToolRoots roots;
    // A dev_bin that is never created and an empty list of extra folders cannot supply a real tool
    // in place of the scripted ones.
    roots.dev_bin = temp.path() / "no-bin";
    roots.extra_dirs = std::vector<fs::path>{};
    s.tool_roots = roots;
    s.java_home.java_home_env = jdk.path().string();
    s.stop_grace = 200ms;
    set_java_settings(s);
  }
  // The body runs while the loop member still exists, which the stop needs. The settings live
  // outside the fixture, so they go back to their defaults for the next test.
  ~JavaPeer() override {
    if (process->holds()) loop.block_on(process->stop(200ms));
    set_java_settings({});
  }

  fs::path folder() const { return temp.path() / "function_apps"; }
  void mvn(const std::string& out, int exit) {
    fakes.add("mvn", json::array({{{"args", {"package", "-DskipTests"}}, {"stdout", out}, {"exit", exit}}}));
  }
  // Scripts the host start on this test's port. The default sleep keeps the host alive for a
  // minute, long enough to be seen running, while 0 lets it exit once its script is printed.
  // Naming JAVA_HOME under env lets a test read the value back from the recorded call.
  void func(json script, int sleep_ms = 60000) {
    fakes.add("func", json::array({{{"args", {"host", "start", "--port", std::to_string(port)}},
                                    {"env", {"JAVA_HOME"}},
                                    {"script", std::move(script)},
                                    {"sleep_ms", sleep_ms}}}));
  }
  // Returns before the start has finished; the caller has to run the loop until the state or line
  // it waits for appears.
  void start(const fs::path& where) { handle_start(port, state, process, console, lines, where); }
  std::vector<Line> all() const {
    std::vector<Line> out;
    for (const auto& l : console.peek()) out.push_back({l.msg, l.level});
    return out;
  }
  bool has(const std::string& msg) const {
    const auto l = all();
    return std::any_of(l.begin(), l.end(), [&](const Line& x) { return x.msg == msg; });
  }

  // Declared first and so destroyed last, after the cells and the process that are used with it.
  rt::TestLoop loop;
  peers::FakeCommands fakes;
  test_env::TempDir temp;
  test_env::TempDir jdk;
  const int port = peers::free_port();
  StateCell state;
  LinesCell lines;
  utils::Console console;
  services::process::SharedProcess process = std::make_shared<services::process::ManagedProcess>();
};

TEST_F(JavaPeer, AMissingFolderStopsWithAHint) {
  start(temp.path() / "nowhere");
  ASSERT_TRUE(loop.run_until([&] { return state.peek() == ServiceState::Stopped; }));
  EXPECT_EQ(all(), (std::vector<Line>{{"⚠ function_apps directory not found: " + (temp.path() / "nowhere").string(),
                                       LogLevel::Error},
                                      {"  hint: create a Maven Azure Functions project in that folder.",
                                       LogLevel::Warn}}));
  // The folder check comes first, so neither mvn nor func was run.
  EXPECT_TRUE(fakes.calls().empty());
}

TEST_F(JavaPeer, BuildsShowingOnlyWhatMattersThenRunsTheHostWithTheJdk) {
  // Of these six lines three reach the console: the encoding warning, the error without its
  // carriage return, and BUILD SUCCESS. The error line does not fail the build, as mvn exits with
  // 0.
  mvn("[INFO] Scanning for projects...\n  [WARNING] Some API is deprecated\n[WARNING] Using platform encoding\n"
      "[ERROR] a recoverable complaint\r\nProgress (1): 12 kB\n[INFO] BUILD SUCCESS\n",
      0);
  json script = json::array();
  script.push_back({{"stderr", "Downloaded from central: https://repo/x.jar\n"}});
  for (int i = 1; i <= 2001; ++i) script.push_back({{"stderr", "host line " + std::to_string(i) + "\n"}});
  func(script, 0);
  // The trailing slash shows up in the echoed cd command but must not lead to a double slash in
  // the build path below.
  start(folder().string() + "/");
  // The host may be gone again by the time the loop is looked at.
  ASSERT_TRUE(loop.run_until([&] { return has("Java Function App starting on port " + std::to_string(port) + "…"); }))
      << testing::PrintToString(all());
  // The host prints and exits; every line is on its way once it has gone.
  if (auto child = process->child()) ASSERT_TRUE(child->wait_for(test_env::kPatience).has_value());
  ASSERT_TRUE(loop.run_until([&] { return !lines.peek().empty() && lines.peek().lines.back() == "host line 2001"; }))
      << lines.peek().size();
  // A host that ends by itself is reaped.
  ASSERT_TRUE(loop.run_until([&] { return has("Java Function App exited (code 0)"); })) << testing::PrintToString(all());
  EXPECT_EQ(state.peek(), ServiceState::Stopped);
  EXPECT_FALSE(process->holds());

  const std::string home = jdk.path().string();
  const std::string build = folder().string() + "/" + kBuildOutput;
  const std::string func_program = fakes.program("func").string();
  EXPECT_EQ(all(), (std::vector<Line>{
                       {"$ cd " + folder().string() + "/ && mvn package -DskipTests", LogLevel::Info},
                       {"[WARNING] Using platform encoding", LogLevel::Warn},
                       {"[ERROR] a recoverable complaint", LogLevel::Error},
                       {"[INFO] BUILD SUCCESS", LogLevel::Ok},
                       {"✅ mvn package complete — starting Java Function App…", LogLevel::Ok},
                       {"JAVA_HOME=" + home, LogLevel::Info},
                       {"$ cd " + build + " && " + func_program +
                            " host start --port " + std::to_string(port),
                        LogLevel::Info},
                       {"Java Function App starting on port " + std::to_string(port) + "…", LogLevel::Ok},
                       {"Java Function App exited (code 0)", LogLevel::Warn},
                   }));
  EXPECT_EQ(lines.peek().size(), 2000u);
  EXPECT_EQ(lines.peek().lines.front(), "host line 2");
  const auto calls = fakes.calls("func");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].env.at("JAVA_HOME"), std::optional<std::string>(home));
  EXPECT_EQ(calls[0].cwd, fs::canonical(folder() / kBuildOutput).string());

  // Stopping after the host has gone is allowed: nothing is held any more, yet the closing line is
  // still printed.
  loop.block_on(handle_stop(state, process, console));
  EXPECT_EQ(state.peek(), ServiceState::Stopped);
  EXPECT_EQ(all().back(), (Line{"Java Function App stopped.", LogLevel::Warn}));
}

TEST_F(JavaPeer, AFailedBuildStopsBeforeTheHost) {
  mvn("[INFO] BUILD FAILURE\n", 1);
  start(folder());
  ASSERT_TRUE(loop.run_until([&] { return state.peek() == ServiceState::Stopped; }));
  const auto l = all();
  ASSERT_EQ(l.size(), 3u) << testing::PrintToString(l);
  // Tagged [INFO] by mvn but raised to Error. With the echoed command before it and the verdict
  // after it, that makes the three lines.
  EXPECT_EQ(l[1], (Line{"[INFO] BUILD FAILURE", LogLevel::Error}));
  EXPECT_EQ(l[2], (Line{"❌ mvn package failed — fix the errors above before retrying.", LogLevel::Error}));
  EXPECT_TRUE(fakes.calls("func").empty());
}

// Puts three listeners on the port in turn: one in an unrelated folder, one in a folder with a
// similar name, one in our own build folder. Only the last may be killed, and the working folder
// is what tells them apart.
TEST_F(JavaPeer, AnotherProjectsHostIsNeverKilledButOurStaleOneIs) {
  mvn("", 0);
  func(json::array());
  test_env::TempDir elsewhere;
  auto theirs = http_server(elsewhere.path(), port);
  start(folder());
  ASSERT_TRUE(loop.run_until([&] { return state.peek() == ServiceState::Stopped; }, 5min));
  const auto l = all();
  // A single line means the start gave up at the port check, before echoing the mvn command.
  ASSERT_EQ(l.size(), 1u) << testing::PrintToString(l);
  EXPECT_EQ(l[0].level, LogLevel::Error);
  EXPECT_EQ(l[0].msg, "⛔ Port " + std::to_string(port) + " is held by a DIFFERENT project's function host (PID " +
                          std::to_string(theirs->pid()) + "):\n     " + fs::canonical(elsewhere.path()).string() +
                          ". Stop that one first (or run this project's functions there) — vek-runner won't kill "
                          "another project's host for you.");
  EXPECT_FALSE(theirs->exit_status());
  EXPECT_TRUE(fakes.calls("mvn").empty());
  // The port has to be free before the next server can bind it.
  theirs.reset();

  // A folder beside ours whose name starts with ours is not ours.
  fs::create_directories(temp.path() / "function_apps_old");
  auto near = http_server(temp.path() / "function_apps_old", port);
  console.set({});
  start(folder());
  ASSERT_TRUE(loop.run_until([&] { return state.peek() == ServiceState::Stopped; }, 5min));
  EXPECT_EQ(all().size(), 1u);
  near.reset();

  auto ours = http_server(folder() / kBuildOutput, port);
  console.set({});
  start(folder());
  ASSERT_TRUE(loop.run_until([&] { return has("$ cd " + folder().string() + " && mvn package -DskipTests"); }, 5min))
      << testing::PrintToString(all());
  EXPECT_EQ(all().front(), (Line{"Port " + std::to_string(port) + " in use by a stale instance of this project — reclaiming…",
                                 LogLevel::Warn}));
  // Waiting for the end of Starting, not for Running, lets a failed start end the wait and be
  // reported below.
  ASSERT_TRUE(loop.run_until([&] { return state.peek() != ServiceState::Starting; }, 5min));
  EXPECT_EQ(state.peek(), ServiceState::Running) << testing::PrintToString(all());
  // The scripted func never listens, so an open port here would mean that the stale server
  // survived.
  EXPECT_FALSE(port_accepts(port)) << "the stale host was killed";
}

TEST(DetectJavaHome, TriesTheEnvironmentTheLookupProgramJavaThenFallbacks) {
  test_env::TempDir dir;
  fs::create_directories(dir.path() / "answer");
  fs::create_directories(dir.path() / "fallback");
  // The spaces around the path check that the lookup's output is trimmed.
  dir.write("lookup", "#!/bin/sh\necho '  " + (dir.path() / "answer").string() + "  '\n");
  fs::permissions(dir.path() / "lookup", fs::perms::owner_all);
  dir.write("silent", "#!/bin/sh\nexit 1\n");
  fs::permissions(dir.path() / "silent", fs::perms::owner_all);

  JavaHomeSources sources;
  sources.java_home_env = (dir.path() / "missing").string();
  sources.lookup_program = dir.path() / "lookup";
  sources.fallback_dirs = {dir.path() / "nope", dir.path() / "fallback"};
  EXPECT_EQ(detect_java_home(sources), dir.path() / "answer") << "a missing JAVA_HOME is ignored";

  // An existing folder in java_home_env wins over the lookup program, even without a bin or lib in
  // it.
  sources.java_home_env = dir.path().string();
  EXPECT_EQ(detect_java_home(sources), dir.path());

  // The real java: the folder above its bin holds lib.
  sources.java_home_env.reset();
  sources.read_env = false;
  sources.lookup_program = dir.path() / "silent";
  // Needs a real java on the machine. The fallback folder exists too but is empty, so the checks
  // below would fail if it were the answer.
  const auto found = detect_java_home(sources);
  ASSERT_TRUE(found);
  EXPECT_TRUE(fs::exists(*found / "lib") || fs::exists(*found / "include")) << *found;
  EXPECT_TRUE(fs::exists(*found / "bin" / "java")) << *found;

  services::runtime_manager::ToolRoots none;
  none.dev_bin = dir.path() / "no-bin";
  none.extra_dirs = std::vector<fs::path>{dir.path() / "no-java-here"};
  sources.tool_roots = none;
  sources.lookup_program = dir.path() / "not-there";
  // PATH belongs to the whole process, so it is copied before being pointed at a folder that does
  // not exist, and put back at the end. The checks in between are EXPECTs, which let the test go
  // on to that step even when they fail.
  const std::string saved_path = std::getenv("PATH");
  ::setenv("PATH", (dir.path() / "empty").c_str(), 1);
  EXPECT_EQ(detect_java_home(sources), dir.path() / "fallback");
  sources.fallback_dirs = {dir.path() / "nope"};
  EXPECT_EQ(detect_java_home(sources), std::nullopt);
  ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace handlers::java

// The local services one window starts and another window of the program
// uses: the second start finds the first window's service through the one
// record of services, uses it naming that window and takes nothing down,
// and a stop for all stops it in the window that started it and tells the
// one that used it. Scripted `docker`, `mvn` and `func`; a socket of the
// test stands in for a container's port.
#include <cctype>
#include <csignal>
#include <functional>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handlers/cosmos_emulator.h"
#include "handlers/java.h"
#include "handlers/sb_emulator.h"
#include "handlers/sql_emulator.h"
#include "platform/rt/loop.h"
#include "platform/rt/scope.h"
#include "services/service_record.h"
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
using services::process::ServiceState;

// One window's side of a service: its project, run state, console and holder.
struct Window {
  test_env::TempDir dir;
  ui::Signal<ServiceState> state;
  utils::Console console;
  ui::Signal<services::LineList> lines;
  services::process::SharedProcess holder = std::make_shared<services::process::ManagedProcess>();
  std::shared_ptr<const int> mark = std::make_shared<const int>(0);

  std::string project() const { return dir.path().string(); }
  bool said(const std::string& msg) const {
    for (const auto& l : console.peek()) {
      if (l.msg == msg) return true;
    }
    return false;
  }
  std::vector<std::string> msgs() const {
    std::vector<std::string> out;
    for (const auto& l : console.peek()) out.push_back(l.msg);
    return out;
  }
};

class SharedService;

struct Kind {
  std::string name;  // the service, as its lines name it
  std::function<int(SharedService&)> port;
  // Starts the service in W; FIRST: the start that runs it (else it finds it).
  std::function<void(SharedService&, Window& w, bool first)> start;
  // A child the starting window holds (else a detached container).
  bool held = true;
};

class SharedService : public ::testing::TestWithParam<Kind> {
 public:
  SharedService() {
    services::runtime_manager::ToolRoots roots;
    roots.dev_bin = temp.path() / "no-bin";
    roots.extra_dirs = std::vector<fs::path>{};
    sb_emulator::EmulatorSettings sb;
    sb.former = temp.path() / "none" / "Config.json";
    sb.tool_roots = roots;
    sb.stop_grace = 200ms;
    sb_emulator::set_emulator_settings(sb);
    java::JavaSettings jv;
    jv.tool_roots = roots;
    fs::create_directories(temp.path() / "jdk/lib");
    jv.java_home.java_home_env = (temp.path() / "jdk").string();
    jv.stop_grace = 200ms;
    java::set_java_settings(jv);
    use_container_tool_roots(roots);
    endpoints.sb_emulator_dir = temp.path() / "sb-emulator";
    endpoints.sb_port = peers::free_port();
    endpoints.sql_port = peers::free_port();
    endpoints.cosmos_port = peers::free_port();
    endpoints.cosmos_explorer_port = peers::free_port();
    fakes.add("docker", json::array({{{"args", {"compose", "-f", "*", "down", "**"}}, {"exit", 0}},
                                     {{"args", {"compose", "-f", "*", "up"}}, {"sleep_ms", 60000}},
                                     {{"args", {"rm", "**"}}, {"exit", 0}},
                                     {{"args", {"run", "**"}}, {"stdout", "abc123\n"}}}));
    fakes.add("mvn", json::array({{{"args", {"package", "-DskipTests"}}, {"stdout", "[INFO] BUILD SUCCESS\n"}}}));
    fakes.add("func", json::array({{{"args", {"host", "start", "**"}}, {"sleep_ms", 60000}}}));
  }
  ~SharedService() override {
    for (Window* w : {&a, &b}) {
      if (w->holder && w->holder->holds()) loop.block_on(w->holder->stop(200ms));
    }
    sb_emulator::set_emulator_settings({});
    java::set_java_settings({});
    sql_emulator::set_sql_settings({});
    cosmos_emulator::set_cosmos_settings({});
  }

  std::size_t docker_calls() const { return fakes.calls("docker").size(); }

  // A detached container's start, run by the scope: the test's socket takes
  // its port once `docker run` was called.
  void start_container(std::function<rt::Task<void>()> start, int port, Window& w, bool first) {
    w.state.set(ServiceState::Starting);
    const std::size_t before = docker_calls();
    scope.spawn(start());
    if (!first) return;
    ASSERT_TRUE(loop.run_until([&] { return docker_calls() == before + 2; }, 10min)) << testing::PrintToString(w.msgs());
    listener.emplace(port);
  }

  rt::TestLoop loop;
  rt::Scope scope;
  peers::FakeCommands fakes;
  test_env::TempDir temp;
  services::LocalEndpoints endpoints;
  const int java_port = peers::free_port();
  std::optional<peers::PortListener> listener;
  Window a, b;
};

std::string name_of(const testing::TestParamInfo<Kind>& info) {
  std::string out;
  for (char c : info.param.name) {
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

TEST_P(SharedService, AnotherWindowsServiceIsUsedNamingItsWindowAndStoppedOnlyForAll) {
  const Kind& kind = GetParam();
  const int port = kind.port(*this);

  kind.start(*this, a, true);
  ASSERT_TRUE(loop.run_until([&] { return services::service_record::starter(port).has_value(); }, 10min))
      << testing::PrintToString(a.msgs());
  EXPECT_EQ(services::service_record::starter(port), a.project());
  const auto a_child = a.holder->child();
  const ServiceState a_state = a.state.peek();
  const std::size_t docker_before = docker_calls();

  kind.start(*this, b, false);
  const std::string used = "ℹ " + kind.name + " is already running on :" + std::to_string(port) +
                           ", started by the window of " + a.project() + " — using it.";
  ASSERT_TRUE(loop.run_until([&] { return b.said(used); }, 10min)) << testing::PrintToString(b.msgs());
  loop.run_until_idle();
  EXPECT_EQ(b.state.peek(), ServiceState::Running);
  // The first window's service runs on as it was: nothing stopped, replaced
  // or taken down.
  EXPECT_EQ(a.state.peek(), a_state);
  EXPECT_EQ(a.holder->child(), a_child);
  if (a_child) EXPECT_FALSE(a_child->wait_for(0ms).has_value()) << "the first window's child ended";
  EXPECT_EQ(docker_calls(), docker_before) << "the second start ran docker";
  EXPECT_EQ(services::service_record::others(port, b.project()), std::vector<std::string>{a.project()});
  EXPECT_EQ(services::service_record::others(port, a.project()), std::vector<std::string>{b.project()});

  // Stopped for all from the window that used it: the starting window's own
  // stop, and the using window told.
  EXPECT_FALSE(loop.block_on(services::service_record::stop_for_all(port, b.project())));
  ASSERT_TRUE(loop.run_until([&] { return a.state.peek() == ServiceState::Stopped; }, 10min))
      << testing::PrintToString(a.msgs());
  EXPECT_FALSE(a.holder->holds());
  EXPECT_EQ(b.state.peek(), ServiceState::Stopped);
  EXPECT_TRUE(b.said(kind.name + " stopped.")) << testing::PrintToString(b.msgs());
  EXPECT_FALSE(services::service_record::starter(port).has_value());
}

// The window that uses another's service learns of its end when the
// starter's holder ends: the child's own exit (a kill from outside) or the
// close of its window, which takes a held child with it. A detached
// container outlives that close and serves on.
TEST_P(SharedService, AWindowThatUsesAServiceIsToldWhenItsStartersHolderEnds) {
  const Kind& kind = GetParam();
  const int port = kind.port(*this);
  struct Ending {
    std::string name;
    std::function<void(Window& starter)> end;
    std::string said;  // "": the service serves on
  };
  std::vector<Ending> endings;
  if (kind.held) {
    endings.push_back({"a kill from outside", [](Window& w) { ::kill(w.holder->child()->pid(), SIGKILL); },
                       kind.name + " exited (signal: 9 (SIGKILL)) — the window of " + a.project() + " started it."});
  }
  endings.push_back({"its window's close",
                     [](Window& w) {
                       w.holder.reset();
                       w.mark.reset();
                     },
                     kind.held ? kind.name + " stopped: the window of " + a.project() + ", which started it, was closed."
                               : std::string()});
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    a.holder = std::make_shared<services::process::ManagedProcess>();
    a.mark = std::make_shared<const int>(0);
    listener.reset();
    kind.start(*this, a, true);
    ASSERT_TRUE(loop.run_until([&] { return services::service_record::starter(port).has_value(); }, 10min))
        << testing::PrintToString(a.msgs());
    kind.start(*this, b, false);
    ASSERT_TRUE(loop.run_until([&] { return b.state.peek() == ServiceState::Running; }, 10min))
        << testing::PrintToString(b.msgs());
    const std::size_t docker_before = docker_calls();

    ending.end(a);
    if (ending.said.empty()) {
      loop.run_until_idle();
      EXPECT_EQ(b.state.peek(), ServiceState::Running);
      EXPECT_EQ(docker_calls(), docker_before) << "the container was taken down";
      continue;
    }
    // The end is seen on the child's reaper thread, in real time.
    ASSERT_TRUE(test_env::eventually([&] {
      loop.run_until_idle();
      return b.said(ending.said);
    })) << testing::PrintToString(b.msgs());
    EXPECT_EQ(b.state.peek(), ServiceState::Stopped);
    EXPECT_FALSE(services::service_record::starter(port).has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Services, SharedService,
    testing::Values(
        Kind{"Service Bus emulator", [](SharedService& t) { return t.endpoints.sb_port; },
             [](SharedService& t, Window& w, bool) {
               sb_emulator::handle_start(t.endpoints, w.state, w.holder, w.console, w.lines, w.project());
             }},
        // Both windows build one function_apps folder, as sibling projects do.
        Kind{"Java Function App", [](SharedService& t) { return t.java_port; },
             [](SharedService& t, Window& w, bool) {
               fs::create_directories(t.temp.path() / "function_apps" / java::kBuildOutput);
               java::handle_start(t.java_port, w.state, w.holder, w.console, w.lines, t.temp.path() / "function_apps",
                                  w.project());
             }},
        Kind{"SQL Edge", [](SharedService& t) { return t.endpoints.sql_port; },
             [](SharedService& t, Window& w, bool first) {
               t.start_container([&t, &w] { return sql_emulator::handle_start(t.endpoints, w.state, w.console,
                                                                               w.project(), w.mark); },
                                 t.endpoints.sql_port, w, first);
             },
             false},
        Kind{"Cosmos emulator", [](SharedService& t) { return t.endpoints.cosmos_port; },
             [](SharedService& t, Window& w, bool first) {
               t.start_container([&t, &w] { return cosmos_emulator::handle_start(t.endpoints, w.state, w.console,
                                                                                  w.project(), w.mark); },
                                 t.endpoints.cosmos_port, w, first);
             },
             false}),
    name_of);

}  // namespace
}  // namespace handlers

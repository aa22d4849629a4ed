// Every local service that runs as a held child, through its own handler: a
// child that exits by itself, while starting or while running, is reaped (the
// holder empties, the state becomes Stopped, the console names the exit code)
// and the next Start starts again. The real Azurite from tests/peers, the AMQP
// test broker behind the Service Bus emulator, scripted `func`, `mvn` and
// `docker`.
#include "handlers/detail/service_child.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "handlers/azurite.h"
#include "handlers/func_start.h"
#include "handlers/java.h"
#include "handlers/sb_emulator.h"
#include "platform/rt/loop.h"
#include "tests/support/amqp_broker.h"
#include "tests/support/fake_command.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace handlers::detail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using services::LogLevel;
using services::process::ServiceState;

enum class Service { Azurite, FuncHost, JavaApp, ServiceBus };
enum class Event { ExitsWhileStarting, ExitsWhileRunning, ExitsLeavingAListener, ExitsLeavingAListenerOnItsOutput };

struct Case {
  Service service;
  Event event;
};

std::string name_of(Service s) {
  switch (s) {
    case Service::Azurite: return "Azurite";
    case Service::FuncHost: return "FuncHost";
    case Service::JavaApp: return "JavaApp";
    case Service::ServiceBus: return "ServiceBus";
  }
  return "";
}

std::string event_name(Event e) {
  switch (e) {
    case Event::ExitsWhileStarting: return "ExitsWhileStarting";
    case Event::ExitsWhileRunning: return "ExitsWhileRunning";
    case Event::ExitsLeavingAListener: return "ExitsLeavingAListener";
    case Event::ExitsLeavingAListenerOnItsOutput: return "ExitsLeavingAListenerOnItsOutput";
  }
  return "";
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A listening socket of this test process (never accepted from: connects
// still succeed through the backlog). -1 when the port could not be taken.
int listen_on(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

using peers::port_accepts;

constexpr const char* kDockerDown =
    "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?";

class ServiceChildPeer : public ::testing::TestWithParam<Case> {
 protected:
  ServiceChildPeer() {
    services::runtime_manager::ToolRoots scripted;
    scripted.dev_bin = temp.path() / "no-bin";
    scripted.extra_dirs = std::vector<fs::path>{};

    endpoints.azurite_dir = temp.path() / "azurite";
    // The real Azurite binds its own ports; for the rest, listeners of this
    // test stand in for the storage the host needs.
    for (int* port : {&endpoints.blob_port, &endpoints.queue_port, &endpoints.table_port}) {
      *port = peers::free_port();
      if (service() != Service::Azurite) storage.push_back(listen_on(*port));
    }
    azurite_ports = endpoints.azurite_ports();
    endpoints.management_port = peers::free_port();
    endpoints.java_port = peers::free_port();
    java_port = endpoints.java_port;
    if (service() == Service::ServiceBus) broker = std::make_unique<peers::AmqpBroker>();
    endpoints.sb_emulator_dir = temp.path() / "sb-emulator";
    endpoints.sb_port = broker ? broker->port() : peers::free_port();

    azurite::AzuriteSettings a;
    a.tool_roots = scripted;
    a.tool_roots->extra_dirs = std::vector<fs::path>{fs::path(VEK_PEERS_DIR) / "node_modules" / ".bin"};
    a.stop_grace = 5s;
    azurite::set_azurite_settings(a);

    func_start::HostSettings h;
    h.tool_roots = scripted;
    h.stop_grace = 500ms;
    func_start::set_host_settings(h);
    temp.write("project/logic-apps/host.json", "{}");
    temp.write("project/logic-apps/local.settings.json", R"({"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true"}})");
    temp.write("project/logic-apps/package.json", "{}");

    java::JavaSettings j;
    j.tool_roots = scripted;
    fs::create_directories(temp.path() / "jdk/lib");
    j.java_home.java_home_env = (temp.path() / "jdk").string();
    j.stop_grace = 200ms;
    java::set_java_settings(j);
    fs::create_directories(temp.path() / "project/function_apps" / java::kBuildOutput);
    fakes.add("mvn", json::array({{{"args", {"package", "-DskipTests"}}, {"stdout", "[INFO] BUILD SUCCESS\n"}}}));

    sb_emulator::EmulatorSettings e;
    e.former = temp.path() / "none" / "Config.json";
    e.tool_roots = scripted;
    e.probe_bound = 1s;
    e.stop_grace = 200ms;
    sb_emulator::set_emulator_settings(e);

    azurite_state.set(ServiceState::Running);
  }

  ~ServiceChildPeer() override {
    if (holder->holds()) loop.block_on(holder->stop(5s));
    for (int fd : storage) {
      if (fd >= 0) ::close(fd);
    }
    if (foreign >= 0) ::close(foreign);
    azurite::set_azurite_settings({});
    func_start::set_host_settings({});
    java::set_java_settings({});
    sb_emulator::set_emulator_settings({});
  }

  Service service() const { return GetParam().service; }
  fs::path project() const { return temp.path() / "project"; }

  // How the service names itself in its exit line.
  std::string label() const {
    switch (service()) {
      case Service::Azurite: return "Azurite";
      case Service::FuncHost: return "func start";
      case Service::JavaApp: return "Java Function App";
      case Service::ServiceBus: return "Service Bus emulator";
    }
    return "";
  }
  // The Functions host and the Java app count as Running once spawned.
  bool running_at_once() const { return service() == Service::FuncHost || service() == Service::JavaApp; }

  // The next start's child prints LINE on stderr and exits with CODE at once;
  // Azurite, the real one, finds its table port taken.
  void arm_failing_start(const std::string& line, int code) {
    switch (service()) {
      case Service::Azurite:
        foreign = listen_on(azurite_ports[2]);
        ASSERT_GE(foreign, 0);
        return;
      case Service::FuncHost:
        fakes.add("func", json::array({{{"args", {"start"}}, {"stderr", line + "\n"}, {"exit", code}}}));
        return;
      case Service::JavaApp:
        fakes.add("func", json::array({{{"args", {"host", "start", "--port", std::to_string(java_port)}},
                                        {"stderr", line + "\n"},
                                        {"exit", code}}}));
        return;
      case Service::ServiceBus:
        fakes.add("docker", json::array({{{"args", {"compose", "-f", "*", "down", "**"}}},
                                         {{"args", {"compose", "-f", "*", "up"}}, {"stderr", line + "\n"}, {"exit", code}}}));
        return;
    }
  }
  // The next start's child runs until GO exists, then exits with CODE; Azurite
  // runs until it is killed.
  void arm_running(const fs::path& go, int code) {
    if (foreign >= 0) ::close(foreign);
    foreign = -1;
    const json wait = json::array({{{"stdout", "Host started\n"}}, {{"wait_file", go.string()}, {"bound_ms", 300000}}});
    switch (service()) {
      case Service::Azurite: return;
      case Service::FuncHost:
        fakes.add("func", json::array({{{"args", {"start"}}, {"script", wait}, {"exit", code}}}));
        return;
      case Service::JavaApp:
        fakes.add("func", json::array({{{"args", {"host", "start", "--port", std::to_string(java_port)}},
                                        {"script", wait},
                                        {"exit", code}}}));
        return;
      case Service::ServiceBus:
        fakes.add("docker", json::array({{{"args", {"compose", "-f", "*", "down", "**"}}},
                                         {{"args", {"compose", "-f", "*", "up"}}, {"script", wait}, {"exit", code}}}));
        return;
    }
  }

  // The next start's child starts a listener on PORT in its own process
  // group, waits until it listens and exits with 3. The listener keeps the
  // child's output open when ON_OUTPUT.
  void arm_leaving_listener(int port, bool on_output) {
    const fs::path ready = temp.path() / "listener.ready";
    const std::string listener =
        "python3 -c 'import socket, sys, time\n"
        "s = socket.socket()\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind((\"127.0.0.1\", " + std::to_string(port) + "))\n"
        "s.listen(8)\n"
        "open(sys.argv[1], \"w\").close()\n"
        "time.sleep(600)' \"" + ready.string() + "\"" + (on_output ? "" : " </dev/null >/dev/null 2>&1") + " &\n";
    const std::string script = "#!/bin/sh\n"
                               "case \"$*\" in *\" down\"*) exit 0;; esac\n" + listener +
                               "i=0\n"
                               "while [ ! -f \"" + ready.string() + "\" ] && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done\n"
                               "echo \"Host started\"\n"
                               "exit 3\n";
    const fs::path program = fakes.program(service() == Service::ServiceBus ? "docker" : "func");
    fs::remove(program);
    std::ofstream(program) << script;
    fs::permissions(program, fs::perms::owner_all);
  }

  // Through the handler the toolbar calls.
  void start() {
    switch (service()) {
      case Service::Azurite:
        state.set(ServiceState::Starting);
        azurite::handle_start(endpoints, state, holder, console);
        return;
      case Service::FuncHost:
        func_start::handle_start(endpoints, azurite_state, state, holder, workflows, with_runs, runs_since, console,
                                 project(), listing);
        return;
      case Service::JavaApp:
        java::handle_start(endpoints.java_port, state, holder, console, lines, project() / "function_apps");
        return;
      case Service::ServiceBus:
        sb_emulator::handle_start(endpoints, state, holder, console, lines, project());
        return;
    }
  }

  // Runs the loop until the start has spawned its child, and returns it.
  std::shared_ptr<proc::Child> until_spawned() {
    EXPECT_TRUE(loop.run_until([&] { return holder->holds(); })) << testing::PrintToString(msgs());
    return holder->child();
  }
  // The real Azurite binds its ports in real time, outside the virtual clock
  // its readiness passes run on: wait for them before running the loop on.
  bool until_running() {
    if (service() == Service::Azurite) {
      auto spawned = until_spawned();
      if (!spawned) return false;
      const bool bound = test_env::eventually([&] {
        return std::all_of(azurite_ports.begin(), azurite_ports.end(), port_accepts);
      });
      if (!bound) return false;
    }
    return loop.run_until([&] { return state.peek() == ServiceState::Running; }, 10min);
  }
  // Waits in real time for CHILD's end and for its output to close, which
  // reader threads post, without moving the virtual clock (a readiness watch
  // must not run out meanwhile). Its exit code once the end was followed.
  std::optional<int> until_reaped(const std::shared_ptr<proc::Child>& child) {
    auto code = child->wait_for(test_env::kPatience);
    if (!code) return std::nullopt;
    const bool followed = test_env::eventually([&] {
      loop.run_until_idle();
      return state.peek() == ServiceState::Stopped && !holder->holds();
    });
    if (!followed) return std::nullopt;
    return code;
  }

  std::vector<std::string> msgs() const {
    std::vector<std::string> out;
    for (const auto& l : console.peek()) out.push_back(l.msg);
    return out;
  }
  // The console line MSG (its position), or -1.
  std::ptrdiff_t find(const std::string& msg) const {
    const auto& all = console.peek();
    auto it = std::find_if(all.begin(), all.end(), [&](const auto& l) { return l.msg == msg; });
    return it == all.end() ? -1 : it - all.begin();
  }

  rt::TestLoop loop;
  peers::FakeCommands fakes;
  std::unique_ptr<peers::AmqpBroker> broker;  // the emulator's port
  test_env::TempDir temp;
  services::LocalEndpoints endpoints;
  std::vector<int> azurite_ports;
  std::vector<int> storage;
  int foreign = -1;
  int java_port = 0;
  ui::Signal<ServiceState> state;
  ui::Signal<ServiceState> azurite_state;
  java::LinesCell lines;
  func_start::WorkflowsCell workflows;
  func_start::NamesCell with_runs;
  func_start::MarksCell runs_since;
  func_start::ListingCell listing;
  utils::Console console;
  services::process::SharedProcess holder = std::make_shared<services::process::ManagedProcess>();
};

TEST_P(ServiceChildPeer, AChildThatExitsIsReapedAndTheNextStartStarts) {
  loop.set_real_time_limit(test_env::kPatience);
  std::shared_ptr<proc::Child> first;
  std::optional<int> code;
  const auto before = loop.elapsed();
  if (GetParam().event == Event::ExitsWhileStarting) {
    const std::string line = service() == Service::ServiceBus ? kDockerDown : "Unhandled exception: boom";
    arm_failing_start(line, 3);
    start();
    first = until_spawned();
    ASSERT_TRUE(first);
    code = until_reaped(first);
    ASSERT_TRUE(code.has_value()) << testing::PrintToString(msgs());
    if (service() != Service::Azurite) EXPECT_EQ(*code, 3);

    const std::string exited = label() + " exited (code " + std::to_string(*code) + ")";
    const std::ptrdiff_t at = find(running_at_once() ? exited : exited + " while starting");
    ASSERT_GE(at, 0) << testing::PrintToString(msgs());
    const auto& all = console.peek();
    EXPECT_EQ(all[at].level, service() == Service::ServiceBus ? LogLevel::Error : LogLevel::Warn);
    switch (service()) {
      case Service::Azurite:
      {
        // Azurite's other services may still report on their ports (or their
        // closing) between its reason and its end, in whatever order its
        // event loop runs them: the reason comes somewhere before the exit.
        const auto lines = msgs();
        const bool reason_first = std::any_of(lines.begin(), lines.begin() + at, [](const std::string& l) {
          return l.find("EADDRINUSE") != std::string::npos;
        });
        EXPECT_TRUE(reason_first) << "Azurite's own reason comes first: " << testing::PrintToString(lines);
      }
        break;
      case Service::FuncHost:
      case Service::JavaApp: break;
      case Service::ServiceBus:
        // Docker's reason is under the exit line, and the start ended at once.
        ASSERT_LT(static_cast<std::size_t>(at + 1), all.size());
        EXPECT_EQ(all[at + 1].msg, std::string("  ") + kDockerDown);
        EXPECT_EQ(all[at + 1].level, LogLevel::Error);
        EXPECT_LT(loop.elapsed() - before, 10s);
        EXPECT_EQ(find("⚠ SB emulator didn't bind in 4 min — see Service Bus tab for errors."), -1);
        break;
    }
    if (service() == Service::Azurite) {
      EXPECT_EQ(find("⚠ Azurite ran for 3 min without binding its ports — stopped it. Check the Azurite tab for errors."),
                -1);
    }
  } else {
    arm_running(temp.path() / "go", 3);
    start();
    ASSERT_TRUE(until_running()) << testing::PrintToString(msgs());
    first = holder->child();
    ASSERT_TRUE(first);
    if (service() == Service::Azurite) {
      ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
    } else {
      temp.write("go", "");
    }
    code = until_reaped(first);
    ASSERT_TRUE(code.has_value()) << testing::PrintToString(msgs());
    EXPECT_EQ(*code, service() == Service::Azurite ? 128 + SIGKILL : 3);
    const std::ptrdiff_t at = find(label() + " exited (code " + std::to_string(*code) + ")");
    ASSERT_GE(at, 0) << testing::PrintToString(msgs());
    EXPECT_EQ(console.peek()[at].level, LogLevel::Warn);
  }
  EXPECT_EQ(state.peek(), ServiceState::Stopped);
  EXPECT_FALSE(holder->holds());

  // The same Start again, now with a child that stays.
  arm_running(temp.path() / "go-again", 0);
  start();
  ASSERT_TRUE(until_running()) << testing::PrintToString(msgs());
  ASSERT_TRUE(holder->holds());
  EXPECT_NE(holder->child()->pid(), first->pid());
  for (const auto& m : msgs()) EXPECT_EQ(m.find("Process already started"), std::string::npos) << m;
}

// A child that exits by itself leaves nothing of its process group behind:
// a listener it started is stopped as Stop would stop it, whether or not it
// still holds the child's output.
class ServiceChildGroupPeer : public ServiceChildPeer {};

TEST_P(ServiceChildGroupPeer, WhatAChildLeftInItsGroupGoesWithIt) {
  loop.set_real_time_limit(test_env::kPatience);
  const int port = peers::free_port();
  arm_leaving_listener(port, GetParam().event == Event::ExitsLeavingAListenerOnItsOutput);
  start();
  const auto child = until_spawned();
  ASSERT_TRUE(child);
  ASSERT_TRUE(test_env::eventually([&] { return child->wait_status().has_value(); })) << "the leader exits";
  ASSERT_TRUE(port_accepts(port)) << "its listener outlived it";
  // Its end comes from the reaper and reader threads, outside the virtual clock.
  ASSERT_TRUE(test_env::eventually([&] {
    loop.run_until_idle();
    return state.peek() == ServiceState::Stopped && !holder->holds();
  })) << testing::PrintToString(msgs());
  EXPECT_FALSE(port_accepts(port)) << "the listener went with the child";
  // The emulator may have become ready before its end was seen.
  const std::string exited = label() + " exited (code 3)";
  EXPECT_TRUE(find(exited) >= 0 || find(exited + " while starting") >= 0) << testing::PrintToString(msgs());
}

INSTANTIATE_TEST_SUITE_P(
    ServicesAndEvents, ServiceChildPeer,
    ::testing::Values(Case{Service::Azurite, Event::ExitsWhileStarting}, Case{Service::Azurite, Event::ExitsWhileRunning},
                      Case{Service::FuncHost, Event::ExitsWhileStarting},
                      Case{Service::FuncHost, Event::ExitsWhileRunning},
                      Case{Service::JavaApp, Event::ExitsWhileStarting}, Case{Service::JavaApp, Event::ExitsWhileRunning},
                      Case{Service::ServiceBus, Event::ExitsWhileStarting},
                      Case{Service::ServiceBus, Event::ExitsWhileRunning}),
    [](const auto& info) { return name_of(info.param.service) + event_name(info.param.event); });

// The scripted children only: the real Azurite is not made to leave a listener.
INSTANTIATE_TEST_SUITE_P(
    LeftInTheGroup, ServiceChildGroupPeer,
    ::testing::Values(Case{Service::FuncHost, Event::ExitsLeavingAListener},
                      Case{Service::FuncHost, Event::ExitsLeavingAListenerOnItsOutput},
                      Case{Service::JavaApp, Event::ExitsLeavingAListener},
                      Case{Service::JavaApp, Event::ExitsLeavingAListenerOnItsOutput},
                      Case{Service::ServiceBus, Event::ExitsLeavingAListener},
                      Case{Service::ServiceBus, Event::ExitsLeavingAListenerOnItsOutput}),
    [](const auto& info) { return name_of(info.param.service) + event_name(info.param.event); });

}  // namespace
}  // namespace handlers::detail

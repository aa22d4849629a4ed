// The real program killed while the Functions host runs with a patched
// connections.json: the next opening puts the committed file back and says
// so, and a start after a change to connections.local.json still ends, on
// Stop, with the committed bytes. The project's folder name holds a blank,
// so the console's "$ cd" line must be quoted to be copied into a shell.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/platform/web/window_driver.h"
#include "tests/support/free_port.h"
#include "tests/support/real_program.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using window_driver::until;

// A stand-in host: answers the tool check, then runs until killed.
constexpr const char* kFunc = R"(#!/bin/sh
if [ "$1" != start ]; then echo "4.0.9999"; exit 0; fi
echo $$ > "$HOME/func.pid.tmp" && mv "$HOME/func.pid.tmp" "$HOME/func.pid"
echo "Host started"
exec sleep 600
)";

// A stand-in Azurite: listens on the three ports it is given.
constexpr const char* kAzurite = R"(#!/usr/bin/env python3
import os, select, socket, sys
args = sys.argv[1:]
if "--version" in args or "--help" in args:
    print("3.35.0")
    sys.exit(0)
def port(flag):
    return int(args[args.index(flag) + 1])
listeners = []
for p in (port("--blobPort"), port("--queuePort"), port("--tablePort")):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", p))
    s.listen(16)
    listeners.append(s)
home = os.environ["HOME"]
with open(home + "/azurite.pid.tmp", "w") as f:
    f.write(str(os.getpid()))
os.rename(home + "/azurite.pid.tmp", home + "/azurite.pid")
print("Azurite Blob service is successfully listening", flush=True)
while True:
    ready, _, _ = select.select(listeners, [], [])
    for s in ready:
        s.accept()[0].close()
)";

// Committed as a developer writes it: four-space indents, a final newline,
// a blob connection on managed identity, which a host run patches.
constexpr const char* kCommitted =
    "{\n"
    "    \"serviceProviderConnections\": {\n"
    "        \"blob\": {\n"
    "            \"displayName\": \"orders storage\",\n"
    "            \"parameterSetName\": \"ManagedServiceIdentity\",\n"
    "            \"parameterValues\": {\n"
    "                \"blobStorageEndpoint\": \"@appsetting('AzureBlob_blobStorageEndpoint')\"\n"
    "            },\n"
    "            \"serviceProvider\": {\n"
    "                \"id\": \"/serviceProviders/AzureBlob\"\n"
    "            }\n"
    "        }\n"
    "    }\n"
    "}\n";

constexpr const char* kWorkflow =
    R"({"definition":{"triggers":{},"actions":{"List":{"type":"ServiceProvider","inputs":{)"
    R"("serviceProviderConfiguration":{"connectionName":"blob","operationId":"listFolder",)"
    R"("serviceProviderId":"/serviceProviders/AzureBlob"}}}}},"kind":"Stateful"})";

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

pid_t pid_in(const fs::path& file) {
  std::istringstream in(read_text(file));
  long pid = 0;
  return in >> pid ? static_cast<pid_t>(pid) : 0;
}

// Ends the stand-in whose pid FILE holds, with its process group, and waits
// until it is gone, so the next one can bind its ports.
void end_stand_in(const fs::path& file) {
  const pid_t pid = pid_in(file);
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(test_env::eventually([&] { return ::kill(pid, 0) != 0; })) << "pid " << pid << " outlived SIGKILL";
  fs::remove(file);
}

std::string block(const std::string& label) {
  return "[...document.querySelectorAll('.service-block')].find((b) => b.querySelector('.service-label') &&"
         " b.querySelector('.service-label').textContent === '" +
         label + "')";
}

std::string log_has(const std::string& text) {
  return "[...document.querySelectorAll('.log-line')].some((l) => l.textContent.includes(" +
         nlohmann::json(text).dump() + "))";
}

// The text of the first console line holding TEXT, from TEXT on.
std::string log_line(window_driver::Control& control, std::uint64_t window, const std::string& text) {
  return control
      .eval(window, "const l = [...document.querySelectorAll('.log-line')].find((l) => l.textContent.includes(" +
                        nlohmann::json(text).dump() + ")); return l ? l.textContent : '';")
      .get<std::string>();
}

class ConnectionsRecovery : public ::testing::Test {
 protected:
  ConnectionsRecovery() {
    temp.write("my shop/logic_apps/host.json", "{}");
    temp.write("my shop/logic_apps/package.json", "{}\n");
    temp.write("my shop/logic_apps/local.settings.json",
               R"({"IsEncrypted":false,"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true",)"
               R"("AzureBlob_blobStorageEndpoint":"https://orders.blob.core.windows.net/"}})");
    temp.write("my shop/logic_apps/connections.json", kCommitted);
    temp.write("my shop/logic_apps/orders/workflow.json", kWorkflow);
    for (const auto& [name, script] : {std::pair{"func", kFunc}, std::pair{"azurite", kAzurite}}) {
      fs::permissions(temp.write(std::string("home/.local/bin/") + name, script), fs::perms::owner_all);
    }
    opening.env = {{"VEK_TEST_AZURITE_PORTS", std::to_string(peers::free_port()) + "," +
                                                  std::to_string(peers::free_port()) + "," +
                                                  std::to_string(peers::free_port())},
                   {"VEK_TEST_FUNC_PORT", std::to_string(peers::free_port())}};
  }
  ~ConnectionsRecovery() override {
    end_stand_in(home() / "func.pid");
    end_stand_in(home() / "azurite.pid");
  }

  fs::path home() const { return temp.path() / "home"; }
  fs::path app() const { return temp.path() / "my shop/logic_apps"; }

  // Azurite, then the Functions host, started from the toolbar as a developer does.
  void start_services(peers::RealProgramWindow& program) {
    window_driver::Control& control = program.control();
    const std::uint64_t window = program.window();
    control.eval(window, until(block("Azurite")));
    program.click(block("Azurite"));
    control.eval(window, until(block("Azurite") + ".classList.contains('svc-running')"));
    program.click(block("func start"));
    control.eval(window, until(log_has("func start launched — waiting for workflows…")));
    ASSERT_TRUE(test_env::eventually([&] { return pid_in(home() / "func.pid") > 0; }));
  }

  test_env::TempDir temp;
  peers::Opening opening;
};

TEST_F(ConnectionsRecovery, AKilledRunsPatchIsPutBackAtTheNextOpeningAndStaysRestorable) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  const fs::path project = temp.path() / "my shop";
  {
    peers::RealProgramWindow program(xvfb, temp.path(), project, {}, opening);
    ASSERT_TRUE(program.opened());
    window_driver::Control& control = program.control();
    const std::uint64_t window = program.window();

    // The cloud endpoint was redirected at load to the local one of its kind.
    EXPECT_EQ(nlohmann::json::parse(read_text(app() / "local.settings.json"))["Values"]["AzureBlob_blobStorageEndpoint"],
              "http://127.0.0.1:10000/devstoreaccount1");

    start_services(program);
    EXPECT_NE(read_text(app() / "connections.json"), kCommitted) << "the start patches connections.json";
    EXPECT_FALSE(control.eval(window, "return " + log_has("AzureBlob_blobStorageEndpoint") + ";").get<bool>())
        << "the start found nothing to replace";
    const std::string cd = log_line(control, window, "$ cd ");
    EXPECT_EQ(cd.substr(cd.find("$ cd ")), "$ cd '" + app().string() + "' && func start");

    const auto status = program.end_with_signal(SIGKILL);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFSIGNALED(*status));
  }
  ASSERT_NE(read_text(app() / "connections.json"), kCommitted) << "a killed run cannot restore";
  // What a killed program leaves running is the test's to end.
  end_stand_in(home() / "func.pid");
  end_stand_in(home() / "azurite.pid");

  std::string loading_log;
  opening.on_loading = [&](window_driver::Control& control, std::uint64_t window) {
    loading_log = control
                      .eval(window, "return [...document.querySelectorAll('#loading-log .log-line')]"
                                    ".map((l) => l.textContent).join('\\n');")
                      .get<std::string>();
  };
  peers::RealProgramWindow program(xvfb, temp.path(), project, {}, opening);
  ASSERT_TRUE(program.opened());
  EXPECT_EQ(read_text(app() / "connections.json"), kCommitted) << "the opening puts the committed bytes back";
  EXPECT_NE(loading_log.find("🔧 Put back connections.json from logic_apps/.vek-cache/connections.json.original"),
            std::string::npos)
      << loading_log;
  EXPECT_EQ(loading_log.find("All connections already point at local emulators"), std::string::npos) << loading_log;

  // A developer-local override changes what the next start writes; the Stop
  // still brings the committed bytes back.
  temp.write("my shop/logic_apps/connections.local.json",
             R"({"serviceProviderConnections": {"blob": {"displayName": "my local blob"}}})");
  start_services(program);
  const std::string patched = read_text(app() / "connections.json");
  EXPECT_NE(patched.find("my local blob"), std::string::npos) << patched;
  window_driver::Control& control = program.control();
  const std::uint64_t window = program.window();
  program.click(block("func start"));
  control.eval(window, until(log_has("func start stopped.")));
  control.eval(window, until(log_has("✓ Restored connections.json to its committed state")));
  EXPECT_EQ(read_text(app() / "connections.json"), kCommitted);
  EXPECT_EQ(read_text(app() / ".vek-cache/connections.json.original"), kCommitted);
}

// The loading log of an opening, captured before its Open is pressed.
std::function<void(window_driver::Control&, std::uint64_t)> capture_loading(std::string& into) {
  return [&into](window_driver::Control& control, std::uint64_t window) {
    into = control
               .eval(window, "return [...document.querySelectorAll('#loading-log .log-line')]"
                             ".map((l) => l.textContent).join('\\n');")
               .get<std::string>();
  };
}

// The path of the copy a line names, from PREFIX up to the next blank or ')'.
std::string named_copy(const std::string& line, const std::string& prefix) {
  const auto at = line.find(prefix);
  if (at == std::string::npos) return {};
  return line.substr(at, line.find_first_of(" )\n", at) - at);
}

// Killed while the host ran, then connections.json edited by hand: the next
// opening keeps the edit and names where the committed text is; a start and
// Stop from there give back what the file held at that start, say it is not
// the committed text, and the committed text is still where it was named.
TEST_F(ConnectionsRecovery, AHandEditAfterACrashKeepsTheCommittedTextAndSaysSo) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  const fs::path project = temp.path() / "my shop";
  {
    peers::RealProgramWindow program(xvfb, temp.path(), project, {}, opening);
    ASSERT_TRUE(program.opened());
    start_services(program);
    ASSERT_TRUE(program.end_with_signal(SIGKILL).has_value());
  }
  end_stand_in(home() / "func.pid");
  end_stand_in(home() / "azurite.pid");
  const std::string edited = read_text(app() / "connections.json") + "\n";
  temp.write("my shop/logic_apps/connections.json", edited);

  std::string loading_log;
  opening.on_loading = capture_loading(loading_log);
  peers::RealProgramWindow program(xvfb, temp.path(), project, {}, opening);
  ASSERT_TRUE(program.opened());
  EXPECT_EQ(read_text(app() / "connections.json"), edited) << "the hand edit stays";
  const std::string kept = named_copy(loading_log, "logic_apps/.vek-cache/connections.json.original.");
  ASSERT_FALSE(kept.empty()) << loading_log;
  EXPECT_EQ(read_text(project / kept), kCommitted);

  start_services(program);
  window_driver::Control& control = program.control();
  const std::uint64_t window = program.window();
  program.click(block("func start"));
  control.eval(window, until(log_has("✓ Restored connections.json to what it held before this start")));
  const std::string stop = log_line(control, window, "✓ Restored connections.json");
  EXPECT_FALSE(control.eval(window, "return " + log_has("to its committed state") + ";").get<bool>()) << stop;
  EXPECT_EQ(read_text(app() / "connections.json"), edited);
  EXPECT_EQ(read_text(project / kept), kCommitted) << "no start replaced the committed text";
  EXPECT_NE(stop.find(kept.substr(std::string("logic_apps/").size())), std::string::npos) << stop;
}

// A second instance of the program opened on the application's sub-folder
// while the first runs the host: its opening leaves the running host's
// patch alone and says whose it is; the first's Stop then restores it.
TEST_F(ConnectionsRecovery, ASecondInstanceLeavesARunningHostsPatchAlone) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  peers::RealProgramWindow first(xvfb, temp.path(), temp.path() / "my shop", {}, opening);
  ASSERT_TRUE(first.opened());
  start_services(first);
  const std::string patched = read_text(app() / "connections.json");
  ASSERT_NE(patched, kCommitted);

  std::string loading_log;
  peers::Opening second_opening = opening;
  second_opening.on_loading = capture_loading(loading_log);
  {
    // A folder of its own for the second's control channel and stand-ins.
    test_env::TempDir own;
    peers::RealProgramWindow second(xvfb, own.path(), app(), {}, second_opening);
    ASSERT_TRUE(second.opened());
    EXPECT_EQ(read_text(app() / "connections.json"), patched) << "the running host's patch stays";
    EXPECT_NE(loading_log.find("ℹ connections.json is patched for local use by a host that another instance of the "
                               "program (process " +
                               std::to_string(first.pid()) + ") runs — left to it"),
              std::string::npos)
        << loading_log;
  }

  window_driver::Control& control = first.control();
  const std::uint64_t window = first.window();
  first.click(block("func start"));
  control.eval(window, until(log_has("✓ Restored connections.json to its committed state")));
  EXPECT_EQ(read_text(app() / "connections.json"), kCommitted);
}

// Killed while a scenario held settings it changed: the next opening puts
// local.settings.json back byte for byte and says so, before any view is
// opened.
TEST_F(ConnectionsRecovery, SettingsAKilledScenarioChangedAreBackAtTheNextOpening) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  const fs::path project = temp.path() / "my shop";
  temp.write("my shop/.vek-runner/scenarios/hold.json",
             R"({"name":"hold","steps":[{"action":"set_settings","values":{"Orders_Url":"http://scenario.test/"}},)"
             R"({"action":"sleep","ms":600000}]})");
  std::string before;
  {
    peers::RealProgramWindow program(xvfb, temp.path(), project, {}, opening);
    ASSERT_TRUE(program.opened());
    before = read_text(app() / "local.settings.json");
    window_driver::Control& control = program.control();
    const std::uint64_t window = program.window();
    const std::string tests_view =
        "[...document.querySelectorAll('.view-btn')].find((b) => (b.title || '').startsWith('Tests'))";
    control.eval(window, until(tests_view));
    program.click(tests_view);
    const std::string run = "document.querySelector('.scenario-header button.btn-run')";
    control.eval(window, until(run));
    // Seen missing once in a loaded run: say which view was shown and what it held.
    ASSERT_EQ(control.eval(window, "if (" + run + ") return '';"
                                   "const v = document.querySelector('.view-btn.active');"
                                   "return (v ? v.title : 'no active view') + ' :: ' + document.body.innerText.slice(0, 1500);"),
              "");
    program.click(run);
    ASSERT_TRUE(test_env::eventually(
        [&] { return read_text(app() / "local.settings.json").find("scenario.test") != std::string::npos; }));
    ASSERT_TRUE(program.end_with_signal(SIGKILL).has_value());
  }
  ASSERT_NE(read_text(app() / "local.settings.json"), before) << "a killed run cannot restore";

  std::string loading_log;
  opening.on_loading = capture_loading(loading_log);
  peers::RealProgramWindow program(xvfb, temp.path(), project, {}, opening);
  ASSERT_TRUE(program.opened());
  EXPECT_EQ(read_text(app() / "local.settings.json"), before);
  EXPECT_NE(loading_log.find("🔧 Put back local.settings.json from logic_apps/.vek-cache/"
                             "scenario-settings-original.json — a scenario run ended without restoring the settings "
                             "it changed"),
            std::string::npos)
      << loading_log;
}

// "Bootstrap Default Settings" on a project whose Service Bus connection uses
// managed identity: the console names that connection and where its switch
// is kept, connections.json keeps the committed bytes, and the host start
// that follows asks for no value of the namespace setting the switched
// connection no longer reads.
TEST_F(ConnectionsRecovery, TheBootstrapNamesWhatItSwitchedAndKeepsTheCommittedFile) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  constexpr const char* kServiceBus =
      "{\n"
      "    \"serviceProviderConnections\": {\n"
      "        \"serviceBus\": {\n"
      "            \"parameterSetName\": \"ManagedServiceIdentity\",\n"
      "            \"parameterValues\": {\n"
      "                \"fullyQualifiedNamespace\": \"@appsetting('serviceBus_fullyQualifiedNamespace')\"\n"
      "            },\n"
      "            \"serviceProvider\": {\n"
      "                \"id\": \"/serviceProviders/serviceBus\"\n"
      "            },\n"
      "            \"displayName\": \"orders bus\"\n"
      "        }\n"
      "    }\n"
      "}\n";
  fs::remove(app() / "local.settings.json");
  temp.write("my shop/logic_apps/connections.json", kServiceBus);
  temp.write("my shop/logic_apps/orders/workflow.json",
             R"({"definition":{"triggers":{},"actions":{"Send":{"type":"ServiceProvider","inputs":{)"
             R"("serviceProviderConfiguration":{"connectionName":"serviceBus","operationId":"sendMessage",)"
             R"("serviceProviderId":"/serviceProviders/serviceBus"}}}}},"kind":"Stateful"})");

  peers::RealProgramWindow program(xvfb, temp.path(), temp.path() / "my shop", {}, opening);
  ASSERT_TRUE(program.opened());
  window_driver::Control& control = program.control();
  const std::uint64_t window = program.window();
  const std::string button =
      "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Bootstrap Default Settings')";
  control.eval(window, until(button));
  program.click(button);
  control.eval(window, until(log_has("✅ Setup complete")));
  const std::string done = log_line(control, window, "✅ Setup complete");
  EXPECT_EQ(done.substr(done.find("✅")),
            "✅ Setup complete — connections.json left as committed, its local changes (serviceBus: MSI → "
            "connectionString) kept in logic_apps/connections.local.json, local.settings.json ready.");
  EXPECT_EQ(read_text(app() / "connections.json"), kServiceBus);
  const auto overrides = nlohmann::json::parse(read_text(app() / "connections.local.json"));
  EXPECT_EQ(overrides["serviceProviderConnections"]["serviceBus"]["parameterSetName"], "connectionString");

  start_services(program);
  EXPECT_FALSE(control.eval(window, "return " + log_has("serviceBus_fullyQualifiedNamespace") + ";").get<bool>())
      << "the switched connection reads only its connection string";
}

}  // namespace

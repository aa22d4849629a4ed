#include "handlers/setup.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "tests/services/az_test_support.h"
#include "tests/services/setup_test_support.h"
#include "tests/support/test_env.h"

namespace handlers::setup {
namespace {

using services::LogLevel;
using services::setup_manager::SetupStatus;
using services::setup_manager::SetupStatusKind;

struct Line {
  std::string msg;
  LogLevel level;
  bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* os) { *os << static_cast<int>(line.level) << " " << line.msg; }

const char* const kReadySettings = R"({"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true"}})";
const char* const kMsiBlob =
    R"({"serviceProviderConnections":{"b":{"parameterSetName":"ManagedServiceIdentity","parameterValues":{},"serviceProvider":{"id":"/serviceProviders/AzureBlob"}}}})";

class SetupHandlers : public ::testing::Test {
 protected:
  SetupHandlers() { az.reply("[]"); }

  std::vector<Line> lines() const {
    std::vector<Line> out;
    for (const auto& line : console.peek()) out.push_back({line.msg, line.level});
    return out;
  }
  // Runs the loop until the console holds COUNT lines and the task has ended.
  void settle_at(std::size_t count) {
    ASSERT_TRUE(loop.run_until([&] { return console.peek().size() >= count; })) << testing::PrintToString(lines());
    ASSERT_TRUE(loop.run_until_idle());
  }
  void settle_on_status() {
    ASSERT_TRUE(loop.run_until([&] { return status.peek() != before; })) << testing::PrintToString(lines());
    ASSERT_TRUE(loop.run_until_idle());
  }
  std::string file(const char* name) const {
    return test_env::read_file(project.path() / "logic_apps" / name);
  }

  rt::TestLoop loop;
  test_env::TempDir project;
  az_test::FakeAz az;
  utils::Console console;
  // A status no check of these projects gives, to see whether it was replaced.
  const SetupStatus before{SetupStatusKind::NeedsValues, {"sentinel"}, {}};
  SetupStatusCell status{before};
  const services::config::WorkspaceLink link{"sub-1", "rg-one", std::nullopt, std::string("site-1"), std::nullopt,
                                             std::nullopt, std::nullopt};
};

TEST_F(SetupHandlers, TemplateBootstrapDetectsLinkedResourcesThenRefreshesTheStatus) {
  project.write("logic_apps/local.settings.json.template", kReadySettings);
  az.reply(R"([{"name":"ns","fqdn":"https://ns.servicebus.windows.net:443/","rg":"RG-ONE"}])");
  handle_initialize(project.path(), console, status, link);
  EXPECT_TRUE(console.peek().empty()) << "the work runs in a task, not in the call";

  settle_on_status();
  EXPECT_EQ(lines(), (std::vector<Line>{
                         {"Settings initialized from template.", LogLevel::Ok},
                         {"Auto-detecting resources in rg-one...", LogLevel::Info},
                         {"✅ Set subscription: sub-1\n"
                          "✅ Set resource group: rg-one\n"
                          "✅ Set site name (WEBSITE_SITE_NAME): site-1\n"
                          "✅ Auto-detected SB namespace: ns.servicebus.windows.net",
                          LogLevel::Ok},
                     }));
  EXPECT_EQ(status.peek().kind, SetupStatusKind::Ready);
  const Json values = setup_test::read_json(project.path() / "logic_apps" / "local.settings.json")["Values"];
  EXPECT_EQ(values["WEBSITE_SITE_NAME"], "site-1");
  EXPECT_EQ(az.calls().size(), 1u);
}

TEST_F(SetupHandlers, AFailedBootstrapReportsAndLeavesTheStatus) {
  handle_initialize(project.path(), console, status, link);
  settle_at(1);
  EXPECT_EQ(lines(), (std::vector<Line>{{"Failed to initialize: Template not found", LogLevel::Error}}));
  EXPECT_EQ(status.peek(), before);
  EXPECT_TRUE(az.calls().empty()) << "no auto-detection after a failure";

  console.set({});
  {
    setup_test::ScopedWriteFailure failing;
    handle_initialize_default(project.path(), console, status, std::nullopt);
    settle_at(1);
  }
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].level, LogLevel::Error);
  EXPECT_EQ(lines()[0].msg.rfind("Failed to create default settings: ", 0), 0u) << lines()[0].msg;
  EXPECT_EQ(status.peek(), before);
}

TEST_F(SetupHandlers, DefaultBootstrapNamesOnlyTheConnectionChangesItMade) {
  const Line kept{"ℹ The earlier connections.json is kept in logic_apps/.vek-cache/connections.json.before-localize",
                  LogLevel::Info};
  struct Case {
    const char* connections;  // nullptr: no connections.json
    std::vector<Line> lines;
  } cases[] = {
      {kMsiBlob,
       {{"✅ Setup complete — connections.json patched (b: MSI → connectionString), local.settings.json ready.",
         LogLevel::Ok},
        kept}},
      {R"({"x":"@{appsetting('K')}"})",
       {{"✅ Setup complete — connections.json fixed (@{appsetting(...)} → @appsetting(...)), local.settings.json ready.",
         LogLevel::Ok},
        kept}},
      // Only the layout would change: the file is left as it is.
      {R"({"serviceProviderConnections":{}})",
       {{"✅ Setup complete — connections.json needed no local changes, local.settings.json ready.", LogLevel::Ok}}},
      {nullptr, {{"✅ Setup complete — local.settings.json ready.", LogLevel::Ok}}},
  };
  for (const Case& c : cases) {
    test_env::TempDir fresh;
    std::filesystem::create_directory(fresh.path() / "logic_apps");
    if (c.connections) fresh.write("logic_apps/connections.json", c.connections);
    console.set({});
    status.set(before);
    handle_initialize_default(fresh.path(), console, status, std::nullopt);
    settle_on_status();
    EXPECT_EQ(lines(), c.lines);
    EXPECT_TRUE(std::filesystem::exists(fresh.path() / "logic_apps" / "local.settings.json"));
  }
  EXPECT_TRUE(az.calls().empty()) << "no link, no auto-detection";
}

TEST_F(SetupHandlers, AutoDetectNeedsALinkAndReportsItsSummary) {
  project.write("logic_apps/local.settings.json", R"({"Values":{}})");
  handle_auto_detect(project.path(), console, status, std::nullopt);
  ASSERT_TRUE(loop.run_until_idle());
  EXPECT_TRUE(console.peek().empty());
  EXPECT_EQ(status.peek(), before);

  az.reply("", "Please run 'az login' to setup account.", 1);
  services::config::WorkspaceLink bare;
  bare.resource_group = "rg-two";
  handle_auto_detect(project.path(), console, status, bare);
  settle_on_status();
  EXPECT_EQ(lines(), (std::vector<Line>{
                         {"Auto-detecting resources in rg-two...", LogLevel::Info},
                         {"✅ Set resource group: rg-two\n❌ Failed to list SB namespaces: NotLoggedIn", LogLevel::Ok},
                     }));
  EXPECT_EQ(status.peek().kind, SetupStatusKind::Ready);
}

}  // namespace
}  // namespace handlers::setup

// A run from the Tests view against the fake management host (with the real
// Azurite that pre-flight asks for): the trigger's line lands while the wait
// goes on, then the wait's line and the summary.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "components/tests_panel/tests_panel.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/owner.h"
#include "platform/ui/test_host.h"
#include "services/scenario/format.h"
#include "services/scenario/store.h"
#include "session/project_session.h"
#include "tests/support/azurite.h"
#include "tests/support/fake_management_host.h"
#include "tests/support/test_env.h"

namespace components::tests_panel {
namespace {

namespace fs = std::filesystem;
namespace scenario = services::scenario;
using namespace std::chrono_literals;

struct WrapProps {
  session::LocalServices local;
  session::Runs runs;
  services::LocalEndpoints endpoints;
  std::string dir;
};

ui::Element Wrapped(const WrapProps& p) {
  ui::provide_context(p.local);
  ui::provide_context(p.runs);
  ui::provide_context(p.endpoints);
  return ui::component(TestsPanel, TestsPanelProps{p.dir});
}

class TestsPanelPeer : public ::testing::Test {
 protected:
  TestsPanelPeer() {
    ctx_.endpoints.management_port = host_.port();
    host_.set_workflows(nlohmann::json::array({{{"name", "orders"}}}));
    // Pre-flight asks the storage emulator's table service, which the host needs.
    ctx_.endpoints.table_port = azurite_.table_port();
  }

  // Advances the virtual clock by STEP at a time until PRED holds, bounded in
  // real time: the fake host answers on real threads.
  void advance_until(const std::function<bool()>& pred, std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + test_env::kPatience;
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
      ui_.advance(step);
      settle();
    }
  }
  void settle() {
    for (int i = 0; i < 100; ++i) {
      ui_.wait_blocking();
      if (ui_.loop().blocking_in_flight() == 0) break;
    }
  }
  std::vector<std::string> details() {
    std::vector<std::string> out;
    for (auto& n : ui_.find_all(".scenario-step-detail")) out.push_back(n.text());
    return out;
  }

  peers::Azurite azurite_;
  peers::FakeManagementHost host_;
  test_env::TempDir project_;
  session::ProjectSession ctx_;
  ui::TestHost ui_;
};

TEST_F(TestsPanelPeer, TriggerLineLandsBeforeTheWaitEnds) {
  scenario::Scenario s;
  s.name = "Order flow";
  s.steps = {scenario::RunWorkflow{"orders"}, scenario::WaitForRun{"orders", 30000}};
  const fs::path file = scenario::scenarios_dir(project_.path()) / "order-flow.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << scenario::write_scenario(s);
  ui_.mount(ui::component(Wrapped, WrapProps{ctx_.local, ctx_.runs, ctx_.endpoints, project_.path().string()}));
  settle();

  ui_.find(".scenario-header button.btn-run").click();
  advance_until([&] { return !details().empty(); }, 100ms);
  EXPECT_EQ(details(), std::vector<std::string>{"triggered 'orders' via 'manual'"});
  EXPECT_EQ(ui_.find(".scenario-header button.btn-run").text(), "Running…");
  EXPECT_EQ(ui_.find(".scenario-badge").text(), "running…");

  host_.script_run("orders", {"run-7", 1, {"Running", "Succeeded"}});
  advance_until([&] { return details().size() >= 2; }, 500ms);
  EXPECT_EQ(details(), (std::vector<std::string>{"triggered 'orders' via 'manual'", "run run-7 Succeeded"}));
  EXPECT_EQ(ui_.find("#settings-panel > .settings-status").text(), "✅ Order flow: 2 step(s) passed");
  EXPECT_EQ(ui_.find(".scenario-badge").text(), "✅ passed");
  EXPECT_EQ(ui_.find(".scenario-header button.btn-run").text(), "▶ Run");
}

}  // namespace
}  // namespace components::tests_panel

// A mounted Service Bus tab for the tab's tests: the session's slices, the
// panel's cells and a project folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <variant>
#include <optional>
#include <string>
#include <vector>

#include "components/db_panel/sb_tab.h"
#include "services/sb_emulator_config.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/owner.h"
#include "platform/ui/test_host.h"
#include "session/project_session.h"
#include "tests/support/test_env.h"

namespace components::db_panel::sb_test {

struct WrapProps {
  session::LocalServices local;
  session::Runs runs;
  SbTabProps tab;
};

inline ui::Element Wrapped(const WrapProps& p) {
  ui::provide_context(p.local);
  ui::provide_context(p.runs);
  return ui::component(SbTab, p.tab);
}

inline services::sb_check::SbQueueInfo queue(std::string name, std::vector<std::string> triggers = {},
                                             std::vector<std::string> actions = {}) {
  services::sb_check::SbQueueInfo q;
  q.name = std::move(name);
  q.trigger_workflows = std::move(triggers);
  q.action_workflows = std::move(actions);
  return q;
}

// Writes the emulator's Config.json (in the isolated HOME) declaring NAMES.
inline void write_emulator_config(const std::vector<std::string>& names) {
  std::vector<services::sb_emulator_config::EmulatorQueue> queues;
  for (const auto& n : names) queues.push_back({n});
  const auto dir = services::LocalEndpoints::default_sb_emulator_dir();
  std::filesystem::create_directories(dir);
  test_env::TempDir scratch;
  std::filesystem::path written = scratch.write("Config.json", services::sb_emulator_config::config_json(queues));
  std::filesystem::copy_file(written, dir / "Config.json", std::filesystem::copy_options::overwrite_existing);
}

inline std::string emulator_config_text() {
  return test_env::read_file(services::LocalEndpoints::default_sb_emulator_dir() / "Config.json");
}

class SbTabFixture : public ::testing::Test {
 protected:
  // Each test starts without an emulator configuration.
  SbTabFixture() {
    std::error_code ec;
    std::filesystem::remove(services::LocalEndpoints::default_sb_emulator_dir() / "Config.json", ec);
  }

  void mount(std::vector<services::sb_check::SbQueueInfo> queues, std::string ns, int port,
             std::chrono::milliseconds drain_wait = std::chrono::milliseconds(1200)) {
    services::sb_amqp::AmqpOptions amqp;
    amqp.port = port;
    amqp.drain_wait = drain_wait;
    SbTabProps props{std::move(queues), std::move(ns), project_.path().string(), subscription_, open_, tab_,
                     status_, amqp};
    host_.mount(ui::component(Wrapped, WrapProps{ctx_.local, ctx_.runs, props}));
    settle();
  }
  // Runs until pool jobs in flight are done.
  void settle() {
    for (int i = 0; i < 50; ++i) {
      host_.wait_blocking();
      if (host_.loop().blocking_in_flight() == 0) break;
    }
  }
  // Runs pool jobs to their end, one after another, until PRED holds; false
  // once nothing is left that could change it. Virtual time stands still, so
  // the tab's timers (the refresh loop, the probe's bound) do not fire early.
  bool until(const std::function<bool()>& pred) {
    for (int i = 0; i < 1000; ++i) {
      host_.settle();
      if (pred()) return true;
      if (host_.loop().blocking_in_flight() == 0) return false;
      host_.wait_blocking();
    }
    return pred();
  }
  // Clears the status line, clicks NODE and waits for the status it writes.
  bool click_for_status(ui::TestNode node) {
    status_.set(std::nullopt);
    node.click();
    return until([&] { return status_.peek().has_value(); });
  }
  ui::TestNode card(const std::string& name) { return host_.find(".db-card[data-queue=" + name + "]"); }
  ui::TestNode button(ui::TestNode in, const std::string& label) { return in.find("button", label); }
  std::optional<PanelStatus> status() const { return status_.peek(); }
  std::string status_text() const { return status_.peek() ? status_.peek()->text : std::string(); }
  void start_recording() { ctx_.runs.recorder.update([&](auto& r) { r.start("rec", project_.path().string()); }); }
  // The recorded steps without the pauses between them (virtual time may
  // move while a test waits).
  std::vector<services::scenario::Step> recorded() const {
    std::vector<services::scenario::Step> out;
    for (const auto& step : ctx_.runs.recorder.peek().steps) {
      if (!std::holds_alternative<services::scenario::Sleep>(step)) out.push_back(step);
    }
    return out;
  }

  test_env::TempDir project_;
  ui::TestHost host_;
  session::ProjectSession ctx_;
  ui::Signal<std::optional<std::string>> subscription_;
  ui::Signal<bool> open_{true};
  ui::Signal<std::string> tab_{std::string("sb")};
  StatusCell status_;
};

}  // namespace components::db_panel::sb_test

// The parts of the Service Bus tab shared by its frame (sb_tab.cpp), its
// queue cards (sb_queue_card.cpp) and their actions (sb_card_actions.cpp):
// the tab's cells and what a card is rendered from. Not for other modules.
//
// UI thread only. Actions spawn their tasks into the current owner, which
// is the tab while its handlers run.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "components/db_panel/sb_tab.h"
#include "platform/rt/task.h"
#include "services/azure_sb_inventory.h"
#include "services/recorder.h"
#include "services/sb_testing.h"

namespace components::db_panel::sb {

using TextMap = std::map<std::string, std::string>;
using NameSet = std::set<std::string>;

struct CheckFields {
  std::string path;
  std::string expected;
  std::string minimum;
  bool operator==(const CheckFields&) const = default;
};

struct CheckResult {
  bool passed = false;
  std::string summary;
  bool operator==(const CheckResult&) const = default;
};

// The tab's cells; every map and set is keyed by queue name. Copies share them.
struct SbTabState {
  ui::Signal<std::optional<std::string>> resource_group;
  ui::Signal<std::map<std::string, services::azure_cli::SbQueueStats>> queue_stats;
  ui::Signal<NameSet> counting;
  ui::Signal<TextMap> count_errors;
  ui::Signal<NameSet> send_open;
  ui::Signal<TextMap> send_bodies;
  ui::Signal<NameSet> peek_open;
  ui::Signal<std::map<std::string, std::vector<PeekRow>>> peeked;
  ui::Signal<NameSet> peeking;
  ui::Signal<std::optional<std::string>> flush_confirm;
  ui::Signal<NameSet> flushing;
  ui::Signal<std::string> new_queue_name;
  ui::Signal<bool> creating;
  ui::Signal<std::string> filter;
  ui::Signal<bool> show_create;
  ui::Signal<bool> show_trace;
  ui::Signal<TextMap> repeat_counts;
  ui::Signal<TextMap> null_paths;
  ui::Signal<std::string> trace_id;
  ui::Signal<bool> trace_running;
  ui::Signal<std::optional<services::sb_testing::Trace>> trace_hits;
  ui::Signal<std::map<std::string, CheckFields>> checks;
  ui::Signal<std::map<std::string, CheckResult>> check_results;
  // The namespace the counters refresh queries: the one of the tab's first
  // render, or, when that was still empty (the panel mounts before the
  // project's connections are detected), the one of the first lookup of the
  // resource group.
  ui::Signal<std::string> stats_namespace;
  bool operator==(const SbTabState&) const = default;  // the same cells
};

// What one card is rendered from besides its queue.
struct CardEnv {
  SbTabState state;
  std::string sb_namespace;
  std::string logic_apps_dir;
  std::optional<std::string> subscription;  // as at this render
  StatusCell status;
  services::recorder::RecorderCell recorder;
  services::sb_amqp::AmqpOptions amqp;
  std::filesystem::path emulator_dir;  // the emulator's work folder
  bool operator==(const CardEnv&) const = default;
};

struct CardProps {
  CardEnv env;
  services::sb_check::SbQueueInfo queue;
  bool operator==(const CardProps&) const = default;
};

inline constexpr const char* kNotRunning = "SB Emulator is not running — start it from the toolbar first.";
inline constexpr const char* kHost = "localhost";

// The card of one project queue, a component keyed by the queue's name: it
// re-renders when its props or its own entries of the cells change, not for
// another queue's. Changes nothing.
ui::Element QueueCard(const CardProps& props);

struct EmulatorCardProps {
  CardEnv env;
  std::string name;
  bool operator==(const EmulatorCardProps&) const = default;
};
// The card of a queue only the emulator's configuration declares, keyed by
// its name like a queue card and re-rendered on the same terms.
ui::Element EmulatorCard(const EmulatorCardProps& props);
// One row of a peek panel, labelled "#INDEX".
ui::Element PeekRowView(const PeekRow& row, size_t index);

// True when a TCP connection to 127.0.0.1:PORT opens within 2 s; closed at once.
rt::Task<bool> emulator_listening(int port);
// Adds NAME to SET when absent, else removes it.
void toggle(const ui::Signal<NameSet>& set, const std::string& name);

// The card actions.
void arm_flush(const CardEnv& env, const std::string& queue);
void cancel_flush(const CardEnv& env);
void confirm_flush(const CardEnv& env, const std::string& queue);
void toggle_peek(const CardEnv& env, const std::string& queue);
void refresh_peek(const CardEnv& env, const std::string& queue);
void start_count(const CardEnv& env, const std::string& queue);
void send_from_card(const CardEnv& env, const std::string& queue);
void run_check(const CardEnv& env, const std::string& queue);
// Send of an emulator-only card: the body as typed, once, no null field.
void send_from_emulator_card(const CardEnv& env, const std::string& queue);

}  // namespace components::db_panel::sb

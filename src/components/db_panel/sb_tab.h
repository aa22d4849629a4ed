// The Service Bus tab of the Connectors panel: one card per queue of the
// project with Count (cloud counters through `az`), a send form, a peek panel
// with an expectation check, and a two-step Flush; above them the queue
// filter, the create-queue row and the correlation-id trace; below them cards
// for the queues only the emulator's configuration declares.
//
// UI thread only. The tab owns every cell its cards read (the cards are plain
// render functions), one refresh loop for the cloud counters and the tasks of
// its actions; unmounting it cancels them all. AMQP runs through
// services::sb_amqp, `az` and file work on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/db_panel/db_panel.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/local_endpoints.h"
#include "services/sb_amqp.h"
#include "services/sb_check.h"

namespace components::db_panel {

struct SbTabProps {
  std::vector<services::sb_check::SbQueueInfo> queues;
  std::string sb_namespace;
  std::string logic_apps_dir;
  ui::Signal<std::optional<std::string>> subscription;
  ui::Signal<bool> panel_open;
  ui::Signal<std::string> active_tab;  // "sb" is this tab
  StatusCell status;
  // Where the emulator listens (AMQP and the TCP probes) and how long the
  // calls wait; tests move the port and lengthen the waits.
  services::sb_amqp::AmqpOptions amqp{};
  // The emulator's work folder, whose Config.json lists its queues.
  std::filesystem::path emulator_dir = services::LocalEndpoints::default_sb_emulator_dir();
  bool operator==(const SbTabProps&) const = default;
};

ui::Element SbTab(const SbTabProps& props);

// One row of a queue's peek list: a message, or the one row of a failed peek.
struct PeekRow {
  enum class Kind { Msg, Error };
  Kind kind = Kind::Msg;
  services::sb_amqp::PeekedMessage message;  // Msg
  std::string text;                          // Error
  bool operator==(const PeekRow&) const = default;
};

// Copies per Send: TEXT trimmed, "+" and digits only; empty, unreadable or
// overflowing gives 1, 0 gives 1, more than 500 gives 500.
uint32_t parse_repeat(std::string_view text);

// A check's minimum: read like the repeat count, with no upper bound.
uint64_t parse_minimum(std::string_view text);

// The namespace (trimmed) is "localhost", starts with "127." or is a plain
// IPv4 or IPv6 address; "[::1]" and "" are not local.
bool is_local_namespace(std::string_view sb_namespace);

}  // namespace components::db_panel

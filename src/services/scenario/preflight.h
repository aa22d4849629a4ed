// What a scenario run asks before its steps (which local services that the
// steps need do not answer, which action expectations can never pass), the
// one-line label of every step, and the one-line summary of a step's output.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rt/task.h"
#include "services/scenario/scenario.h"

namespace services::scenario {

// One local service a scenario may need.
struct ServiceProbe {
  std::string name;     // "Azurite (blob)", …
  std::string address;  // "127.0.0.1:10000", as probed and shown
  std::string hint;
};

// The services the steps of SCENARIO need, in the fixed order (blob, table,
// Service Bus, func, SQL, Cosmos), with the addresses the clients use:
// 127.0.0.1 at Azurite's blob and table ports, CONTEXT's Service Bus host
// with the emulator's AMQP port, 127.0.0.1 at the management API's and the
// SQL container's ports (all of CONTEXT's endpoints), and CONTEXT's Cosmos
// endpoint (port 8081 when it names none). UI thread.
std::vector<ServiceProbe> needed_services(const Scenario& scenario, const RunContext& context);

// "{} is not reachable on {} — {}" for every needed service that does not
// accept a TCP connection within 700 ms (every address a name resolves to is
// tried within that time); empty when all answer. The connects run on the
// pool, one service after the other.
rt::Task<std::vector<std::string>> unavailable_services(Scenario scenario, RunContext context);

// "workflow '{}' has no action named '{}'{}" for every expect_action step
// (workflow and action expanded with the scenario's own vars) whose
// workflow's definition lacks the action; the suffix is " — it exists in
// {names}" when other workflows define it. Definitions that cannot be read
// are passed over. Sorted, without duplicates. Blocking (reads files).
std::vector<std::string> stale_assertions(const Scenario& scenario, const std::filesystem::path& project);

// The step's one-line label, from its fields as written.
std::string label_of(const Step& step);

// "ok" for a text without a non-blank line; its only non-blank line trimmed;
// else the first one trimmed and " (+{} more lines)".
std::string summarise(std::string_view text);

}  // namespace services::scenario

/*
 * Sorts a scenario's steps by the local service they touch, turns the result into addresses to
 * try, and reports the ones that refuse a TCP connection. needed_services does no I/O and feeds
 * unavailable_services, which splits each address back into host and port before connecting.
 * stale_assertions is a separate check that compares expected action names with the workflow
 * definitions on disk. label_of and summarise build display text. The functions share no mutable
 * state, so they can be called in any order.
 */
#include "services/scenario/preflight.h"

#include "platform/rt/net.h"
#include "platform/text/unicode.h"
#include "services/azurite_client.h"
#include "services/scenario/variables.h"
#include "services/workflow_scan.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace services::scenario {
namespace {

// Limit for one connect, not for the whole check. The probes run one after another, so six silent
// services can take about 6 × 700 = 4200 ms.
constexpr std::chrono::milliseconds kProbeBudget{700};

// Shared by the blob and table probes, so both lines give the same advice when Azurite is down.
constexpr const char* kAzuriteHint =
    "Click ⟳ Reset next to Azurite in the toolbar — it stops func and Azurite, wipes the storage, and restarts both.";

// Folds over the listed types with ||, so one match is enough. A type that is not an alternative
// of Step does not compile.
template <class... Kinds>
bool is_one_of(const Step& step) {
  return (std::holds_alternative<Kinds>(step) || ...);
}

// A step that none of the five predicates below matches, such as Sleep or RunProcess, asks for no
// probe. The compiler does not notice a new step type left out here, so add it to the matching
// predicate by hand.
bool is_blob_step(const Step& s) {
  return is_one_of<CreateContainer, UploadFile, UploadInline, ClearContainer, CheckBlobExists, RenameFolder,
                   DownloadBlob>(s);
}
// A match here asks for two services: Azurite's table port and func.
bool is_workflow_step(const Step& s) { return is_one_of<RunWorkflow, WaitForRun, ExpectAction>(s); }
// Expect looks at a queue and belongs here; ExpectAction looks at a workflow and belongs to the
// group above.
bool is_sb_step(const Step& s) { return is_one_of<CreateQueue, SendMessage, DrainQueue, WaitForMessage, Expect>(s); }
bool is_sql_step(const Step& s) {
  return is_one_of<CreateSqlDatabase, DropSqlDatabase, RunSql, TruncateTable, DropTable, WaitForSql>(s);
}
bool is_cosmos_step(const Step& s) {
  return is_one_of<CreateCosmosDatabase, CreateCosmosContainer, UpsertCosmosDocument, RunCosmosQuery>(s);
}

// Every leading "http://", then every leading "https://".
std::string_view strip_schemes(std::string_view text) {
  while (text.starts_with("http://")) text.remove_prefix(7);
  while (text.starts_with("https://")) text.remove_prefix(8);
  // Still a view into the caller's text, so it must not outlive that text.
  return text;
}

// Without c in the text, find gives npos and substr then returns the whole text, so a bare host
// passes through unchanged.
std::string_view before(std::string_view text, char c) { return text.substr(0, text.find(c)); }

std::string sb_address(const std::string& host, int port) {
  std::string_view rest = before(before(strip_schemes(host), '/'), ':');
  return std::string(rest) + ":" + std::to_string(port);
}

std::string cosmos_address(const std::string& endpoint) {
  std::string rest(before(strip_schemes(endpoint), '/'));
  if (rest.find(':') != std::string::npos) return rest;
  return rest + ":8081";
}

// Splits "host:port" at its last colon; a port that is not a number gives -1.
std::pair<std::string, int> split_address(const std::string& address) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return {address, -1};
  std::string port = address.substr(colon + 1);
  // These tests keep std::stoi from throwing. all_of is true for an empty range, so the empty port
  // needs its own test, and five digits at most (99999) fit an int.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) {
    return {address.substr(0, colon), -1};
  }
  return {address.substr(0, colon), std::stoi(port)};
}

}  // namespace

std::vector<ServiceProbe> needed_services(const Scenario& scenario, const RunContext& context) {
  // Flags rather than a list: ten upload steps still lead to one blob probe, and the order of the
  // steps does not affect the order of the probes.
  bool blob = false, workflow = false, sb = false, sql = false, cosmos = false;
  for (const auto& step : scenario.steps) {
    blob |= is_blob_step(step);
    workflow |= is_workflow_step(step);
    sb |= is_sb_step(step);
    sql |= is_sql_step(step);
    cosmos |= is_cosmos_step(step);
  }
  std::vector<ServiceProbe> probes;
  const std::string azurite_host(azurite_client::kHost);
  if (blob) {
    probes.push_back(
        {"Azurite (blob)", azurite_host + ":" + std::to_string(context.endpoints.blob_port), kAzuriteHint});
  }
  if (workflow) {
    probes.push_back(
        {"Azurite (table)", azurite_host + ":" + std::to_string(context.endpoints.table_port), kAzuriteHint});
  }
  if (sb) {
    probes.push_back({"Service Bus emulator", sb_address(context.sb_host, context.endpoints.sb_port),
                      "Start the Service Bus emulator from the toolbar."});
  }
  // Tested a second time so that func comes after Service Bus in the list while the table probe
  // comes before it.
  if (workflow) {
    probes.push_back({"Logic Apps runtime (func)", "127.0.0.1:" + std::to_string(context.endpoints.management_port),
                      "Start func from the toolbar — no workflow can run without it."});
  }
  if (sql) {
    probes.push_back({"SQL Server", "127.0.0.1:" + std::to_string(context.endpoints.sql_port),
                      "Start the SQL Server container from the toolbar."});
  }
  if (cosmos) {
    probes.push_back({"Cosmos emulator", cosmos_address(context.cosmos_endpoint), "Start the Cosmos emulator."});
  }
  return probes;
}

// Both parameters are taken by value, so the coroutine frame owns them and they stay valid across
// each co_await.
rt::Task<std::vector<std::string>> unavailable_services(Scenario scenario, RunContext context) {
  std::vector<std::string> down;
  for (const auto& probe : needed_services(scenario, context)) {
    auto [host, port] = split_address(probe.address);
    bool up = false;
    // An address without a host or a numeric port counts as down without a connect attempt, and
    // still gets its line in the result.
    if (port >= 0 && !host.empty()) {
      auto connected = co_await rt::tcp_connect(host, port, kProbeBudget);
      // Accepting the connection is all the proof needed. The descriptor belongs to this code from
      // here on and would leak if it were not closed.
      if (connected.ok()) {
        ::close(*connected);
        up = true;
      }
    }
    if (!up) down.push_back(probe.name + " is not reachable on " + probe.address + " — " + probe.hint);
  }
  co_return down;
}

std::vector<std::string> stale_assertions(const Scenario& scenario, const std::filesystem::path& project) {
  // The ordered set does the sorting and merging: two steps that expect the same missing action
  // leave one line.
  std::set<std::string> lines;
  for (const auto& step : scenario.steps) {
    const auto* expect = std::get_if<ExpectAction>(&step);
    if (!expect) continue;
    // Nothing has run yet, so values that exist only during a run, such as PREV_STEP_RESULT, are
    // not among these variables.
    std::string workflow = expand(expect->workflow, scenario.vars);
    std::string action = expand(expect->action_name, scenario.vars);
    auto names = workflows::definition_action_names(project, workflow);
    // Null means there is nothing to compare with, so the step gets the benefit of the doubt. A
    // set that is present but empty would still be reported.
    if (!names || names->contains(action)) continue;
    std::string hint;
    auto others = workflows::workflows_containing_action(project, action);
    if (!others.empty()) {
      hint = " — it exists in ";
      // The separator goes before each name but the first, so {"a", "b"} ends the line with "a,
      // b".
      for (std::size_t i = 0; i < others.size(); ++i) hint += (i ? ", " : "") + others[i];
    }
    lines.insert("workflow '" + workflow + "' has no action named '" + action + "'" + hint);
  }
  return {lines.begin(), lines.end()};
}

// Dispatches through std::visit, so a new Step alternative without an overload here fails to
// compile. The run labels a step before its variables are resolved, so placeholders appear in the
// label as written.
std::string label_of(const Step& step) {
  struct Labeller {
    std::string operator()(const CreateContainer& s) const { return "create container " + s.container; }
    std::string operator()(const UploadFile& s) const { return "upload " + s.blob_name; }
    std::string operator()(const UploadInline& s) const { return "write " + s.blob_name; }
    std::string operator()(const ClearContainer& s) const { return "clear " + s.container; }
    std::string operator()(const CheckBlobExists& s) const {
      return "check " + s.blob_name + (s.exists ? " exists" : " absent");
    }
    std::string operator()(const RenameFolder& s) const { return "rename folder " + s.from + " → " + s.to; }
    std::string operator()(const DownloadBlob& s) const { return "download " + s.blob_name; }
    std::string operator()(const CreateQueue& s) const { return "create queue " + s.queue; }
    std::string operator()(const SendMessage& s) const { return "send to " + s.queue; }
    std::string operator()(const DrainQueue& s) const { return "drain " + s.queue; }
    std::string operator()(const CreateSqlDatabase& s) const { return "create SQL db " + s.name; }
    std::string operator()(const DropSqlDatabase& s) const { return "drop SQL db " + s.name; }
    std::string operator()(const RunSql& s) const { return "run SQL on " + s.database; }
    std::string operator()(const TruncateTable& s) const { return "truncate " + s.schema + "." + s.table; }
    std::string operator()(const DropTable& s) const { return "drop table " + s.schema + "." + s.table; }
    std::string operator()(const CreateCosmosDatabase& s) const { return "create Cosmos db " + s.database; }
    std::string operator()(const CreateCosmosContainer& s) const { return "create Cosmos container " + s.container; }
    std::string operator()(const UpsertCosmosDocument& s) const { return "upsert doc into " + s.container; }
    std::string operator()(const RunCosmosQuery& s) const { return "query " + s.container; }
    std::string operator()(const RunWorkflow& s) const {
      // With a capture named id, the label for workflow W reads "run W → {{id}}".
      if (s.capture) return "run " + s.workflow + " → {{" + *s.capture + "}}";
      return "run " + s.workflow;
    }
    std::string operator()(const RunProcess& s) const { return "run process " + s.command; }
    std::string operator()(const SetSettings& s) const {
      // Gives just the count, which keeps the setting values out of the label.
      return "set " + std::to_string(s.values.size()) + " setting(s)";
    }
    std::string operator()(const RestoreSettings&) const { return "restore settings"; }
    std::string operator()(const RestartFunc&) const { return "restart func"; }
    std::string operator()(const Sleep& s) const { return "sleep " + std::to_string(s.ms) + "ms"; }
    std::string operator()(const WaitForMessage& s) const { return "wait for message on " + s.queue; }
    std::string operator()(const WaitForRun& s) const {
      return "wait for " + s.workflow + " run (" + s.expect_status + ")";
    }
    std::string operator()(const WaitForSql& s) const { return "wait for SQL on " + s.database; }
    std::string operator()(const Expect& s) const { return "expect on " + s.queue; }
    std::string operator()(const ExpectAction& s) const { return "expect " + s.action_name + " in " + s.workflow; }
  };
  return std::visit(Labeller{}, step);
}

// Collects views of the non-blank lines and copies text only when building the answer. For "a\n\n
// b\nc" it keeps "a", "b" and "c" and returns "a (+2 more lines)"; the blank line is not counted.
std::string summarise(std::string_view text) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // The bound is inclusive so that start may sit at the very end, as with empty text or after a
  // final newline. That last piece is empty and gets dropped, and start then moves past the size
  // and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text::trim_white_space(text.substr(start, end - start));
    if (!line.empty()) kept.push_back(line);
    start = end + 1;
  }
  if (kept.empty()) return "ok";
  if (kept.size() == 1) return std::string(kept[0]);
  return std::string(kept[0]) + " (+" + std::to_string(kept.size() - 1) + " more lines)";
}

}  // namespace services::scenario

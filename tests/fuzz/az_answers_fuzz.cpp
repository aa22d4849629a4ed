// What `az` prints, as its readers take it: the input, cut at NUL bytes, is
// the answers of the runs one after another (round again when they run out);
// an answer starting with '!' is a failed run that printed the rest on its
// error stream, any other one a run that printed it. Every reader of an az
// answer reads them, through the one runner; only starting the process is
// replaced, by this file's proc::run_capture.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/proc/capture.h"
#include "platform/proc/command.h"
#include "services/app_config.h"
#include "services/azure_sb_inventory.h"
#include "services/azure_sites.h"
#include "services/devops_cli.h"
#include "services/eventgrid_check.h"

namespace {

std::vector<std::string> g_answers;
std::size_t g_next = 0;

}  // namespace

namespace proc {

std::optional<std::filesystem::path> find_program(std::string_view name) { return std::filesystem::path("/fuzz") / name; }

Result<Captured> run_capture(const Command&, std::chrono::milliseconds) {
  const std::string& answer = g_answers[g_next++ % g_answers.size()];
  Captured out;
  out.exit_code = 0;
  if (answer.starts_with('!')) {
    out.exit_code = 1;
    out.err = answer.substr(1);
  } else {
    out.out = answer;
  }
  return out;
}

}  // namespace proc

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  g_answers.clear();
  g_next = 0;
  for (std::size_t at = 0;;) {
    const std::size_t nul = bytes.find('\0', at);
    g_answers.emplace_back(bytes.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
    if (nul == std::string_view::npos) break;
    at = nul + 1;
  }

  namespace cli = services::azure_cli;
  namespace sync = services::azure_sync;
  namespace eg = services::eventgrid_check;
  namespace devops = services::devops_cli;
  const std::string sub = "00000000-0000-0000-0000-000000000000", rg = "rg", site = "site";
  (void)sync::list_logic_app_sites(std::nullopt);
  (void)sync::list_logic_app_sites_in_rg(sub, rg);
  (void)sync::list_azure_workflows(sub, rg, site);
  (void)sync::download_workflow(sub, rg, site, "wf", [](std::chrono::seconds) {});
  (void)sync::download_la_file(sub, rg, site, "host.json");
  (void)cli::sb_list_namespaces();
  (void)cli::list_all_servicebus_namespaces(sub);
  (void)cli::sb_find_rg("ns", sub);
  (void)cli::sb_fetch_connection_string(sub, "ns");
  (void)cli::sb_list_queues(sub, rg, "ns");
  (void)cli::sb_queue_stats(rg, "ns", "q");
  (void)services::app_config::fetch_kv("https://store.azconfig.io", std::nullopt);
  (void)eg::list_topics(sub);
  (void)eg::list_system_topics(sub, rg);
  (void)eg::list_topic_subscriptions(sub, rg, "topic");
  (void)eg::list_custom_topic_subscriptions(sub, rg, "topic");
  (void)eg::fetch_all(sub, rg);
  (void)devops::list_pipelines("https://dev.azure.com/org", "p");
  (void)devops::list_runs("https://dev.azure.com/org", "p", 1);
  (void)devops::list_pipeline_branches("https://dev.azure.com/org", "p", 1);
  (void)devops::list_release_definitions("https://dev.azure.com/org", "p");
  (void)devops::find_release_defs_for_pipeline("https://dev.azure.com/org", "p", 1);
  (void)devops::get_release_definition_envs("https://dev.azure.com/org", "p", 1);
  (void)devops::get_release_def_artifact_alias("https://dev.azure.com/org", "p", 1);
  (void)devops::get_release_artifact("https://dev.azure.com/org", "p", 1);
  return 0;
}

// The workflow list of bench/window_bench.sh: the program's WorkflowList with
// the program's stylesheet in a real window, laid out as the main screen lays
// it out, given N workflows shaped like a real project's (trigger kinds,
// connectors, run marks, a few unhealthy ones) when the page clicks the hidden
// #bench-load button, as the main screen gets them when the Functions host
// answers. Clicking a row selects it, as the main screen does. Driven through
// the test control channel (VEK_TEST_CONTROL); the bench measures in the page.
//
//   list_window N          (N workflows, default 1000)
#include <cstdlib>
#include <memory>
#include <string>

#include "components/workflow_list.h"
#include "main/app.h"
#include "platform/rt/loop.h"
#include "platform/ui/callback.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/root.h"
#include "platform/web/app.h"

namespace {

using services::workflows::ConnectorKind;
using services::workflows::WorkflowItem;

int g_count = 1000;

components::WorkflowListProps project(int n) {
  components::WorkflowListProps p;
  static const char* kTypes[][2] = {{"Request", ""},
                                    {"ServiceProvider", "/serviceProviders/serviceBus"},
                                    {"ServiceProvider", "/serviceProviders/AzureBlob"},
                                    {"Recurrence", ""}};
  for (int i = 0; i < n; ++i) {
    WorkflowItem w;
    w.name = "order-intake-and-fulfilment-" + std::to_string(1000 + i);
    const auto& type = kTypes[i % 4];
    w.trigger_type = type[0];
    if (*type[1]) w.service_provider_id = type[1];
    w.healthy = i % 17 != 0;
    p.workflows.push_back(w);
    if (i % 3 == 0) p.connectors[w.name] = {ConnectorKind::ServiceBus, ConnectorKind::Blob};
    if (i % 7 == 0) p.connectors[w.name] = {ConnectorKind::ServiceBus, ConnectorKind::Blob, ConnectorKind::Sql};
    if (i % 2 == 0) p.workflows_with_runs.insert(w.name);
    if (i % 11 == 0) p.sql_workflows.insert(w.name);
  }
  p.services_ready = true;
  return p;
}

ui::Element BenchRoot() {
  auto loaded = ui::use_signal(false);
  auto selected = ui::use_signal(std::optional<std::string>());
  auto on_select = ui::use_callback([selected](std::string name) { selected.set(std::move(name)); });
  components::WorkflowListProps p = loaded.get() ? project(g_count) : components::WorkflowListProps{};
  p.selected = selected;
  p.on_select = on_select;
  return ui::div().id("main").style("display", "flex").style("height", "100vh")(
      ui::button().id("bench-load").style("position", "fixed").style("right", "0").style("bottom", "0").on_click(
          [loaded] { loaded.set(true); })("load"),
      ui::component(components::WorkflowList, std::move(p)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_count = std::atoi(argv[1]);
  const char* data = std::getenv("VEK_BENCH_DATA_DIR");
  rt::Loop loop;
  auto app = web::App::create(data ? data : "/tmp");
  if (!app) return 1;
  (*app)->set_stylesheet(std::string(shell::stylesheet()));
  web::Window& window = (*app)->open_window(web::WindowConfig{"Workflow list", 1280, 820, std::nullopt});
  auto root = std::make_shared<ui::Root>(window, ui::component(BenchRoot));
  window.set_message_handler([raw = root.get()](std::string_view text) { raw->on_message(text); });
  window.attach(root);
  (*app)->run();
  return 0;
}

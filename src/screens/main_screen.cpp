/*
 * Builds the main screen of an opened project: it creates the session once, publishes it as
 * context and lays out banners, toolbar, views, side panels, log and dialogs around it. The
 * session has to be provided by a parent component before MainScreen renders, since MainScreen and
 * its pieces fetch it through use_session. View buttons write the active and opened view cells,
 * and the next render turns those into mounted, shown or hidden views. An optional view is built
 * at its first opening and from then on only hidden, while Workflows is mounted from the start.
 */
#include "screens/main_screen.h"

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "components/devops_panel.h"
#include "components/func_panel.h"
#include "components/graph_panel.h"
#include "components/pane_drag.h"
#include "components/settings_editor.h"
#include "components/tests_panel/tests_panel.h"
#include "utils/app_info.h"
#include "platform/json/json.h"
#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "screens/main_effects.h"
#include "screens/main_parts.h"
#include "services/setup_manager.h"
#include "services/workflow_scan.h"
#include "services/workflow_analysis.h"
#include "session/project_session.h"
#include "utils/utils.h"

namespace screens {

namespace {

namespace fs = std::filesystem;
using services::LogLevel;

// The six views, in the order of their buttons.
struct ViewSpec {
  // The key is the value stored in active_view and opened_views, so its text must match the
  // entries of kMountOrder and the literals compared in view_content.
  const char* key;
  const char* icon;
  const char* tip;
};
// The position matters: the toolbar puts the last entry into a button group of its own, and the
// ones before it into the first group.
constexpr ViewSpec kViews[] = {
    {"Workflows", "📋", "Workflows — workflow list and run detail"},
    {"Functions", "𝑓(x)", "Functions — browse and edit function app source files"},
    {"Tests", "🧪", "Tests — saved scenarios, replayed against the local emulators"},
    {"DevOps", "🚀", "DevOps — Azure DevOps pipelines and runs"},
    {"Settings", "🛠", "Settings — edit local.settings.json"},
    {"Graph", "🔗", "Graph — workflow chain graph, interactive D3.js visualization"},
};
// The optional views in the order the main area holds them.
constexpr const char* kMountOrder[] = {"Settings", "DevOps", "Tests", "Graph", "Functions"};

// The Functions view reuses the list's ids; its own drag handles its pane.
const components::PaneDrag kListDrag{.pane = "#workflows", .handle = "#wf-resize-handle", .outside = "#func-panel",
                                     .min = 160, .max = 520};
const components::PaneDrag kLogDrag{
    .pane = "#log-panel", .handle = "#log-resize-handle", .vertical = true, .min = 80, .max_of_height = 0.6};

// The folder text without trailing separators ("/" stays "/").
std::string without_trailing_separators(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The size test comes first, so an empty text never reaches back(). "/work/shop//" becomes
  // "/work/shop", and "/" is left alone.
  return dir;
}

// The content of an optional view (a key of kMountOrder).
ui::Element view_content(const session::ProjectSession& ctx, std::string_view key, const std::string& dir,
                         const std::string& functions_dir, const ui::Callback<>& on_settings_saved) {
  // Each key but one has its own branch, and whatever is left falls through to the Functions
  // panel. A key added to kMountOrder without a branch here would show that panel.
  if (key == "Settings") {
    return ui::component(components::settings_editor::SettingsEditor,
                         components::settings_editor::SettingsEditorProps{dir, on_settings_saved});
  }
  if (key == "DevOps") return ui::component(components::DevOpsPanel, components::DevOpsPanelProps{dir});
  if (key == "Tests") {
    return ui::component(components::tests_panel::TestsPanel, components::tests_panel::TestsPanelProps{dir});
  }
  if (key == "Graph") {
    return ui::component(components::GraphPanel, components::GraphPanelProps{dir, ctx.view.light_theme});
  }
  // The panel takes two folders: the function apps folder first and the project folder last. Both
  // are strings, so swapping them would still compile.
  return ui::component(components::FuncPanel,
                       components::FuncPanelProps{functions_dir, ctx.local.java_state, ctx.local.java_process,
                                                  ctx.local.log, ctx.local.java_lines, ctx.endpoints.java_port, dir});
}

// The key is copied into a std::string, which makes the comparison with ACTIVE one of text rather
// than of pointers and gives the click handler its own copy.
ui::Element view_button(const session::ProjectSession& ctx, const ViewSpec& view, const std::string& active) {
  const std::string key = view.key;
  return ui::button()
      .cls(key == active ? "view-btn active" : "view-btn")
      .title(view.tip)
      .on_click([&ctx, key] {
        // Workflows is mounted from the start and is not in kMountOrder, so it needs no entry in
        // opened_views.
        if (key == "Workflows") {
          ctx.view.active_view.set(key);
        } else {
          open_view(ctx.view, key);
        }
      })(view.icon);
}

// Records that the user picked a theme, then flips it. The script replaces the whole class of the
// page body: from dark, old is false, the cell becomes true and the class 'light'; from light, the
// class is emptied.
void toggle_theme(const session::ProjectSession& ctx) {
  const bool old = ctx.view.light_theme.peek();
  ctx.view.theme_chosen.set(true);
  ctx.view.light_theme.set(!old);
  ui::run_script(!old ? "document.body.className = 'light';" : "document.body.className = '';");
}

// A plain function, not a component, so its reads of active_view and light_theme subscribe
// MainScreen itself.
ui::Element toolbar(const session::ProjectSession& ctx, const MainScreenViewProps& props, const ProjectProps& project) {
  const std::string& active = ctx.view.active_view.get();
  std::vector<ui::Element> first_group;
  // Stops one short of the end: with six views it takes indexes 0 to 4, and index 5, Graph, is
  // added separately further down.
  for (size_t i = 0; i + 1 < std::size(kViews); ++i) first_group.push_back(view_button(ctx, kViews[i], active));
  const bool light = ctx.view.light_theme.get();
  // Copied because the click comes after this render, when the referenced props may be gone.
  auto on_back = props.on_back;
  return ui::div().id("toolbar")(
      ui::div().cls("back-wrap")(
          ui::button().cls("btn-back").on_click([on_back] { on_back(); })("‹ Back"),
          ui::span().id("toolbar-dir").title(props.logic_apps_dir)(props.logic_apps_dir),
          ui::span().attr("style", "font-size:10px; opacity:0.4; white-space:nowrap;")("v" +
                                                                                        std::string(utils::kVersion))),
      ui::component(ServiceControls, project),
      ui::component(AzLoginWidget, project),
      ui::component(EnvBadge),
      ui::component(SetupControls, project),
      ui::div().attr("style", "flex:1; min-width:0"),
      ui::div().cls("view-switch")(std::move(first_group)),
      ui::div().cls("view-switch view-switch-graph")(view_button(ctx, kViews[std::size(kViews) - 1], active)),
      ui::component(PanelButtons, project),
      ui::button()
          .cls("btn-theme")
          .title(light ? "Switch to dark mode" : "Switch to light mode")
          .on_click([&ctx] { toggle_theme(ctx); })(light ? "🌙" : "☀"));
}

}  // namespace

// The separators go first because the filename of a path ending in one is empty. "/work/shop/"
// gives "shop"; for "/" the name is still empty, so the folder text itself is used.
std::string window_title(const std::string& logic_apps_dir) {
  const std::string dir = without_trailing_separators(logic_apps_dir);
  std::string name = fs::path(dir).filename().string();
  if (name.empty()) name = logic_apps_dir;
  return std::string(utils::kWindowTitle) + " — " + text::lossy_utf8(name);
}

// The function apps folder is a sibling of the resolved workflows folder: if that is
// "/work/shop/flows", the result is "/work/shop/function_apps".
std::string function_apps_dir(const std::string& logic_apps_dir) {
  const fs::path workflows =
      services::workflows::resolve_logic_apps_dir(fs::path(without_trailing_separators(logic_apps_dir)));
  const fs::path parent = workflows.parent_path();
  // A single relative name has an empty parent and a root is its own parent. Neither offers a
  // sibling place, so the folder is put below the opened one: "flows" gives "flows/function_apps".
  if (parent.empty() || parent == workflows) return logic_apps_dir + "/function_apps";
  return text::lossy_utf8((parent / "function_apps").string());
}

// Marking the view as opened before activating it means an active view is also a mounted one.
// Opening it again leaves the set unchanged.
void open_view(const session::View& view, const std::string& key) {
  view.opened_views.update([&](std::set<std::string>& views) { views.insert(key); });
  view.active_view.set(key);
}

// The initializer runs at the first render only, so later changes of the folder, theme or
// endpoints in the props do not reach an existing session. The signal holds the shared pointer and
// so keeps the session alive with the component.
std::shared_ptr<session::ProjectSession> use_project_session(const MainScreenProps& props) {
  auto held = ui::use_signal([&] {
    return std::make_shared<session::ProjectSession>(props.logic_apps_dir, props.light_theme, props.theme_chosen,
                                                     props.endpoints);
  });
  provide_session(*held.peek());
  return held.peek();
}

// The context holds a plain pointer that owns nothing, so the caller must keep the session alive
// for as long as components below can use it.
void provide_session(session::ProjectSession& s) {
  ui::provide_context(&s);
  ui::provide_context(s.local);
  ui::provide_context(s.runs);
  ui::provide_context(s.connections);
  ui::provide_context(s.azure);
  ui::provide_context(s.view);
  ui::provide_context(s.setup);
  ui::provide_context(s.endpoints);
}

// The first dereference opens the context lookup, the second the stored pointer. There is no
// fallback, so provide_session must have run in a component above.
session::ProjectSession& use_session() { return **ui::use_context<session::ProjectSession*>(); }

ui::Element MainScreenWithContext(const MainScreenProps& props) {
  (void)use_project_session(props);
  // MainScreen is a child component here, which places it below the context provided by the line
  // above.
  return ui::component(MainScreen, MainScreenViewProps{props.logic_apps_dir, props.on_back, props.opening});
}

ui::Element MainScreen(const MainScreenViewProps& props) {
  session::ProjectSession& ctx = use_session();
  const std::string& dir = props.logic_apps_dir;

  // The title goes out only when it changed.
  auto sent_title = ui::use_signal([] { return std::make_shared<std::string>(); });
  // The last title sits behind a shared pointer and is changed in place, so remembering it writes
  // no signal and causes no further render. It starts empty, which no real title equals, so the
  // first render sends one.
  std::string title = window_title(dir);
  if (*sent_title.peek() != title) {
    *sent_title.peek() = title;
    ui::set_title(std::move(title));
  }
  // Reading the link here subscribes the whole screen: a new link renders it again and hands fresh
  // props to the pieces.
  const ProjectProps project{dir, ctx.azure.link.get()};
  const std::string functions_dir = function_apps_dir(dir);

  // Registers hooks, so it has to run on every render and at the same place among the other hooks,
  // never behind a condition.
  const MainHooks hooks = use_main_hooks(ctx, dir, props.opening);
  // A save in the Settings view changes what the connection lists read.
  auto on_settings_saved = ui::use_callback(
      [connections = ctx.connections, dir] { ui::spawn(redetect_connections(connections, dir)); });

  // The optional views, each from its first opening, then Workflows.
  const std::string& active = ctx.view.active_view.get();
  const std::set<std::string>& opened = ctx.view.opened_views.get();
  std::vector<ui::Element> views;
  // An unopened view still takes its place with an empty element, so opening one does not shift
  // its siblings. With only Graph opened, the list is three empties, Graph, one empty, then
  // Workflows.
  for (const char* key : kMountOrder) {
    if (!opened.contains(key)) {
      views.push_back(ui::nothing());
      continue;
    }
    // Hiding is done by style alone, so a view left for another keeps its component and unsaved
    // state.
    views.push_back(ui::div().attr("style", active == key ? "display:contents" : "display:none")(
        view_content(ctx, key, dir, functions_dir, on_settings_saved)));
  }
  views.push_back(ui::div().attr("style", active == "Workflows" ? "display:contents" : "display:none")(
      ui::component(WorkflowsView, WorkflowsViewProps{dir, hooks.scanned.get(), hooks.analysis})));

  // A box of its own only for the click count: its children stay the app's.
  // Presses count too: a control that stops its click still had a press.
  const auto count = [clicks = ctx.view.screen_clicks] { clicks.set(clicks.peek() + 1); };
  // The box exists for its handlers; display:contents keeps it out of the layout. A normal click
  // passes through both and adds two to the counter, so the value shows that something happened,
  // not how many clicks there were.
  return ui::div()
      .attr("style", "display:contents")
      .on_mousedown(count)
      .on_click(count)(
          ui::component(SetupBanner, project),
          ui::component(LinkDialogSlot, project),
          toolbar(ctx, props, project),
          ui::component(ToolBanner),
          ui::div().id("main")(std::move(views), ui::component(SidePanelSlots, project)),
          ui::div().id("log-resize-handle").on_mousedown([](const ui::Event& e) {
            components::start_pane_drag(kLogDrag, e);
          }),
          ui::component(LogPanelSlot, project),
          ui::component(RunDialogs, project));
}

// The list drag is started by the handle inside the Workflows view.
void start_list_drag(const ui::Event& press) { components::start_pane_drag(kListDrag, press); }

void on_project_linked(session::ProjectSession& ctx, const std::string& project, const std::string& message) {
  utils::make_push(ctx.local.log)(message, LogLevel::Ok);
  // Queued on the session's scope after the line, so the banner follows the link.
  ctx.tasks.spawn([](session::Setup setup, fs::path dir) -> rt::Task<void> {
    // The coroutine takes its cells and folder as parameters, which live in its own frame.
    // Captures would live in the temporary lambda, which is gone once the spawning statement ends.
    auto job = rt::blocking_result([dir] { return services::setup_manager::check_setup(dir); });
    auto status = co_await std::move(job);
    // A failed check writes nothing, so the banner keeps the previous status.
    if (status) setup.setup_status.set(std::move(*status));
  }(ctx.setup, fs::path(project)));
}

}  // namespace screens

/*
 * Finds the Liquid and XSLT maps under a folder, matches them with the workflows that refer to
 * them, and renders a chosen Liquid map on typed JSON. Mounting starts two independent pool jobs,
 * one filling the scan cell and the other the tool cell; the list needs only the first. One set of
 * tester cells, owned by the tab, serves all the rows and is copied into the callbacks and tasks
 * that write to it. A run reads the map afresh, and its output passes through one function that
 * either shows it whole or shows a head and keeps the rest for saving.
 */
#include "components/db_panel/maps_tab.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "components/db_panel/blob_tab.h"
#include "platform/json/atomic_file.h"
#include "platform/json/bounded_read.h"
#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "platform/web/dialogs.h"
#include "services/maps_check.h"
#include "utils/utils.h"
#include "platform/text/ascii.h"

namespace components::db_panel {

namespace {

namespace maps = services::maps_check;

// The result of one scan. The keys of users are map references as the workflows spell them, so
// several keys can mean the same map; users_of brings them together. A default Scan also stands
// for a scan job that failed.
struct Scan {
  std::vector<maps::MapFile> maps;
  std::unordered_map<std::string, std::vector<std::string>> users;
  bool operator==(const Scan&) const = default;
};

// What the tool check found. script is true only when dotnet is true as well, and the default of
// both false also stands for a check that failed.
struct Tools {
  bool dotnet = false;
  bool script = false;
  bool operator==(const Tools&) const = default;
};

// The tester's cells, passed by value: a copy refers to the same signals, so a task that finishes
// after its click handler has returned still updates the tab.
struct Tester {
  // Name of the map under test, none while the tester is closed. A late input suggestion compares
  // against it to learn whether it is still wanted.
  ui::Signal<std::optional<std::string>> for_map;
  ui::Signal<std::string> input;
  ui::Signal<std::string> output;  // what the pane shows: the whole output, or its head
  ui::Signal<std::shared_ptr<const std::string>> whole;  // set when the pane shows a head only
  ui::Signal<std::string> save_note;
  ui::Signal<bool> failed;
  ui::Signal<std::string> engine;
  ui::Signal<bool> running;
  ui::Signal<std::string> warning;  // what the built-in engine passed over, one line each
};

// The most of an output the pane shows: a page handed megabytes of wrapped
// text stops answering while it lays them out, so a larger output shows its
// head and is saved whole to a file.
constexpr size_t kShownOutputBytes = 64 * 1024;

// Names shown in the unknown-filters line; the rest are counted.
constexpr size_t kNamedFilters = 10;

// The warning lines of a run: the filters it passed through (when any),
// then what else the render passed over.
std::string warning_lines(const std::vector<std::string>& names, const std::vector<std::string>& warnings) {
  // With 12 unknown names the line quotes the first 10 and ends the list with "and 2 more". With
  // no names and no warnings the result is empty, and the tester then draws no warning box.
  std::string out;
  if (!names.empty()) {
    std::string quoted;
    for (size_t i = 0; i < names.size() && i < kNamedFilters; ++i) quoted += (quoted.empty() ? "'" : ", '") + names[i] + "'";
    if (names.size() > kNamedFilters) quoted += " and " + std::to_string(names.size() - kNamedFilters) + " more";
    out = "⚠ Unknown filter" + std::string(names.size() > 1 ? "s " : " ") + quoted + " — input passed through unchanged";
  }
  // The first line gets no line break in front, whether it is the filter line or a warning. The
  // box keeps these breaks through its "pre-line" style.
  for (const auto& w : warnings) out += (out.empty() ? "⚠ " : "\n⚠ ") + w;
  return out;
}

ui::Element grey_italic(std::string text) {
  return ui::span().style("color", "var(--text2)").style("font-style", "italic")(std::move(text));
}

// Whether a workflow's map REFERENCE names the map called NAME (its file name
// without the extension): ASCII case-insensitively, with or without a
// ".liquid", ".xsl" or ".xslt" extension, as workflows name maps both ways.
bool names_map(std::string_view reference, std::string_view name) {
  const std::string ref = text::ascii_lower(reference);
  const std::string want = text::ascii_lower(name);
  // Compared before any extension is cut, so a map whose own name ends in ".xsl" can still be
  // matched by a reference that is exactly that name.
  if (ref == want) return true;
  for (std::string_view ext : {".liquid", ".xslt", ".xsl"}) {
    // The strict size test keeps a reference that is nothing but an extension from being cut to an
    // empty name. At most one extension can fit, since text ending in ".xslt" does not end in
    // ".xsl"; "Orders.LIQUID" is lowered and cut to "orders".
    if (ref.size() > ext.size() && ref.ends_with(ext)) return ref.substr(0, ref.size() - ext.size()) == want;
  }
  return false;
}

// The workflows whose map references name MAP, in scan order; sorted when
// several spellings of the name matched.
std::vector<std::string> users_of(const maps::MapFile& map,
                                  const std::unordered_map<std::string, std::vector<std::string>>& users) {
  std::vector<std::string> out;
  int spellings = 0;
  for (const auto& [reference, workflows] : users) {
    if (!names_map(reference, map.name)) continue;
    ++spellings;
    out.insert(out.end(), workflows.begin(), workflows.end());
  }
  // Two spellings, say "Orders" and "orders.liquid", may list the same workflow twice, and the
  // hash map yields them in no fixed order. Sorting settles the order and puts equal names side by
  // side, which std::unique needs to drop them. A single spelling keeps the order of the scan.
  if (spellings > 1) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

// The folder of a relative path, without the closing separator: "a/b/c.liquid" gives "a/b" and
// "c.liquid" gives an empty string, for which the row shows no folder line. A backslash counts
// only when the path has no slash.
std::string folder_part(const std::string& rel) {
  size_t cut = rel.rfind('/');
  if (cut == std::string::npos) cut = rel.rfind('\\');
  return cut == std::string::npos ? std::string() : rel.substr(0, cut);
}

// Keeps the rule that whole is set exactly when the pane shows a head: an output of 65536 bytes is
// shown in full and clears whole, one byte more is cut. The save note is emptied because it spoke
// of the previous output.
void show_output(const Tester& t, std::string output) {
  t.save_note.set("");
  if (output.size() <= kShownOutputBytes) {
    t.whole.set(nullptr);
    t.output.set(std::move(output));
    return;
  }
  // Shared and constant, so the cell, the drawing and a save job on the pool can hold one large
  // text without copying it.
  auto whole = std::make_shared<const std::string>(std::move(output));
  // The head has to be cut before the pointer is moved into its cell below.
  t.output.set(std::string(text::truncate_utf8(*whole, kShownOutputBytes)));
  t.whole.set(std::move(whole));
}

// Saves the text that was current at the click: the pointer taken here keeps it alive and
// unchanged even if another run replaces the output while the dialog is open. A cancelled dialog
// ends the task and leaves the note as it was.
rt::Task<void> save_whole(ui::Page page, Tester t, std::string name) {
  const auto whole = t.whole.peek();
  if (!whole) co_return;
  web::SaveFileOptions options;
  options.title = "Save map output";
  options.suggested_name = name + "-output.txt";
  auto pick = web::choose_save_file(web::window_of(page), std::move(options));
  const auto chosen = co_await std::move(pick);
  if (!chosen) co_return;
  // The job answers with an empty string for success and the error text otherwise. A failure of
  // the job itself arrives separately, in the result around that string.
  auto write = rt::blocking_result([path = *chosen, whole] {
    auto written = jsonio::write_file_atomic(path, *whole);
    return written ? std::string() : written.error();
  });
  auto written = co_await std::move(write);
  // Folds both layers into one text: the job's own answer if it ran, else the reason it did not.
  // Empty means the file was written.
  const std::string error = written ? std::move(*written) : written.error();
  t.save_note.set(error.empty() ? "✓ Saved to " + text::lossy_utf8(chosen->native()) : "⚠ Save failed: " + error);
}

// Draws the input, the output and the run button for one map. The cells belong to MapsTab, so
// closing the box does not lose the typed input.
ui::Element TesterBox(const Tester& t, const maps::MapFile& map) {
  auto page = ui::use_page();
  auto on_run = [t, path = map.full_path] {
    // Set before the task is spawned, and cleared by the task after either outcome; in between the
    // button is disabled and reads "Running…".
    t.running.set(true);
    ui::spawn([t, path, input = t.input.peek()]() -> rt::Task<void> {
      // Carries the render result back from the pool together with the two lists that eval_liquid
      // fills through pointers.
      struct Run {
        Result<std::pair<std::string, maps::LiquidEngine>> result;
        std::vector<std::string> unknown;
        std::vector<std::string> warnings;
      };
      auto job = rt::blocking_result([path, input]() -> Run {
        // A map that cannot be read is a failure, never a template to render.
        auto read = jsonio::read_regular_file(path);
        if (!read) return {Err("Could not read " + text::lossy_utf8(path) + ": " + read.error()), {}, {}};
        std::vector<std::string> unknown;
        std::vector<std::string> warnings;
        auto rendered = maps::eval_liquid(*read, input, {}, &unknown, &warnings);
        return {std::move(rendered), std::move(unknown), std::move(warnings)};
      });
      auto ran = co_await std::move(job);
      // A job that failed to run is turned into a Run holding that failure, so the code below has
      // a single error path for jobs, unreadable maps and render errors.
      Run run = ran ? std::move(*ran) : Run{ran.failure(), {}, {}};
      auto& result = run.result;
      // Warnings are shown only beside a successful render; an error clears those of the run
      // before.
      t.warning.set(result.ok() ? warning_lines(run.unknown, run.warnings) : std::string());
      if (result.ok()) {
        show_output(t, std::move(result->first));
        t.failed.set(false);
        // The engine is taken from the result and not from the tool check, so the label names the
        // one that rendered this output.
        t.engine.set(result->second == maps::LiquidEngine::DotnetScript
                         ? std::string("DotLiquid via dotnet")
                         : std::string(kBuiltInEngine) + " + DotLiquid filters");
      } else {
        show_output(t, result.error());
        t.failed.set(true);
        t.engine.set("");
      }
      t.running.set(false);
    });
  };
  const bool running = t.running.get();
  const std::string engine = t.engine.get();
  const std::string warning = t.warning.get();
  const auto whole = t.whole.get();
  const std::string save_note = t.save_note.get();
  ui::Element cut = ui::nothing();
  if (whole) {
    // The first size is that of the text really shown, not the limit, as the head may come out
    // shorter than the limit.
    cut = ui::div().cls("maps-output-cut").style("font-size", "11px").style("color", "var(--text2)")(
        "Showing the first " + size_text(t.output.get().size()) + " of " + size_text(whole->size()) + " ",
        ui::button()
            .cls("btn btn-small maps-save")
            .title("Save the whole output to a file")
            .on_click([page, t, name = map.name] { ui::spawn(save_whole(page, t, name)); })("💾 Save whole output"),
        save_note.empty() ? ui::nothing() : ui::span().cls("maps-save-note")(" " + save_note));
  }
  return ui::div().cls("maps-tester")(
      ui::div().cls("maps-tester-row")(
          ui::div().cls("maps-tester-col")(ui::div().cls("maps-tester-label")("Input JSON"),
                                           ui::textarea()
                                               .cls("maps-tester-area maps-tester-input")
                                               .attr("placeholder", "Paste JSON input here")
                                               .value(t.input.get())
                                               .on_input([t](const ui::Event& e) { t.input.set(e.value); })),
          ui::div().cls("maps-tester-col")(
              ui::div().cls("maps-tester-label")("Output"),
              ui::pre()
                  .cls(t.failed.get() ? "maps-tester-area maps-tester-err" : "maps-tester-area")
                  .cls("maps-tester-output")
                  .style("overflow", "auto")
                  .style("white-space", "pre-wrap")(t.output.get()),
              std::move(cut))),
      ui::div().cls("sftp-row-header").style("border-top", "1px solid var(--border)")(
          ui::button().cls("btn btn-run btn-small maps-run").disabled(running).on_click(on_run)(
              running ? "Running…" : "▶ Run"),
          engine.empty() ? ui::nothing()
                         : ui::span().style("color", "var(--green)").style("font-style", "italic")("✓ " + engine)),
      warning.empty() ? ui::nothing() : ui::div().cls("maps-tester-warning").style("color", "var(--warn)").style("white-space", "pre-line")(warning));
}

}  // namespace

// Draws one of three states: a waiting line until the scan cell is filled, a line saying that no
// maps were found, or the list with the engine label in its title.
ui::Element MapsTab(const MapsTabProps& props) {
  auto scan = ui::use_signal(std::optional<Scan>());
  auto tools = ui::use_signal(std::optional<Tools>());
  // The initialisers follow the field order of Tester. Several fields share a type, so a swapped
  // pair would still compile and mix up the cells.
  Tester t{ui::use_signal(std::optional<std::string>()), ui::use_signal(std::string("{}")),
           ui::use_signal(std::string()), ui::use_signal(std::shared_ptr<const std::string>()),
           ui::use_signal(std::string()), ui::use_signal(false), ui::use_signal(std::string()),
           ui::use_signal(false), ui::use_signal(std::string())};
  auto installing = ui::use_signal(false);
  auto install_note = ui::use_signal(std::string());
  auto install_failed = ui::use_signal(false);

  // Two tasks, so a slow tool check does not hold back the list. Both capture the cells by value
  // because they end long after the effect has returned.
  ui::use_effect([scan, tools, dir = props.logic_apps_dir] {
    ui::spawn([scan, dir]() -> rt::Task<void> {
      auto job = rt::blocking_result([dir] { return Scan{maps::scan_maps(dir), maps::scan_workflow_map_usages(dir)}; });
      auto answer = co_await std::move(job);
      // A failed job yields an empty scan, which ends the waiting line.
      scan.set(std::move(answer).value_or(Scan{}));
    });
    ui::spawn([tools]() -> rt::Task<void> {
      auto job = rt::blocking_result([] {
        Tools t;
        t.dotnet = maps::dotnet_available();
        // The script check is skipped when dotnet itself is not there.
        t.script = t.dotnet && maps::dotnet_script_available();
        return t;
      });
      auto answer = co_await std::move(job);
      tools.set(std::move(answer).value_or(Tools{}));
    });
  });

  const auto& found = scan.get();
  if (!found) return ui::div().cls("empty-state")("Looking for maps…");
  if (found->maps.empty()) return ui::div().cls("empty-state")("No .liquid / .xslt files found under this directory.");

  // Stands until the tool check has answered. The cases below go by precedence: script tool
  // present, install running, install note, install button, no dotnet.
  ui::Element label = grey_italic(kBuiltInEngine);
  if (const auto& known = tools.get()) {
    if (known->script) {
      label = ui::span().style("color", "var(--green)").style("font-style", "italic")("✓ DotLiquid via dotnet-script");
    } else if (known->dotnet && installing.get()) {
      label = grey_italic("Installing dotnet-script…");
    } else if (known->dotnet && !install_note.get().empty()) {
      label = ui::span()
                  .cls("maps-install-note")
                  .attr("style", install_failed.get() ? "font-size:10px; color:var(--red)"
                                                      : "font-size:10px; color:var(--green)")(install_note.get());
    } else if (known->dotnet) {
      // Whatever the outcome, the note then takes the button's place. The tool cell is not
      // refreshed here, so the label does not switch to the script tool after a successful
      // install.
      auto on_install = [installing, install_note, install_failed] {
        installing.set(true);
        install_note.set("");
        ui::spawn([installing, install_note, install_failed]() -> rt::Task<void> {
          auto job = rt::blocking_result([] { return maps::install_dotnet_script(); });
          auto done = co_await std::move(job);
          installing.set(false);
          install_failed.set(!done.ok());
          install_note.set(done.ok() ? "✓ dotnet-script installed — restart to use DotLiquid" : "✗ " + done.error());
        });
      };
      label = ui::fragment({grey_italic(kBuiltInEngine),
                            ui::button()
                                .cls("btn btn-small maps-install")
                                .attr("style", "font-size:10px; padding:0 7px; height:22px")
                                .title("Install dotnet-script for exact DotLiquid compatibility")
                                .on_click(on_install)("Install dotnet-script")});
    } else {
      label = grey_italic(std::string(kBuiltInEngine) + " — install .NET for DotLiquid");
    }
  }

  const auto tester_for = t.for_map.get();
  std::vector<ui::Element> rows;
  for (const auto& map : found->maps) {
    const bool liquid = map.kind == maps::MapKind::Liquid;
    // An XSLT map never opens a tester, and while for_map is none it equals no name.
    const bool open = liquid && tester_for == map.name;
    const std::vector<std::string> users = users_of(map, found->users);
    const bool used = !users.empty();
    const std::string folder = folder_part(map.rel_path);
    // A second click on the open map closes its tester. Otherwise the old output and engine are
    // emptied at once, while the old input stays until the suggestion arrives.
    auto on_test = [t, name = map.name, path = map.full_path] {
      if (t.for_map.peek() == name) {
        t.for_map.set(std::nullopt);
        return;
      }
      t.for_map.set(name);
      show_output(t, "");
      t.failed.set(false);
      t.engine.set("");
      ui::spawn([t, name, path]() -> rt::Task<void> {
        auto job = rt::blocking_result([path] {
          auto read = jsonio::read_regular_file(path);
          // A map that cannot be read gives "{}", the same text the input starts with.
          return read.ok() ? maps::suggest_liquid_input(*read) : std::string("{}");
        });
        auto answer = co_await std::move(job);
        std::string input = std::move(answer).value_or("{}");
        // If map B is opened while A is still being read, for_map already holds "B" when A's
        // suggestion arrives, and the suggestion is dropped.
        if (t.for_map.peek() == name) t.input.set(std::move(input));
      });
    };
    std::vector<ui::Element> chips;
    if (used) {
      for (const auto& wf : users) {
        chips.push_back(ui::span().cls("wf-chip wf-chip-http").style("font-size", "10px").style("padding", "1px 6px")(wf));
      }
    }
    // Keyed by full path because maps in different folders may share a name. The details block is
    // drawn only when there are users to list or a tester to show.
    rows.push_back(ui::div().cls("sftp-row maps-row").key(map.full_path)(
        ui::div().cls("sftp-row-header")(
            ui::span().style("font-size", "14px")(liquid ? "🔄" : "📄"),
            ui::div().style("flex", "1").style("min-width", "0")(
                ui::div()
                    .cls("sftp-name")
                    .style("font-family", "var(--mono, monospace)")
                    .style("font-size", "12px")
                    .style("white-space", "nowrap")
                    .style("overflow", "hidden")
                    .style("text-overflow", "ellipsis")
                    .title(map.full_path)(map.name + (liquid ? ".liquid" : ".xslt")),
                folder.empty() ? ui::nothing()
                               : ui::div().cls("maps-folder").style("font-size", "10px").style(
                                     "color", "var(--text2)")(folder)),
            ui::button().cls("btn btn-small").title("Open in editor").on_click([path = map.full_path] {
              // The path is copied into the task and again into the job, as both may outlive the
              // row that was clicked.
              ui::spawn([path]() -> rt::Task<void> {
                auto job = rt::blocking([path] { utils::open_in_editor(path); });
                co_await std::move(job);
              });
            })("✎"),
            liquid ? ui::button()
                         .cls(open ? "btn btn-run btn-small" : "btn btn-small")
                         .cls("maps-test")
                         .title("Test this template")
                         .on_click(on_test)("▶ Test")
                   : ui::nothing()),
        (used || open) ? ui::div().cls("sftp-details")(
                             used ? ui::div().style("display", "flex").style("flex-wrap", "wrap").style("gap", "4px")(
                                        ui::span().cls("sftp-label")("Used by"), std::move(chips))
                                  : ui::nothing(),
                             open ? TesterBox(t, map) : ui::nothing())
                       : ui::nothing()));
  }
  return ui::div().cls("db-scroll")(ui::div().cls("db-section")(
      ui::div().cls("db-section-title")(
          "🔄 Maps",
          ui::span().style("font-size", "11px").style("color", "var(--text2)")(
              std::to_string(found->maps.size()) + " file(s)"),
          ui::span().cls("maps-engine").style("margin-left", "auto")(std::move(label))),
      std::move(rows)));
}

}  // namespace components::db_panel

/*
 * Lists the source files below a function apps folder, shows the selected one with syntax
 * highlighting, and starts or stops the Java function host. In FuncPanel the signals form a chain:
 * the scan fills files, the first file becomes selected, the selection loads source, and source is
 * turned into markup by a script in the page. Each link is an effect that reacts to the signal
 * before it. Disk work goes to the blocking pool, and its results are set once the awaiting task
 * resumes. The host's state comes in through the props and decides which button appears.
 */
#include "components/func_panel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "components/pane_drag.h"
#include "components/shared_stop.h"
#include "handlers/java.h"
#include "platform/json/json.h"
#include "platform/rt/blocking.h"
#include "platform/rt/time.h"
#include "platform/text/unicode.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "platform/web/assets.h"
#include "platform/web/clipboard.h"
#include "utils/utils.h"

namespace components {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using services::process::ServiceState;

// How long the Copy button keeps its confirmation.
constexpr auto kCopiedFor = 2s;

// Extensions without the dot, compared exactly, so "Main.JAVA" is not listed. An entry added here
// also needs a case in look_of, or it is shown as plain text.
constexpr const char* kAccepted[] = {"java", "cs", "py", "js", "ts"};
// Folder names skipped at any depth below the root. The root itself is not tested, so a scan
// started in a folder called "target" still works.
constexpr const char* kSkipped[] = {".git", "target", "__pycache__", "node_modules"};

// The language ends up in the class "language-…" that highlight.js reads, so it has to be a name
// which that library knows.
struct ExtLook {
  const char* icon;
  const char* language;
};

// Unlisted extensions, and the empty one passed when no file is selected, fall through to plain
// text.
ExtLook look_of(std::string_view ext) {
  if (ext == "java") return {"☕", "java"};
  if (ext == "cs") return {"⬡", "csharp"};
  if (ext == "py") return {"🐍", "python"};
  if (ext == "js") return {"⚡", "javascript"};
  if (ext == "ts") return {"⚡", "typescript"};
  return {"📄", "plaintext"};
}

// Highlights DATA.source in a detached element and answers its markup; keeps
// the page's "hljs-css" link on the style of the current theme.
constexpr char kHighlightScript[] = R"JS(
const sync = () => {
  let link = document.getElementById('hljs-css');
  if (!link) {
    link = document.createElement('link');
    link.id = 'hljs-css';
    link.rel = 'stylesheet';
    document.head.appendChild(link);
  }
  const href = document.body.classList.contains('light') ? data.light_css : data.dark_css;
  if (link.getAttribute('href') !== href) link.setAttribute('href', href);
};
sync();
if (!window.__vekHljsThemeWatch) {
  window.__vekHljsThemeWatch = new MutationObserver(sync);
  window.__vekHljsThemeWatch.observe(document.body, {attributes: true, attributeFilter: ['class']});
}
const highlight = () => {
  const code = document.createElement('code');
  code.textContent = data.source;
  code.className = 'language-' + data.language;
  window.hljs.highlightElement(code);
  reply(code.innerHTML);
};
if (window.hljs) {
  highlight();
} else {
  let script = document.getElementById('hljs-script');
  if (!script) {
    script = document.createElement('script');
    script.id = 'hljs-script';
    script.src = data.hljs_url;
    document.head.appendChild(script);
  }
  script.addEventListener('load', highlight);
}
)JS";

// The selectors repeat ids that FuncPanel renders; renaming one there without the other breaks
// resizing.
const PaneDrag kListDrag{
    .pane = "#workflows", .handle = "#wf-resize-handle", .within = "#func-panel", .min = 160, .max = 520};

using Visited = std::set<std::pair<dev_t, ino_t>>;

// Depth first. A folder that cannot be examined or opened adds nothing, and files found elsewhere
// are kept. As stat follows links, a linked folder has the identity of its target and is listed
// once, under the path that reached it first.
void walk(const fs::path& folder, std::vector<FuncFile>& out, Visited& visited) {
  struct stat self {};
  if (::stat(folder.c_str(), &self) != 0) return;
  // A link back up the tree would otherwise be walked for ever.
  if (!visited.insert({self.st_dev, self.st_ino}).second) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // The error_code form of increment ends the listing on a failure instead of throwing; entries
  // already gathered stay in the result.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    const std::string name = entry.filename().string();
    // Separate from the loop's own error code, so that one entry that cannot be examined does not
    // end the listing. A dangling link named "x.py" tests as no directory and is listed;
    // read_source then shows the error for it.
    std::error_code kind_ec;
    if (fs::is_directory(entry, kind_ec)) {
      if (std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped)) continue;
      walk(entry, out, visited);
      continue;
    }
    const std::string ext = entry.extension().string();
    // The extension includes its dot: "Makefile" and ".java" have none, and "name." has just the
    // dot. Requiring two bytes leaves at least one character for the substr below.
    if (ext.size() < 2 || !text::is_valid_utf8(ext)) continue;
    const std::string bare = ext.substr(1);
    if (std::find(std::begin(kAccepted), std::end(kAccepted), bare) == std::end(kAccepted)) continue;
    out.push_back({text::lossy_utf8(name), text::lossy_utf8(entry.string()), bare});
  }
}

// With port 7071 a running host reads "mvn azure-functions:run · :7071". The return after the
// switch covers a value outside the enumerators.
std::string button_label_for(ServiceState state, int port) {
  switch (state) {
    case ServiceState::Stopped: return "Not running";
    case ServiceState::Starting: return "Starting…";
    case ServiceState::Running: return "mvn azure-functions:run · :" + std::to_string(port);
  }
  return "Not running";
}

// Two class names in one string: the common dot and the one for its state.
const char* dot_for(ServiceState state) {
  switch (state) {
    case ServiceState::Stopped: return "dot stopped";
    case ServiceState::Starting: return "dot starting";
    case ServiceState::Running: return "dot running";
  }
  return "dot stopped";
}

// RUNNABLE: the folder holds a Java function app to build. A Stop of the
// host another window started, or uses too, asks first in ASK.
ui::Element java_button(const FuncPanelProps& props, bool runnable, const StopAsk& ask) {
  // Reading the state here makes the panel render again when it changes, which swaps the button.
  switch (props.java_state.get()) {
    case ServiceState::Stopped:
      return ui::button()
          .cls("btn btn-small btn-run")
          .disabled(!runnable)
          .title(runnable ? "Start Java Functions (mvn azure-functions:run)"
                          : "Nothing to run — no " + std::string(handlers::java::kProjectFile) + " or Java source in " +
                                props.folder)
          .on_click([props, runnable] {
            // Repeats the condition of the disabled attribute, so the start does not rest on the
            // page honouring it.
            if (!runnable) return;
            handlers::java::handle_start(props.java_port, props.java_state, props.java_process, props.log,
                                         props.java_lines, props.folder, props.project);
          })("▶ Run");
    case ServiceState::Starting:
      return ui::button().cls("btn btn-small").disabled(true)(ui::span().cls("wf-spinner"), "Starting…");
    case ServiceState::Running:
      return ui::button()
          .cls("btn btn-small btn-warn")
          .title("Stop Java Functions")
          .on_click([props, ask] {
            // asking_first returns a handler, and the trailing call runs it at once. It is built
            // inside the click, so the question is decided by the situation at that moment and not
            // at the last render.
            asking_first(ask, "Java Function App", props.java_port, props.project, false, [props] {
              ui::spawn(handlers::java::handle_stop(props.java_state, props.java_process, props.log));
            })();
          })(ui::span().cls("wf-spinner"), "⏹ Stop");
  }
  return ui::nothing();
}

}  // namespace

// Blocking; FuncPanel calls it on the pool. A missing folder gives an empty list. Directory order
// is unspecified, hence the sort by file name, which compares bytes and puts "Zeta.java" before
// "alpha.java". Files of the same name keep the order of the walk.
std::vector<FuncFile> scan_func_files(const std::string& folder) {
  std::vector<FuncFile> out;
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) return out;
  Visited visited;
  walk(folder, out, visited);
  std::stable_sort(out.begin(), out.end(), [](const FuncFile& a, const FuncFile& b) { return a.name < b.name; });
  return out;
}

// Failures come back as a comment line in place of the source, so the viewer shows them like any
// text and the caller cannot tell them from file content.
std::string read_source(const std::string& path) {
  // Opening a named pipe for reading would wait for a writer; O_NONBLOCK avoids that and lets the
  // type check below turn it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::string("// Error: ") + std::strerror(errno);
  struct stat st {};
  // Checks the open descriptor, not the path, so the file tested is the file that is read even if
  // the path is replaced in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return std::string("// Error: ") + std::strerror(err);
  }
  std::string bytes;
  // One byte more than may be shown: a file of exactly the limit leaves that byte unfilled and is
  // shown whole, while a longer one fills it and is marked as truncated. It also bounds memory for
  // huge files.
  bytes.resize(kMaxShownBytes + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    // A read may deliver less than asked for, so the loop goes on until the buffer is full or a
    // read returns 0 at the end of the file. An interrupted read is simply repeated.
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::string("// Error: ") + std::strerror(err);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  if (bytes.size() > kMaxShownBytes) {
    std::string shown(text::truncate_utf8(std::string_view(bytes).substr(0, kMaxShownBytes), kMaxShownBytes));
    return text::lossy_utf8(shown) + "\n// … truncated";
  }
  // Files in another encoding become valid UTF-8 here, so the page gets proper text whatever the
  // bytes were.
  return text::lossy_utf8(bytes);
}

// The effects below follow the chain from folder to markup. The tasks they spawn capture signals
// and plain copies such as the folder or path, not references into the render, which has returned
// by the time they resume.
ui::Element FuncPanel(const FuncPanelProps& props) {
  auto files = ui::use_signal(std::vector<FuncFile>{});
  auto has_project = ui::use_signal(false);
  auto selected = ui::use_signal(std::optional<FuncFile>{});
  // The plain text as read. Copy uses this and not the highlighted markup.
  auto source = ui::use_signal(std::string());
  // HTML made from source by the highlighting script.
  auto markup = ui::use_signal(std::string());
  auto copied = ui::use_signal(false);
  const StopAsk stop_ask = ui::use_signal(std::optional<session::SharedStop>());

  // The scan and the project test both touch the disk, so they share one trip to the pool.
  ui::use_effect([files, has_project, folder = props.folder] {
    ui::spawn([files, has_project, folder]() -> rt::Task<void> {
      auto job = rt::blocking_result(
          [folder] { return std::pair(scan_func_files(folder), handlers::java::holds_project(folder)); });
      auto answer = co_await std::move(job);
      // If the job fails, the list stays empty and has_project stays false, which leaves Run
      // disabled.
      if (!answer) co_return;
      files.set(std::move(answer->first));
      has_project.set(answer->second);
    });
  });
  // Picks the first file once the scan has delivered some. An existing selection is left alone, so
  // the effect does nothing when it runs again after its own set.
  ui::use_effect([files, selected] {
    if (!selected.get() && !files.get().empty()) selected.set(files.get().front());
  });
  ui::use_effect([selected, source, markup] {
    const auto& file = selected.get();
    if (!file) {
      source.set(std::string());
      markup.set(std::string());
      return;
    }
    ui::spawn([source, path = file->path]() -> rt::Task<void> {
      auto job = rt::blocking_result([path] { return read_source(path); });
      auto text = co_await std::move(job);
      source.set(text ? std::move(*text) : "// Error: " + text.error());
    });
  });
  ui::use_effect([selected, source, markup] {
    const std::string& text = source.get();
    const auto& file = selected.get();
    // Nothing to highlight; clearing the markup removes the text of the file shown before.
    if (text.empty()) {
      markup.set(std::string());
      return;
    }
    // The keys are the names the script reads from its data object, so both must change together.
    Json data = {{"source", text::lossy_utf8(text)},
                 {"language", look_of(file ? file->ext : "").language},
                 {"hljs_url", web::kHighlightUrl},
                 {"light_css", web::kHighlightLightCssUrl},
                 {"dark_css", web::kHighlightDarkCssUrl}};
    ui::Page page = ui::use_page();
    ui::spawn([page, markup, data = std::move(data)]() -> rt::Task<void> {
      // Waits for the script's reply, which may come late: on first use the script has to load the
      // highlighter before it can answer. On failure the markup stays as it is.
      auto answer = co_await page.eval(kHighlightScript, data);
      if (!answer.ok()) co_return;
      markup.set(answer->is_string() ? answer->get<std::string>() : jsonio::compact(*answer));
    });
  });

  const ServiceState state = props.java_state.get();
  const auto& list = files.get();
  const auto& current = selected.get();

  std::vector<ui::Element> rows;
  for (const auto& file : list) {
    // Compared by path, since files in different folders may share a name.
    const bool is_selected = current && current->path == file.path;
    rows.push_back(ui::div()
                       .cls(is_selected ? "workflow-item selected" : "workflow-item")
                       .attr("data-path", file.path)
                       .on_click([selected, file] { selected.set(file); })(
                           ui::span().cls("wf-trigger-icon")(look_of(file.ext).icon),
                           ui::span().cls("workflow-name")(file.path)));
  }
  // Where it looked: the function apps folder beside the project.
  ui::Element list_body =
      rows.empty() ? ui::fragment({ui::div().cls("empty-state")("No source files found."),
                                   ui::div().cls("empty-state-where")("Looked in " + props.folder +
                                                                      " — the function_apps folder beside the project.")})
                   : ui::fragment(std::move(rows));
  // Run builds the Maven project first: without its project file or a Java
  // source there is nothing to build.
  const bool runnable = has_project.get() ||
                        std::any_of(list.begin(), list.end(), [](const FuncFile& f) { return f.ext == "java"; });

  ui::Element title = current ? ui::span().cls("func-viewer-title")(std::string(look_of(current->ext).icon) + " " +
                                                                    current->name)
                              : ui::span().cls("func-viewer-title").attr("style", "opacity:0.35")("No file selected");
  ui::Element file_buttons = ui::nothing();
  if (current) {
    const std::string path = current->path;
    file_buttons = ui::fragment({
        ui::button()
            .cls("btn btn-small")
            .title("Copy to clipboard")
            .on_click([source, copied] {
              // Peeked at the click, so the handler copies the text held then. That includes the
              // truncation mark or an error line, if the viewer shows one.
              const std::string text = source.peek();
              web::clipboard_write(text);
              copied.set(true);
              // The wait runs in its own task, so the click handler returns at once and the UI
              // thread is not held up.
              ui::spawn([copied]() -> rt::Task<void> {
                co_await rt::sleep(kCopiedFor);
                copied.set(false);
              });
            })(copied.get() ? "✅ Copied" : "📋 Copy"),
        ui::button()
            .cls("btn btn-small")
            .title("Open in editor")
            .on_click([path] {
              // Launching the editor may block, so it goes to the pool; its outcome is not
              // reported in the panel.
              ui::spawn([path]() -> rt::Task<void> {
                auto job = rt::blocking_result([path] { utils::open_in_editor(path); });
                (void)co_await std::move(job);
              });
            })("✎ Edit"),
    });
  }
  // Inserted as HTML. The script sets the source through textContent and returns innerHTML, so a
  // "<" in the file arrives as an entity. The plain source must not be put here in place of the
  // markup.
  ui::Element body = current ? ui::pre().id("func-source-pre").raw_html(markup.get())
                             : ui::div().cls("detail-empty")(ui::p()("Select a file to view its source"));

  // The dialog at the end shares stop_ask with java_button: the button's click puts the question
  // there and the dialog shows it, so both must be given the same signal.
  return ui::div().id("func-panel")(ui::div().cls("func-panel-row")(
      ui::div().id("workflows")(
          ui::div().id("wf-header")(
              ui::div().id("wf-title-row")(ui::h2()("Functions (" + std::to_string(list.size()) + ")"),
                                           ui::span().cls(dot_for(state))),
              ui::div().cls("func-java-label").attr("style", "font-size:11px; opacity:0.5")(button_label_for(state, props.java_port))),
          ui::div().id("workflow-list")(std::move(list_body))),
      ui::div().id("wf-resize-handle").on_mousedown([](const ui::Event& e) {
        start_pane_drag(kListDrag, e);
      }),
      ui::div().cls("func-viewer")(
          ui::div().cls("func-viewer-header")(std::move(title), java_button(props, runnable, stop_ask),
                                              std::move(file_buttons)),
          std::move(body)),
      shared_stop_dialog(stop_ask)));
}

}  // namespace components

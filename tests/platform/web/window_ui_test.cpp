// Real windows under a private Xvfb, each with a real root component: two
// windows in one child process, real key presses and clicks changing cells,
// page scripts, the page's sandbox (no network, links
// to the browser), screenshots, window closing and the process ending with
// the last window, and localStorage surviving a restart.
//
// The child is this same test binary re-run with VEK_WINDOW_CHILD set: its
// WindowWindowChild.Run test opens the windows and runs the UI loop until the last
// one closes, so "closing the last window ends the process" is observable.
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "platform/json/json.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/element.h"
#include "platform/ui/hooks.h"
#include "platform/ui/root.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "platform/web/app.h"
#include "platform/web/assets.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/test_env.h"

namespace {

using nlohmann::json;
using window_driver::until;

// The windows' root component: a counter cell a click changes, an input
// echoed on every keystroke, scripts of the three kinds, links, a keyed list
// and handlers declaring stop / prevent.
struct SmokeProps {
  std::string name;
  bool operator==(const SmokeProps&) const = default;
};

rt::Task<void> run_scripts(ui::Page page, int count, ui::Signal<std::string> reply, ui::Signal<std::string> stream,
                           ui::Signal<std::string> failed) {
  auto ask = page.eval("reply({doubled: data.n * 2});", Json{{"n", count}});
  Result<Json> answer = co_await std::move(ask);
  reply.set(answer ? "reply:" + answer->dump() : "error:" + answer.error());
  ui::ScriptStream replies = page.stream_script("reply(1); reply('two'); reply.end(); reply(3);");
  std::string seen;
  while (true) {
    auto next = replies.next();
    std::optional<Json> value = co_await std::move(next);
    if (!value) break;
    seen += value->dump() + ",";
  }
  stream.set(seen + "end");
  auto bad = page.eval("throw new Error('boom');");
  Result<Json> thrown = co_await std::move(bad);
  failed.set(thrown ? "no error" : thrown.error());
}

ui::Element Smoke(const SmokeProps& props) {
  auto count = ui::use_signal(0);
  auto text = ui::use_signal(std::string());
  auto reply = ui::use_signal(std::string());
  auto stream = ui::use_signal(std::string());
  auto failed = ui::use_signal(std::string());
  auto events = ui::use_signal(std::string());
  auto order = ui::use_signal(std::vector<std::string>{"a", "b", "c"});
  auto log = [events](const char* what) { events.update([&](std::string& all) { all += what; }); };

  std::vector<ui::Element> items;
  for (const auto& key : order.get()) items.push_back(ui::li().key(key).id("item-" + key)(key));
  return ui::div().id("app")(
      ui::h1().id("who")(props.name),
      ui::input().id("name").value(text.get()).on_input([text](const ui::Event& e) { text.set(e.value); }),
      ui::button().id("inc").style("width", "200px").style("height", "60px").on_click(
          [count, reply, stream, failed] {
            count.set(count.peek() + 1);
            ui::set_title("Counter " + std::to_string(count.peek()));
            ui::spawn(run_scripts(ui::use_page(), count.peek(), reply, stream, failed));
          })("Add one"),
      ui::span().id("count")(std::to_string(count.get())), ui::p().id("echo")(text.get()),
      ui::a().id("ext").attr("href", "https://example.com/page").attr("target", "_blank")("site"),
      ui::a().id("ftp").attr("href", "ftp://example.com/").attr("target", "_blank")("ftp"),
      ui::p().id("reply")(reply.get()), ui::p().id("stream")(stream.get()), ui::p().id("failed")(failed.get()),
      ui::ul().id("list")(std::move(items)),
      ui::button().id("clear").on_click([text] { text.set(""); })("Clear"),
      ui::button().id("reverse").on_click([order] {
        order.update([](std::vector<std::string>& keys) { std::reverse(keys.begin(), keys.end()); });
      })("Reverse"),
      ui::div().id("outer").on_click([log] { log("outer;"); })(
          ui::button().id("inner").on_click([log] { log("inner;"); })("inner"),
          ui::button().id("stopper").stop("click").on_click([log] { log("stopper;"); })("stop"),
          ui::input().id("box").attr("type", "checkbox").prevent("click").on_click([log] { log("box;"); }),
          ui::span().id("quiet")("quiet")),
      ui::p().id("events")(events.get()));
}

int run_child() {
  rt::Loop loop;
  auto app = web::App::create(std::getenv("VEK_CHILD_DATA_DIR"));
  if (!app) {
    std::fprintf(stderr, "child: %s\n", app.error().c_str());
    return 1;
  }
  (*app)->set_stylesheet("body { background: rgb(30, 90, 160); color: white; font: 20px sans-serif; }");
  for (const char* title : {"First", "Second"}) {
    web::WindowConfig config{title, 640, 480, web::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 200)}};
    web::Window& window = (*app)->open_window(config);
    auto root = std::make_shared<ui::Root>(window, ui::component(Smoke, SmokeProps{title}));
    window.set_message_handler([raw = root.get()](std::string_view text) { raw->on_message(text); });
    window.attach(root);
  }
  (*app)->run();
  return 0;
}

TEST(WindowWindowChild, Run) {
  if (!std::getenv("VEK_WINDOW_CHILD")) GTEST_SKIP() << "runs only as the child of the window tests";
  int code = run_child();
  std::fflush(stdout);
  std::_Exit(code);
}

class RealWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  }

  // Starts the child on DATA_DIR and connects its control channel.
  pid_t start_child(const std::filesystem::path& data_dir, std::unique_ptr<window_driver::Control>& control) {
    auto socket = temp_.path() / ("control-" + std::to_string(++children_));
    control = std::make_unique<window_driver::Control>(socket);
    pid_t pid = window_driver::spawn(
        {"/proc/self/exe", "--gtest_filter=WindowWindowChild.Run"},
        {{"VEK_WINDOW_CHILD", "1"},
         {"VEK_CHILD_DATA_DIR", data_dir.string()},
         {"VEK_TEST_CONTROL", socket.string()},
         {"DISPLAY", xvfb_.display()},
         {"GDK_BACKEND", "x11"},
         {"NO_AT_BRIDGE", "1"},
         {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
         {"LIBGL_ALWAYS_SOFTWARE", "1"}});
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(control->accept()) << "the child never connected its control channel";
    return pid;
  }

  // Closes WINDOW and waits until the child reports it gone.
  static void close_window(window_driver::Control& control, std::uint64_t window) {
    control.call({{"op", "close"}, {"window", window}});
    ASSERT_TRUE(control.wait_closed(window));
  }

  window_driver::Xvfb xvfb_;
  test_env::TempDir temp_;
  int children_ = 0;
};

// The WebKit web processes among the descendants of ROOT (a sandbox may
// stand between them and the process that asked for them), each as
// "pid state". A process that has exited but is not yet reaped keeps its
// /proc entry with state Z; it is listed but not live.
struct WebProcesses {
  int live = 0;
  std::string listing;
};

WebProcesses web_processes_under(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::pair<std::string, char>> procs;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    pid_t ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    const pid_t pid = std::stoi(name);
    children[ppid].push_back(pid);
    procs[pid] = {line.substr(open + 1, close - open - 1), state};
  }
  WebProcesses found;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    const auto& [name, state] = procs[pid];
    if (name.starts_with("WebKitWebProces")) {
      if (state != 'Z' && state != 'X') ++found.live;
      found.listing += std::to_string(pid) + " " + state + "; ";
    }
    for (pid_t child : children[pid]) todo.push_back(child);
  }
  return found;
}

// The centre of the element with id ID in viewport coordinates.
std::pair<double, double> centre_of(window_driver::Control& control, std::uint64_t window, const std::string& id) {
  json r = control.eval(window, "const r = document.getElementById('" + id +
                                    "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
  return {r[0].get<double>(), r[1].get<double>()};
}

TEST_F(RealWindows, TwoWindowsTypeClickScriptsAndCloseOneByOne) {
  std::unique_ptr<window_driver::Control> control;
  auto data_dir = temp_.path() / "data";
  pid_t pid = start_child(data_dir, control);
  ASSERT_TRUE(control);

  json windows = control->call({{"op", "windows"}});
  ASSERT_EQ(windows.size(), 2u);
  std::uint64_t first = windows[0]["window"];
  std::uint64_t second = windows[1]["window"];
  EXPECT_EQ(windows[0]["title"], "First");

  // The first patch arrives after "ready"; the stylesheet went into the head slot.
  control->eval(first, until("document.getElementById('count')"));
  EXPECT_EQ(control->eval(first, "return getComputedStyle(document.body).backgroundColor;"), "rgb(30, 90, 160)");

  // Real key presses: every keystroke re-renders the input with its own value.
  control->eval(first, "document.getElementById('name').focus();");
  control->call({{"op", "type"}, {"window", first}, {"text", "hello"}});
  control->eval(first, until("document.getElementById('echo').textContent === 'hello'"));
  // Caret in the middle: typing there keeps it after the inserted character.
  control->eval(first, "document.getElementById('name').setSelectionRange(2, 2);");
  control->call({{"op", "type"}, {"window", first}, {"text", "X"}});
  control->eval(first, until("document.getElementById('echo').textContent === 'heXllo'"));
  json input = control->eval(first,
                             "const i = document.getElementById('name');"
                             "return {value: i.value, caret: i.selectionStart, focused: document.activeElement === i};");
  EXPECT_EQ(input, json({{"value", "heXllo"}, {"caret", 3}, {"focused", true}}));

  // A real click changes the counter cell; the reply and stream scripts answer.
  auto [x, y] = centre_of(*control, first, "inc");
  control->call({{"op", "click"}, {"window", first}, {"x", x}, {"y", y}});
  control->eval(first, until("document.getElementById('stream').textContent.endsWith('end')"));
  control->eval(first, until("document.getElementById('failed').textContent !== ''"));
  EXPECT_THAT(control->eval(first, "return document.getElementById('failed').textContent;").get<std::string>(),
              ::testing::HasSubstr("boom"));
  json page = control->eval(first,
                            "const t = (id) => document.getElementById(id).textContent;"
                            "return [t('count'), t('reply'), t('stream')];");
  EXPECT_EQ(page, json({"1", R"(reply:{"doubled":2})", R"(1,"two",end)"}));
  EXPECT_EQ(control->call({{"op", "windows"}})[0]["title"], "Counter 1");
  // The other window has its own state, in the same web process.
  control->eval(second, until("document.getElementById('count')"));
  EXPECT_EQ(control->eval(second, "return document.getElementById('count').textContent;"), "0");
  const WebProcesses web = web_processes_under(pid);
  EXPECT_EQ(web.live, 1) << web.listing;

  auto shot = temp_.path() / "first.png";
  json size = control->call({{"op", "screenshot"}, {"window", first}, {"path", shot.string()}});
  EXPECT_GT(size["width"].get<int>(), 0);
  std::string png = test_env::read_file(shot);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // For a look by eye: VEK_SCREENSHOT_OUT=/some/file.png keeps a copy.
  if (const char* keep = std::getenv("VEK_SCREENSHOT_OUT")) {
    std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
  }

  // Closing the first window leaves the second running.
  close_window(*control, first);
  windows = control->call({{"op", "windows"}});
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]["window"], second);
  control->eval(second, "document.getElementById('name').focus();");
  control->call({{"op", "type"}, {"window", second}, {"text", "ok"}});
  control->eval(second, until("document.getElementById('echo').textContent === 'ok'"));

  // Closing the last one ends the process.
  close_window(*control, second);
  EXPECT_TRUE(control->wait_eof());
  auto status = window_driver::wait_exit(pid);
  ASSERT_TRUE(status.has_value()) << "the process did not end with its last window";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// A click aimed at an element presses it, or, when the element moves between
// the measure and the press, is refused without reaching the page. The move
// is queued by the element's own expression, so it lands in that gap.
TEST_F(RealWindows, AimedClickPressesItsElementOrIsRefusedWhenItMoved) {
  std::unique_ptr<window_driver::Control> control;
  pid_t pid = start_child(temp_.path() / "data", control);
  ASSERT_TRUE(control);
  const std::uint64_t window = control->call({{"op", "windows"}})[0]["window"];
  control->eval(window, until("document.getElementById('count')") +
                            "window.__clicks = 0; document.addEventListener('click', () => { window.__clicks++; });");
  struct Case {
    const char* name;
    std::string element;
    std::string error;  // a part of the refusal; empty: the press lands
    json page;          // [count, clicks the page saw] afterwards
  };
  const Case cases[] = {
      {"stays", "document.getElementById('inc')", "", json({"1", 1})},
      {"moves", "(() => { const e = document.getElementById('inc');"
                " queueMicrotask(() => { e.style.marginTop = '200px'; }); return e; })()",
       "moved before the press", json({"1", 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json reply = control->answer({{"op", "click"}, {"window", window}, {"element", c.element}});
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["ok"], c.error.empty()) << reply.dump();
    if (!c.error.empty()) {
      EXPECT_THAT(reply.value("error", ""), ::testing::HasSubstr(c.error));
    }
    control->eval(window, until("document.getElementById('stream').textContent.endsWith('end')"));
    EXPECT_EQ(control->eval(window, "return [document.getElementById('count').textContent, window.__clicks];"),
              c.page);
  }
  close_window(*control, window);
  close_window(*control, control->call({{"op", "windows"}})[0]["window"]);
  EXPECT_TRUE(window_driver::wait_exit(pid).has_value());
}

// An eval answers its value as JSON, or an error naming what JSON cannot carry.
TEST_F(RealWindows, EvalAnswersJsonOrNamesWhatItCannotCarry) {
  std::unique_ptr<window_driver::Control> control;
  pid_t pid = start_child(temp_.path() / "data", control);
  ASSERT_TRUE(control);
  const std::uint64_t window = control->call({{"op", "windows"}})[0]["window"];
  struct Case {
    std::string script;
    json value;         // when it answers
    std::string error;  // a part of the error otherwise
  };
  const Case cases[] = {
      {"return {a: [1, 'x', null], b: {c: true}};", json({{"a", {1, "x", nullptr}}, {"b", {{"c", true}}}}), ""},
      {"document.body;", nullptr, ""},
      {"return document.body.getBoundingClientRect().width > 0;", true, ""},
      {"return document.body;", nullptr, "the script answered HTMLBodyElement, which is not a JSON value"},
      {"return {f: () => 1};", nullptr, "the script answered a function at \"f\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    json reply = control->answer({{"op", "eval"}, {"window", window}, {"script", c.script}});
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["ok"], c.error.empty()) << reply.dump();
    if (c.error.empty()) {
      EXPECT_EQ(reply["value"], c.value);
    } else {
      EXPECT_THAT(reply.value("error", ""), ::testing::HasSubstr(c.error));
    }
  }
  for (const auto& w : control->call({{"op", "windows"}})) close_window(*control, w["window"]);
  EXPECT_TRUE(window_driver::wait_exit(pid).has_value());
}

// A TCP listener on loopback that the page must never reach.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd); }
  bool was_contacted() const { return window_driver::wait_readable(fd, 0); }
  int fd = -1;
  int port = 0;
};

TEST_F(RealWindows, PageLoadsOnlyItsOwnFilesAndHandsBlankLinksToTheBrowser) {
  std::unique_ptr<window_driver::Control> control;
  pid_t pid = start_child(temp_.path() / "data", control);
  ASSERT_TRUE(control);
  std::uint64_t window = control->call({{"op", "windows"}})[0]["window"];
  control->eval(window, until("document.getElementById('ext')"));

  Listener outside;
  std::string url = "https://127.0.0.1:" + std::to_string(outside.port) + "/";
  json network = control->eval(window,
      "const url = '" + url + "'; const out = {};"
      "try { await fetch(url); out.fetch = 'loaded'; } catch (e) { out.fetch = 'blocked'; }"
      "out.image = await new Promise((r) => { const i = new Image();"
      "  i.onload = () => r('loaded'); i.onerror = () => r('blocked'); i.src = url + 'x.png'; });"
      "out.script = await new Promise((r) => { const s = document.createElement('script');"
      "  s.onload = () => r('loaded'); s.onerror = () => r('blocked'); s.src = url + 'x.js';"
      "  document.head.appendChild(s); });"
      "return out;");
  EXPECT_EQ(network, json({{"fetch", "blocked"}, {"image", "blocked"}, {"script", "blocked"}}));
  EXPECT_FALSE(outside.was_contacted());

  // The embedded libraries and styles load from the app origin.
  json libraries = control->eval(window,
      "const load = (tag, attrs) => new Promise((resolve, reject) => {"
      "  const el = document.createElement(tag); Object.assign(el, attrs);"
      "  el.onload = resolve; el.onerror = () => reject(new Error('cannot load ' + (attrs.src || attrs.href)));"
      "  document.head.appendChild(el); });"
      "await load('script', {src: '" + std::string(web::kD3Url) + "'});"
      "await load('script', {src: '" + std::string(web::kHighlightUrl) + "'});"
      "await load('link', {rel: 'stylesheet', href: '" + std::string(web::kHighlightDarkCssUrl) + "'});"
      "await load('link', {rel: 'stylesheet', href: '" + std::string(web::kHighlightLightCssUrl) + "'});"
      "const code = document.createElement('code'); code.className = 'language-json';"
      "code.textContent = '{\"a\": 1}'; hljs.highlightElement(code);"
      "return {d3: d3.version.split('.')[0], hljs: hljs.versionString,"
      "        marked: code.innerHTML.includes('hljs-attr'), languages: ['java', 'csharp', 'python', 'typescript']"
      "          .every((l) => hljs.getLanguage(l) !== undefined)};");
  EXPECT_EQ(libraries, json({{"d3", "7"}, {"hljs", "11.9.0"}, {"marked", true}, {"languages", true}}));

  // Only http(s) links with target _blank go to the browser; the page stays.
  control->eval(window, "document.getElementById('ftp').click(); document.getElementById('ext').click();");
  json links = control->call({{"op", "links"}, {"at_least", 1}});
  EXPECT_EQ(links, json({"https://example.com/page"}));
  EXPECT_EQ(control->eval(window, "return location.href;"), std::string(web::kShellUrl));
  EXPECT_EQ(control->call({{"op", "windows"}}).size(), 2u);

  for (const auto& w : control->call({{"op", "windows"}})) close_window(*control, w["window"]);
  EXPECT_TRUE(window_driver::wait_exit(pid).has_value());
}

TEST_F(RealWindows, LocalStorageSurvivesARestart) {
  auto data_dir = temp_.path() / "data";
  for (int run = 0; run < 2; ++run) {
    std::unique_ptr<window_driver::Control> control;
    pid_t pid = start_child(data_dir, control);
    ASSERT_TRUE(control);
    std::uint64_t window = control->call({{"op", "windows"}})[0]["window"];
    if (run == 0) {
      EXPECT_EQ(control->eval(window, "return localStorage.getItem('outline-rail-width');"), nullptr);
      control->eval(window, "localStorage.setItem('outline-rail-width', '260');");
    } else {
      EXPECT_EQ(control->eval(window, "return localStorage.getItem('outline-rail-width');"), "260");
    }
    for (const auto& w : control->call({{"op", "windows"}})) close_window(*control, w["window"]);
    EXPECT_TRUE(window_driver::wait_exit(pid).has_value());
  }
}

TEST_F(RealWindows, RuntimeBubblesStopsPreventsMovesKeyedNodesAndSkipsBadOps) {
  std::unique_ptr<window_driver::Control> control;
  pid_t pid = start_child(temp_.path() / "data", control);
  ASSERT_TRUE(control);
  std::uint64_t window = control->call({{"op", "windows"}})[0]["window"];
  control->eval(window, until("document.getElementById('events')"));

  // Delegated events walk up like bubbling; data-vek-stop ends the walk and
  // data-vek-prevent cancels the default action (the checkbox stays clear).
  control->eval(window, "for (const id of ['inner', 'stopper', 'box', 'quiet']) document.getElementById(id).click();");
  control->eval(window, until("document.getElementById('events').textContent.split(';').length > 6"));
  json after_clicks = control->eval(window,
      "return [document.getElementById('events').textContent, document.getElementById('box').checked];");
  EXPECT_EQ(after_clicks, json({"inner;outer;stopper;box;outer;outer;", false}));

  // A keyed reorder moves the same DOM nodes (a mark set on one survives).
  json reordered = control->eval(window,
      "document.getElementById('item-a').vekMark = 'kept';"
      "document.getElementById('reverse').click();" +
      until("document.getElementById('list').firstChild.id === 'item-c'") +
      "const list = document.getElementById('list');"
      "return {order: list.textContent, mark: document.getElementById('item-a').vekMark};");
  EXPECT_EQ(reordered, json({{"order", "cba"}, {"mark", "kept"}}));

  // An op naming an unknown node is skipped without stopping the ops after it.
  json skipped = control->eval(window, R"(
    window.__vek.apply([["attr", 999999, "data-x", "1"], ["el", 999998, "b"], ["attr", 999998, "id", "late"],
                        ["ins", 0, 999998, null]]);
    const late = document.getElementById('late') !== null;
    window.__vek.apply([["rm", 999998]]);
    return late;)");
  EXPECT_EQ(skipped, true);

  for (const auto& w : control->call({{"op", "windows"}})) close_window(*control, w["window"]);
  EXPECT_TRUE(window_driver::wait_exit(pid).has_value());
}

// Keys typed faster than the program answers: the answers to earlier
// keystrokes never write an older value back into the input, a value typed
// twice (backspace, retype) is answered in order, and a value the program
// sets itself still lands.
TEST_F(RealWindows, AnswersToEarlierKeystrokesLeaveTheInputAlone) {
  std::unique_ptr<window_driver::Control> control;
  pid_t pid = start_child(temp_.path() / "data", control);
  ASSERT_TRUE(control);
  std::uint64_t window = control->call({{"op", "windows"}})[0]["window"];
  control->eval(window, until("document.getElementById('name')"));

  control->eval(window, R"(
    const input = document.getElementById('name');
    const native = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
    window.vekWrites = [];
    Object.defineProperty(input, 'value', {
      configurable: true,
      get() { return native.get.call(this); },
      set(v) { window.vekWrites.push(v); native.set.call(this, v); }
    });
    input.focus();
    // The page stays busy between keystrokes, so the program answers each one
    // on its own while anything it sends waits behind this script, as when
    // typing outruns the program.
    for (const text of ['b', 'bu', 'bur', 'burs', 'burst', 'burs', 'burst']) {
      native.set.call(input, text);
      input.dispatchEvent(new InputEvent('input', {bubbles: true}));
      const busy = performance.now() + 40;
      while (performance.now() < busy) {}
    }
    document.getElementById('inc').click();)");
  // The click is answered after every keystroke before it.
  control->eval(window, until("document.getElementById('count').textContent === '1'"));
  json typed = control->eval(window,
      "return {value: document.getElementById('name').value, echo: document.getElementById('echo').textContent,"
      " writes: window.vekWrites};");
  EXPECT_EQ(typed, json({{"value", "burst"}, {"echo", "burst"}, {"writes", json::array()}}));

  control->eval(window, "document.getElementById('clear').click();");
  control->eval(window, until("document.getElementById('echo').textContent === ''"));
  json cleared = control->eval(window, "return [document.getElementById('name').value, window.vekWrites];");
  EXPECT_EQ(cleared, json({"", {""}}));

  for (const auto& w : control->call({{"op", "windows"}})) close_window(*control, w["window"]);
  EXPECT_TRUE(window_driver::wait_exit(pid).has_value());
}

}  // namespace

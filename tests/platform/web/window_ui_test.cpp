// Real windows under a private Xvfb: two windows in one child process, real
// key presses and clicks, page scripts, the page's sandbox (no network, links
// to the browser), screenshots, window closing and the process ending with
// the last window, and localStorage surviving a restart.
//
// The child is this same test binary re-run with VEK_WINDOW_CHILD set: its
// WindowChild.Run test opens the windows and runs the UI loop until the last
// one closes, so "closing the last window ends the process" is observable.
#include <netinet/in.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/web/app.h"
#include "platform/web/assets.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/test_env.h"

namespace {

using nlohmann::json;
using window_driver::until;

// A hand-written stand-in for a root component: a counter and an echo of an
// input, rendered with patches in the bridge's op format.
class CounterPage {
 public:
  explicit CounterPage(web::Window& window) : window_(window) {}

  void on_message(std::string_view text) {
    json envelope = json::parse(text);
    std::string kind = envelope["kind"];
    const json& payload = envelope["payload"];
    if (kind == "ready") return render();
    if (kind == "event") return on_event(payload);
    if (kind == "reply" && payload["request"] == 3) return show(26, payload.value("error", "no error"));
    if (kind == "reply") return show(20, "reply:" + payload["value"].dump());
    if (kind == "stream") stream_ += payload["value"].dump() + ",";
    if (kind == "stream-end") stream_ += "end";
    show(22, stream_);
  }

 private:
  void render() {
    json ops = json::array({
        {"el", 1, "div"}, {"attr", 1, "id", "app"},
        {"el", 2, "input"}, {"attr", 2, "id", "name"}, {"attr", 2, "data-vek-on", "input"},
        {"el", 3, "button"}, {"attr", 3, "id", "inc"}, {"attr", 3, "data-vek-on", "click"},
        {"attr", 3, "style", "width:200px;height:60px"}, {"tx", 4, "Add one"}, {"ins", 3, 4, nullptr},
        {"el", 5, "span"}, {"attr", 5, "id", "count"}, {"tx", 6, "0"}, {"ins", 5, 6, nullptr},
        {"el", 7, "p"}, {"attr", 7, "id", "echo"}, {"tx", 8, ""}, {"ins", 7, 8, nullptr},
        {"el", 9, "a"}, {"attr", 9, "id", "ext"}, {"attr", 9, "href", "https://example.com/page"},
        {"attr", 9, "target", "_blank"}, {"tx", 10, "site"}, {"ins", 9, 10, nullptr},
        {"el", 11, "a"}, {"attr", 11, "id", "ftp"}, {"attr", 11, "href", "ftp://example.com/"},
        {"attr", 11, "target", "_blank"},
        {"el", 19, "p"}, {"attr", 19, "id", "reply"}, {"tx", 20, ""}, {"ins", 19, 20, nullptr},
        {"el", 21, "p"}, {"attr", 21, "id", "stream"}, {"tx", 22, ""}, {"ins", 21, 22, nullptr},
        {"el", 23, "p"}, {"attr", 23, "id", "events"}, {"tx", 24, ""}, {"ins", 23, 24, nullptr},
        {"el", 25, "p"}, {"attr", 25, "id", "failed"}, {"tx", 26, ""}, {"ins", 25, 26, nullptr},
    });
    for (int id : {2, 3, 5, 7, 9, 11, 19, 21, 23, 25}) ops.push_back({"ins", 1, id, nullptr});
    ops.push_back({"ins", 0, 1, nullptr});
    window_.apply_patch(ops.dump());
  }

  void on_event(const json& payload) {
    int node = payload["node"];
    // Nodes from 30 up are made by tests through the page; log what reaches us.
    if (node >= 30) {
      events_ += std::to_string(node) + ":" + payload["type"].get<std::string>() + ";";
      return show(24, events_);
    }
    if (node == 2 && payload["type"] == "input") {
      // Re-render the input with its own value on every keystroke, as a
      // component would; the caret must not move.
      std::string value = payload["value"];
      json ops = json::array({{"prop", 2, "value", value}, {"text", 8, value}});
      window_.apply_patch(ops.dump());
    }
    if (node == 3 && payload["type"] == "click") {
      ++count_;
      window_.apply_patch(json::array({{"text", 6, std::to_string(count_)}}).dump());
      window_.set_title("Counter " + std::to_string(count_));
      window_.run_script(1, web::ScriptMode::Reply, "reply({count: document.getElementById('count').textContent});");
      window_.run_script(2, web::ScriptMode::Stream, "reply(1); reply('two'); reply.end(); reply(3);");
      window_.run_script(3, web::ScriptMode::Reply, "throw new Error('boom');");
    }
  }

  void show(int text_node, const std::string& text) {
    window_.apply_patch(json::array({{"text", text_node, text}}).dump());
  }

  web::Window& window_;
  int count_ = 0;
  std::string stream_;
  std::string events_;
};

int run_child() {
  auto app = web::App::create(std::getenv("VEK_CHILD_DATA_DIR"));
  if (!app) {
    std::fprintf(stderr, "child: %s\n", app.error().c_str());
    return 1;
  }
  (*app)->set_stylesheet("body { background: rgb(30, 90, 160); color: white; font: 20px sans-serif; }");
  for (const char* title : {"First", "Second"}) {
    web::WindowConfig config{title, 640, 480, web::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 200)}};
    web::Window& window = (*app)->open_window(config);
    auto page = std::make_shared<CounterPage>(window);
    window.set_message_handler([raw = page.get()](std::string_view text) { raw->on_message(text); });
    window.attach(page);
  }
  (*app)->run();
  return 0;
}

TEST(WindowChild, Run) {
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
        {"/proc/self/exe", "--gtest_filter=WindowChild.Run"},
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
  control->eval(first, until("document.getElementById('reply').textContent !== ''"));
  json page = control->eval(first,
                            "const t = (id) => document.getElementById(id).textContent;"
                            "return [t('count'), t('reply'), t('stream')];");
  EXPECT_EQ(page, json({"1", R"(reply:{"count":"1"})", R"(1,"two",end)"}));
  EXPECT_EQ(control->call({{"op", "windows"}})[0]["title"], "Counter 1");
  // The other window has its own state.
  control->eval(second, until("document.getElementById('count')"));
  EXPECT_EQ(control->eval(second, "return document.getElementById('count').textContent;"), "0");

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

TEST_F(RealWindows, RuntimeBubblesStopsPreventsMovesAndSkipsBadOps) {
  std::unique_ptr<window_driver::Control> control;
  pid_t pid = start_child(temp_.path() / "data", control);
  ASSERT_TRUE(control);
  std::uint64_t window = control->call({{"op", "windows"}})[0]["window"];
  control->eval(window, until("document.getElementById('events')"));

  // Delegated events walk up like bubbling; data-vek-stop ends the walk and
  // data-vek-prevent cancels the default action (the checkbox stays clear).
  control->eval(window, R"(
    window.__vek.apply([
      ["el", 30, "div"], ["attr", 30, "data-vek-on", "click"],
      ["el", 31, "button"], ["attr", 31, "id", "inner"], ["attr", 31, "data-vek-on", "click"], ["ins", 30, 31, null],
      ["el", 32, "button"], ["attr", 32, "id", "stopper"], ["attr", 32, "data-vek-on", "click"],
      ["attr", 32, "data-vek-stop", "click"], ["ins", 30, 32, null],
      ["el", 33, "input"], ["attr", 33, "id", "box"], ["attr", 33, "type", "checkbox"],
      ["attr", 33, "data-vek-on", "dblclick click"], ["attr", 33, "data-vek-prevent", "click"], ["ins", 30, 33, null],
      ["el", 34, "span"], ["attr", 34, "id", "quiet"], ["ins", 30, 34, null],
      ["ins", 0, 30, null]]);
    for (const id of ['inner', 'stopper', 'box', 'quiet']) document.getElementById(id).click();)");
  control->eval(window, until("document.getElementById('events').textContent.split(';').length > 6"));
  json after_clicks = control->eval(window,
      "return [document.getElementById('events').textContent, document.getElementById('box').checked];");
  EXPECT_EQ(after_clicks, json({"31:click;30:click;32:click;33:click;30:click;30:click;", false}));

  // A move keeps the node itself; a removed subtree's ids are forgotten, and
  // an op naming one is skipped without stopping the ops after it.
  json patched = control->eval(window, R"(
    const ext = document.getElementById('ext');
    window.__vek.apply([["ins", 1, 9, 2], ["rm", 30], ["ins", 0, 31, null], ["attr", 1, "data-after", "yes"],
                        ["prop", 2, "disabled", true], ["unattr", 9, "target"]]);
    const app = document.getElementById('app');
    return {moved: app.firstChild === ext, inner: document.getElementById('inner'), after: app.dataset.after,
            disabled: document.getElementById('name').disabled, target: ext.hasAttribute('target')};)");
  EXPECT_EQ(patched, json({{"moved", true}, {"inner", nullptr}, {"after", "yes"}, {"disabled", true},
                           {"target", false}}));

  // A reply script that throws still answers, with the error.
  control->eval(window, "document.getElementById('inc').click();");
  control->eval(window, until("document.getElementById('failed').textContent !== ''"));
  EXPECT_EQ(control->eval(window, "return document.getElementById('failed').textContent;"), "boom");

  for (const auto& w : control->call({{"op", "windows"}})) close_window(*control, w["window"]);
  EXPECT_TRUE(window_driver::wait_exit(pid).has_value());
}

}  // namespace

// The headless test host: a ui::Host with an in-memory DOM, for UI tests.
//
//   ui::TestHost host;
//   host.mount(ui::component(WorkflowList, props));
//   host.find("#wf-filter").type("check");
//   EXPECT_EQ(host.find_all(".workflow-item").size(), 2u);
//
// It applies every patch the root sends (recording protocol errors), answers
// the root's "ready" at mount, delivers events the way the page runtime does
// (bubbling from the target through nodes that declared a handler for the
// type, stopping where data-vek-stop says so), records scripts and lets the
// test answer them. Every user action settles afterwards: posted work,
// renders and effects run until nothing is left (virtual time does not move;
// use advance() for that). Test code only, on the test's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ui/element.h"
#include "platform/ui/event.h"
#include "platform/ui/host.h"
#include "platform/ui/root.h"

namespace rt {
class TestLoop;
}

namespace ui {

namespace detail {
class TestDom;
}

class TestHost;

struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
};

// A handle to one node of the test DOM; empty when a query found nothing.
class TestNode {
 public:
  TestNode() = default;
  TestNode(TestHost* host, uint64_t id) : host_(host), id_(id) {}

  // Whether the node exists and is in the document.
  bool exists() const;
  explicit operator bool() const { return exists(); }
  uint64_t id() const { return id_; }
  std::string tag() const;
  std::string text() const;
  std::optional<std::string> attr(std::string_view name) const;
  bool has_class(std::string_view name) const;
  std::string value() const;
  bool checked() const;
  bool selected() const;
  bool disabled() const;
  std::string html() const;
  TestNode parent() const;
  TestNode find(std::string_view selector, std::string_view text = {}) const;
  std::vector<TestNode> find_all(std::string_view selector, std::string_view text = {}) const;

  // User actions; each returns whether the default was prevented and settles.
  bool click();
  bool dblclick();
  // Focuses, replaces the whole value, fires input.
  bool input(std::string value);
  // Types at the caret one character at a time, firing input after each.
  void type(std::string_view characters);
  bool change(std::string value);
  bool set_checked(bool on);
  bool keydown(std::string key, Modifiers modifiers = {});
  bool keyup(std::string key, Modifiers modifiers = {});
  bool mouse(std::string type, double client_x, double client_y, int button = 0);
  bool scroll_to(double top);
  void focus();
  void blur();
  // Any event type with an explicit payload (value/checked come from the
  // target's DOM state when it is a control).
  bool fire(std::string type, Event event = {});

  // What a page script does to the node behind the root's back.
  void set_attr_by_script(std::string_view name, std::string value);

  size_t caret() const;
  void set_caret(size_t position);

  friend bool operator==(const TestNode& a, const TestNode& b) { return a.id_ == b.id_ && a.host_ == b.host_; }

 private:
  TestHost* host_ = nullptr;
  uint64_t id_ = 0;
};

class TestHost final : public Host {
 public:
  struct Script {
    uint64_t id;
    ScriptMode mode;
    std::string source;
  };

  // With its own rt::TestLoop, or with the test's (several hosts, one loop).
  TestHost();
  explicit TestHost(rt::TestLoop& loop);
  ~TestHost() override;

  // Mounts `app` (a component node) and plays the page's "ready".
  void mount(Element app);
  // Unmounts the root (tasks cancelled, cleanups run) and settles.
  void unmount();
  // Simulates a page reload: an empty DOM, then "ready" again.
  void reload();
  // Runs ready tasks, posted work, renders and effects until nothing is
  // ready. Neither moves the virtual clock nor waits for blocking-pool jobs.
  void settle();
  // Moves the virtual clock (firing due timers) and settles.
  void advance(std::chrono::milliseconds by);
  // Waits for blocking-pool jobs in flight and runs what they make ready.
  void wait_blocking();
  rt::TestLoop& loop() { return *loop_; }

  TestNode find(std::string_view selector, std::string_view text = {});
  std::vector<TestNode> find_all(std::string_view selector, std::string_view text = {});
  // The innermost element whose text contains `text`.
  TestNode find_text(std::string_view text);
  TestNode mount_root() { return TestNode(this, 0); }
  TestNode focused();
  // innerHTML of the mount root, escaped as a browser would serialise it.
  std::string html() const;

  // Patches the root sent, parsed, in order.
  const std::vector<nlohmann::json>& patches() const { return patches_; }
  // The same patches as the JSON text the root sent.
  const std::vector<std::string>& patch_texts() const { return patch_texts_; }
  // Ops of one kind ("el", "rm", "ins", …) in patches from index `since`.
  size_t count_ops(std::string_view kind, size_t since = 0) const;
  // Renders of the component FN so far, the first one included.
  template <class P>
  uint64_t renders_of(Element (*fn)(const P&)) const {
    return renders_of_type(reinterpret_cast<void (*)()>(fn));
  }
  // Protocol errors found while applying patches (should stay empty).
  const std::vector<std::string>& errors() const;

  const std::vector<Script>& scripts() const { return scripts_; }
  void reply(uint64_t request, nlohmann::ordered_json value);
  void stream(uint64_t request, nlohmann::ordered_json value);
  void stream_end(uint64_t request);

  const std::string& title() const { return title_; }
  const std::string& stylesheet() const { return stylesheet_; }
  Root& root() { return *root_; }
  // Sends an envelope to the root as the page would.
  void send(const nlohmann::ordered_json& envelope);

  // Host.
  void apply_patch(std::string json_ops) override;
  void run_script(uint64_t id, ScriptMode mode, std::string source) override;
  void set_title(std::string title) override;
  void set_stylesheet(std::string css) override { stylesheet_ = std::move(css); }

 private:
  friend class TestNode;
  uint64_t renders_of_type(void (*type)()) const;
  bool dispatch(uint64_t target, const std::string& type, const Event& event);

  std::unique_ptr<rt::TestLoop> own_loop_;
  rt::TestLoop* loop_;
  std::unique_ptr<detail::TestDom> dom_;
  std::unique_ptr<Root> root_;
  std::vector<nlohmann::json> patches_;
  std::vector<std::string> patch_texts_;
  std::vector<Script> scripts_;
  std::string title_;
  std::string stylesheet_;
  uint64_t next_message_ = 1;
};

}  // namespace ui

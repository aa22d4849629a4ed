// Page scripts from components: replies reach the awaiting task, data goes in
// as JSON, and a reply for a task that is gone is dropped.
#include "platform/ui/script.h"

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/spawn.h"
#include "platform/ui/test_host.h"

namespace {

using ui::Element;

// Asker's effect sends one script without waiting, then spawns a task that sends a second one and
// awaits its reply. The outcome goes into the answer cell, which AskShell displays. The tests play
// the page: after the mount they find the scripts in host.scripts() and reply by request id with a
// value or an error. Setting shown to false unmounts Asker and ends its task, which is how a reply
// comes too late.
struct AskProps {
  ui::Signal<std::string> answer;
  ui::Signal<bool> shown;
  bool operator==(const AskProps&) const = default;
};

Element Asker(const AskProps& p) {
  ui::use_effect([p] {
    ui::set_title("VEK Workbench 0.5.24 — demo");
    ui::run_script("document.body.className = data;", "light");
    // The page handle is taken in the effect and copied into the task, which uses it there.
    ui::Page page = ui::use_page();
    ui::spawn([p, page]() -> rt::Task<void> {
      Json data;
      data["extra"] = 1;
      auto ask = page.eval("reply(document.body.clientWidth + data.extra);", data);
      Result<Json> width = co_await std::move(ask);
      p.answer.set(width ? width->dump() : "failed: " + width.error());
    });
  });
  // peek reads without subscribing, so an arriving answer re-renders AskShell but not Asker.
  return ui::span().id("answer")(p.answer.peek());
}

Element AskShell(const AskProps& p) {
  return ui::div()(ui::when(p.shown.get(), [&] { return ui::component(Asker, p); }),
                   ui::span().id("shown")(p.answer.get()));
}

TEST(Scripts, AReplyReachesTheAwaitingTaskAndDataIsEmbeddedAsJson) {
  ui::TestHost host;
  AskProps props{ui::Signal<std::string>(""), ui::Signal<bool>(true)};
  host.mount(ui::component(AskShell, props));
  EXPECT_EQ(host.title(), "VEK Workbench 0.5.24 — demo");
  // The title change is not counted; the two scripts are the fired one and the one awaiting a
  // reply.
  ASSERT_EQ(host.scripts().size(), 2u);
  EXPECT_EQ(host.scripts()[0].mode, ui::ScriptMode::Fire);
  EXPECT_NE(host.scripts()[0].source.find("\"light\""), std::string::npos);
  const auto& ask = host.scripts()[1];
  EXPECT_EQ(ask.mode, ui::ScriptMode::Reply);
  EXPECT_NE(ask.source.find("{\"extra\":1}"), std::string::npos);

  host.reply(ask.id, 801);
  EXPECT_EQ(host.find("#shown").text(), "801");
}

TEST(Scripts, AFailedScriptIsAFailureAndALateReplyForAGoneTaskIsDropped) {
  ui::TestHost host;
  AskProps props{ui::Signal<std::string>(""), ui::Signal<bool>(true)};
  host.mount(ui::component(AskShell, props));
  // Sends the reply as a raw message so that it can carry an error text with a null value; the
  // awaiting task then gets a failed result.
  host.send({{"id", 9}, {"kind", "reply"}, {"payload", {{"request", host.scripts()[1].id}, {"value", nullptr}, {"error", "x is not defined"}}}});
  host.settle();
  EXPECT_EQ(props.answer.peek(), "failed: The page script failed: x is not defined");

  props.shown.set(false);
  host.settle();
  // Clears the earlier failure text, so that anything written by the late reply would stand out.
  props.answer.set("");
  props.shown.set(true);  // mounts again: a new request
  host.settle();
  uint64_t second = host.scripts().back().id;
  props.shown.set(false);
  host.settle();
  // If the task were still alive, this reply would set the answer to "5".
  host.reply(second, 5);
  EXPECT_EQ(props.answer.peek(), "");
}

}  // namespace

// The dialogs' test seam and the component-to-window lookup, headless: no
// GTK is touched while a FakeDialogs lives.
#include "platform/web/dialogs.h"

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "platform/rt/scope.h"
#include "platform/ui/component.h"
#include "platform/ui/element.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "platform/ui/test_host.h"
#include "platform/web/fake_dialogs.h"

namespace {

namespace fs = std::filesystem;
using Answer = std::optional<fs::path>;
// What a finished task that yielded nothing (cancelled, not shown) leaves.
const std::optional<Answer> kNothing{Answer{}};

// Awaits TASK in a scope and stores what it yields.
rt::Task<void> keep(rt::Task<Answer> task, std::optional<Answer>& out) {
  // Dialog tasks run against FakeDialogs, which records requests and hands out the answers a test
  // gives it. This helper stores a task's result in an outer optional, so that three states stay
  // distinct: no outer value means still waiting or cancelled, an outer value with an empty answer
  // means finished without a path, and otherwise the chosen path is inside. Tasks advance when the
  // loop runs, so a test drives the loop or settles the host after starting or answering a dialog.
  auto answer = co_await std::move(task);
  out = std::move(answer);
}

TEST(FakeDialogs, AnswersInOrderAndRecordsWhatWasAsked) {
  rt::TestLoop loop;
  rt::Scope scope;
  web::FakeDialogs dialogs;
  std::optional<Answer> folder, opened, saved;

  web::OpenFileOptions open{"Open map", {{"Maps", {"*.xslt", "*.liquid"}}}, fs::path("/srv/maps")};
  web::SaveFileOptions save{"Save output", "output.json", std::nullopt, {}};
  // With no parent window given, the recorded request has 0 as its parent window.
  scope.spawn(keep(web::choose_folder(nullptr, "Pick", fs::path("/home")), folder));
  scope.spawn(keep(web::choose_open_file(nullptr, open), opened));
  scope.spawn(keep(web::choose_save_file(nullptr, save), saved));
  // Runs the three tasks up to their wait for an answer, which leaves three requests recorded and
  // pending.
  loop.run_until_idle();

  ASSERT_EQ(dialogs.requests().size(), 3u);
  EXPECT_EQ(dialogs.requests()[0].kind, web::DialogKind::Folder);
  EXPECT_EQ(dialogs.requests()[0].title, "Pick");
  EXPECT_EQ(dialogs.requests()[0].folder, fs::path("/home"));
  EXPECT_EQ(dialogs.requests()[1].kind, web::DialogKind::OpenFile);
  EXPECT_EQ(dialogs.requests()[1].filters, open.filters);
  EXPECT_EQ(dialogs.requests()[2].kind, web::DialogKind::SaveFile);
  EXPECT_EQ(dialogs.requests()[2].suggested_name, "output.json");
  EXPECT_EQ(dialogs.requests()[2].parent_window, 0u);
  EXPECT_EQ(dialogs.pending(), 3u);
  EXPECT_FALSE(folder.has_value());

  // Answers go to the waiting requests in the order they were asked: the folder first, then the
  // file to open, then the file to save.
  EXPECT_TRUE(dialogs.answer(fs::path("/home/me/project")));
  EXPECT_TRUE(dialogs.answer(std::nullopt));  // cancelled
  EXPECT_TRUE(dialogs.answer(fs::path("/tmp/out.json")));
  // All three requests are answered by now, so nobody takes this path and the call returns false.
  EXPECT_FALSE(dialogs.answer(fs::path("/nowhere")));
  loop.run_until_idle();
  EXPECT_EQ(folder, Answer(fs::path("/home/me/project")));
  // The task did finish: the outer optional is set and the answer in it is empty. A plain empty
  // optional would mean that it was still waiting.
  EXPECT_EQ(opened, kNothing);
  EXPECT_EQ(saved, Answer(fs::path("/tmp/out.json")));
}

TEST(FakeDialogs, CancelledTaskStopsWaitingAndPresetAnswersComeAtOnce) {
  rt::TestLoop loop;
  web::FakeDialogs dialogs;
  std::optional<Answer> first, second;
  {
    // Leaving this block ends the scope and cancels the task, which takes its request off the
    // waiting list.
    rt::Scope gone;
    gone.spawn(keep(web::choose_folder(nullptr, "Gone"), first));
    loop.run_until_idle();
    EXPECT_EQ(dialogs.pending(), 1u);
  }
  EXPECT_EQ(dialogs.pending(), 0u);
  EXPECT_FALSE(dialogs.answer(fs::path("/late")));  // nobody waits any more

  rt::Scope scope;
  // Queues an answer before any request exists, so the dialog asked next completes in the same
  // loop run. The refused "/late" was not kept, or it would have come first.
  dialogs.answer_next(fs::path("/ready"));
  scope.spawn(keep(web::choose_folder(nullptr, "Preset"), second));
  loop.run_until_idle();
  // The cancelled task did not reach the line that stores its result.
  EXPECT_FALSE(first.has_value());
  EXPECT_EQ(second, Answer(fs::path("/ready")));
}

TEST(FakeDialogs, EndingTheFakeAnswersWaitingDialogsWithNothing) {
  rt::TestLoop loop;
  rt::Scope scope;
  std::optional<Answer> result;
  {
    // The fake ends before the scope that owns the task. Its end answers the waiting dialog, and
    // the task is still there to store that answer in the next loop run.
    web::FakeDialogs dialogs;
    scope.spawn(keep(web::choose_folder(nullptr, "Pick"), result));
    loop.run_until_idle();
  }
  loop.run_until_idle();
  EXPECT_EQ(result, kNothing);
}

TEST(Dialogs, WithoutWindowsAndWithoutTheFakeNothingIsShown) {
  rt::TestLoop loop;
  rt::Scope scope;
  std::optional<Answer> result;
  // With neither a window nor a fake, the task finishes with an empty answer instead of waiting
  // for one.
  scope.spawn(keep(web::choose_folder(nullptr, "Pick"), result));
  loop.run_until_idle();
  EXPECT_EQ(result, kNothing);
}

// A component asking for a folder from a click, as screens do.
ui::Element Picker() {
  auto chosen = ui::use_signal(std::string("none"));
  return ui::div()(ui::button().id("pick").on_click([chosen] {
    // The page handle is captured while the click is being handled and travels with the task,
    // which uses it to look up the window.
    ui::spawn([chosen, page = ui::use_page()]() -> rt::Task<void> {
      EXPECT_EQ(web::window_of(page), nullptr);  // the test host is no window
      auto pick = web::choose_folder(web::window_of(page), "Pick");
      auto folder = co_await std::move(pick);
      chosen.set(folder ? folder->string() : "cancelled");
    });
  })("Pick"),
                   ui::span().id("chosen")(chosen.get()));
}

TEST(FakeDialogs, AnswerAScreensDialogHeadless) {
  web::FakeDialogs dialogs;
  ui::TestHost host;
  host.mount(ui::component(Picker));
  host.find("#pick").click();
  ASSERT_EQ(dialogs.pending(), 1u);
  dialogs.answer(fs::path("/work/flow"));
  // The answer resumes the task, which writes the chosen cell; settling runs both that and the
  // render that shows the path.
  host.settle();
  EXPECT_EQ(host.find("#chosen").text(), "/work/flow");

  // Unmounting while the dialog is up cancels the wait.
  host.find("#pick").click();
  EXPECT_EQ(dialogs.pending(), 1u);
  // The click handler's task belongs to the component, so unmounting it brings the pending count
  // from 1 to 0.
  host.unmount();
  EXPECT_EQ(dialogs.pending(), 0u);
}

}  // namespace

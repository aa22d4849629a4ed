// The test seam of the native dialogs: while a FakeDialogs object lives, the
// choose_* tasks of dialogs.h show nothing (GTK is never touched, so headless
// tests with ui::TestHost can use it) and wait for the test's answer instead.
//
//   web::FakeDialogs dialogs;
//   host.find("#open-folder").click();            // the screen awaits a folder
//   ASSERT_EQ(dialogs.pending(), 1u);
//   dialogs.answer("/tmp/project");                // resumes it on the loop
//   host.settle();
//
// Test code only, on the UI (test) thread; one FakeDialogs at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/web/dialogs.h"

namespace web {

class FakeDialogs {
 public:
  FakeDialogs();
  // Dialogs still waiting resume with nullopt (as if cancelled).
  ~FakeDialogs();
  FakeDialogs(const FakeDialogs&) = delete;
  FakeDialogs& operator=(const FakeDialogs&) = delete;

  // Every dialog asked for so far, in order.
  const std::vector<DialogRequest>& requests() const;
  // Dialogs waiting for an answer (a cancelled task no longer waits).
  std::size_t pending() const;
  // Answers the oldest waiting dialog (nullopt = the user cancelled); false
  // when none waits. The awaiting task resumes on the next loop turn.
  bool answer(std::optional<std::filesystem::path> chosen);
  // Answers the next dialog as soon as it is asked for (queued, in order).
  void answer_next(std::optional<std::filesystem::path> chosen);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace web

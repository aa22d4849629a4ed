// The scenario recorder: while a recording is on, what the developer does in
// the workbench (running a workflow, sending a message, uploading a file, …)
// becomes steps of a scenario. Pauses between actions become "sleep" steps,
// every recorded workflow run is followed by a wait for its run, and uploaded
// files are copied into the project as fixtures so that a replay finds them.
//
// `RecorderState::start` and `record` are UI-thread code; `record_upload` is
// a UI task doing its file work on the blocking pool; `copy_fixture` blocks;
// `relative_to_project` is pure.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/rt/task.h"
#include "platform/ui/reactive.h"
#include "services/scenario/step.h"

namespace services::recorder {

// The folder below the project that holds copied fixtures.
inline constexpr const char* kFixturesDir = ".vek-runner/fixtures";
// Pauses shorter than this are not recorded; longer ones are capped.
inline constexpr std::chrono::milliseconds kMinPause{1500};
inline constexpr std::chrono::milliseconds kMaxPause{30000};
// The wait added after each recorded workflow run.
inline constexpr uint64_t kRunWaitMs = 60000;

struct RecorderState {
  std::string name;         // the name the recording was started with
  std::string project_dir;  // fixtures are copied below it
  std::vector<scenario::Step> steps;
  bool recording = false;
  // When the previous step was recorded (the loop's monotonic clock).
  std::optional<std::chrono::steady_clock::time_point> last_step_at;
  // The previous step was a workflow run, whose wait step covers the pause.
  bool after_run = false;

  // Begins a new recording, discarding the steps of the previous one.
  void start(std::string recording_name, std::string project);

  bool operator==(const RecorderState&) const = default;
};

using RecorderCell = ui::Signal<RecorderState>;

// Appends STEP when a recording is on (first a "sleep" for a pause of at
// least kMinPause, capped at kMaxPause, unless the previous step was a run);
// after a "run_workflow" also a "wait_for_run" for its workflow. Does
// nothing while not recording. UI thread.
void record(const RecorderCell& recorder, scenario::Step step);

// Records an "upload_file" step whose file is a fixture copy of LOCAL_FILE
// (its own path when the copy fails). Does nothing while not recording. UI
// task; the copy runs on the blocking pool, so the step lands when the copy
// ends. Cancelled with its owner: no step is recorded then.
rt::Task<void> record_upload(std::string container, std::filesystem::path local_file, std::string blob_name,
                             RecorderCell recorder);

// Copies SOURCE into PROJECT/.vek-runner/fixtures and returns the path relative
// to PROJECT ("/"-separated). A fixture with the same bytes is reused; a
// different file of the same name gets the next free "stem-n.ext" name. An
// existing file is never overwritten. Errors: "unusable file name in '…'",
// "not a regular file", "larger than 1024 MiB" or the operating system's
// text. Blocking.
[[nodiscard]] Result<std::string> copy_fixture(const std::filesystem::path& project,
                                               const std::filesystem::path& source);

// PATH relative to PROJECT (compared component by component; "" for PROJECT
// itself), or PATH unchanged when it lies outside.
std::string relative_to_project(const std::filesystem::path& project, const std::filesystem::path& path);

}  // namespace services::recorder

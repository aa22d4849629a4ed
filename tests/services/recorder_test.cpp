/*
 * Drives the recorder on a test loop whose time is moved by hand, and compares the list of steps
 * it builds. A recording is started on the cell, steps are added to it, and the time between them
 * turns into sleeps or into a wait for a run. Uploads also copy their file into a fixtures folder
 * of the project, so that the step can name it by a relative path. The last tests check the path
 * helper and the default values that the expected steps rely on.
 */
#include "services/recorder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/rt/loop.h"
#include "platform/rt/scope.h"
#include "platform/rt/time.h"
#include "tests/support/test_env.h"

namespace {

using namespace services::recorder;
using namespace services::scenario;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test begins with a recording already running, with the temporary folder as its project. The
// members are built before the constructor body runs, so the body may use both dir and cell.
class Recorder : public ::testing::Test {
 protected:
  Recorder() {
    cell.update([&](RecorderState& s) { s.start("smoke", dir.path().string()); });
  }
  void after(std::chrono::milliseconds d) { loop.advance(d); }
  const std::vector<Step>& steps() const { return cell.peek().steps; }
  // Equal arguments give equal steps, so a test builds its expected list with the same helper it
  // records with.
  SendMessage send(std::string queue) {
    SendMessage m;
    m.queue = std::move(queue);
    m.body = "{}";
    return m;
  }
  RunWorkflow run(std::string workflow) {
    RunWorkflow r;
    r.workflow = std::move(workflow);
    r.body = "{\"a\":1}";
    return r;
  }

  rt::TestLoop loop;
  test_env::TempDir dir;
  RecorderCell cell;
};

// The threshold of 1500 ms is inclusive: 1499 ms leaves no trace, 1500 ms becomes a sleep of that
// length, and 95 s is cut to 30000 ms.
TEST_F(Recorder, PausesBecomeSleepsOnlyFromTheThreshold) {
  struct Case {
    std::chrono::milliseconds pause;
    std::optional<uint64_t> sleep;
  };
  const Case cases[] = {{1499ms, std::nullopt}, {1500ms, 1500}, {95s, 30000}};
  for (const auto& c : cases) {
    // A new start drops the steps and the time of the last one, so no case inherits a pause from
    // the case before.
    cell.update([&](RecorderState& s) { s.start("t", dir.path().string()); });
    record(cell, send("q"));  // the first step never gets a sleep
    after(c.pause);
    record(cell, send("q"));
    std::vector<Step> expected{send("q")};
    if (c.sleep) expected.push_back(Sleep{*c.sleep});
    expected.push_back(send("q"));
    EXPECT_EQ(steps(), expected) << c.pause.count();
  }
}

// The 20 s after the run would be a sleep elsewhere; here the wait for the run takes its place.
// The later 5 s has no run before it and becomes Sleep{5000}.
TEST_F(Recorder, RunGetsItsWaitAndCoversTheNextPause) {
  record(cell, run("orders"));
  after(20s);
  record(cell, send("in"));
  after(5s);
  record(cell, send("in"));
  WaitForRun wait;
  wait.workflow = "orders";
  // This is longer than the 30000 ms a plain WaitForRun starts with, so the recorder has to set it
  // itself.
  wait.timeout_ms = 60000;
  wait.expect_status = "Succeeded";
  const std::vector<Step> expected{run("orders"), wait, send("in"), Sleep{5000}, send("in")};
  EXPECT_EQ(steps(), expected);
  // The flag is spent by the first step after the run; left set, it would affect the second pause
  // too.
  EXPECT_FALSE(cell.peek().after_run);
}

TEST_F(Recorder, NothingIsRecordedWhileIdleAndStartDiscards) {
  cell.update([](RecorderState& s) { s.recording = false; });
  record(cell, send("q"));
  EXPECT_TRUE(steps().empty());
  // The upload is a task and has to be run to its end on the loop. While idle it must not copy
  // either, so the fixtures folder is not even created.
  loop.block_on(record_upload("c", dir.write("a.txt", "x"), "a.txt", cell));
  EXPECT_TRUE(steps().empty());
  EXPECT_FALSE(fs::exists(dir.path() / kFixturesDir));

  cell.update([&](RecorderState& s) { s.start("again", dir.path().string()); });
  record(cell, send("q"));
  cell.update([&](RecorderState& s) { s.start("third", "/elsewhere"); });
  EXPECT_TRUE(steps().empty());
  EXPECT_EQ(cell.peek().name, "third");
  EXPECT_EQ(cell.peek().project_dir, "/elsewhere");
  // With no last time there is nothing to measure a pause from, which keeps the first step of a
  // recording free of a sleep.
  EXPECT_FALSE(cell.peek().last_step_at);
}

// A taken name is compared by content before the next number is tried. "second" differs from
// data.json and gets data-2.json, "third" differs from both and gets data-3.json, and the repeated
// "second" stops at data-2.json.
TEST_F(Recorder, FixturesAreReusedByContentAndNeverOverwritten) {
  test_env::TempDir sources;
  auto a = sources.write("one/data.json", "first");
  auto same = sources.write("two/data.json", "first");
  auto b = sources.write("three/data.json", "second");
  auto c = sources.write("four/data.json", "third");
  EXPECT_EQ(*copy_fixture(dir.path(), a), ".vek-runner/fixtures/data.json");
  EXPECT_EQ(*copy_fixture(dir.path(), same), ".vek-runner/fixtures/data.json");
  EXPECT_EQ(*copy_fixture(dir.path(), b), ".vek-runner/fixtures/data-2.json");
  EXPECT_EQ(*copy_fixture(dir.path(), c), ".vek-runner/fixtures/data-3.json");
  EXPECT_EQ(*copy_fixture(dir.path(), b), ".vek-runner/fixtures/data-2.json");
  EXPECT_EQ(test_env::read_file(dir.path() / ".vek-runner/fixtures/data.json"), "first");
  EXPECT_EQ(test_env::read_file(dir.path() / ".vek-runner/fixtures/data-3.json"), "third");

  // Names split at the last dot; a leading dot is no extension separator.
  struct Case {
    std::string name;
    std::string second;
  };
  // The number goes before the last dot: "trail." splits into "trail" and an empty extension,
  // which gives "trail-2.". In ".env" the whole name counts as the stem.
  const Case cases[] = {{".env", ".env-2"}, {"a.tar.gz", "a.tar-2.gz"}, {"trail.", "trail-2."}, {"plain", "plain-2"}};
  for (const auto& k : cases) {
    ASSERT_TRUE(copy_fixture(dir.path(), sources.write("x/" + k.name, "1")).ok());
    EXPECT_EQ(*copy_fixture(dir.path(), sources.write("y/" + k.name, "2")), ".vek-runner/fixtures/" + k.second);
  }
  // Nothing but the fixtures is left behind (no temporary files).
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() / kFixturesDir)) ++files;
  // Three data files and two for each of the four names make 11.
  EXPECT_EQ(files, 3u + 2 * std::size(cases));
}

TEST_F(Recorder, CopyFailuresAreReported) {
  // The folder sub does not exist either, yet the error is about the name.
  auto dots = copy_fixture(dir.path(), dir.path() / "sub" / "..");
  ASSERT_FALSE(dots.ok());
  EXPECT_EQ(dots.error(), "unusable file name in '" + (dir.path() / "sub" / "..").string() + "'");
  auto missing = copy_fixture(dir.path(), dir.path() / "absent.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  // The fixtures folder cannot be made where a file is in the way.
  test_env::TempDir blocked;
  blocked.write(".vek-runner", "not a folder");
  EXPECT_FALSE(copy_fixture(blocked.path(), dir.write("f.txt", "x")).ok());
}

// A failed copy does not lose the step: it is recorded with the source path as it was given.
TEST_F(Recorder, UploadRecordsTheFixtureOrTheOwnPath) {
  auto file = dir.write("in/report.csv", "a,b");
  loop.block_on(record_upload("inbox", file, "2024/report.csv", cell));
  auto unusable = dir.path() / "in" / "..";
  loop.block_on(record_upload("inbox", unusable, "x", cell));
  // Both uploads happen at the same loop time, so no sleep comes between them. The check must stop
  // the test on failure because the lines below index into the list.
  ASSERT_EQ(steps().size(), 2u);
  EXPECT_EQ(std::get<UploadFile>(steps()[0]), (UploadFile{"inbox", ".vek-runner/fixtures/report.csv", "2024/report.csv"}));
  EXPECT_EQ(std::get<UploadFile>(steps()[1]).file, unusable.string());
}

// Paths are compared by whole components: /p/project is not inside /p/proj, although its text
// begins with it. A path outside the project comes back unchanged.
TEST(RelativeToProject, InsideOutsideAndItself) {
  struct Case {
    std::string project, path, expected;
  };
  const Case cases[] = {
      {"/p/proj", "/p/proj/.vek-runner/fixtures/a.json", ".vek-runner/fixtures/a.json"},
      {"/p/proj/", "/p/proj/data/x", "data/x"},
      {"/p/proj", "/p/proj", ""},
      {"/p/proj", "/p/project/x", "/p/project/x"},
      {"/p/proj", "/elsewhere/x", "/elsewhere/x"},
      {"/p/proj", "/p", "/p"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_to_project(c.project, c.path), c.expected) << c.path;
}

TEST(StepRecords, DefaultsAndTags) {
  // A new kind of step changes this count, so the number has to be raised with it.
  EXPECT_EQ(kStepKindCount, 30u);
  EXPECT_STREQ(step_tag(Step{Sleep{}}), "sleep");
  EXPECT_STREQ(step_tag(Step{ExpectAction{}}), "expect_action");
  EXPECT_STREQ(step_tag(Step{CreateContainer{}}), "create_container");
  RunProcess p;
  EXPECT_TRUE(p.stop_at_end);
  EXPECT_EQ(p.wait_timeout_ms, 15000u);
  EXPECT_FALSE(p.wait_for_port);
  EXPECT_EQ(RunWorkflow{}.trigger, "manual");
  EXPECT_EQ(RestartFunc{}.timeout_ms, 180000u);
  EXPECT_EQ(CreateCosmosContainer{}.partition_key, "/id");
  EXPECT_TRUE(CheckBlobExists{}.exists);
  EXPECT_EQ(WaitForRun{}.timeout_ms, 30000u);
  EXPECT_EQ(SendMessage{}.content_type, "application/json");
}

}  // namespace

// Tasks spawned from components: owned by the component and cancelled with it.
#include "platform/ui/spawn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "platform/rt/blocking.h"
#include "platform/rt/loop.h"
#include "platform/rt/time.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/test_host.h"

namespace {

using ui::Element;
using namespace std::chrono_literals;

// Destroyed wherever the late result is dropped; tells the test it happened.
struct Probe {
  // Components here start tasks from effects, and the tests check that unmounting ends those
  // tasks. Loader awaits a blocking job held back by a gate, so the test can let the job finish
  // after the component is gone. Poller sleeps and counts in a loop, driven by the host's virtual
  // clock. The cells and shared flags belong to the test's props as well, so they can still be
  // read after the unmount.
  std::shared_ptr<std::atomic<bool>> released;
  ~Probe() { released->store(true); }
};

struct LoaderProps {
  ui::Signal<std::string> status;
  std::shared_future<void> gate;
  std::shared_ptr<std::atomic<bool>> released;
  std::shared_ptr<bool> resumed;
  bool operator==(const LoaderProps&) const = default;
};

Element Loader(const LoaderProps& p) {
  ui::use_effect([p] {
    ui::spawn([p]() -> rt::Task<void> {
      // Captures the gate and the flag and not the whole props, because the job runs off the UI
      // thread and the props also hold a cell, which belongs to that thread.
      auto job = rt::blocking([gate = p.gate, released = p.released] {
        gate.wait();
        return std::make_shared<Probe>(Probe{released});
      });
      auto probe = co_await std::move(job);
      *p.resumed = true;
      p.status.set("loaded");
    });
  });
  return ui::span().id("loader")("loading");
}

struct ShellProps {
  ui::Signal<bool> shown;
  LoaderProps loader;
  bool operator==(const ShellProps&) const = default;
};

Element Shell(const ShellProps& p) {
  return ui::div()(ui::when(p.shown.get(), [&] { return ui::component(Loader, p.loader); }),
                   ui::span().id("status")(p.loader.status.get()));
}

TEST(Spawn, AnUnmountedComponentsTaskNeverResumesAndItsLateResultIsDropped) {
  ui::TestHost host;
  std::promise<void> open;
  ShellProps props{ui::Signal<bool>(true),
                   LoaderProps{ui::Signal<std::string>("idle"), open.get_future().share(),
                               std::make_shared<std::atomic<bool>>(false), std::make_shared<bool>(false)}};
  host.mount(ui::component(Shell, props));
  ASSERT_TRUE(host.find("#loader"));
  // Makes sure that the job has started and is held at the gate before the unmount; otherwise
  // there would be no late result to drop.
  ASSERT_EQ(host.loop().blocking_in_flight(), 1u);

  // Removes Loader and cancels its task. The job itself goes on waiting at the gate.
  props.shown.set(false);
  host.settle();
  ASSERT_FALSE(host.find("#loader"));

  open.set_value();  // the job finishes only now, after the unmount
  auto released = props.loader.released;
  EXPECT_TRUE(host.loop().run_until([&] { return released->load(); }));
  host.settle();
  // The task did not get past its co_await, so the status set after it is still "idle".
  EXPECT_FALSE(*props.loader.resumed);
  EXPECT_EQ(host.find("#status").text(), "idle");
}

struct PollProps {
  ui::Signal<int> polls;
  bool operator==(const PollProps&) const = default;
};

Element Poller(const PollProps& p) {
  ui::use_effect([p] {
    ui::spawn([p]() -> rt::Task<void> {
      // The loop has no exit of its own: it ends when the unmount cancels the task during a sleep.
      for (;;) {
        co_await rt::sleep(2000ms);
        p.polls.update([](int& n) { ++n; });
      }
    });
  });
  // The render reads polls but the effect does not, so a new count updates the text without
  // starting a second loop.
  return ui::span().id("polls")(std::to_string(p.polls.get()));
}

TEST(Spawn, APollingLoopFollowsTheVirtualClockAndStopsAtUnmount) {
  ui::TestHost host;
  PollProps props{ui::Signal<int>(0)};
  host.mount(ui::component(Poller, props));
  // Stops one millisecond before the first poll. One more reaches 2000 ms and the first count;
  // another 4000 ms passes the polls at 4000 and 6000 ms, which makes 3.
  host.advance(1999ms);
  EXPECT_EQ(host.find("#polls").text(), "0");
  host.advance(1ms);
  EXPECT_EQ(host.find("#polls").text(), "1");
  host.advance(4000ms);
  EXPECT_EQ(host.find("#polls").text(), "3");

  host.unmount();
  // Long enough for five more polls if the task were still running.
  host.advance(10000ms);
  EXPECT_EQ(props.polls.peek(), 3);
}

}  // namespace

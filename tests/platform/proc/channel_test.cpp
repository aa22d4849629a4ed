/*
 * Runs real shell commands through proc::spawn_to_channel and reads the lines back from the
 * returned receiver. The drain coroutine tags each line with its stream and ends when the channel
 * closes, driven by the test loop once the child has exited.
 */
#include "platform/proc/channel.h"

#include <gtest/gtest.h>

#include "platform/rt/loop.h"

namespace {

rt::Task<std::vector<std::string>> drain(rt::Receiver<proc::Line> rx) {
  std::vector<std::string> seen;
  while (auto line = co_await rx.recv()) {
    seen.push_back((line->stream == proc::Stream::Stdout ? "out:" : "err:") + line->text);
  }
  co_return seen;
}

TEST(SpawnToChannel, DeliversEveryLineThenCloses) {
  rt::TestLoop loop;
  auto started = proc::spawn_to_channel({.argv = {"/bin/sh", "-c", "echo one; echo two >&2; echo three"}});
  ASSERT_TRUE(started.ok()) << started.error();
  auto& [child, rx] = *started;
  EXPECT_EQ(child->wait(), 0);  // all lines are queued once wait() returns
  auto seen = loop.block_on(drain(std::move(rx)));
  std::vector<std::string> out;
  for (const auto& s : seen) {
    // The place of the stderr line among the others is left open, so order is checked for stdout
    // alone and the total of 3 accounts for "two".
    if (s.starts_with("out:")) out.push_back(s);
  }
  EXPECT_EQ(out, (std::vector<std::string>{"out:one", "out:three"}));
  EXPECT_EQ(seen.size(), 3u);
}

TEST(SpawnToChannel, MissingProgramFails) {
  rt::TestLoop loop;
  auto started = proc::spawn_to_channel({.argv = {"vek-no-such-program"}});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Could not start 'vek-no-such-program': No such file or directory");
}

}  // namespace

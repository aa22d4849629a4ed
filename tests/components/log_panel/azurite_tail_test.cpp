/*
 * Checks the polling reader that follows Azurite's debug log and publishes its lines in a signal.
 * Each test changes a real file in a temporary folder, runs one poll to its end and looks at the
 * list, the stored position and the number of writes. The position carries over between polls, so
 * the steps within a test build on each other. Covered are the first read of a large file,
 * truncation and deletion, the line limit, half-written lines, invalid bytes and masking.
 */
#include "components/log_panel/azurite_tail.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "tests/support/test_env.h"

namespace {

using components::log_panel::kAzuriteTailWindow;
using components::log_panel::poll_azurite_log;

// The poll function gets the list and the position from outside, so the fixture keeps both for the
// length of a test. log_ is built from dir_, which therefore has to be declared first.
class AzuriteTailTest : public ::testing::Test {
 protected:
  // The stream closes on return, so the bytes are in the file before the next poll. The file is
  // created if absent, even for an empty string, and binary mode keeps "\r\n" as written.
  void append(const std::string& bytes) {
    std::ofstream out(log_, std::ios::binary | std::ios::app);
    out << bytes;
  }
  void truncate() { std::ofstream out(log_, std::ios::binary | std::ios::trunc); }
  // One poll; returns how many times the list was written.
  void SetUp() override { host_.mount(ui::component(Watcher, WatcherProps{lines_, &renders_})); }
  // Taking the difference leaves out the render from mounting and those of earlier polls.
  int poll() {
    const int before = renders_;
    host_.loop().block_on(poll_azurite_log(lines_, log_, position_));
    host_.settle();
    return renders_ - before;
  }
  const std::vector<std::string>& lines() const { return lines_.peek().lines; }

  struct WatcherProps {
    ui::Signal<services::LineList> lines;
    int* renders;
    bool operator==(const WatcherProps&) const = default;
  };
  // Renders once per write of the list.
  static ui::Element Watcher(const WatcherProps& p) {
    (void)p.lines.get();
    // The value read above is not used; reading it is what ties this component to the signal.
    ++*p.renders;
    return ui::div();
  }

  ui::TestHost host_;
  int renders_ = 0;
  test_env::TempDir dir_;
  std::filesystem::path log_ = dir_.path() / "debug.log";
  ui::Signal<services::LineList> lines_;
  std::optional<std::uint64_t> position_;
};

TEST_F(AzuriteTailTest, FirstPollOfALargeFileReadsTheNewestMebibyteWithoutItsFirstLine) {
  // 3 MiB of 64-byte lines: the window starts exactly at a line start, and
  // that first line is dropped all the same.
  const std::string body(63, 'x');
  std::string text;
  // Each number is padded to 63 characters, and the line break makes 64 bytes. 3 MiB are 49152
  // such lines, so the last number is 49151, whose five digits are compared below.
  for (int i = 0; text.size() < 3 * kAzuriteTailWindow; ++i) {
    std::string n = std::to_string(i);
    text += n + body.substr(n.size()) + "\n";
  }
  append(text);
  poll();
  ASSERT_EQ(lines().size(), 500u);
  EXPECT_EQ(lines().back().substr(0, 5), std::to_string(3 * kAzuriteTailWindow / 64 - 1));
  EXPECT_EQ(position_, text.size());
  EXPECT_EQ(poll(), 0) << "nothing new: no write";
}

TEST_F(AzuriteTailTest, TruncationAndDeletionClearTheListOnlyAfterSomethingWasRead) {
  append("a\nb\n");
  poll();
  EXPECT_EQ(lines(), (std::vector<std::string>{"a", "b"}));
  truncate();
  EXPECT_EQ(poll(), 1);
  EXPECT_TRUE(lines().empty());
  // This text has four bytes, just like the first one, so its length alone could not tell the two
  // apart. The poll after the truncation has already dealt with the old content. The carriage
  // return and the blank line do not reach the list.
  append("c\r\n\n");
  poll();
  EXPECT_EQ(lines(), (std::vector<std::string>{"c"}));
  std::filesystem::remove(log_);
  poll();
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(position_, std::nullopt);

  // A file that was empty when it vanished leaves the list alone.
  lines_.set(services::LineList{{"kept"}, 0});
  append("");
  poll();
  EXPECT_EQ(position_, 0u);
  std::filesystem::remove(log_);
  EXPECT_EQ(poll(), 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{"kept"}));
}

TEST_F(AzuriteTailTest, KeepsTheNewest500AndHoldsBackALineStillBeingWritten) {
  for (int i = 0; i < 600; ++i) append("line " + std::to_string(i) + "\n");
  poll();
  ASSERT_EQ(lines().size(), 500u);
  EXPECT_EQ(lines().front(), "line 100");
  EXPECT_EQ(lines_.peek().dropped, 100u);

  append("half of a li");
  EXPECT_EQ(poll(), 0);
  append("ne\n");
  poll();
  EXPECT_EQ(lines().back(), "half of a line");
  EXPECT_EQ(lines()[lines().size() - 2], "line 599");
}

TEST_F(AzuriteTailTest, TheWindowCountsOnlyLinesThatAreNotNoise) {
  // A run's request, then the runtime's polling: 40 requests of 21 lines.
  append("2026-12-16T05:07:15.300Z 11111111-2222-3333-4444-555555555555 info: BlobStorageContextMiddleware: "
         "RequestMethod=PUT RequestURL=http://127.0.0.1/devstoreaccount1/inbox/order.json\n"
         "2026-12-16T05:07:15.310Z 11111111-2222-3333-4444-555555555555 info: EndMiddleware: End response. "
         "StatusCode=201\n");
  for (int r = 0; r < 40; ++r) {
    // Ten zeros and a two-digit number fill the last group to twelve characters, which gives each
    // request a distinct id of the usual length.
    const std::string id = "aaaaaaaa-bbbb-cccc-dddd-" + std::string(10, '0') + (r < 10 ? "0" : "") + std::to_string(r);
    append("2026-12-16T05:07:16.000Z " + id +
           " info: TableStorageContextMiddleware: RequestMethod=GET "
           "RequestURL=http://127.0.0.1/devstoreaccount1/flowxjobdefinitions(PartitionKey='P',RowKey='J')\n");
    for (int i = 0; i < 19; ++i) append("2026-12-16T05:07:16.001Z " + id + " verbose: step " + std::to_string(i) + "\n");
    append("2026-12-16T05:07:16.002Z " + id + " info: EndMiddleware: End response. StatusCode=200\n");
  }
  for (int i = 0; i < 499; ++i) append("plain " + std::to_string(i) + "\n");
  // The limit of 500 applies to the lines that are not noise. There are 501, so the first PUT line
  // goes, while its second line, the 840 noise lines and the 499 plain ones stay. One more plain
  // line pushes out the second PUT line, and the noise behind it goes as well.
  poll();
  // 2 + 499 lines that are not noise: the oldest one goes, its noise stays.
  EXPECT_EQ(lines().size(), 1u + 40u * 21u + 499u);
  EXPECT_NE(lines().front().find("End response. StatusCode=201"), std::string::npos);
  append("plain 499\n");
  poll();
  EXPECT_EQ(lines().front(), "plain 0");
}

// The two bytes of a valid character stay as they are, while each invalid byte turns into a
// replacement character of its own.
TEST_F(AzuriteTailTest, BytesThatAreNotUtf8AreReplacedAndTheTailMovesOn) {
  append("ok \xC3\xA9\n");
  append("bad \xFF\xFE here\n");
  append("next\n");
  poll();
  EXPECT_EQ(lines(), (std::vector<std::string>{"ok \xC3\xA9", "bad \xEF\xBF\xBD\xEF\xBF\xBD here", "next"}));
}

// The mask covers the value up to the next "&", escapes included, and leaves the parameters around
// it readable.
TEST_F(AzuriteTailTest, SignaturesInRequestUrlsAreMasked) {
  append("2026-12-15T19:17:12.659Z 5b9892ca-4585-4ece-8ae9-f9293ffe0755 info: RequestURL=http://127.0.0.1/"
         "devstoreaccount1/c1/b.txt?sv=2021-08-06&sig=abc%2Bdef%3D&se=2030 ClientIP=127.0.0.1\n");
  poll();
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].find("abc"), std::string::npos) << lines()[0];
  EXPECT_NE(lines()[0].find("sig=***&se=2030"), std::string::npos) << lines()[0];
}

}  // namespace

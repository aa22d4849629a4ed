// The emulator line folding; the lifecycle itself is in sb_emulator_peer_test.
#include "handlers/sb_emulator.h"

#include <gtest/gtest.h>

namespace handlers::sb_emulator {
namespace {

// Feeds LINES into a list as the line pump does, with a cap of CAP entries.
std::vector<std::string> fold(const std::vector<std::string>& lines, std::size_t cap = services::kServiceLinesCap) {
  std::vector<std::string> list;
  EmuLineDeduper deduper;
  for (const auto& line : lines) {
    FeedResult fed = feed(deduper, line, static_cast<std::int64_t>(list.size()));
    if (auto* append = std::get_if<AppendLine>(&fed)) {
      list.push_back(append->text);
      if (list.size() > cap) {
        const std::size_t removed = list.size() - cap;
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(removed));
        entries_dropped(deduper, removed);
      }
    } else {
      const auto& replace = std::get<ReplaceLine>(fed);
      if (replace.position >= 0 && replace.position < static_cast<std::int64_t>(list.size())) {
        list[static_cast<std::size_t>(replace.position)] = replace.text;
      }
    }
  }
  return list;
}

TEST(EmuLineDeduper, RepeatsFoldIntoOneEntryWithTheirCount) {
  EXPECT_EQ(fold({"a", "a", "a"}), (std::vector<std::string>{"a  (×3)"}));
  EXPECT_EQ(fold({"a", "b", "a", "a"}), (std::vector<std::string>{"a", "b", "a  (×2)"}));
}

TEST(EmuLineDeduper, NoiseLinesBecomeShortExplanations) {
  const std::string timeout =
      "Link com.microsoft:session-filter: source(address:/orders,durable:0) did not complete within the allotted "
      "timeout";
  EXPECT_EQ(normalise_emulator_line(timeout), "ℹ orders: idle — waiting for session-tagged message (normal)");
  EXPECT_EQ(normalise_emulator_line("com.microsoft:session-filter: source(address:/billing) com.microsoft:timeout"),
            "ℹ billing: idle — waiting for session-tagged message (normal)");
  EXPECT_EQ(normalise_emulator_line("com.microsoft:session-filter: com.microsoft:timeout"),
            "ℹ (unknown queue): idle — waiting for session-tagged message (normal)");
  EXPECT_EQ(normalise_emulator_line("TenantCache failed: System.PlatformNotSupportedException: x"),
            "ℹ TenantCache refresh skipped on this platform (harmless)");
  EXPECT_EQ(fold({timeout, timeout}),
            (std::vector<std::string>{"ℹ orders: idle — waiting for session-tagged message (normal)  (×2)"}));
}

TEST(EmuLineDeduper, FoldingFollowsTheListWhenItsOldestLinesGo) {
  // A full list keeps folding into the entry that moved up.
  EXPECT_EQ(fold({"x", "y", "z", "z", "z"}, 2), (std::vector<std::string>{"y", "z  (×3)"}));
  // A different line in between starts a new entry, also on a full list.
  EXPECT_EQ(fold({"z", "a", "b", "z", "z"}, 2), (std::vector<std::string>{"b", "z  (×2)"}));
}

}  // namespace
}  // namespace handlers::sb_emulator

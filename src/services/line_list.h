// The capped text line lists of the services (Azurite debug log, Service Bus
// emulator, Java, SQL Dev, Mock): lines oldest first, counting the lines
// dropped from the front so a line keeps its key while older ones go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace services {

// Caps of the service line lists.
inline constexpr std::size_t kServiceLinesCap = 2000;  // Service Bus emulator, Java
inline constexpr std::size_t kSqlLinesCap = 1000;
// The Azurite list keeps its newest kAzuriteLinesCap lines that are not noise
// (services/azurite_noise.h), with the noise among them up to a total of
// kAzuriteLinesHardCap lines.
inline constexpr std::size_t kAzuriteLinesCap = 500;
inline constexpr std::size_t kAzuriteLinesHardCap = 2500;

// A text line list, oldest first, that counts the lines dropped from its
// front, so line i keeps the key `dropped + i` while older lines go. Every
// writer appends through append().
struct LineList {
  std::vector<std::string> lines;
  std::uint64_t dropped = 0;

  // Appends and drops the oldest lines beyond CAP.
  void append(std::string line, std::size_t cap) {
    lines.push_back(std::move(line));
    trim_to(cap);
  }
  void append(std::vector<std::string> more, std::size_t cap) {
    if (more.size() > cap) {
      dropped += more.size() - cap;
      more.erase(more.begin(), more.end() - static_cast<std::ptrdiff_t>(cap));
    }
    lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    trim_to(cap);
  }
  // Drops the N oldest lines (all of them when there are fewer).
  void drop_front(std::size_t n) {
    n = n < lines.size() ? n : lines.size();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n));
    dropped += n;
  }
  // Empties the list; keys keep increasing.
  void clear() {
    dropped += lines.size();
    lines.clear();
  }
  std::uint64_t key(std::size_t index) const { return dropped + index; }
  std::size_t size() const { return lines.size(); }
  bool empty() const { return lines.empty(); }
  bool operator==(const LineList&) const = default;

 private:
  void trim_to(std::size_t cap) {
    if (lines.size() <= cap) return;
    const std::size_t over = lines.size() - cap;
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(over));
    dropped += over;
  }
};

}  // namespace services

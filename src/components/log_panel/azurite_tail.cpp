#include "components/log_panel/azurite_tail.h"

#include <chrono>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/rt/blocking.h"
#include "platform/rt/time.h"
#include "platform/text/unicode.h"
#include "services/azurite_noise.h"
#include "services/emulator_credentials.h"

namespace components::log_panel {

namespace {

struct TailRead {
  bool missing = false;       // no metadata: the file is gone or unreadable
  bool shrank = false;        // shorter than the position held
  bool failed = false;        // open, seek or read failed: try again
  std::uint64_t next = 0;     // the new position
  std::vector<std::string> lines;
};

TailRead read_tail(const std::filesystem::path& log, std::optional<std::uint64_t> position) {
  TailRead out;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(log, ec);
  if (ec) {
    out.missing = true;
    return out;
  }
  const std::uint64_t len = size;
  std::uint64_t start = position.value_or(0);
  if (position && len < *position) {
    out.shrank = true;
    start = 0;
  }
  const bool windowed = len - start > kAzuriteTailWindow;
  const std::uint64_t begin = windowed ? len - kAzuriteTailWindow : start;
  out.next = begin;
  if (begin >= len) {
    out.next = len;
    return out;
  }
  std::ifstream in(log, std::ios::binary);
  std::string bytes(static_cast<size_t>(len - begin), '\0');
  if (!in || !in.seekg(static_cast<std::streamoff>(begin)) ||
      !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    out.failed = true;
    return out;
  }
  const size_t last_break = bytes.rfind('\n');
  if (last_break == std::string::npos) {
    // A window without a line break is one cut line: skip it whole.
    out.next = windowed ? len : begin;
    return out;
  }
  out.next = begin + last_break + 1;
  size_t at = 0;
  bool drop = windowed;
  while (at <= last_break) {
    const size_t end = bytes.find('\n', at);
    std::string_view line(bytes.data() + at, end - at);
    at = end + 1;
    if (drop) {
      drop = false;
      continue;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    // A SAS signature or key in a request URL is not shown.
    out.lines.push_back(services::emulator_credentials::mask_key_material(text::lossy_utf8(line)));
  }
  return out;
}

// Drops the oldest lines beyond the newest kAzuriteLinesCap that are not
// noise: the runtime's polling writes some twenty lines a request and would
// otherwise push a run's own requests out within seconds.
void keep_newest_signal(services::LineList& list) {
  const auto kinds = services::azurite_noise::classify(list.lines);
  std::size_t signal = 0;
  std::size_t keep_from = kinds.size();
  while (keep_from > 0 && signal < services::kAzuriteLinesCap) {
    --keep_from;
    if (!services::azurite_noise::is_noise(kinds[keep_from])) ++signal;
  }
  if (signal == services::kAzuriteLinesCap) list.drop_front(keep_from);
}

}  // namespace

rt::Task<void> poll_azurite_log(ui::Signal<services::LineList> lines, std::filesystem::path log,
                                std::optional<std::uint64_t>& position) {
  auto job = rt::blocking([log, position] { return read_tail(log, position); });
  TailRead read = co_await std::move(job);
  if (read.missing) {
    if (position && *position != 0) lines.update([](services::LineList& l) { l.clear(); });
    position.reset();
    co_return;
  }
  if (read.shrank) position = 0;
  if (read.failed) {
    if (read.shrank) lines.update([](services::LineList& l) { l.clear(); });
    co_return;
  }
  position = read.next;
  if (!read.shrank && read.lines.empty()) co_return;
  lines.update([&](services::LineList& l) {
    if (read.shrank) l.clear();
    l.append(std::move(read.lines), services::kAzuriteLinesHardCap);
    keep_newest_signal(l);
  });
}

rt::Task<void> follow_azurite_log(ui::Signal<services::LineList> lines, std::filesystem::path log) {
  std::optional<std::uint64_t> position;
  for (;;) {
    co_await poll_azurite_log(lines, log, position);
    co_await rt::sleep(std::chrono::milliseconds(500));
  }
}

}  // namespace components::log_panel

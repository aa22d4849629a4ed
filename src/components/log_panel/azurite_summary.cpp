/*
 * Reduces a batch of Azurite debug-log lines to those worth showing, in two passes over the same
 * vector. The first finds the highest status logged for each request id; the second hides noise
 * and most level lines, using that status to decide which warnings and errors stay. Polling lines
 * met on the way yield queue names, each kept with the number of its latest poll, and these
 * numbers split the queues at the end. No state outlives a call.
 */
#include "components/log_panel/azurite_summary.h"

#include <algorithm>
#include <array>
#include <map>

#include "platform/text/unicode.h"
#include "services/azurite_noise.h"

namespace components::log_panel {

namespace {

// Returns -1 for a character that is no hex digit, which makes unescape copy the escape as it
// stands.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// ESCAPE followed by two hex digits becomes the character of that code.
std::u32string unescape(const std::u32string& in, char32_t escape) {
  std::u32string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // An escape cut short by the end of the text is copied unchanged, as is one with other
    // characters after it, such as "%G1".
    if (in[i] == escape && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char32_t>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

// Whitespace-separated words, at most N.
template <size_t N>
size_t first_words(std::string_view line, std::array<std::string_view, N>& words) {
  size_t count = 0;
  size_t i = 0;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (count < N && i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const size_t begin = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > begin) words[count++] = line.substr(begin, i - begin);
  }
  return count;
}

// The length keeps a time stamp out: "2024-05-01T10:20:30.123Z" has dashes too, but only 24
// characters.
bool is_request_id(std::string_view word) { return word.size() >= 32 && word.find('-') != std::string_view::npos; }

// An ISO-8601 stamp such as 2024-05-01T10:20:30.123Z.
bool is_iso_stamp(std::string_view word) { return word.size() >= 19 && word[4] == '-' && word[10] == 'T'; }

// Both views point into the line given to level_line, so that line must outlive them.
struct LevelLine {
  std::string_view request;
  std::string_view level;
};

// The request id and level of a debug-log line. Azurite writes its stamp
// before them ("<stamp> <request id> <level>: …"), so a leading stamp is
// passed over.
std::optional<LevelLine> level_line(std::string_view line) {
  std::array<std::string_view, 3> w;
  const size_t n = first_words(line, w);
  size_t at = 0;
  if (n >= 1 && !is_request_id(w[0]) && is_iso_stamp(w[0])) at = 1;
  // Behind a stamp all three words are needed, without one the first two are enough.
  if (n < at + 2 || !is_request_id(w[at])) return std::nullopt;
  std::string_view level = w[at + 1];
  while (!level.empty() && level.back() == ':') level.remove_suffix(1);
  static constexpr std::array<std::string_view, 5> kLevels = {"info", "warn", "verbose", "debug", "error"};
  if (std::find(kLevels.begin(), kLevels.end(), level) == kLevels.end()) return std::nullopt;
  return LevelLine{w[at], level};
}

}  // namespace

std::optional<std::uint16_t> azurite_status_code(std::string_view line) {
  // The longest marker goes first because "StatusCode=" is also found inside it: "StatusCode=200
  // ErrorHTTPStatusCode=409" gives 409. Only the first place of each marker in the line is tried.
  for (std::string_view marker : {std::string_view("ErrorHTTPStatusCode="), std::string_view("StatusCode="),
                                  std::string_view("Set HTTP code: ")}) {
    const size_t at = line.find(marker);
    if (at == std::string_view::npos) continue;
    size_t i = at + marker.size();
    std::uint32_t value = 0;
    size_t digits = 0;
    bool too_big = false;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
      // Past 65535 the value stops growing, so a long run of digits cannot overflow it; the next
      // marker is then tried.
      if (!too_big) {
        value = value * 10 + static_cast<std::uint32_t>(line[i] - '0');
        if (value > 65535) too_big = true;
      }
      ++i;
      ++digits;
    }
    if (digits > 0 && !too_big) return static_cast<std::uint16_t>(value);
  }
  return std::nullopt;
}

std::optional<std::string> extract_azurite_poll_queue(std::string_view line) {
  std::u32string bytes;
  bytes.reserve(line.size());
  for (char c : line) bytes.push_back(static_cast<char32_t>(static_cast<unsigned char>(c)));
  // Percent escapes go first, since they may hide both the closing quote (%27) and the colon of
  // the inner escapes: "%3A5F" becomes ":5F" here and "_" in the second pass.
  const std::u32string decoded = unescape(bytes, U'%');
  static constexpr std::u32string_view kJob = U"FlowTriggerJob-WHEN";
  const size_t at = std::u32string_view(decoded).find(kJob);
  if (at == std::u32string::npos) return std::nullopt;
  std::u32string segment = decoded.substr(at + kJob.size());
  const size_t end = segment.find_first_of(U"')?");
  if (end != std::u32string::npos) segment.resize(end);
  // Decoded only after the cut, so a quote written as ":27" stays part of the name instead of
  // ending it.
  segment = unescape(segment, U':');
  static constexpr std::u32string_view kAvailable = U"_MESSAGES_ARE_AVAILABLE_IN_";
  const size_t marker = std::u32string_view(segment).find(kAvailable);
  // "FlowTriggerJob-WHEN:5FMESSAGES_ARE_AVAILABLE_IN_ORDERS" ends up as "orders". Without the
  // marker, all that follows the job prefix is taken as the name.
  if (marker != std::u32string::npos) segment = segment.substr(marker + kAvailable.size());
  std::string utf8;
  for (char32_t c : segment) text::append_utf8(utf8, c);
  std::string name = text::to_lower(text::trim_white_space(utf8));
  if (name.empty()) return std::nullopt;
  return name;
}

AzuriteSummary process_azurite_lines(const std::vector<std::string>& lines) {
  // The keys are views into the caller's lines, which stay unchanged for the whole call. A pass of
  // its own is needed because a request's status may be logged after its error line.
  std::map<std::string_view, std::uint16_t> statuses;
  for (const std::string& line : lines) {
    const auto level = level_line(line);
    if (!level) continue;
    const auto status = azurite_status_code(line);
    if (!status) continue;
    auto [it, fresh] = statuses.emplace(level->request, *status);
    if (!fresh) it->second = std::max(it->second, *status);
  }

  AzuriteSummary out;
  std::map<std::string, size_t> newest_poll;
  size_t polls = 0;
  auto count_poll = [&](std::string_view line) {
    // A later poll overwrites the queue's number, so the newest one counts. The counter also moves
    // on for a poll that names no queue.
    if (auto queue = extract_azurite_poll_queue(line)) newest_poll[*queue] = polls;
    ++polls;
  };
  const auto kinds = services::azurite_noise::classify(lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (services::azurite_noise::is_noise(kinds[i])) {
      ++out.hidden;
      // One polling line per request: the access line, or the debug line
      // that names the URL.
      const bool counts = kinds[i] == services::azurite_noise::NoiseKind::RuntimePoll &&
                          (services::azurite_noise::request_id(line).empty() ||
                           line.find("RequestURL=") != std::string::npos);
      if (counts) count_poll(line);
      continue;
    }
    if (const auto level = level_line(line)) {
      const auto found = statuses.find(level->request);
      const bool answered = found != statuses.end();
      const std::uint16_t status = answered ? found->second : 0;
      const bool loud = level->level == "warn" || level->level == "error";
      // A level line stays only as a warning or error whose request has a status other than 404
      // and 409. One whose request logged no status is hidden.
      if (loud && answered && status != 404 && status != 409) {
        out.shown.push_back(line);
        continue;
      }
      ++out.hidden;
      continue;
    }
    out.shown.push_back(line);
  }

  // With 25 polls the threshold is 5: a queue last polled at number 4 is silent, one at 5 is still
  // polling. Up to 20 polls, no queue is silent.
  const size_t threshold = polls > 20 ? polls - 20 : 0;
  for (const auto& [queue, index] : newest_poll) {
    (index < threshold ? out.silent : out.polling).push_back(queue);
  }
  return out;
}

}  // namespace components::log_panel

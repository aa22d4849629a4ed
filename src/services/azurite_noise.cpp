/*
 * Sorts emulator log lines into kinds of noise, judging a debug-log line by the whole request it
 * belongs to. classify makes two passes: the first collects status, URL and method under each
 * request id, the second gives every line the verdict of its request, so a request's early lines
 * benefit from a status logged later. Lines without an id are judged on their own by
 * access_line_noise. The ids are views into the caller's strings, which must stay unchanged during
 * the call.
 */
#include "services/azurite_noise.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "services/log_rules.h"

namespace services::azurite_noise {

namespace {

// Compares bytes directly, because std::isspace depends on the locale and is undefined for
// negative char values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The word of TEXT that starts at FROM (after any white space), and the
// position after it.
std::string_view word_at(std::string_view text, std::size_t& from) {
  while (from < text.size() && is_space(text[from])) ++from;
  const std::size_t begin = from;
  while (from < text.size() && !is_space(text[from])) ++from;
  return text.substr(begin, from - begin);
}

// White space between MARKER and the word is skipped; a marker with nothing after it counts as
// absent.
std::optional<std::string_view> word_after(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t from = at + marker.size();
  const std::string_view word = word_at(text, from);
  if (word.empty()) return std::nullopt;
  return word;
}

// "2024-01-01T00:00:00Z" is the shortest form accepted: 20 characters with 'T' at index 10. The
// length test comes first to keep that index in range.
bool is_stamp(std::string_view word) { return word.size() >= 20 && word[10] == 'T' && word.back() == 'Z'; }

bool names_runtime_table(std::string_view url) {
  return url.find("jobdefinitions") != std::string_view::npos || url.find("histories") != std::string_view::npos ||
         url.find("flows(") != std::string_view::npos;
}

// A container listing with the query as this program's blob client writes it.
bool is_own_listing_url(std::string_view url) {
  const auto question = url.find('?');
  // The parameter order matters: the same query starting with "restype=container" does not match.
  // Further parameters may follow.
  return question != std::string_view::npos && url.substr(question + 1).starts_with("comp=list&restype=container");
}

bool is_ok(std::uint16_t status) { return status == 200 || status == 201 || status == 204; }

// The digits right after MARKER in LINE, when they fit 16 bits.
std::optional<std::uint16_t> number_after(std::string_view line, std::string_view marker) {
  const auto at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::uint32_t value = 0;
  std::size_t i = at + marker.size();
  const std::size_t begin = i;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint32_t>(line[i] - '0');
    // Tested after each digit, so value stays far below the 32-bit limit however long the run of
    // digits is.
    if (value > 65535) return std::nullopt;
  }
  if (i == begin) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The status a debug-log line reports: the error middleware's, or the one
// the request ended with.
std::optional<std::uint16_t> status_of(std::string_view line) {
  // Tried first because "StatusCode=" is also the tail of this marker.
  if (auto status = number_after(line, "ErrorHTTPStatusCode=")) return status;
  if (line.find("End response") == std::string_view::npos) return std::nullopt;
  return number_after(line, "StatusCode=");
}

struct Request {
  std::optional<std::uint16_t> status;  // the highest seen
  bool runtime_table = false;
  bool own_listing = false;
};

}  // namespace

NoiseKind access_line_noise(std::string_view line) {
  if (log_rules::is_azurite_poll_noise(line)) return NoiseKind::RuntimePoll;
  if (line.find("HTTP/1.1") == std::string_view::npos) return NoiseKind::None;
  // The request is the quoted part, as in "GET /path?query HTTP/1.1", so the first two words after
  // the quote are the method and the URL.
  const auto quote = line.find('"');
  if (quote == std::string_view::npos) return NoiseKind::None;
  std::size_t from = quote + 1;
  const std::string_view method = word_at(line, from);
  const std::string_view url = word_at(line, from);
  return method == "GET" && is_own_listing_url(url) ? NoiseKind::OwnListing : NoiseKind::None;
}

// The id is the first word, or the second after a time stamp. It needs 32 characters and a '-',
// which a hyphenated UUID of 36 has; otherwise the result is empty.
std::string_view request_id(std::string_view line) {
  std::size_t from = 0;
  std::string_view word = word_at(line, from);
  if (is_stamp(word)) word = word_at(line, from);
  if (word.size() < 32 || word.find('-') == std::string_view::npos) return {};
  return word;
}

std::vector<NoiseKind> classify(const std::vector<std::string>& lines) {
  std::unordered_map<std::string_view, Request> requests;
  for (const std::string& line : lines) {
    const std::string_view id = request_id(line);
    if (id.empty()) continue;
    Request& request = requests[id];
    // Keeping the highest status means a success logged later cannot hide an error seen for the
    // same request.
    if (const auto status = status_of(line)) request.status = std::max(request.status.value_or(0), *status);
    if (const auto url = word_after(line, "RequestURL=")) {
      request.runtime_table = names_runtime_table(*url);
      // A line without a method gives nullopt, which compares unequal to "GET", so the request is
      // not taken for an own listing.
      request.own_listing = word_after(line, "RequestMethod=") == std::string_view("GET") && is_own_listing_url(*url);
    }
  }
  // One kind per line, in the order of LINES, so callers can match them by index.
  std::vector<NoiseKind> kinds;
  kinds.reserve(lines.size());
  for (const std::string& line : lines) {
    const std::string_view id = request_id(line);
    if (id.empty()) {
      kinds.push_back(access_line_noise(line));
      continue;
    }
    const Request& request = requests.at(id);
    // An own listing is noise whatever its status, but a runtime-table request only when it
    // succeeded, which keeps failures visible. A request with no status in these lines stays None.
    if (request.own_listing && request.status) {
      kinds.push_back(NoiseKind::OwnListing);
    } else if (request.runtime_table && request.status && is_ok(*request.status)) {
      kinds.push_back(NoiseKind::RuntimePoll);
    } else {
      kinds.push_back(NoiseKind::None);
    }
  }
  return kinds;
}

}  // namespace services::azurite_noise

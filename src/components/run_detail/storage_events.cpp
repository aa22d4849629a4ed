/*
 * Turns raw log lines into the storage requests of one run and draws them. storage_events_for_run
 * picks the lines by time and noise, summarize_storage_events folds lines into records, and
 * event_line colours and prints one record. The small readers before them return views into the
 * line they are given and answer nothing when its shape does not fit, so a strange line is skipped
 * rather than reported.
 */
#include "components/run_detail/storage_events.h"

#include <charconv>
#include <map>

#include "services/azurite_noise.h"

namespace components::run_detail {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A byte that begins a UTF-8 character (or lies at the end of S).
bool starts_char(std::string_view s, std::size_t at) {
  // UTF-8 continuation bytes have 10 as their top bits. In "é" (C3 A9), C3 masks to C0 and starts
  // a character, while A9 masks to 80 and does not.
  return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

// The first word of LINE (up to its first space), when it has a space.
std::optional<std::string_view> first_word(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  return line.substr(0, space);
}

// Checks the shape only, not the digits. "2024-01-02T03:04:05Z" is the shortest match with 20
// bytes, and the size test must come first because it guards word[10].
bool is_timestamp_word(std::string_view word) { return word.size() >= 20 && word[10] == 'T' && word.back() == 'Z'; }

// Bytes 11 to 18 (HH:MM:SS) of a stamp; the whole stamp when that cut would
// split a character or the stamp is shorter.
std::string clock_of(std::string_view stamp) {
  // "2024-01-02T03:04:05.678Z" gives "03:04:05".
  if (stamp.size() >= 19 && starts_char(stamp, 11) && starts_char(stamp, 19)) return std::string(stamp.substr(11, 8));
  return std::string(stamp);
}

// The first white-space separated word of TEXT, if any.
std::optional<std::string_view> next_word(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size() && is_space(text[b])) ++b;
  if (b == text.size()) return std::nullopt;
  std::size_t e = b;
  while (e < text.size() && !is_space(text[e])) ++e;
  return text.substr(b, e - b);
}

// White space after the marker is skipped, so a marker with an empty value yields the next word of
// the line.
std::optional<std::string_view> word_after(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return next_word(text.substr(at + marker.size()));
}

// An unsigned 16-bit decimal number, one leading "+" allowed.
std::optional<std::uint16_t> parse_u16(std::string_view text) {
  // A lone "+" is empty after this and refused below; in "++5" the second sign fails the digit
  // test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  unsigned value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps the sum from overflowing: the largest value reached is 65535
    // * 10 + 9.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Reads the line from both ends: the status is the last word once a closing " -" is dropped, and
// the method and URL are the first two words after the first quote. A line ending in /1.1" 200 -
// gives 200. Without a status or method there is no record; a missing URL or stamp only leaves its
// field empty.
std::optional<StorageRequestSummary> read_access_line(std::string_view line) {
  std::string_view rest = trim_end(line);
  if (rest.ends_with(" -")) rest.remove_suffix(2);
  const auto last_space = rest.rfind(' ');
  if (last_space == std::string_view::npos) return std::nullopt;
  const std::string_view status_text = rest.substr(last_space + 1);
  if (status_text.empty() || status_text == "+" || status_text == "-") return std::nullopt;
  const auto status = parse_u16(status_text);
  if (!status) return std::nullopt;
  const auto quote = line.find('"');
  if (quote == std::string_view::npos) return std::nullopt;
  std::string_view request = line.substr(quote + 1);
  const auto method = next_word(request);
  if (!method) return std::nullopt;
  request = request.substr(static_cast<std::size_t>(method->data() + method->size() - request.data()));
  StorageRequestSummary summary;
  summary.method = std::string(*method);
  if (const auto url = next_word(request)) summary.url = shorten_storage_url(*url);
  if (const auto word = first_word(line); word && is_timestamp_word(*word)) summary.time = clock_of(*word);
  summary.status = status;
  return summary;
}

// Views into the log line, valid only as long as that line's string.
struct DebugLine {
  std::string_view stamp;
  std::string_view id;
  std::string_view rest;
};

std::optional<DebugLine> read_debug_line(std::string_view line) {
  const auto first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  DebugLine out{line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)};
  // Two spaces after the stamp make the id empty, which the length test refuses.
  if (out.stamp.empty() || out.stamp.back() != 'Z' || out.id.size() < 8) return std::nullopt;
  return out;
}

}  // namespace

bool is_expected_event(const StorageRequestSummary& summary) {
  // An empty optional never equals a value, so a request still without a status or code is not
  // expected.
  return summary.status == 404 && summary.error_code == "TableNotFound";
}

bool is_error_event(const StorageRequestSummary& summary) {
  return summary.status && *summary.status >= 400 && !is_expected_event(summary);
}

// Stamps are compared as text, which matches time order only while START, END and the stamps share
// one format and precision: "05.100Z" sorts before "05Z". Both bounds are inclusive.
std::vector<std::string> storage_events_for_run(const std::vector<std::string>& lines, std::string_view start,
                                                const std::optional<std::string>& end) {
  std::vector<std::string> kept;
  // Classifies the full list before filtering, because kinds is read with the same index as lines.
  const auto kinds = services::azurite_noise::classify(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const auto word = first_word(line);
    if (!word || !is_timestamp_word(*word)) continue;
    if (*word < start) continue;
    if (end && *word > std::string_view(*end)) continue;
    if (services::azurite_noise::is_noise(kinds[i])) continue;
    kept.push_back(line);
  }
  return kept;
}

// The map is sorted by key, so the separate key list preserves first-seen order. An access line is
// a record of its own; debug lines are joined by their id, and only a method line can open such a
// record. A status or error code whose id is not yet known is dropped.
std::vector<StorageRequestSummary> summarize_storage_events(const std::vector<std::string>& lines) {
  std::vector<std::string> keys;
  std::map<std::string, StorageRequestSummary, std::less<>> by_key;
  for (const std::string& line : lines) {
    if (line.find("HTTP/1.1") != std::string::npos) {
      if (auto summary = read_access_line(line)) {
        // The number is the count of all keys so far, debug ones included: an access line, a debug
        // request and another access line give "access-0", the id and "access-2".
        std::string key = "access-" + std::to_string(keys.size());
        keys.push_back(key);
        by_key[key] = std::move(*summary);
      }
      continue;
    }
    const auto debug = read_debug_line(line);
    if (!debug) continue;
    const std::string_view rest = debug->rest;
    const auto found = by_key.find(debug->id);
    if (rest.find("RequestMethod=") != std::string_view::npos) {
      const auto method = word_after(rest, "RequestMethod=");
      const auto url = word_after(rest, "RequestURL=");
      StorageRequestSummary fresh;
      // A repeated method line writes into the existing record, replacing method and URL but
      // keeping its time, place and status.
      StorageRequestSummary& summary = found != by_key.end() ? found->second : fresh;
      summary.method = method ? std::string(*method) : "?";
      summary.url = url ? shorten_storage_url(*url) : "";
      if (found == by_key.end()) {
        summary.time = clock_of(debug->stamp);
        keys.emplace_back(debug->id);
        by_key.emplace(std::string(debug->id), std::move(fresh));
      }
    } else if (rest.find("StatusCode=") != std::string_view::npos) {
      if (rest.find("End response") == std::string_view::npos &&
          rest.find("ErrorHTTPStatusCode") == std::string_view::npos) {
        continue;
      }
      const auto word = word_after(rest, "StatusCode=");
      const auto status = word ? parse_u16(*word) : std::nullopt;
      if (!status) continue;
      // The first status seen for a request stays; later ones are ignored. The error code below
      // follows the same rule.
      if (found != by_key.end() && !found->second.status) found->second.status = status;
    } else if (const auto at = rest.find("x-ms-error-code="); at != std::string_view::npos) {
      // 16 is the length of the marker. The code also ends at a quote or comma, so TableNotFound",
      // is read as TableNotFound.
      std::string_view code = rest.substr(at + 16);
      std::size_t n = 0;
      while (n < code.size() && !is_space(code[n]) && code[n] != '"' && code[n] != ',') ++n;
      code = code.substr(0, n);
      if (code.empty()) continue;
      if (found != by_key.end() && !found->second.error_code) found->second.error_code = std::string(code);
    }
  }
  std::vector<StorageRequestSummary> out;
  for (const auto& key : keys) {
    auto node = by_key.extract(key);
    if (node.empty()) continue;
    if (!node.mapped().method.empty() || node.mapped().status) out.push_back(std::move(node.mapped()));
  }
  return out;
}

std::string shorten_storage_url(std::string_view url) {
  // Without a "?" find gives npos and the whole URL is kept.
  std::string_view s = url.substr(0, url.find('?'));
  if (const auto scheme = s.find("://"); scheme != std::string_view::npos) {
    // The search starts behind "://" so that its slashes are not taken for the path. A URL with no
    // path after the host stays whole.
    const auto slash = s.find('/', scheme + 3);
    if (slash != std::string_view::npos) s = s.substr(slash);
  }
  auto trim_slashes = [&] {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  };
  trim_slashes();
  while (s.starts_with("devstoreaccount1")) s.remove_prefix(16);
  // Removes the slash left behind the 16-byte account name: "/devstoreaccount1/c/b" is now "/c/b"
  // and becomes "c/b".
  trim_slashes();
  return std::string(s);
}

// A request without a status shows "…" in its place, as in "03:04:05 GET c/b → … ".
std::string event_line_text(const StorageRequestSummary& summary) {
  std::string text = summary.time + " " + summary.method + " " + summary.url + " → ";
  text += summary.status ? std::to_string(*summary.status) : "…";
  text += " " + summary.error_code.value_or("");
  if (is_expected_event(summary)) text += " (expected — table created lazily)";
  return text;
}

ui::Element event_line(const StorageRequestSummary& summary) {
  const bool error = is_error_event(summary);
  // Errors are tested first, then expected events; the rest, pending requests included, are only
  // dimmed.
  const char* style = error ? "color:#f85149" : is_expected_event(summary) ? "color:#c19c00;opacity:0.8" : "opacity:0.75";
  return ui::div().cls(error ? "az-event-line error" : "az-event-line").attr("style", style)(event_line_text(summary));
}

}  // namespace components::run_detail

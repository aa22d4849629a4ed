// The storage requests a run made, from Azurite's debug-log lines: which lines
// fall inside the run's time window, how the access and debug lines of one
// request fold into one record, how a request URL is shortened, and how one
// record is drawn in the run block's storage strip.
//
// Pure text work without state; any thread (the run block calls it on every
// render).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/element.h"

namespace components::run_detail {

// One storage request.
struct StorageRequestSummary {
  std::string time;    // HH:MM:SS of the line's stamp, the whole stamp, or empty
  std::string method;  // "?" when a method line carries no value
  std::string url;     // shortened; may be empty
  std::optional<std::string> error_code;
  std::optional<std::uint16_t> status;
  bool operator==(const StorageRequestSummary&) const = default;
};

// 404 with the code "TableNotFound": the runtime creating a table on first use.
bool is_expected_event(const StorageRequestSummary& summary);
// A status of 400 or above that is not an expected event.
bool is_error_event(const StorageRequestSummary& summary);

// The lines, in order, stamped within [START, END] (byte-wise, END open when
// absent) that are not noise (services/azurite_noise.h: the runtime's own
// polling, this program's container listings).
std::vector<std::string> storage_events_for_run(const std::vector<std::string>& lines, std::string_view start,
                                                const std::optional<std::string>& end);

// One summary per request, in the order each was first seen.
std::vector<StorageRequestSummary> summarize_storage_events(const std::vector<std::string>& lines);

// "http://host:port/devstoreaccount1/c/b?q" → "c/b".
std::string shorten_storage_url(std::string_view url);

// The text of one event line: "{time} {method} {url} → {status} {code}{note}".
std::string event_line_text(const StorageRequestSummary& summary);
// The div of one event line in the storage strip.
ui::Element event_line(const StorageRequestSummary& summary);

}  // namespace components::run_detail

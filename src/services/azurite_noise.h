// The one rule for which of Azurite's lines are noise: requests that the
// workflow runtime and this program make on their own, which the storage strip
// of a run, the Azurite tab and the console leave out.
//
// Azurite writes each request twice over: one access line on its standard
// output ("… \"GET /… HTTP/1.1\" 200 -"), and some twenty lines in its debug
// log that share the request's id, of which only one names the URL and
// another the status. An access line is judged alone; a debug-log line by the
// request it belongs to. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace services::azurite_noise {

enum class NoiseKind {
  None,
  // The runtime's successful polling of its job, history and flow tables.
  RuntimePoll,
  // A container listing by this program's blob client (the blob-trigger
  // watcher, the Blob tab), whatever its answer. The client writes "comp"
  // before "restype"; the storage SDKs the runtime uses write them the other
  // way round.
  OwnListing,
};

// The kind of an access line (Azurite's standard output).
NoiseKind access_line_noise(std::string_view line);

// The request id of a debug-log line: its first word, or its second when the
// first is a time stamp, when that word is at least 32 bytes long and holds a
// "-". Empty when the line has none.
std::string_view request_id(std::string_view line);

// The kind of each of LINES, in order. A debug-log line takes the kind of its
// request, judged from all of LINES: a request whose lines have not all
// arrived yet (no status so far) is not noise until they have. Lines without
// a request id that are not access lines are never noise.
std::vector<NoiseKind> classify(const std::vector<std::string>& lines);

// Whether a kind is noise at all.
inline bool is_noise(NoiseKind kind) { return kind != NoiseKind::None; }

}  // namespace services::azurite_noise

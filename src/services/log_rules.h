// The pure text rules of the console and the service line lists: the split of
// a plain line into its time and text columns, the noise predicates that hide
// or move lines, and the row class of each tab. No state, no allocation; any
// thread (the log panel renders with them, the output pumps filter with them).
#pragma once

#include <string_view>
#include <utility>

namespace services::log_rules {

// (time, rest) of a plain line, both views into LINE. The time is the first
// word, or bytes 11–18 of it when it has 19 bytes or more (the HH:MM:SS of
// an ISO-8601 stamp; the whole word when that cut would split a character);
// the rest follows the first space, trimmed at the start. No space: empty
// time and the whole line.
std::pair<std::string_view, std::string_view> az_split(std::string_view line);

// The Functions host's Service Bus extension chatter, which the Console tab
// moves to the Service Bus tab.
bool is_sb_noise(std::string_view text);

// Maven progress and JVM warnings of the Java build.
bool is_mvn_noise(std::string_view text);

// The Service Bus emulator's internal fabric and SQL Edge lines, harmless on
// Linux.
bool is_sb_emulator_noise(std::string_view text);

// A stack frame line ("at a.b.C.run(C.java:12)"), optionally behind one
// bracketed prefix.
bool is_stack_frame_noise(std::string_view text);

// An access line of the workflow runtime's own successful polling of its job,
// history and flow tables. Part of the noise rule of services/azurite_noise.h,
// which judges debug-log lines too; use that one for Azurite's lines.
bool is_azurite_poll_noise(std::string_view text);

// The tabs whose rows are plain lines, each with its own row rule.
enum class LineTab { Azurite, ServiceBus, SqlDev, Java, Mock };

// The class of the text span of a row of TAB: "log-msg error", "log-msg
// warn", "log-msg ok" or "log-msg info", tested on the whole LINE.
std::string_view row_class(LineTab tab, std::string_view line);

}  // namespace services::log_rules

// The storage emulator's data folder and whether its stored state is usable.
//
// A stop at a bad moment can cut the emulator's JSON databases short, or the
// table storage can hold the run history of another Logic App identity; the
// Functions host then starts but loses its run history. startup_check finds
// that before anything starts and wipes the folder, keeping what it did as
// start-up notes for the first main screen's console.
//
// The folder lives in /tmp, which other users can write to, so nothing here
// follows a symbolic link, a folder that is a link or belongs to someone else
// is left alone, and nothing is wiped while the emulator answers on its blob
// port.
//
// Every function blocks on the file system; none reports a failure except
// repair. The start-up notes list is thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace services::azurite_health {

inline constexpr std::uint64_t kMaxDebugLogBytes = 5ull * 1024 * 1024;

struct ProvisioningGap {
  std::vector<std::string> missing;  // in the order of the registered list
  std::size_t registered = 0;
  std::size_t provisioned = 0;
  bool operator==(const ProvisioningGap&) const = default;
};

// Trims "debug.log", inspects the state and wipes it when unusable; returns
// the notes in the order found. BLOB_PORT is where a running emulator would
// answer on 127.0.0.1 (then nothing is wiped).
std::vector<std::string> startup_check(const std::filesystem::path& dir, int blob_port);

// Empties "debug.log" when it is larger than kMaxDebugLogBytes; returns the
// size it had, or nullopt when it was left alone.
std::optional<std::uint64_t> trim_debug_log(const std::filesystem::path& dir);

// Nothing when the stored state is usable, else why it is not.
std::optional<std::string> inspect(const std::filesystem::path& dir);

// Removes every entry of DIR (links themselves, never their targets); returns
// how many top-level entries went, or the first error.
[[nodiscard]] Result<std::size_t> repair(const std::filesystem::path& dir);

std::set<std::string> provisioned_flow_names(const std::filesystem::path& dir);
std::optional<ProvisioningGap> provisioning_gap(const std::filesystem::path& dir,
                                                const std::vector<std::string>& registered);

// The site identity of a workflow-runtime table name, e.g.
// "devstoreaccount1$flowabcdef12345runs" -> "flowabcdef12345".
std::optional<std::string> site_prefix(std::string_view table_name);

void record_startup_note(std::string note);
// All notes recorded so far, oldest first; the list is left empty.
std::vector<std::string> take_startup_notes();

}  // namespace services::azurite_health

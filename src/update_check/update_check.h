// Looks once per window for a newer release on the maker's update feed.
//
// check_for_update is a UI-thread task (the HTTP exchange runs on the
// blocking pool). It never reports a failure: no network, a slow or wrong
// answer all simply mean "no offer". Cancelling it (the window closes) drops
// the pending answer.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/rt/task.h"
#include "utils/app_info.h"

namespace update_check {

inline constexpr std::string_view kCurrentVersion = utils::kVersion;
// The update host this build asks: the CMake setting VEK_UPDATE_HOST, empty
// unless the build names one. An empty host means no update request.
std::string_view default_update_host();
inline constexpr std::string_view kFeedPath = "/downloads/vek-runner/latest/latest.json";
inline constexpr std::string_view kDownloadPath = "/en/apps";

// Where and how to ask. Tests point the host at a local HTTPS fake.
struct UpdateSettings {
  std::string host = std::string(default_update_host());  // "name" or "name:port"; "" asks nothing
  std::chrono::milliseconds delay{3000};
  std::chrono::milliseconds timeout{5000};  // connecting, answer and body together
  bool verify_tls = true;
};

struct LatestJson {
  std::string version;
  std::string tag;
};

struct UpdateInfo {
  std::string version;       // exactly as the feed gave it
  std::string download_url;  // https://<host>/en/apps
  bool operator==(const UpdateInfo&) const = default;
};

// The feed document: an object with the string members "version" and "tag"
// (others ignored; a duplicated member is invalid).
[[nodiscard]] Result<LatestJson> parse_latest(std::string_view text);

// (major, minor, patch) of "v1.2.3", "1.2.3.9", "1.2.3-beta.1"; nullopt when
// it is not such a version.
std::optional<std::array<std::uint32_t, 3>> parse_version(std::string_view text);

// True when A is a strictly newer version than B; false when either fails to parse.
bool is_newer(std::string_view a, std::string_view b);

// Sleeps SETTINGS.delay, then (unless DISABLE_UPDATE_CHECK is set or the host
// is empty) fetches the feed once and returns an offer when it names a newer
// version.
rt::Task<std::optional<UpdateInfo>> check_for_update(UpdateSettings settings = {});

}  // namespace update_check

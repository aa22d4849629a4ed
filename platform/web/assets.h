// The page assets embedded into the binary at build time (page shell, page
// runtime, D3 7, highlight.js 11.9 and its two styles) and the URLs under
// which the windows serve them. The page never loads anything else.
// Thread: any (the table is immutable data).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace web {

// The custom scheme and the one origin every window's page lives in. The
// origin never changes, so the page's localStorage survives restarts.
inline constexpr std::string_view kScheme = "vek";
inline constexpr std::string_view kOrigin = "vek://app";
inline constexpr std::string_view kShellUrl = "vek://app/index.html";

// URLs page scripts use to load the libraries on demand.
inline constexpr std::string_view kD3Url = "vek://app/vendor/d3.min.js";
inline constexpr std::string_view kHighlightUrl = "vek://app/vendor/highlight.js";
inline constexpr std::string_view kHighlightLightCssUrl = "vek://app/vendor/styles/github.css";
inline constexpr std::string_view kHighlightDarkCssUrl = "vek://app/vendor/styles/github-dark.css";

struct Asset {
  std::string_view bytes;
  std::string_view mime_type;  // with charset for text types
};

// Looks up an asset by its path inside the origin ("runtime.js",
// "vendor/d3.min.js"); a leading "/" is accepted. Nullopt when unknown.
std::optional<Asset> find_asset(std::string_view path);

namespace detail {
struct AssetEntry {
  std::string_view path;
  const unsigned char* begin;
  const unsigned char* end;
};
extern const AssetEntry kAssetTable[];
extern const std::size_t kAssetCount;
}  // namespace detail

}  // namespace web

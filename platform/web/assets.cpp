/*
 * Finds embedded files by exact, case-sensitive path with a linear scan, and derives the content
 * type from the suffix. "/vendor/d3.min.js" loses its slash, matches its entry and is labelled as
 * JavaScript.
 */
#include "platform/web/assets.h"

namespace web {
namespace {

std::string_view mime_for(std::string_view path) {
  auto ends_with = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".js")) return "text/javascript; charset=utf-8";
  if (ends_with(".css")) return "text/css; charset=utf-8";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace

std::optional<Asset> find_asset(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  for (std::size_t i = 0; i < detail::kAssetCount; ++i) {
    const auto& entry = detail::kAssetTable[i];
    if (entry.path != path) continue;
    auto size = static_cast<std::size_t>(entry.end - entry.begin);
    // The view points into the embedded table, so it stays valid for the life of the process.
    return Asset{std::string_view(reinterpret_cast<const char*>(entry.begin), size), mime_for(path)};
  }
  return std::nullopt;
}

}  // namespace web

// What to save when the developer downloads one action's output: the content,
// its recognised kind and a file name made from the action's name. Pure
// functions; callable on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.h"

namespace services::action_io {

enum class DownloadKind { Csv, Html, Json, Txt };

// "csv", "html", "json" or "txt".
std::string_view extension(DownloadKind kind);

struct Download {
  std::string content;
  std::string file_name;  // "{sanitised action name}.{extension}"
  DownloadKind kind;
  bool operator==(const Download&) const = default;
};

// The download for an action detail (the management API's action value with
// its outputs filled in); nothing when the detail has no /properties/outputs.
// TABLE_FORMAT is the detail's /properties/inputs/format when it is text.
std::optional<Download> prepare_download(std::string_view action_name, const std::optional<std::string>& action_type,
                                         const std::optional<std::string>& table_format, const Json& detail);

// The action name with every character other than a Unicode letter or digit,
// "-", "." or "_" replaced by "_" (one per character).
std::string sanitise_filename(std::string_view name);

}  // namespace services::action_io

/*
 * The kind is settled first by the action type, then by the JSON shape of the output, and only for
 * a string by guessing from its text. That kind decides the file extension, while the content
 * depends solely on whether the value is a string. Nothing here touches the disk: the caller gets
 * content and name and does the saving.
 */
#include "services/action_io.h"

#include "platform/text/unicode.h"

namespace services::action_io {
namespace {

// Samples at most the first five lines, and each must contain a comma, so a blank line among them
// fails. "a,b\n1,2\n" passes with two lines, because the closing newline starts no third one;
// empty text fails.
bool looks_like_csv(std::string_view s) {
  int lines = 0;
  std::size_t start = 0;
  while (start < s.size() && lines < 5) {
    std::size_t end = s.find('\n', start);
    std::string_view line = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find(',') == std::string_view::npos) return false;
    ++lines;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines > 0;
}

bool looks_like_html(std::string_view s) {
  std::size_t first = s.find_first_not_of(" \t\n\r\v\f");
  std::string_view t = first == std::string_view::npos ? std::string_view() : s.substr(first);
  for (std::string_view marker : {"<!DOCTYPE", "<html", "<table", "<HTML"}) {
    if (t.substr(0, marker.size()) == marker) return true;
  }
  return false;
}

// Text opening with "<", "[" or "{" skips the CSV test, since markup and JSON often have commas on
// their lines. A string such as "[1,2]" therefore becomes Txt, not Json, which is kept for real
// arrays and objects.
DownloadKind kind_of_string(std::string_view s) {
  bool markup_start = !s.empty() && (s[0] == '<' || s[0] == '[' || s[0] == '{');
  if (!markup_start && looks_like_csv(s)) return DownloadKind::Csv;
  return looks_like_html(s) ? DownloadKind::Html : DownloadKind::Txt;
}

}  // namespace

std::string_view extension(DownloadKind kind) {
  switch (kind) {
    case DownloadKind::Csv: return "csv";
    case DownloadKind::Html: return "html";
    case DownloadKind::Json: return "json";
    case DownloadKind::Txt: return "txt";
  }
  return "txt";
}

std::optional<Download> prepare_download(std::string_view action_name, const std::optional<std::string>& action_type,
                                         const std::optional<std::string>& table_format, const Json& detail) {
  const Json* outputs = jsonio::pointer(detail, "/properties/outputs");
  if (!outputs) return std::nullopt;
  const Json* value = outputs;
  if (outputs->is_object()) {
    if (auto it = outputs->find("body"); it != outputs->end()) value = &*it;
  }

  DownloadKind kind;
  if (action_type == std::optional<std::string>("Table")) {
    kind = table_format && text::to_lower(*table_format) == "html" ? DownloadKind::Html : DownloadKind::Csv;
  } else if (value->is_array() || value->is_object()) {
    kind = DownloadKind::Json;
  } else if (value->is_string()) {
    kind = kind_of_string(value->get_ref<const std::string&>());
  } else {
    kind = DownloadKind::Txt;
  }

  Download out;
  out.kind = kind;
  // A string is saved as it is, without JSON quotes or escapes.
  out.content = value->is_string() ? value->get<std::string>() : jsonio::pretty(*value);
  out.file_name = sanitise_filename(action_name) + "." + std::string(extension(kind));
  return out;
}

std::string sanitise_filename(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Works on code points, so a multi-byte character yields one "_", not several: "Get items (2)"
  // becomes "Get_items__2_".
  for (char32_t c : text::decode_utf8(text::lossy_utf8(name))) {
    if (text::is_alnum(c) || c == '-' || c == '.' || c == '_') {
      text::append_utf8(out, c);
    } else {
      out.push_back('_');
    }
  }
  return out;
}

}  // namespace services::action_io

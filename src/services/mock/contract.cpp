/*
 * Gives the contract's enums their fixed spellings and hides signing values in a URL. The name
 * functions return views of string literals, which stay valid for the whole run, and fall back to
 * a default for a value outside the enum. The masking walks the query part by part and copies
 * everything else unchanged.
 */
#include "services/mock/contract.h"

namespace services::mock {

std::string_view to_string(SettingKind kind) {
  switch (kind) {
    case SettingKind::Url: return "url";
    case SettingKind::ConnectionString: return "connectionString";
    case SettingKind::Other: return "other";
    case SettingKind::Secret: return "secret";
  }
  return "other";
}

std::string_view to_string(WarningLevel level) {
  switch (level) {
    case WarningLevel::Info: return "info";
    case WarningLevel::Warn: return "warn";
    case WarningLevel::Error: return "error";
  }
  return "info";
}

std::string_view display_name(WarningLevel level) {
  switch (level) {
    case WarningLevel::Info: return "Info";
    case WarningLevel::Warn: return "Warn";
    case WarningLevel::Error: return "Error";
  }
  return "Info";
}

}  // namespace services::mock

namespace services::mock {

// With mask "***", "?a=1&SIG=x#f" becomes "?a=1&SIG=***#f": names are lowered for the comparison
// only, so the output keeps their spelling.
std::string mask_signed_query(std::string_view url, std::string_view mask) {
  const size_t query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, query + 1));
  size_t pos = query + 1;
  while (pos <= url.size()) {
    size_t end = url.find_first_of("&#", pos);
    if (end == std::string_view::npos) end = url.size();
    std::string_view part = url.substr(pos, end - pos);
    size_t eq = part.find('=');
    // A part without "=" has no value to hide; its name stays empty and the part is copied whole.
    std::string name(part.substr(0, eq == std::string_view::npos ? 0 : eq));
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (eq != std::string_view::npos && (name == "sig" || name == "code")) {
      out.append(part.substr(0, eq + 1)).append(mask);
    } else {
      out.append(part);
    }
    if (end == url.size()) break;
    out.push_back(url[end]);
    // The query ends at "#", so the fragment is copied as it stands.
    if (url[end] == '#') {
      out.append(url.substr(end + 1));
      break;
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace services::mock

/*
 * Holds one process-wide set of emulator credentials behind a mutex and blanks secrets out of
 * text. Masking works in two passes: first by name, where a known name followed by '=' loses its
 * value, then by value, where the current secrets are replaced wherever they stand.
 * has_key_material shares only the name matching, so a bare secret without its name is not
 * reported.
 */
#include "services/emulator_credentials.h"

#include <array>
#include <mutex>

#include "services/detail/definition_io.h"
#include "platform/text/ascii.h"

namespace services::emulator_credentials {
namespace {

std::mutex& lock() {
  static std::mutex m;
  return m;
}

// Callers must hold lock() while they use the reference.
EmulatorCredentials& stored() {
  static EmulatorCredentials credentials;
  return credentials;
}

// Names (lower-cased) whose values grant access.
constexpr std::array<std::string_view, 10> kSecretNames = {
    "accountkey", "sharedaccesskey", "sharedaccesssignature", "password", "pwd",
    "sig",        "accesskey",       "clientsecret",          "client_secret", "secret",
};

// Stops a match inside a longer word: "myPassword=x" is not taken for "password".
bool starts_name(std::string_view text, size_t at) {
  if (at == 0) return true;
  const char before = text[at - 1];
  return before == ';' || before == '?' || before == '&' || before == ' ' || before == '\t';
}

bool ends_value(char c) { return c == ';' || c == '&' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The lower-cased secret name that starts at AT and is followed by '=', or empty.
std::string_view secret_name_at(std::string_view text, std::string_view lower, size_t at) {
  if (!starts_name(text, at)) return {};
  for (std::string_view name : kSecretNames) {
    // The '=' must follow at once, so "SharedAccessKeyName=" does not match "sharedaccesskey".
    if (lower.compare(at, name.size(), name) == 0 && at + name.size() < text.size() && text[at + name.size()] == '=') {
      return name;
    }
  }
  return {};
}

}  // namespace

EmulatorCredentials current() {
  std::lock_guard guard(lock());
  return stored();
}

void set_current(EmulatorCredentials credentials) {
  std::lock_guard guard(lock());
  stored() = std::move(credentials);
}

std::string redact(std::string_view text) {
  const EmulatorCredentials c = current();
  std::string out(text);
  for (const std::string* secret : {&c.azurite_key, &c.service_bus_key, &c.cosmos_key, &c.sql_sa_password}) {
    // An empty text is found at every position, so the loop below would never end.
    if (secret->empty()) continue;
    // Resumes after the three asterisks just written.
    for (size_t at = out.find(*secret); at != std::string::npos; at = out.find(*secret, at + 3)) {
      out.replace(at, secret->size(), "***");
    }
  }
  return out;
}

bool has_key_material(std::string_view text) {
  // ASCII lower-casing keeps byte offsets aligned with TEXT.
  const std::string lower = text::ascii_lower(text);
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view name = secret_name_at(text, lower, i);
    if (!name.empty() && i + name.size() + 1 < text.size() && !ends_value(text[i + name.size() + 1])) return true;
  }
  return false;
}

std::string mask_key_material(std::string_view text) {
  // ASCII lower-casing keeps byte offsets aligned with TEXT.
  const std::string lower = text::ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    std::string_view name = secret_name_at(text, lower, i);
    if (name.empty()) {
      out.push_back(text[i++]);
      continue;
    }
    const size_t value_start = i + name.size() + 1;
    size_t value_end = value_start;
    while (value_end < text.size() && !ends_value(text[value_end])) ++value_end;
    // Keeps the name in its original case: "AccountKey=abc;X=1" becomes "AccountKey=***;X=1". An
    // empty value gets no asterisks.
    out.append(text.substr(i, value_start - i));
    if (value_end > value_start) out.append("***");
    i = value_end;
  }
  return redact(out);
}

}  // namespace services::emulator_credentials

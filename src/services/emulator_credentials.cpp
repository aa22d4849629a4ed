#include "services/emulator_credentials.h"

#include <mutex>

namespace services::emulator_credentials {
namespace {

std::mutex& lock() {
  static std::mutex m;
  return m;
}

EmulatorCredentials& stored() {
  static EmulatorCredentials credentials;
  return credentials;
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
    if (secret->empty()) continue;
    for (size_t at = out.find(*secret); at != std::string::npos; at = out.find(*secret, at + 3)) {
      out.replace(at, secret->size(), "***");
    }
  }
  return out;
}

}  // namespace services::emulator_credentials

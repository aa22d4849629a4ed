// The credentials of the local emulators. They are settings, not constants in
// the code that uses them: each defaults to the value the emulator publishes
// (or, for SQL Edge, the password the program gives the containers it
// creates), and can be replaced at start-up. None of them may reach the
// console: lines that could hold one pass through `redact`.
#pragma once

#include <string>
#include <string_view>

namespace services::emulator_credentials {

struct EmulatorCredentials {
  std::string azurite_account = "devstoreaccount1";
  std::string azurite_key =
      "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";
  std::string service_bus_key = "SAS_KEY_VALUE";
  std::string cosmos_key =
      "C2y6yDjf5/R+ob0N8A7Cgv30VRDJIWEHLM+4QDU5DE2nQ9nDuVTqobD4b8mGGyPMbIZnqyMsEcaGQy67XIw/Jw==";
  std::string sql_sa_password = "VekL0cal!SqlEdge#246";
};

// A copy of the current credentials; thread-safe.
EmulatorCredentials current();
// Replaces the credentials for later calls; thread-safe.
void set_current(EmulatorCredentials credentials);

// TEXT with every occurrence of a current key or password replaced by "***".
std::string redact(std::string_view text);

// `redact` of TEXT after the key material of connection strings and signed
// URLs (AccountKey, SharedAccessKey, Password, sig, …) is replaced by "***",
// so a line shows where a value points and nothing that grants access. Every
// text that shows a setting's key or value passes through it.
std::string mask_key_material(std::string_view text);

// Whether TEXT holds key material that mask_key_material would hide (a
// non-empty value after one of the same names).
bool has_key_material(std::string_view text);

}  // namespace services::emulator_credentials

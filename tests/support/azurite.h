// The real Azurite storage emulator from tests/peers/node_modules, started on
// free loopback ports with a temporary workspace, stopped when the object dies.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <sys/types.h>

#include "tests/support/test_env.h"

namespace peers {

class PeerProcess;

// The account every Azurite instance knows unless told otherwise: the
// emulator's published development account name and key. It is a setting
// (passed to Azurite as AZURITE_ACCOUNTS when it differs), not a secret.
inline constexpr const char* kAzuriteDevAccount = "devstoreaccount1";
inline constexpr const char* kAzuriteDevKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

struct AzuriteOptions {
  std::string account = kAzuriteDevAccount;
  std::string key = kAzuriteDevKey;  // base64
  bool loose = false;                // Azurite's --loose: ignore unsupported headers
  std::filesystem::path debug_log;   // Azurite's --debug file, when not empty
};

class Azurite {
 public:
  // Starts Azurite and blocks (bounded) until blob, queue and table services
  // listen. Throws std::runtime_error holding Azurite's output on failure.
  explicit Azurite(AzuriteOptions options = {});
  ~Azurite();
  Azurite(const Azurite&) = delete;
  Azurite& operator=(const Azurite&) = delete;

  int blob_port() const { return blob_port_; }
  int queue_port() const { return queue_port_; }
  int table_port() const { return table_port_; }
  const std::string& account() const { return options_.account; }
  const std::string& key() const { return options_.key; }
  const std::filesystem::path& location() const { return location_.path(); }

  // "http://127.0.0.1:<port>/<account>" for each service.
  std::string blob_endpoint() const;
  std::string queue_endpoint() const;
  std::string table_endpoint() const;
  // A storage connection string naming the three endpoints and the account.
  std::string connection_string() const;

  pid_t pid() const;
  // SIGTERM, a grace period, SIGKILL; reaps. Idempotent; the destructor calls it.
  void stop();
  // What Azurite wrote so far, for failure messages.
  std::string log() const;

 private:
  AzuriteOptions options_;
  test_env::TempDir location_;
  int blob_port_ = 0;
  int queue_port_ = 0;
  int table_port_ = 0;
  std::unique_ptr<PeerProcess> process_;
};

}  // namespace peers

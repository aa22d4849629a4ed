// A real dropbear SSH server on a loopback port, for the SFTP probe: it
// answers the key exchange and refuses every login (no user has a key).
#pragma once

#include <filesystem>
#include <memory>

#include "tests/support/test_env.h"

namespace peers {

class PeerProcess;

class Dropbear {
 public:
  // Starts dropbear on 127.0.0.1:PORT with host key KEY and waits (bounded)
  // until it runs; throws std::runtime_error with its output otherwise.
  Dropbear(int port, const std::filesystem::path& key);
  ~Dropbear();
  Dropbear(const Dropbear&) = delete;
  Dropbear& operator=(const Dropbear&) = delete;

  // A fresh ed25519 host key called NAME in DIR.
  static std::filesystem::path make_key(const test_env::TempDir& dir, const char* name);

 private:
  std::unique_ptr<PeerProcess> process_;
};

}  // namespace peers

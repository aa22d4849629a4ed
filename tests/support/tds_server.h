// The scripted TDS server (tests/peers/tds_server.py) started on a free
// loopback port, with its per-connection event log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/test_env.h"

namespace peers {

class PeerProcess;

class TdsServer {
 public:
  struct Options {
    std::string password = "VekL0cal!SqlEdge#246";
    std::vector<std::string> databases;
    std::vector<std::string> procedures;  // "db.schema.name"
    std::string stall = "none";           // "none", "prelogin", "batch"
  };
  // Starts the server and waits (bounded) until it listens; throws
  // std::runtime_error with its output when it does not start.
  TdsServer();
  explicit TdsServer(Options options);
  ~TdsServer();
  TdsServer(const TdsServer&) = delete;
  TdsServer& operator=(const TdsServer&) = delete;

  int port() const { return port_; }
  // Every event logged so far, oldest first.
  std::vector<nlohmann::json> events() const;
  // The SQL of every batch, oldest first, with the database it ran in.
  std::vector<std::pair<std::string, std::string>> batches() const;
  std::string output() const;

 private:
  test_env::TempDir dir_;
  std::unique_ptr<PeerProcess> process_;
  int port_ = 0;
};

}  // namespace peers

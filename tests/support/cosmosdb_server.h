// The real Cosmos DB REST server from tests/peers/node_modules
// (@vercel/cosmosdb-server) on a free loopback port, over HTTPS with its own
// self-signed certificate or over plain HTTP; stopped when the object dies.
// It keeps its data in memory and accepts any authorization token.
#pragma once

#include <memory>
#include <string>

namespace peers {

class PeerProcess;

class CosmosDbServer {
 public:
  // Starts the server and blocks (bounded) until it listens on 127.0.0.1.
  // Throws std::runtime_error holding its output on failure.
  explicit CosmosDbServer(bool tls = true);
  ~CosmosDbServer();
  CosmosDbServer(const CosmosDbServer&) = delete;
  CosmosDbServer& operator=(const CosmosDbServer&) = delete;

  int port() const { return port_; }
  bool tls() const { return tls_; }
  // "https://localhost:<port>/" (or http:// without TLS), as a connection holds it.
  std::string endpoint() const;

  // SIGTERM, a grace period, SIGKILL; reaps. Idempotent; the destructor calls it.
  void stop();
  // What the server wrote so far, for failure messages.
  std::string log() const;

 private:
  bool tls_;
  int port_ = 0;
  std::unique_ptr<PeerProcess> process_;
};

}  // namespace peers

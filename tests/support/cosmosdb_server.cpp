#include "tests/support/cosmosdb_server.h"

#include <stdexcept>

#include "tests/support/free_port.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

namespace peers {
namespace {

// Node starts it in well under a second on an idle machine; the bound only
// keeps a broken start from hanging the test.
constexpr auto kCosmosStartBound = test_env::kPatience;

}  // namespace

CosmosDbServer::CosmosDbServer(bool tls) : tls_(tls) {
  port_ = free_port();
  PeerProcess::Options run;
  run.argv = {"node", std::string(VEK_PEERS_DIR) + "/node_modules/@vercel/cosmosdb-server/lib/cli.js", "--host",
              "127.0.0.1", "--port", std::to_string(port_)};
  if (!tls_) run.argv.push_back("--no-ssl");
  process_ = std::make_unique<PeerProcess>(std::move(run));
  // "Ready to accept HTTPS connections at 127.0.0.1:<port>"
  auto ready = process_->wait_for_line(
      [](const std::string& line) { return line.find("Ready to accept HTTP") != std::string::npos; }, kCosmosStartBound);
  if (!ready) {
    std::string output = process_->output();
    process_->stop();
    throw std::runtime_error("cosmosdb-server did not start:\n" + output);
  }
}

CosmosDbServer::~CosmosDbServer() { stop(); }

std::string CosmosDbServer::endpoint() const {
  return std::string(tls_ ? "https" : "http") + "://localhost:" + std::to_string(port_) + "/";
}

void CosmosDbServer::stop() { process_->stop(); }

std::string CosmosDbServer::log() const { return process_->output(); }

}  // namespace peers

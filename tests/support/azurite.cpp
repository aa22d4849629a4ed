/*
 * Runs Azurite under node as a child process on three loopback ports and builds the addresses that
 * clients need. The constructor picks the ports, assembles the command line and then reads the
 * output until all three services have reported, so a constructed object is ready for use. The
 * endpoints and the connection string are derived from those ports and the stored options. The
 * destructor ends the process through stop().
 */
#include "tests/support/azurite.h"

#include <set>
#include <stdexcept>

#include "tests/support/free_port.h"
#include "tests/support/peer_process.h"

namespace peers {
namespace {

// Node starts Azurite's three services in a few seconds on an idle machine;
// the bound only keeps a broken start from hanging the test.
constexpr auto kAzuriteStartBound = test_env::kPatience;

std::string endpoint(int port, const std::string& account) {
  return "http://127.0.0.1:" + std::to_string(port) + "/" + account;
}

}  // namespace

Azurite::Azurite(AzuriteOptions options) : options_(std::move(options)) {
  blob_port_ = free_port();
  queue_port_ = free_port();
  table_port_ = free_port();
  PeerProcess::Options run;
  run.argv = {"node",
              std::string(VEK_PEERS_DIR) + "/node_modules/azurite/dist/src/azurite.js",
              "--location", location_.path().string(),
              "--blobHost", "127.0.0.1", "--blobPort", std::to_string(blob_port_),
              "--queueHost", "127.0.0.1", "--queuePort", std::to_string(queue_port_),
              "--tableHost", "127.0.0.1", "--tablePort", std::to_string(table_port_),
              "--disableTelemetry", "--skipApiVersionCheck", "--silent"};
  if (options_.loose) run.argv.push_back("--loose");
  if (!options_.debug_log.empty()) {
    run.argv.push_back("--debug");
    run.argv.push_back(options_.debug_log.string());
  }
  // A change to either one passes both, since the variable holds them as a name:key pair.
  if (options_.account != kAzuriteDevAccount || options_.key != kAzuriteDevKey) {
    run.env_set.emplace_back("AZURITE_ACCOUNTS", options_.account + ":" + options_.key);
  }
  run.cwd = location_.path();
  process_ = std::make_unique<PeerProcess>(std::move(run));

  // Each service reports "... service is successfully listening at http://...".
  std::set<std::string> waiting = {"Blob", "Queue", "Table"};
  // The predicate keeps state between lines: each report removes its service from the set, in
  // whatever order they come, and the wait ends when the set is empty. A line removes at most one
  // name, and the break is needed because erase() invalidates the iterator.
  auto ready = process_->wait_for_line(
      [&](const std::string& line) {
        if (line.find("successfully listening") != std::string::npos) {
          for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            if (line.find("Azurite " + *it + " service") != std::string::npos) {
              waiting.erase(it);
              break;
            }
          }
        }
        return waiting.empty();
      },
      kAzuriteStartBound);
  if (!ready) {
    std::string output = process_->output();
    process_->stop();
    throw std::runtime_error("Azurite did not start:\n" + output);
  }
}

Azurite::~Azurite() { stop(); }

std::string Azurite::blob_endpoint() const { return endpoint(blob_port_, options_.account); }
std::string Azurite::queue_endpoint() const { return endpoint(queue_port_, options_.account); }
std::string Azurite::table_endpoint() const { return endpoint(table_port_, options_.account); }

std::string Azurite::connection_string() const {
  // The endpoints are spelled out because the ports differ from run to run and cannot be derived
  // from the account name.
  return "DefaultEndpointsProtocol=http;AccountName=" + options_.account + ";AccountKey=" + options_.key +
         ";BlobEndpoint=" + blob_endpoint() + ";QueueEndpoint=" + queue_endpoint() +
         ";TableEndpoint=" + table_endpoint() + ";";
}

pid_t Azurite::pid() const { return process_->pid(); }

void Azurite::stop() { process_->stop(std::chrono::seconds(10)); }

std::string Azurite::log() const { return process_->output(); }

}  // namespace peers

/*
 * Runs a Python peer that plays a TDS server and reads back what it logged. The constructor turns
 * the options into arguments, starts the process and blocks until its READY line gives the port.
 * The peer is told to log into the object's own temporary folder; events() parses that file afresh
 * on each call, and batches() filters what events() returns.
 */
#include "tests/support/tds_server.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

namespace peers {

TdsServer::TdsServer() : TdsServer(Options{}) {}

TdsServer::TdsServer(Options options) {
  PeerProcess::Options run;
  run.argv = {"/usr/bin/python3", std::string(VEK_PEERS_DIR) + "/tds_server.py", "--log",
              (dir_.path() / "events.jsonl").string(), "--password", options.password, "--stall", options.stall};
  for (const auto& db : options.databases) {
    run.argv.push_back("--db");
    run.argv.push_back(db);
  }
  for (const auto& proc : options.procedures) {
    run.argv.push_back("--proc");
    run.argv.push_back(proc);
  }
  run.env_set = {{"PYTHONUNBUFFERED", "1"}};
  process_ = std::make_unique<PeerProcess>(std::move(run));
  auto ready = process_->wait_for_line([](const std::string& line) { return line.rfind("READY ", 0) == 0; },
                                       test_env::kPatience);
  // No READY line and one without a readable port fail alike.
  if (!ready || std::sscanf(ready->c_str(), "READY port=%d", &port_) != 1) {
    std::string out = process_->output();
    // A constructor that throws gets no destructor call, so the process must be stopped here.
    process_->stop();
    throw std::runtime_error("the TDS test server did not start:\n" + out);
  }
}

TdsServer::~TdsServer() { process_->stop(); }

std::vector<nlohmann::json> TdsServer::events() const {
  std::vector<nlohmann::json> out;
  std::istringstream lines(test_env::read_file(dir_.path() / "events.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    // With exceptions off, a line that is not whole JSON, such as one still being written, comes
    // back discarded and is skipped.
    auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_discarded()) out.push_back(std::move(event));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> TdsServer::batches() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : events()) {
    if (e.value("event", "") == "batch") out.emplace_back(e.value("database", ""), e.value("sql", ""));
  }
  return out;
}

std::string TdsServer::output() const { return process_->output(); }

}  // namespace peers

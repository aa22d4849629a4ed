// A stand-in for the Functions host's workflow management API: an in-process
// HTTP server on a free loopback port answering from data the test sets, and
// logging every request. Unknown workflows and runs get the host's
// "not found" error bodies. Meant to grow with the tests that need more.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace peers {

struct LoggedRequest {
  std::string method;
  std::string target;  // raw path and query as sent
  std::string path;    // raw path, without the query
  std::string query;   // raw query, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct CannedResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeManagementHost {
 public:
  static constexpr const char* kBasePath = "/runtime/webhooks/workflow/api/management";

  // Starts serving; throws std::runtime_error when no port can be bound.
  FakeManagementHost();
  // Stops the server and waits for its thread.
  ~FakeManagementHost();
  FakeManagementHost(const FakeManagementHost&) = delete;
  FakeManagementHost& operator=(const FakeManagementHost&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/runtime/webhooks/workflow/api/management".
  std::string base_url() const;

  // The workflow list, answered as a bare JSON array to GET /workflows. Each
  // element with a text "name" is also the answer to GET /workflows/{name}.
  void set_workflows(nlohmann::json workflows);
  // Runs of WORKFLOW, answered as {"value": [...]} to GET /workflows/{w}/runs
  // ($top honoured); each run is also GET /workflows/{w}/runs/{name}.
  void set_runs(const std::string& workflow, nlohmann::json runs);
  // Actions of a run, answered as {"value": [...]} to .../runs/{r}/actions.
  void set_actions(const std::string& workflow, const std::string& run, nlohmann::json actions);
  // Answers METHOD on TARGET (raw path plus "?query" when it has one; the base
  // path included) with RESPONSE, ahead of everything above.
  void respond(const std::string& method, const std::string& target, CannedResponse response);

  std::vector<LoggedRequest> requests() const;

 private:
  CannedResponse answer(const LoggedRequest& request);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  nlohmann::json workflows_ = nlohmann::json::array();
  std::map<std::string, nlohmann::json> runs_;
  std::map<std::pair<std::string, std::string>, nlohmann::json> actions_;
  std::map<std::pair<std::string, std::string>, CannedResponse> canned_;
  std::vector<LoggedRequest> log_;
};

}  // namespace peers

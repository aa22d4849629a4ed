// A stand-in for the Functions host's workflow management API: an in-process
// HTTP server on a free loopback port answering from data the test sets, and
// logging every request. Connections are kept alive, as the real host keeps
// them. Unknown workflows and runs get the host's "not found" error bodies.
// Meant to grow with the tests that need more.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace http {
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
  std::uint64_t connection = 0;  // the same number: the same connection
};

// A run that shows up in the run list only after some polls and then moves
// through its statuses, one per listing (the last one stays).
struct ScriptedRun {
  std::string name = "run-new";
  int appear_after = 0;  // listings of the workflow's runs that still omit it
  std::vector<std::string> statuses = {"Running", "Succeeded"};
  nlohmann::json actions = nlohmann::json::array();  // answered for .../runs/{name}/actions
};

// One action record as the host lists it; ERROR is added to its properties
// when given.
inline nlohmann::json action_record(const std::string& name, const std::string& status, const std::string& start,
                                    const std::string& end, nlohmann::json error = nullptr) {
  nlohmann::json props = {{"status", status}, {"startTime", start}, {"endTime", end}};
  if (!error.is_null()) props["error"] = std::move(error);
  return {{"name", name}, {"properties", props}};
}

struct CannedResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeManagementHost {
 public:
  static constexpr const char* kBasePath = "/runtime/webhooks/workflow/api/management";

  // Starts serving through http::Server; throws std::runtime_error when no
  // port can be bound.
  FakeManagementHost();
  // Releases stalled requests, stops the server and waits for its workers.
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

  // A run of WORKFLOW that appears after some listings (see ScriptedRun); its
  // startTime is the wall-clock time at which it first appears.
  void script_run(const std::string& workflow, ScriptedRun run);
  // Repetitions of an action, answered as {"value": [...]} to
  // .../runs/{r}/actions/{a}/repetitions.
  void set_repetitions(const std::string& workflow, const std::string& run, const std::string& action,
                       nlohmann::json repetitions);

  // A URL on this host that answers GET with RESPONSE: what inputsLink and
  // outputsLink point at.
  std::string content_link(const std::string& id) const;
  void set_content(const std::string& id, CannedResponse response);

  // POST .../triggers/{t}/listCallbackUrl of a known workflow answers
  // {"value": callback_url(w, t)}; the callback answers POSTs with
  // set_callback_answer's response (default: 202 with x-ms-workflow-run-id).
  std::string callback_url(const std::string& workflow, const std::string& trigger) const;
  void set_callback_answer(CannedResponse response);
  // POST .../triggers/{t}/run of a known workflow: 202 unless set here.
  void set_direct_answer(CannedResponse response);

  // Requests whose raw path ends with SUFFIX get no answer until release()
  // (or the host's destruction).
  void stall(const std::string& path_suffix);
  void release();

  std::vector<LoggedRequest> requests() const;
  // Requests with METHOD whose raw path ends with PATH_SUFFIX.
  std::size_t count(const std::string& method, const std::string& path_suffix) const;
  // Connections that carried at least one request.
  std::size_t connections() const;

 private:
  struct Script {
    ScriptedRun run;
    int listings = 0;
    std::string start_time;
  };
  CannedResponse answer_api(const LoggedRequest& request);
  nlohmann::json runs_with_script(const std::string& workflow, bool count_listing);

  CannedResponse answer(const LoggedRequest& request);

  int port_ = 0;
  mutable std::mutex mutex_;
  nlohmann::json workflows_ = nlohmann::json::array();
  std::map<std::string, nlohmann::json> runs_;
  std::map<std::pair<std::string, std::string>, nlohmann::json> actions_;
  std::map<std::pair<std::string, std::string>, CannedResponse> canned_;
  std::vector<LoggedRequest> log_;
  std::map<std::string, Script> scripts_;
  std::map<std::tuple<std::string, std::string, std::string>, nlohmann::json> repetitions_;
  std::map<std::string, CannedResponse> contents_;
  CannedResponse callback_answer_{202, "", "application/json", {{"x-ms-workflow-run-id", "08584-run-new"}}};
  CannedResponse direct_answer_{202, "", "application/json", {}};
  std::vector<std::string> stalls_;
  std::condition_variable released_;
  // Last: stopped (in the destructor) before the state its handler reads goes.
  std::unique_ptr<http::Server> server_;
};

}  // namespace peers

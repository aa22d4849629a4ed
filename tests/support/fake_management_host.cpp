/*
 * Answers HTTP requests in the test's own process from data held in maps. The server's handler
 * turns a request into a LoggedRequest and passes it to answer(), which logs it, waits while it is
 * stalled, then tries canned responses, contents and callbacks before answer_api() walks the
 * management paths. Test threads and server workers share all of this under one mutex, so a test
 * may change the data between requests. Runs come from runs_with_script(), which mixes the fixed
 * runs with a scripted one that advances as it is listed.
 */
#include "tests/support/fake_management_host.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>

#include "platform/http/server.h"
#include "platform/text/time.h"
#include "platform/text/unicode.h"

namespace peers {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes valid %XX pairs and copies everything else as it is: "a%2Fb" gives "a/b", while "%2" and
// "%zz" stay unchanged. A plus sign is not turned into a space.
std::string percent_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The decoded segments of PATH after the base path; nullopt outside it.
std::optional<std::vector<std::string>> api_segments(const std::string& path) {
  const std::string base = FakeManagementHost::kBasePath;
  if (path.compare(0, base.size(), base) != 0) return std::nullopt;
  std::string rest = path.substr(base.size());
  // The base must end at a segment border, so a path such as ".../managementx" is outside it.
  if (!rest.empty() && rest[0] != '/') return std::nullopt;
  std::vector<std::string> segments;
  size_t start = 1;
  // Splits before decoding, so an encoded slash stays inside its segment: "/workflows/a%2Fb" gives
  // "workflows" and "a/b". A trailing slash adds an empty last segment.
  while (start <= rest.size() && !rest.empty()) {
    size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    segments.push_back(percent_decode(rest.substr(start, slash - start)));
    start = slash + 1;
  }
  return segments;
}

// Returns the first match. Keys are compared after decoding, so "%24top=5" is found as "$top"; a
// key without "=" gives an empty string, and an absent key gives nullopt.
std::optional<std::string> query_value(const std::string& query, const std::string& key) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(start, amp - start);
    size_t eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq)) == key) {
      return eq == std::string::npos ? "" : percent_decode(pair.substr(eq + 1));
    }
    start = amp + 1;
  }
  return std::nullopt;
}

CannedResponse json_answer(int status, const nlohmann::json& body) { return {status, body.dump(), "application/json", {}}; }

CannedResponse not_found(const std::string& code, const std::string& message) {
  return json_answer(404, {{"error", {{"code", code}, {"message", message}}}});
}

// The result points into LIST, so it holds only while the list lives unchanged. Elements that are
// not objects or lack a text name are skipped.
const nlohmann::json* find_named(const nlohmann::json& list, const std::string& name) {
  for (const auto& item : list) {
    auto it = item.find("name");
    if (item.is_object() && it != item.end() && it->is_string() && *it == name) return &item;
  }
  return nullptr;
}

}  // namespace

// The handler captures this and runs on the server's threads. Serving begins with start() in the
// body, when all members have been constructed.
FakeManagementHost::FakeManagementHost()
    : server_(std::make_unique<http::Server>([this](const http::ServerRequest& req) {
        LoggedRequest logged;
        logged.method = req.method;
        logged.target = req.target;
        size_t question = req.target.find('?');
        logged.path = req.target.substr(0, question);
        logged.query = req.query;
        logged.headers = req.headers;
        logged.body = req.body;
        logged.connection = req.connection;
        CannedResponse response = answer(logged);
        http::ServerResponse out{response.status, response.headers, std::move(response.body)};
        // A Content-Type among the response's own headers, in any letter case, wins over
        // content_type, so the header is not sent twice.
        bool typed = std::any_of(out.headers.begin(), out.headers.end(), [](const auto& h) {
          return text::to_lower(h.first) == "content-type";
        });
        if (!typed && !response.content_type.empty()) out.headers.emplace_back("Content-Type", response.content_type);
        return out;
      },
      // Kept alive as the real host does; an idle connection holds no
      // worker, so it cannot hold up stop().
      http::ServerOptions{.event_driven = true})) {
  auto port = server_->start();
  if (!port) throw std::runtime_error("the fake management host cannot listen: " + port.error());
  port_ = *port;
}

FakeManagementHost::~FakeManagementHost() {
  // Must come before stop(): a handler still waiting in answer() would keep its worker busy, and
  // stop() would wait for it.
  release();
  server_->stop();
}

std::string FakeManagementHost::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + kBasePath;
}

void FakeManagementHost::set_workflows(nlohmann::json workflows) {
  std::lock_guard lock(mutex_);
  workflows_ = std::move(workflows);
}

// WORKFLOW must also be in the list given to set_workflows(), because answer_api() looks it up
// there before it reads any runs.
void FakeManagementHost::set_runs(const std::string& workflow, nlohmann::json runs) {
  std::lock_guard lock(mutex_);
  runs_[workflow] = std::move(runs);
}

void FakeManagementHost::set_actions(const std::string& workflow, const std::string& run, nlohmann::json actions) {
  std::lock_guard lock(mutex_);
  actions_[{workflow, run}] = std::move(actions);
}

void FakeManagementHost::respond(const std::string& method, const std::string& target, CannedResponse response) {
  std::lock_guard lock(mutex_);
  canned_[{method, target}] = std::move(response);
}

std::vector<LoggedRequest> FakeManagementHost::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t FakeManagementHost::count(const std::string& method, const std::string& path_suffix) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(), [&](const LoggedRequest& r) {
    return r.method == method && r.path.ends_with(path_suffix);
  }));
}

// Counts distinct connection numbers in the log, so three requests on one kept-alive connection
// count as one.
std::size_t FakeManagementHost::connections() const {
  std::lock_guard lock(mutex_);
  std::set<std::uint64_t> seen;
  for (const LoggedRequest& r : log_) seen.insert(r.connection);
  return seen.size();
}

void FakeManagementHost::script_run(const std::string& workflow, ScriptedRun run) {
  std::lock_guard lock(mutex_);
  // Scripting a workflow again replaces its earlier script and starts over with no listings and no
  // start time.
  scripts_[workflow] = Script{std::move(run), 0, ""};
}

void FakeManagementHost::set_repetitions(const std::string& workflow, const std::string& run,
                                         const std::string& action, nlohmann::json repetitions) {
  std::lock_guard lock(mutex_);
  repetitions_[{workflow, run, action}] = std::move(repetitions);
}

std::string FakeManagementHost::content_link(const std::string& id) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/contents/" + id + "?sig=content-sig";
}

void FakeManagementHost::set_content(const std::string& id, CannedResponse response) {
  std::lock_guard lock(mutex_);
  contents_[id] = std::move(response);
}

// The path starts with "/api/", outside kBasePath, which is how answer() tells a callback from a
// management request.
std::string FakeManagementHost::callback_url(const std::string& workflow, const std::string& trigger) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/api/" + workflow + "/triggers/" + trigger +
         "/invoke?api-version=2022-05-01&sp=%2Ftriggers%2F" + trigger + "%2Frun&sv=1.0&sig=s3cr3t-sig";
}

void FakeManagementHost::set_callback_answer(CannedResponse response) {
  std::lock_guard lock(mutex_);
  callback_answer_ = std::move(response);
}

void FakeManagementHost::set_direct_answer(CannedResponse response) {
  std::lock_guard lock(mutex_);
  direct_answer_ = std::move(response);
}

void FakeManagementHost::stall(const std::string& path_suffix) {
  std::lock_guard lock(mutex_);
  stalls_.push_back(path_suffix);
}

void FakeManagementHost::release() {
  {
    std::lock_guard lock(mutex_);
    // Drops all the suffixes at once; a single stall cannot be lifted alone.
    stalls_.clear();
  }
  released_.notify_all();
}

// The request is logged before it can stall, so a test can see through requests() that it has
// arrived. The wait gives up the mutex, which lets other requests and setters go on meanwhile.
// After that the lock is held until the answer is made, as the helpers below read and change
// shared state without locking.
CannedResponse FakeManagementHost::answer(const LoggedRequest& request) {
  std::unique_lock lock(mutex_);
  log_.push_back(request);
  auto stalled = [&] {
    return std::any_of(stalls_.begin(), stalls_.end(), [&](const std::string& s) { return request.path.ends_with(s); });
  };
  released_.wait(lock, [&] { return !stalled(); });
  // Matches the raw target, query included, so the same path with another query falls through to
  // the rules below.
  if (auto it = canned_.find({request.method, request.target}); it != canned_.end()) return it->second;
  if (request.path.rfind("/contents/", 0) == 0) {
    // The 10 is the length of "/contents/". The path has no query, so the signature in
    // content_link() plays no part in the lookup.
    auto it = contents_.find(percent_decode(request.path.substr(10)));
    return it == contents_.end() ? CannedResponse{404, "", "text/plain", {}} : it->second;
  }
  if (request.path.rfind("/api/", 0) == 0 && request.method == "POST") return callback_answer_;
  return answer_api(request);
}

// The caller must hold mutex_. With appear_after 2 and the default statuses, the first two
// listings omit the run, the third shows "Running", and the fourth and later ones show
// "Succeeded". A call that does not count shows what the next listing would report, without moving
// the script on.
nlohmann::json FakeManagementHost::runs_with_script(const std::string& workflow, bool count_listing) {
  nlohmann::json runs = runs_.count(workflow) ? runs_[workflow] : nlohmann::json::array();
  auto it = scripts_.find(workflow);
  if (it == scripts_.end()) return runs;
  Script& script = it->second;
  int shown = script.listings - script.run.appear_after;  // listings since it appeared
  if (count_listing) ++script.listings;
  if (shown < 0) return runs;
  // Set once, on first appearance, so later answers repeat the same startTime.
  if (script.start_time.empty()) script.start_time = text::format_rfc3339(std::chrono::system_clock::now());
  const auto& statuses = script.run.statuses;
  std::string status = statuses.empty() ? "Running" : statuses[std::min<size_t>(shown, statuses.size() - 1)];
  nlohmann::json props = {{"status", status}, {"startTime", script.start_time}};
  // Any status other than these two counts as finished, and endTime then equals startTime.
  if (status != "Running" && status != "Waiting") props["endTime"] = script.start_time;
  // Goes in front of the fixed runs, so a small $top keeps the scripted run and cuts from the end.
  runs.insert(runs.begin(), nlohmann::json{{"name", script.run.name}, {"properties", props}});
  return runs;
}

// Checks run from the outside in: the workflow is looked up before the method, so a DELETE gets
// 404 for an unknown workflow and 405 for a known one. The caller holds mutex_.
CannedResponse FakeManagementHost::answer_api(const LoggedRequest& request) {
  auto segments = api_segments(request.path);
  if (!segments || segments->empty() || (*segments)[0] != "workflows") return {404, "", "text/plain", {}};
  const auto& s = *segments;
  if (s.size() == 1 && request.method == "GET") return json_answer(200, workflows_);
  if (s.size() < 2) return {404, "", "text/plain", {}};
  const std::string& workflow = s[1];
  const nlohmann::json* item = find_named(workflows_, workflow);
  if (!item) return not_found("WorkflowNotFound", "The workflow '" + workflow + "' could not be found.");
  if (request.method == "POST") {
    if (s.size() == 5 && s[2] == "triggers" && s[4] == "listCallbackUrl") {
      return json_answer(200, {{"value", callback_url(workflow, s[3])}});
    }
    if (s.size() == 5 && s[2] == "triggers" && s[4] == "run") return direct_answer_;
    return {404, "", "text/plain", {}};
  }
  if (request.method != "GET") return {405, "", "text/plain", {}};
  if (s.size() == 2) return json_answer(200, *item);
  if (s[2] != "runs") return {404, "", "text/plain", {}};

  // Just the list path, with three segments, advances the script; reading one run or its actions
  // leaves it where it is.
  nlohmann::json runs = runs_with_script(workflow, s.size() == 3);
  if (s.size() == 3) {
    if (auto top = query_value(request.query, "$top")) {
      // Text that is not a number reads as 0 and negative values are raised to 0, both giving an
      // empty list. With five runs, "$top=2" keeps the first two.
      size_t limit = static_cast<size_t>(std::max(0, std::atoi(top->c_str())));
      if (runs.is_array() && runs.size() > limit) runs.erase(runs.begin() + static_cast<long>(limit), runs.end());
    }
    return json_answer(200, {{"value", runs}});
  }
  const std::string& run = s[3];
  // Points into the local copy runs, which must outlive it.
  const nlohmann::json* run_item = find_named(runs, run);
  if (!run_item) return not_found("WorkflowRunNotFound", "The workflow run '" + run + "' could not be found.");
  if (s.size() == 4) return json_answer(200, *run_item);
  nlohmann::json actions = nlohmann::json::array();
  // Actions from set_actions() win over those in the script for the same run; a run with neither
  // gets an empty list.
  if (auto it = actions_.find({workflow, run}); it != actions_.end()) {
    actions = it->second;
  } else if (auto sc = scripts_.find(workflow); sc != scripts_.end() && sc->second.run.name == run) {
    actions = sc->second.run.actions;
  }
  if (s.size() == 5 && s[4] == "actions") return json_answer(200, {{"value", actions}});
  if (s.size() >= 6 && s[4] == "actions") {
    const nlohmann::json* action = find_named(actions, s[5]);
    if (!action) return not_found("WorkflowRunActionNotFound", "The action '" + s[5] + "' could not be found.");
    if (s.size() == 6) return json_answer(200, *action);
    if (s.size() == 7 && s[6] == "repetitions") {
      // A known action without repetitions answers 200 with an empty list, not 404.
      auto it = repetitions_.find({workflow, run, s[5]});
      return json_answer(200, {{"value", it == repetitions_.end() ? nlohmann::json::array() : it->second}});
    }
  }
  return {404, "", "text/plain", {}};
}

}  // namespace peers

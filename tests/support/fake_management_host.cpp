#include "tests/support/fake_management_host.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include <httplib.h>

namespace peers {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
  if (!rest.empty() && rest[0] != '/') return std::nullopt;
  std::vector<std::string> segments;
  size_t start = 1;
  while (start <= rest.size() && !rest.empty()) {
    size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    segments.push_back(percent_decode(rest.substr(start, slash - start)));
    start = slash + 1;
  }
  return segments;
}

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

const nlohmann::json* find_named(const nlohmann::json& list, const std::string& name) {
  for (const auto& item : list) {
    auto it = item.find("name");
    if (item.is_object() && it != item.end() && it->is_string() && *it == name) return &item;
  }
  return nullptr;
}

}  // namespace

FakeManagementHost::FakeManagementHost() : server_(std::make_unique<httplib::Server>()) {
  // No routes are registered (cpp-httplib matches them with std::regex), so
  // every request, its body read, ends in the handler for unrouted requests.
  server_->set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req,
                                                                          httplib::Response& res) {
    LoggedRequest logged;
    logged.method = req.method;
    logged.target = req.target;
    size_t question = req.target.find('?');
    logged.path = req.target.substr(0, question);
    logged.query = question == std::string::npos ? "" : req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers) logged.headers.emplace_back(name, value);
    logged.body = req.body;
    CannedResponse response = answer(logged);
    res.status = response.status;
    for (const auto& [name, value] : response.headers) res.set_header(name, value);
    res.set_content(response.body, response.content_type);
    return httplib::Server::HandlerResponse::Handled;
  }));
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake management host cannot bind a loopback port");
  // The socket listens once bound, so clients may connect before the loop runs.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FakeManagementHost::~FakeManagementHost() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeManagementHost::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + kBasePath;
}

void FakeManagementHost::set_workflows(nlohmann::json workflows) {
  std::lock_guard lock(mutex_);
  workflows_ = std::move(workflows);
}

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

CannedResponse FakeManagementHost::answer(const LoggedRequest& request) {
  std::lock_guard lock(mutex_);
  log_.push_back(request);
  if (auto it = canned_.find({request.method, request.target}); it != canned_.end()) return it->second;

  auto segments = api_segments(request.path);
  if (!segments || segments->empty() || (*segments)[0] != "workflows" || request.method != "GET") {
    return {404, "", "text/plain", {}};
  }
  const auto& s = *segments;
  if (s.size() == 1) return json_answer(200, workflows_);
  const std::string& workflow = s[1];
  const nlohmann::json* item = find_named(workflows_, workflow);
  if (!item) return not_found("WorkflowNotFound", "The workflow '" + workflow + "' could not be found.");
  if (s.size() == 2) return json_answer(200, *item);
  if (s[2] != "runs") return {404, "", "text/plain", {}};

  nlohmann::json runs = runs_.count(workflow) ? runs_[workflow] : nlohmann::json::array();
  if (s.size() == 3) {
    if (auto top = query_value(request.query, "$top")) {
      size_t limit = static_cast<size_t>(std::max(0, std::atoi(top->c_str())));
      if (runs.is_array() && runs.size() > limit) runs.erase(runs.begin() + static_cast<long>(limit), runs.end());
    }
    return json_answer(200, {{"value", runs}});
  }
  const std::string& run = s[3];
  const nlohmann::json* run_item = find_named(runs, run);
  if (!run_item) return not_found("WorkflowRunNotFound", "The workflow run '" + run + "' could not be found.");
  if (s.size() == 4) return json_answer(200, *run_item);
  if (s.size() == 5 && s[4] == "actions") {
    auto it = actions_.find({workflow, run});
    return json_answer(200, {{"value", it == actions_.end() ? nlohmann::json::array() : it->second}});
  }
  return {404, "", "text/plain", {}};
}

}  // namespace peers

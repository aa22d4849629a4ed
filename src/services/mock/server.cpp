/*
 * Turns a mock contract into a running local HTTP server. MockServer::start compiles the contract
 * into an AppState, gives the request handler a share of it, binds on the blocking pool and
 * announces the port. For a routed request, handle_request splits the path into a setting name and
 * a sub-path, looks for a route, answers with its stub or a 404, and publishes a request event and
 * a response event with the same id. The server ends in one of two ways: stop waits for it, the
 * handle's deleter does not.
 */
#include "services/mock/server.h"

#include <chrono>
#include <thread>

#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "services/detail/setup_io.h"
#include "services/mock/rewrite.h"

namespace services::mock {
namespace {

constexpr std::string_view kPrefix = "/__mock__/";
// Threads reading the connections and answering; waiting connections cost none.
constexpr size_t kWorkerThreads = 8;
constexpr size_t kKeepAliveRequests = 10000;

// Nanoseconds since the system clock's epoch as 16 hex digits with leading zeros, so ids sort as
// text in clock order. A clock set before the epoch gives all zeros.
std::string request_id() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(ns));
  return buf;
}

http::ServerResponse json_reply(int status, const Json& body) {
  return http::ServerResponse{status, {{"Content-Type", "application/json"}}, jsonio::compact(body)};
}

// LIMIT counts the bytes of TEXT that are kept; a shortened result can be 3 bytes longer because
// of the "…".
std::string cut(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return std::string(text::truncate_utf8(text, limit)) + "…";
}

std::string preview_of(const std::string& compact) { return cut(compact, kPreviewBytes); }

// Request text as an event shows it: valid UTF-8 and bounded, whatever was sent.
std::string shown(std::string_view raw, size_t limit = kMaxShownBytes) {
  // The 4 spare bytes keep the first cut out of sight. A character it splits starts at least 1
  // byte past the limit, so its replacement is dropped by cut, and the text is still too long, so
  // the "…" appears.
  return cut(text::lossy_utf8(raw.substr(0, std::min(raw.size(), limit + 4))), limit);
}

// The path of a URL value without its query, trailing "/" dropped; empty
// when it has none.
std::string base_path_of(std::string_view value) {
  std::string path = route_path(value);
  // The query goes first so that a "/" in front of it counts as trailing: "/v1/?a=b" ends as
  // "/v1", and a lone "/" ends empty.
  path = path.substr(0, path.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::map<std::string, std::string> base_paths(const MockContract& contract) {
  std::map<std::string, std::string> out;
  for (const auto& [name, setting] : contract.app_settings) {
    // Markers sit in the same map as the settings they belong to; skipping them keeps their names
    // out of the result.
    if (services::detail::starts_with(name, rewrite::kMarkerPrefix)) continue;
    std::string original;
    auto marker = contract.app_settings.find(std::string(rewrite::kMarkerPrefix) + name);
    // A marker of another kind is ignored, and the setting's own value decides.
    if (marker != contract.app_settings.end() && marker->second.kind == SettingKind::Url) {
      original = marker->second.raw_value;
    } else if (setting.kind == SettingKind::Url) {
      original = setting.raw_value;
    } else {
      continue;
    }
    if (std::string path = base_path_of(original); !path.empty()) out[name] = std::move(path);
  }
  return out;
}

http::ServerResponse handle_request(const AppState& state, std::string_view method, std::string_view target,
                                    std::string_view body) {
  const std::string id = request_id();
  const auto arrived = std::chrono::steady_clock::now();
  const std::string_view path = target.substr(0, target.find('?'));

  if (path.size() < kPrefix.size() || path.substr(0, kPrefix.size()) != kPrefix) {
    // Such a request leaves just this log entry on the bus, with no request or response event.
    state.bus.publish(
        LogEvent{shown("request without /__mock__/ prefix: " + std::string(method) + " " + std::string(path)),
                 WarningLevel::Warn});
    Json reply = Json::object();
    reply["error"] = "request not routed through rewrite layer";
    reply["path"] = text::lossy_utf8(path);
    return json_reply(404, reply);
  }

  const std::string_view rest = path.substr(kPrefix.size());
  const size_t slash = rest.find('/');
  // "/__mock__/Api/v1/x?y=1" leaves "Api/v1/x", so the setting is "Api" and the sub-path "/v1/x".
  // With no slash after the name, substr(0, npos) takes all that is left.
  const std::string setting(rest.substr(0, slash));
  const std::string sub_path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

  // The body is only counted and previewed: nothing shows more of it, and
  // parsing or keeping large bodies would cost every reader of the bus.
  RequestEvent request{id, shown(method), shown(target), shown("(via setting " + setting + ")" + sub_path),
                       body.size(), std::nullopt};
  if (!body.empty()) request.preview = shown(body, kPreviewBytes);
  // Published ahead of the route search, so the bus gets the request before its reply.
  state.bus.publish(std::move(request));

  const CompiledRoute* route = state.router->find(method, sub_path);
  if (!route) {
    // With the base path "/v1", a sub-path "/orders" that found no route is tried again as
    // "/v1/orders". The direct match is tried first and wins.
    if (auto base = state.base_paths.find(setting); base != state.base_paths.end()) {
      route = state.router->find(method, base->second + sub_path);
    }
  }

  http::ServerResponse response;
  ResponseSource source = ResponseSource::NoMatch;
  if (route) {
    // The stub's bytes were made once, when the routes were compiled.
    response = http::ServerResponse{route->status, {{"Content-Type", "application/json"}}, route->reply};
    source = ResponseSource::AutoStub;
  } else {
    Json reply = Json::object();
    reply["error"] = "no endpoint in contract matches this request";
    reply["method"] = std::string(method);
    reply["path"] = text::lossy_utf8(sub_path);
    reply["hint"] = "did you rebuild the mock contract after editing the workflow?";
    response = json_reply(404, reply);
  }
  // Measured on the steady clock, so setting the system time does not distort it; whole
  // milliseconds, hence 0 for a faster reply.
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - arrived);
  state.bus.publish(ResponseEvent{id, preview_of(response.body), static_cast<std::uint64_t>(latency.count()),
                                  static_cast<std::uint16_t>(response.status), source});
  return response;
}

void DetachedStop::operator()(http::Server* server) const {
  if (server) std::thread([server] { delete server; }).detach();
}

rt::Task<Result<MockServer>> MockServer::start(const MockContract& contract, EventBus bus) {
  auto state = std::make_shared<AppState>();
  state->router = std::make_shared<const Router>(Router::from_contract(contract));
  state->bus = bus;
  state->base_paths = base_paths(contract);

  http::ServerOptions options;
  options.max_body_bytes = kMaxRequestBody;
  options.threads = kWorkerThreads;
  options.keep_alive_requests = kKeepAliveRequests;
  options.event_driven = true;
  // A stub is answered from memory; publishing on the bus never waits.
  options.answers_at_once = true;
  ServerHandle server(new http::Server(
      [state](const http::ServerRequest& req) { return handle_request(*state, req.method, req.target, req.body); },
      options));

  // The server travels to the pool and back; a cancelled start leaves it
  // with the job, which shuts it down there.
  auto job = rt::blocking([s = std::move(server)]() mutable -> std::pair<ServerHandle, Result<int>> {
    auto port = s->start("127.0.0.1", 0);
    return {std::move(s), std::move(port)};
  });
  auto [bound, port] = co_await std::move(job);
  // On failure BOUND goes out of scope here, and its deleter disposes of the server on another
  // thread.
  if (!port) co_return Err(port.error());
  MockServer out;
  out.server_ = std::move(bound);
  out.port_ = static_cast<std::uint16_t>(*port);
  bus.publish(ServerStarted{out.port_});
  co_return std::move(out);
}

rt::Task<void> MockServer::stop() {
  if (!server_) co_return;
  // The plain unique_ptr swaps DetachedStop for an ordinary delete, so the destructor runs inside
  // the job and the co_await lasts until it is done. release() empties server_ first, so running()
  // turns false before the wait and a repeated call returns at the top.
  auto job = rt::blocking([s = std::unique_ptr<http::Server>(server_.release())]() mutable { s.reset(); });
  port_ = 0;
  co_await std::move(job);
}

}  // namespace services::mock

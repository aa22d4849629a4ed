/*
 * Talks to the management HTTP API of a running Functions host: it builds a URL from a base and
 * names, sends it, and turns the JSON answer into records or an error text. GETs run as jobs on
 * the blocking pool over shared connections that live as long as the process, while POSTs await
 * the client's own fetch. Most readers parse a body whatever its status, so a host error arrives
 * as ordinary JSON and has to be recognised by its "/error" members. Starting a run through a
 * callback takes two steps: get_callback_url yields the address that the trigger functions then
 * post to. The coroutines take their strings by value, which keeps them alive in the frame across
 * each suspension.
 */
#include "services/workflows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "platform/http/client.h"
#include "platform/http/kept_connection.h"
#include "platform/rt/blocking.h"
#include "platform/rt/time.h"
#include "platform/text/percent.h"
#include "platform/text/strings.h"
#include "platform/text/unicode.h"
#include "services/control_names.h"

namespace services::workflows {
namespace {

using namespace std::chrono_literals;

// GETs carry a bound so that a stalled host never holds a pool thread for
// good; callers that need a tighter one race the task against a timer.
constexpr std::chrono::milliseconds kGetBound = 30s;
// A request trigger with a synchronous response may keep the POST open for as
// long as the run takes; the host itself gives up after about four minutes.
constexpr std::chrono::milliseconds kPostBound = 240s;
// Linked inputs and outputs larger than this are not shown.
constexpr std::size_t kLinkBodyCap = 16u << 20;

// BASE + "/workflows" + one encoded segment per name + SUFFIX.
// (Variadic rather than an initializer list: GCC 12 cannot keep a list's
// backing array in a coroutine frame.)
template <class... Names>
std::string url_of(std::string_view base, std::string_view suffix, const Names&... names) {
  // The fold appends the names from left to right, so the names "w1", "runs", "r1" with the suffix
  // "/actions" give BASE/workflows/w1/runs/r1/actions. The suffix is added as it stands: a query
  // such as "?$top=1" must go there, because a name passes through segment and would be encoded.
  std::string url(base);
  url += "/workflows";
  ((url += '/', url += segment(names)), ...);
  url += suffix;
  return url;
}

// The limit counts bytes, unlike that of first_chars.
std::string cut(std::string_view text, std::size_t bytes) { return std::string(text::truncate_utf8(text, bytes)); }

// The first N characters (not bytes) of TEXT.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so this test holds only for a byte that
    // starts a character. With "é1" and n = 1, the first byte is counted, the second is skipped,
    // and "1" finds count equal to n, which returns the two bytes of "é".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(text.substr(0, i));
      ++count;
    }
  }
  // Reached when the text has at most n characters, so it is returned whole.
  return std::string(text);
}

using text::trim;

// Gives null both for a missing path and for a value that is not a string. The pointer refers into
// VALUE, so it must not be used after VALUE is moved from, changed at that place or destroyed.
const std::string* string_at(const Json& value, std::string_view ptr) {
  const Json* found = jsonio::pointer(value, ptr);
  return found && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// The management API's own client: the polls ask the same host several
// hundred times a minute, so its connections are kept alive and reused (an
// idle handle keeps its connection) instead of being opened per request.
const http::Client& management_client() {
  static const http::Client* client = new http::Client();  // never destroyed: pool jobs may still use it at exit
  return *client;
}

// The running marks ask for every workflow's newest run every few seconds:
// over a connection of their own, without the client's cost per transfer.
http::KeptConnection& newest_runs_connection() {
  static auto* connection = new http::KeptConnection();  // never destroyed, as the client above
  return *connection;
}

// One GET, on the calling pool thread.
Result<http::Response> send_get(std::string url, std::size_t max_body = http::kAnswerBodyBound) {
  http::Request request;
  request.url = std::move(url);
  request.timeout = kGetBound;
  request.max_body = max_body;
  return management_client().send(request);
}

// The status is not looked at: a 404 with a JSON body comes back as a value. is_workflow_not_found
// and the other checks of "/error" depend on that.
Result<Json> json_of(Result<http::Response> response) {
  if (!response.ok()) return response.failure();
  return jsonio::parse(response->text());
}

rt::Task<Result<http::Response>> get(std::string url, std::size_t max_body = http::kAnswerBodyBound) {
  // The job owns the URL by move and holds no reference to this coroutine's frame, so it can
  // outlast the frame.
  auto job = rt::blocking([url = std::move(url), max_body]() mutable { return send_get(std::move(url), max_body); });
  co_return co_await std::move(job);
}

// For callers that inspect error bodies themselves; get_json_ok is the variant that turns a status
// outside 2xx into a failure.
rt::Task<Result<Json>> get_json(std::string url) {
  co_return json_of(co_await get(std::move(url)));
}

// The body of a 2xx answer; any other answer is an error of the fetch, named
// by the host's own error message when it gives one, never a value (an error
// body such as {"error": {"code": "WorkflowRunActionNotFound"}} is not the
// record that was asked for).
rt::Task<Result<Json>> get_json_ok(std::string url) {
  auto response = co_await get(std::move(url));
  if (!response.ok()) co_return response.failure();
  const std::string text = response->text();
  if (response->status < 200 || response->status > 299) {
    auto parsed = jsonio::parse(text);
    // The message points into parsed, which therefore has to live until the excerpt is copied. A
    // 404 whose error message is "No such run" gives "HTTP 404 Not Found: No such run"; a 404 with
    // an empty body gives just "HTTP 404 Not Found".
    const std::string* message = parsed.ok() ? string_at(*parsed, "/error/message") : nullptr;
    const std::string excerpt = message ? *message : cut(trim(text), 300);
    co_return Err("HTTP " + status_text(response->status) + (excerpt.empty() ? "" : ": " + excerpt));
  }
  co_return jsonio::parse(text);
}

// Only a transport failure is an error here; callers judge the status themselves. Without a body
// the request still carries the JSON content type.
rt::Task<Result<http::Response>> post(std::string url, std::optional<std::string> body) {
  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json"}};
  if (body) request.body = std::move(*body);
  request.timeout = kPostBound;
  co_return co_await management_client().fetch(std::move(request));
}

}  // namespace

// Sending a payload that does not parse as null would start a run on input
// nobody typed.
Result<std::optional<std::string>> request_body(std::string_view payload) {
  // A blank payload is a success holding no value, meaning "post without a body", and must be kept
  // apart from the failure below.
  if (text::trim_white_space(payload).empty()) return std::optional<std::string>();
  auto parsed = jsonio::parse(payload);
  if (!parsed.ok()) return Err("the body is not valid JSON (" + parsed.error() + ") — nothing was sent");
  // What gets sent is the parsed value written out again, so the spacing of the typed text is not
  // preserved.
  return std::optional<std::string>(parsed->dump());
}

namespace {

// T selects the record type that parse_value_array builds. Since get_json ignores the status, a
// JSON error body is handed to it as well.
template <class T>
rt::Task<Result<std::vector<T>>> list_of(std::string url) {
  auto body = co_await get_json(std::move(url));
  if (!body.ok()) co_return body.failure();
  co_return parse_value_array<T>(std::move(*body));
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// scheme, lower-cased host and port of an absolute http(s) URL.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view url) {
  Origin o;
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  o.scheme = text::to_lower(url.substr(0, sep));
  if (o.scheme != "http" && o.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  // The authority ends at the first of these characters; without one, the whole rest is taken.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no credentials in links
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 address contains colons itself, so its port is looked for only behind the closing
  // bracket: "[::1]:7071" splits into "[::1]" and "7071". The brackets stay part of the host, and
  // is_loopback expects them.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port = authority.substr(close + 2);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  o.host = text::to_lower(host);
  o.port = port.empty() ? (o.scheme == "https" ? "443" : "80") : std::string(port);
  return o;
}

// Expects a host as origin_of returns it: lower-cased, and with brackets around an IPv6 address.
bool is_loopback(const std::string& host) {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]";
}

// Links in host answers point at the host's own contents endpoint. Anything
// else (another machine, another local service) is not fetched.
bool link_allowed(std::string_view management_base, std::string_view uri) {
  auto link = origin_of(uri);
  auto base = origin_of(management_base);
  if (!link || !base) return false;
  if (*link == *base) return true;
  return link->scheme == base->scheme && link->port == base->port && is_loopback(link->host) &&
         is_loopback(base->host);
}

// Body text of a link, or an error text.
rt::Task<Result<std::string>> fetch_link_text(std::string base, std::string uri) {
  // The check must come before the GET, since the URI is taken from a host answer and not built
  // here.
  if (!link_allowed(base, uri)) co_return Err("link is not on the management host");
  auto response = co_await get(std::move(uri), kLinkBodyCap);
  if (!response.ok()) co_return response.failure();
  co_return response->text();
}

// The run id header when it holds only visible ASCII and tabs.
std::optional<std::string> run_id_header(const http::Response& response) {
  auto id = response.header("x-ms-workflow-run-id");
  if (!id) return std::nullopt;
  // The casts matter because plain char may be signed, which would make bytes from 0x80 up
  // negative.
  bool clean = std::all_of(id->begin(), id->end(), [](char c) {
    return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E);
  });
  // An id with other characters becomes "unknown" and not an empty optional: trigger_workflow
  // takes the presence of an id as proof that a run was created.
  return clean ? id : std::optional<std::string>("unknown");
}

}  // namespace

std::string segment(std::string_view name) { return text::percent_encode(name); }

rt::Task<Result<std::vector<WorkflowItem>>> list_workflows(std::string base) {
  auto response = co_await get(url_of(base, ""));
  if (!response.ok()) co_return Err("Cannot reach func start: " + response.error());
  std::string raw = response->text();
  // This is tested on the raw text before parsing, so that a host still starting up gives this
  // fixed error and not a parse error.
  if (raw.find("Function host is not running") != std::string::npos) co_return Err("host-not-ready");
  // JSON does not allow raw control characters inside strings, so the text is filtered before it
  // is parsed. The excerpt in the parse error shows the filtered text too.
  std::string filtered = filter_control_chars(raw);
  auto value = jsonio::parse(filtered);
  if (!value.ok()) {
    co_return Err("Parse error: " + value.error() + " — host returned: " + first_chars(filtered, 400));
  }
  // Both a bare array and an object with a "value" array are accepted. The pointer refers into
  // value, which must stay unchanged until the loop has finished.
  const Json* list = nullptr;
  if (value->is_array()) {
    list = &*value;
  } else if (value->is_object() && value->contains("value") && (*value)["value"].is_array()) {
    list = &(*value)["value"];
  } else {
    co_return Err("Unexpected response shape: " + cut(value->dump(), 200));
  }
  std::vector<WorkflowItem> items;
  for (const Json& element : *list) {
    // An element that workflow_from_host cannot turn into an item is left out without failing the
    // whole list.
    if (auto item = workflow_from_host(element)) items.push_back(std::move(*item));
  }
  sort_by_name(items);
  co_return items;
}

rt::Task<Result<std::vector<WorkflowItem>>> wait_for_workflows(std::string base, int budget_seconds) {
  // One attempt per five seconds of budget, and at least one: 12 gives 2 attempts and 3 gives 1.
  // The time the requests themselves take comes on top of the budget.
  const int attempts = std::max(1, budget_seconds / 5);
  std::string last;
  for (int i = 0; i < attempts; ++i) {
    // BASE is copied for each attempt; moving it would leave later attempts without an address.
    auto listed = co_await list_workflows(base);
    if (listed.ok()) co_return listed;
    // Only the latest error is kept, so the caller learns what still failed at the end and not
    // what failed first.
    last = listed.error();
    co_await rt::sleep(5s);
  }
  co_return Err(last);
}

namespace {

bool is_workflow_not_found(const Json& body) {
  const std::string* code = string_at(body, "/error/code");
  return code && *code == "WorkflowNotFound";
}

}  // namespace

rt::Task<Result<std::vector<RunItem>>> list_runs(std::string base, std::string workflow) {
  auto body = co_await get_json(url_of(base, "/runs", workflow));
  if (!body.ok()) co_return body.failure();
  if (!is_workflow_not_found(*body)) co_return parse_value_array<RunItem>(std::move(*body));

  // A "WorkflowNotFound" answer for the runs has two possible causes, so the workflow itself is
  // asked for. If that finds it, only its run history is missing; otherwise the runtime does not
  // know the workflow.
  auto probe = co_await get_json(url_of(base, "", workflow));
  // A failed probe becomes a null value, which is not an object and so leads to the "not in
  // runtime registry" message.
  Json found = probe.ok() ? std::move(*probe) : Json();
  bool registered = found.is_object() && found.contains("name") && found["name"].is_string() &&
                    (!found.contains("error") || found["error"].is_null());
  if (registered) {
    co_return Err(
        "Workflow is defined but its runtime state is missing — the Logic Apps runtime could not initialise its "
        "storage tables in Azurite. " +
        std::string(RESET_REMEDY));
  }
  co_return Err(
      "Workflow not in runtime registry — the Logic Apps runtime may not have finished starting, or a connection "
      "prevented it from registering this workflow. Check func start output for errors, or try restarting func.");
}

// Each answer yields its own result, in the order get_each returns them, so one workflow's failure
// leaves the others' runs intact.
rt::Task<std::vector<Result<std::vector<RunItem>>>> list_newest_runs(std::string base,
                                                                    std::vector<std::string> workflows) {
  std::vector<std::string> urls;
  urls.reserve(workflows.size());
  for (const auto& workflow : workflows) urls.push_back(url_of(base, "/runs?$top=1", workflow));
  // Raised when this task ends, cancelled or not: an abandoned job then sends
  // no further request.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The destructor also runs when a suspended task is destroyed, which code placed after the
  // co_await would not do. After a normal finish the job is already done and raising the flag has
  // no effect.
  struct RaiseOnExit {
    std::shared_ptr<std::atomic<bool>> flag;
    ~RaiseOnExit() { flag->store(true); }
  } raise_on_exit{stop};
  // URLs and flag are captured by value because the job may outlive this frame; the shared pointer
  // keeps the flag valid for both sides.
  auto job = rt::blocking([urls = std::move(urls), stop] {
    std::vector<Result<std::vector<RunItem>>> listed;
    listed.reserve(urls.size());
    auto answers = newest_runs_connection().get_each(urls, kGetBound, http::kAnswerBodyBound, [&] { return stop->load(); });
    for (auto& answer : answers) {
      auto body = json_of(std::move(answer));
      if (!body.ok()) {
        listed.push_back(body.failure());
      } else if (is_workflow_not_found(*body)) {
        listed.push_back(Err("Workflow not in runtime registry"));
      } else {
        listed.push_back(parse_value_array<RunItem>(std::move(*body)));
      }
    }
    return listed;
  });
  co_return co_await std::move(job);
}

// False covers "no runs" as well as "could not find out", such as an unreachable host or an error
// body without "value". One run is enough to decide, hence $top=1.
rt::Task<bool> check_has_runs(std::string base, std::string workflow) {
  auto body = co_await get_json(url_of(base, "/runs?$top=1", workflow));
  if (!body.ok()) co_return false;
  if (body->is_array()) co_return !body->empty();
  const Json* value = jsonio::pointer(*body, "/value");
  co_return value && value->is_array() && !value->empty();
}

// Accepts the status under "properties" or at the top level, in that order. Nothing is returned
// when the request fails, the body is not JSON or neither place holds a string.
rt::Task<std::optional<std::string>> run_status(std::string base, std::string workflow, std::string run) {
  auto body = co_await get_json(url_of(base, "", workflow, "runs", run));
  if (!body.ok()) co_return std::nullopt;
  if (const std::string* s = string_at(*body, "/properties/status")) co_return *s;
  if (const std::string* s = string_at(*body, "/status")) co_return *s;
  co_return std::nullopt;
}

rt::Task<Result<std::vector<ActionItem>>> list_actions(std::string base, std::string workflow, std::string run) {
  co_return co_await list_of<ActionItem>(url_of(base, "/actions?$expand=outputLinks", workflow, "runs", run));
}

// Always produces a value for display: a failed fetch becomes a "<fetch error: …>" string, and
// text that is not JSON becomes a JSON string. A body of 42 gives the number 42, while a body of
// hello gives the string "hello".
rt::Task<Json> fetch_blob(std::string base, std::string uri) {
  auto body = co_await fetch_link_text(base, std::move(uri));
  if (!body.ok()) co_return Json("<fetch error: " + body.error() + ">");
  auto parsed = jsonio::parse(*body);
  if (parsed.ok()) co_return std::move(*parsed);
  co_return Json(std::move(*body));
}

rt::Task<Result<Json>> get_action_detail(std::string base, std::string workflow, std::string run,
                                         std::string action) {
  auto detail = co_await get_json_ok(url_of(base, "", workflow, "runs", run, "actions", action));
  if (!detail.ok()) co_return detail.failure();
  Json value = std::move(*detail);
  // The links are copied out because string_at points into value, which the loop below modifies
  // while the second link is still needed.
  std::optional<std::string> in_link, out_link;
  if (const std::string* s = string_at(value, "/properties/inputsLink/uri")) in_link = *s;
  if (const std::string* s = string_at(value, "/properties/outputsLink/uri")) out_link = *s;
  const std::optional<std::string>* links[] = {&in_link, &out_link};
  static constexpr const char* kKeys[] = {"inputs", "outputs"};
  for (int i = 0; i < 2; ++i) {
    const char* key = kKeys[i];
    if (!*links[i]) continue;
    Json fetched = co_await fetch_blob(base, **links[i]);
    if (value.is_object() && value.contains("properties") && value["properties"].is_object()) {
      // The fetched content replaces an inline value under the same key, so action_payload can
      // read "/properties/inputs" and "/properties/outputs" without knowing about links.
      value["properties"][key] = std::move(fetched);
    }
  }
  co_return value;
}

rt::Task<Result<ActionPayload>> action_payload(std::string base, std::string workflow, std::string run,
                                               std::string action) {
  auto detail = co_await get_action_detail(base, workflow, run, action);
  if (!detail.ok()) co_return detail.failure();
  ActionPayload out;
  const std::string* status = string_at(*detail, "/properties/status");
  out.status = status ? *status : "Unknown";
  for (const char* key : {"inputs", "outputs"}) {
    if (const Json* v = jsonio::pointer(*detail, std::string("/properties/") + key)) {
      out.text += v->dump();
      out.text += '\n';
    }
  }
  // A dumped value is never blank, not even null or an empty string, so execution goes on to the
  // repetitions only when neither inputs nor outputs were found.
  if (!trim(out.text).empty()) co_return out;

  auto response = co_await get(url_of(base, "/repetitions", workflow, "runs", run, "actions", action));
  // From here on a failure no longer fails the call: the status is already known, and it is
  // returned with whatever text has been gathered.
  if (!response.ok()) co_return out;
  auto parsed = jsonio::parse(response->text());
  Json reps = parsed.ok() ? std::move(*parsed) : Json();
  const Json* list = jsonio::pointer(reps, "/value");
  if (!list || !list->is_array()) co_return out;
  for (const Json& rep : *list) {
    static constexpr const char* kLinkKeys[] = {"inputsLink", "outputsLink"};
    for (const char* key : kLinkKeys) {
      const std::string* uri = string_at(rep, std::string("/properties/") + key + "/uri");
      if (!uri) continue;
      // Repetition bodies are added as received, without the parsing and dumping that the action's
      // own inputs and outputs go through. A link that cannot be fetched is skipped.
      auto body = co_await fetch_link_text(base, *uri);
      if (!body.ok()) continue;
      out.text += *body;
      out.text += '\n';
    }
  }
  co_return out;
}

rt::Task<Result<std::vector<RepetitionItem>>> list_repetitions(std::string base, std::string workflow,
                                                               std::string run, std::string action) {
  co_return co_await list_of<RepetitionItem>(
      url_of(base, "/repetitions", workflow, "runs", run, "actions", action));
}

rt::Task<Result<std::vector<ActionItem>>> list_repetition_actions(std::string base, std::string workflow,
                                                                  std::string run, std::string action,
                                                                  std::string repetition) {
  // For the action "loop" and the repetition "000001" the path ends in
  // /actions/loop/repetitions/000001/actions.
  co_return co_await list_of<ActionItem>(
      url_of(base, "/actions", workflow, "runs", run, "actions", action, "repetitions", repetition));
}

// Yields ActionItem records, whereas list_repetitions reads its answer as RepetitionItem.
rt::Task<Result<std::vector<ActionItem>>> list_scoped_repetitions(std::string base, std::string workflow,
                                                                  std::string run, std::string action) {
  co_return co_await list_of<ActionItem>(
      url_of(base, "/scopedRepetitions", workflow, "runs", run, "actions", action));
}

rt::Task<Result<std::string>> get_callback_url(std::string base, std::string workflow, std::string trigger) {
  auto response = co_await post(url_of(base, "/listCallbackUrl", workflow, "triggers", trigger), std::nullopt);
  if (!response.ok()) co_return response.failure();
  auto body = jsonio::parse(response->text());
  if (!body.ok()) co_return body.failure();
  // The error member is tested first because post does not turn an error status into a failure.
  // After that the URL is accepted either under "value" or as a bare JSON string.
  if (const std::string* message = string_at(*body, "/error/message")) co_return Err(*message);
  if (const std::string* value = string_at(*body, "/value")) co_return *value;
  if (body->is_string()) co_return body->get<std::string>();
  co_return Err("Unexpected callbackUrl shape: " + cut(body->dump(), 300));
}

rt::Task<Result<CallbackAnswer>> post_to_callback(std::string callback_url, std::string payload) {
  // The payload is checked before the request, so invalid JSON cannot start a run.
  auto body = request_body(payload);
  if (!body.ok()) co_return body.failure();
  auto response = co_await post(std::move(callback_url), std::move(*body));
  if (!response.ok()) co_return response.failure();
  // The status is passed on unjudged, because the two callers treat it differently.
  co_return CallbackAnswer{response->status, response->text(), run_id_header(*response)};
}

rt::Task<Result<std::string>> trigger_workflow(std::string callback_url, std::string payload) {
  auto answer = co_await post_to_callback(std::move(callback_url), std::move(payload));
  if (!answer.ok()) co_return answer.failure();
  // With the header the host has created the run, whatever the status says.
  if (answer->run_id) co_return *answer->run_id;
  // A success without the header gives the same "unknown" that run_id_header uses for an unusable
  // id, so callers cannot tell the two apart.
  if (is_2xx(answer->status)) co_return std::string("unknown");
  std::string excerpt = cut(trim(answer->body), 300);
  std::string text = "HTTP " + status_text(answer->status);
  if (!excerpt.empty()) text += ": " + excerpt;
  co_return Err(text);
}

// Here the status alone decides, and the run id is ignored: an answer outside 2xx is an error even
// if a run was created. Its body goes into the error text uncut, unlike in trigger_workflow.
rt::Task<Result<std::string>> trigger_workflow_capture_body(std::string callback_url, std::string payload) {
  auto answer = co_await post_to_callback(std::move(callback_url), std::move(payload));
  if (!answer.ok()) co_return answer.failure();
  if (is_2xx(answer->status)) co_return std::move(answer->body);
  co_return Err("HTTP " + status_text(answer->status) + ": " + answer->body);
}

// Posts to the trigger's "/run" endpoint on the management API, so no callback URL is needed;
// success carries no run id.
rt::Task<Result<void>> run_trigger_direct(std::string base, std::string workflow, std::string trigger,
                                          std::string payload) {
  auto sent = request_body(payload);
  if (!sent.ok()) co_return sent.failure();
  auto response = co_await post(url_of(base, "/run", workflow, "triggers", trigger), std::move(*sent));
  if (!response.ok()) co_return response.failure();
  if (is_2xx(response->status)) co_return Ok();
  auto parsed = jsonio::parse(response->text());
  // A body that is not JSON becomes null, in which no message or code is found, so the error text
  // falls back to the status.
  Json body = parsed.ok() ? std::move(*parsed) : Json();
  const std::string* message = string_at(body, "/error/message");
  std::string text = message ? *message : "HTTP " + status_text(response->status);
  const std::string* code = string_at(body, "/error/code");
  if (code && *code == "WorkflowNotFound") {
    text +=
        " — if all workflows fail, check AzureWebJobsStorage in " + std::string(control_names::kConnectors) + " → " +
        std::string(control_names::kBlobTab) + " (set to "
        "'UseDevelopmentStorage=true' for Azurite) and restart func";
  }
  co_return Err(text);
}

// Returns exactly one hint, chosen by asking for the workflow itself: first by the not-found code,
// then by the presence of a name. Whatever matches neither gets the last hint.
rt::Task<std::vector<std::string>> not_found_hints(std::string base, std::string workflow) {
  auto body = co_await get_json(url_of(base, "", workflow));
  if (body.ok()) {
    const std::string* code = string_at(*body, "/error/code");
    if (code && *code == "WorkflowNotFound") {
      co_return std::vector<std::string>{
          "  hint: workflow is NOT in the runtime registry — a failing connection likely blocked registration at "
          "startup. Check func start output for errors, fix the connection, and restart func."};
    }
    if (string_at(*body, "/name")) {
      co_return std::vector<std::string>{
          "  hint: workflow IS registered in the runtime but run history is inaccessible — Azurite table storage "
          "may be corrupted. " +
          std::string(RESET_REMEDY)};
    }
  }
  co_return std::vector<std::string>{"  hint: func management API did not respond — is func still running?"};
}

// Adds the phrase for the codes in the table and otherwise gives the bare number: 404 becomes "404
// Not Found", 418 stays "418".
std::string status_text(long status) {
  static const std::pair<long, const char*> phrases[] = {
      {100, "Continue"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {415, "Unsupported Media Type"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& [code, phrase] : phrases) {
    if (code == status) return std::to_string(status) + " " + phrase;
  }
  return std::to_string(status);
}

std::string mask_signature(std::string_view url) {
  auto question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  auto hash = url.find('#', question);
  // The query excludes both the question mark and the fragment; the fragment is put back unchanged
  // at the end.
  std::string_view query = url.substr(question + 1, hash == std::string_view::npos ? std::string_view::npos
                                                                                    : hash - question - 1);
  std::string out(url.substr(0, question + 1));
  std::size_t start = 0;
  while (true) {
    auto amp = query.find('&', start);
    std::string_view pair = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    auto eq = pair.find('=');
    // Without an equals sign the whole pair becomes the key, and the pair is then copied as it is.
    // The lower-cased key serves only for the comparison; the output keeps the original spelling.
    std::string key = text::to_lower(pair.substr(0, eq));
    if (eq != std::string_view::npos && (key == "sig" || key == "code")) {
      out.append(pair.substr(0, eq + 1));
      out += "***";
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    // After a trailing "&" start equals the query's length, which substr allows: it yields one
    // last empty pair, and the separator is preserved.
    start = amp + 1;
  }
  if (hash != std::string_view::npos) out.append(url.substr(hash));
  return out;
}

}  // namespace services::workflows

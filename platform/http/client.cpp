#include "platform/http/client.h"

#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "platform/text/ascii.h"
#include "platform/text/strings.h"

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace http {
namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{30000};
constexpr size_t kMaxIdleHandles = 8;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The charset parameter of a Content-Type value, without quotes; empty if none.
std::string charset_of(std::string_view content_type) {
  size_t semi;
  while ((semi = content_type.find(';')) != std::string_view::npos) {
    content_type.remove_prefix(semi + 1);
    std::string_view param = trim(content_type.substr(0, content_type.find(';')));
    size_t eq = param.find('=');
    if (eq == std::string_view::npos || !text::ascii_iequals(trim(param.substr(0, eq)), "charset")) continue;
    std::string_view value = trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

bool is_utf8_name(std::string_view charset) {
  return charset.empty() || text::ascii_iequals(charset, "utf-8") || text::ascii_iequals(charset, "utf8");
}

std::string decode_utf8(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return text::lossy_utf8(bytes);
}

// The URL's host, for messages that must not repeat the whole URL.
std::string host_of(const std::string& url) {
  std::string host = "the server";
  if (CURLU* parsed = curl_url()) {
    char* part = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
      host = part;
    }
    curl_free(part);
    curl_url_cleanup(parsed);
  }
  return host;
}

struct Transfer {
  Response* response;
  const Request* request;
  CURL* curl;
  std::optional<bool> to_sink;  // decided by the status, at the body's first bytes
  std::size_t received = 0;
  bool over_bound = false;
  bool sink_refused = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n > transfer->request->max_body - transfer->received) {
    transfer->over_bound = true;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer->received += n;
  if (!transfer->to_sink) {
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    transfer->to_sink = transfer->request->body_sink && status >= 200 && status <= 299;
  }
  if (*transfer->to_sink) {
    if (!transfer->request->body_sink(std::string_view(data, n))) {
      transfer->sink_refused = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    transfer->response->body.append(data, n);
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<Transfer*>(user)->response;
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line: interim (100 Continue) or redirected responses before it do not count.
    response->headers.clear();
    return size * count;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    response->headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

// The transfer of EASY on MULTI, which keeps the connection for later ones.
CURLcode perform(CURLM* multi, CURL* easy) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  int running = 1;
  CURLMcode status = CURLM_OK;
  while (status == CURLM_OK) {
    status = curl_multi_perform(multi, &running);
    if (status != CURLM_OK || running == 0) break;
    // libcurl shortens the wait to its own next timer (the time-out among them).
    status = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  CURLcode code = status == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_SEND_ERROR;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) code = message->data.result;
  }
  curl_multi_remove_handle(multi, easy);
  return code;
}

class HeaderList {
 public:
  ~HeaderList() { curl_slist_free_all(list_); }
  void add(const std::string& line) { list_ = curl_slist_append(list_, line.c_str()); }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return text::ascii_iequals(h.first, name); });
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::string Response::text() const {
  std::string charset = charset_of(header("Content-Type").value_or(""));
  if (is_utf8_name(charset)) return decode_utf8(body);
  gsize written = 0;
  GError* error = nullptr;
  gchar* converted = g_convert(body.data(), static_cast<gssize>(body.size()), "UTF-8", charset.c_str(), nullptr, &written, &error);
  if (!converted) {
    // Unknown charset or bytes invalid in it: show what UTF-8 makes of it.
    g_clear_error(&error);
    return decode_utf8(body);
  }
  std::string result(converted, written);
  g_free(converted);
  return text::lossy_utf8(result);
}

struct Client::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex idle_mutex;
  std::vector<CURLM*> idle;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->share_locks[data].unlock(); }

  // Connections are kept by multi handles, one per request at a time, each
  // request on an easy handle of its own: libcurl 7.88 keeps a pointer to
  // the last response header of an easy handle's previous transfer, which an
  // answer starting with a folded header line then reads after it was freed.
  CURLM* take() {
    {
      std::lock_guard guard(idle_mutex);
      if (!idle.empty()) {
        CURLM* multi = idle.back();
        idle.pop_back();
        return multi;
      }
    }
    return curl_multi_init();
  }

  void give_back(CURLM* multi) {
    {
      std::lock_guard guard(idle_mutex);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(multi);
        return;
      }
    }
    curl_multi_cleanup(multi);
  }
};

// libcurl and OpenSSL are set up while the process is still single-threaded:
// set up lazily on a pool thread, it could race the exit-time clean-up of a
// process that is ending.
const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

Client::Client() : impl_(std::make_unique<Impl>()) {
  (void)curl_ready;
  impl_->share = curl_share_init();
  // Connections are not shared through this handle (libcurl does not support
  // that across threads); idle multi handles keep them instead.
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
}

Client::~Client() {
  for (CURLM* multi : impl_->idle) curl_multi_cleanup(multi);
  curl_share_cleanup(impl_->share);
}

Result<Response> Client::send(const Request& request) const {
  if (!request.url.starts_with("http://") && !request.url.starts_with("https://")) {
    return Err("Only http:// and https:// addresses can be requested");
  }
  if (request.method.empty() || has_line_break(request.method) || request.method.find(' ') != std::string::npos) {
    return Err("'" + request.method + "' is not an HTTP method");
  }
  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || has_line_break(name) || name.find(':') != std::string::npos || has_line_break(value)) {
      return Err("The header '" + name + "' cannot be sent: its name or value is malformed");
    }
    // "Name;" is libcurl's way to send a header with an empty value.
    headers.add(value.empty() ? name + ";" : name + ": " + value);
  }
  // Stop libcurl adding a form content type to bodies, and the 100-continue round trip.
  if (!has_header(request.headers, "Content-Type")) headers.add("Content-Type:");
  if (!has_header(request.headers, "Expect")) headers.add("Expect:");

  CURLM* multi = impl_->take();
  CURL* curl = multi ? curl_easy_init() : nullptr;
  if (!curl) {
    if (multi) impl_->give_back(multi);
    return Err("Could not start an HTTP request: out of memory");
  }
  Response response;
  Transfer transfer{&response, &request, curl};
  char error_text[CURL_ERROR_SIZE] = {0};
  auto timeout = request.timeout.count() > 0 ? request.timeout : kDefaultTimeout;

  curl_easy_setopt(curl, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, request.verify_tls ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, request.verify_tls ? 2L : 0L);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, request.path_as_is ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  // A declared length over the bound ends the transfer before its body (a
  // HEAD answer declares the length of a body it does not send).
  if (request.method != "HEAD") {
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  }

  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    bool sends_body = !request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if (sends_body) {
      // Also gives PUT and PATCH without a body a "Content-Length: 0".
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (request.method != "GET" || sends_body) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = perform(multi, curl);
  if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_easy_cleanup(curl);
  impl_->give_back(multi);

  if (transfer.over_bound || code == CURLE_FILESIZE_EXCEEDED) {
    return Err("The answer from " + host_of(request.url) + " is larger than " + text::size_text(request.max_body));
  }
  if (transfer.sink_refused) return Err("The answer from " + host_of(request.url) + " could not be stored");
  if (code != CURLE_OK) {
    std::string_view detail = trim(error_text);
    return Err(detail.empty() ? std::string(curl_easy_strerror(code)) : std::string(detail));
  }
  return response;
}

rt::Task<Result<Response>> Client::fetch(Request request) const {
  // Not a coroutine itself: the job owns the request outright.
  return rt::blocking([this, request = std::move(request)] { return send(request); });
}

Client& shared_client() {
  static Client* client = new Client();  // never destroyed: workers may still use it at exit
  return *client;
}

}  // namespace http

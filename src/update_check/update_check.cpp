/*
 * Waits, fetches a small JSON document over HTTPS and offers a download when the version in it
 * beats the running one. The parsers report malformed input to check_for_update, which turns every
 * failure into no offer. Only the network exchange leaves the calling task, through a blocking
 * job.
 */
#include "update_check/update_check.h"

#include <cstdlib>
#include <vector>

#include "platform/http/client.h"
#include "platform/json/json.h"
#include "platform/rt/blocking.h"
#include "platform/rt/time.h"
#include "platform/text/unicode.h"

#ifndef VEK_UPDATE_HOST
#define VEK_UPDATE_HOST ""
#endif

namespace update_check {
namespace {

// Accepts one leading plus, so "+7" gives 7; an empty text, a lone "+" or any other non-digit
// gives nullopt.
std::optional<std::uint32_t> parse_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit total cannot wrap: 4294967295 passes, 4294967296 is
    // refused.
    if (n > 0xffffffffull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Being set is enough, even to an empty text; a value that is not valid UTF-8 counts as unset.
bool update_check_disabled() {
  const char* v = std::getenv("DISABLE_UPDATE_CHECK");
  return v && text::is_valid_utf8(v);
}

// A plain function, so the job's captures are built outside any coroutine frame.
rt::Task<Result<http::Response>> fetch(http::Request request) {
  // A fresh client: the feed host shares nothing with the program's other peers.
  return rt::blocking([request = std::move(request)] {
    http::Client client;
    return client.send(request);
  });
}

}  // namespace

std::string_view default_update_host() { return VEK_UPDATE_HOST; }

Result<LatestJson> parse_latest(std::string_view text) {
  auto doc = jsonio::parse(text, {.reject_duplicate_keys = true});
  if (!doc) return doc.failure();
  if (!doc->is_object()) return Err("the feed is not a JSON object");
  auto version = doc->find("version");
  auto tag = doc->find("tag");
  if (version == doc->end() || !version->is_string()) return Err("the feed has no version text");
  if (tag == doc->end() || !tag->is_string()) return Err("the feed has no tag text");
  return LatestJson{version->get<std::string>(), tag->get<std::string>()};
}

std::optional<std::array<std::uint32_t, 3>> parse_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::vector<std::string_view> pieces;
  // Empty pieces are kept, so "1..3" yields an empty minor, which parse_number refuses.
  for (size_t start = 0;;) {
    size_t dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() < 3) return std::nullopt;
  std::string_view patch = pieces[2];
  // "1.2.3-beta.1" splits into "1", "2", "3-beta" and "1"; cutting the third at the dash leaves 3,
  // and the fourth is ignored.
  patch = patch.substr(0, patch.find_first_of("-+"));
  auto major = parse_number(pieces[0]), minor = parse_number(pieces[1]), p = parse_number(patch);
  if (!major || !minor || !p) return std::nullopt;
  return std::array<std::uint32_t, 3>{*major, *minor, *p};
}

bool is_newer(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  // Arrays compare from the major number down, so 0.10.0 beats 0.9.9. Suffixes are already gone:
  // 1.2.3 is not newer than 1.2.3-beta.1.
  return va && vb && *va > *vb;
}

rt::Task<std::optional<UpdateInfo>> check_for_update(UpdateSettings settings) {
  co_await rt::sleep(settings.delay);
  // Tested after the sleep, so the environment counts as it stands then.
  if (settings.host.empty() || update_check_disabled()) co_return std::nullopt;
  http::Request request;
  request.url = "https://" + settings.host + std::string(kFeedPath);
  request.timeout = settings.timeout;
  request.verify_tls = settings.verify_tls;
  auto response = co_await fetch(std::move(request));
  if (!response) co_return std::nullopt;
  auto latest = parse_latest(response->text());
  if (!latest || !is_newer(latest->version, kCurrentVersion)) co_return std::nullopt;
  co_return UpdateInfo{latest->version, "https://" + settings.host + std::string(kDownloadPath)};
}

}  // namespace update_check

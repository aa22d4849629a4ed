/*
 * Turns a contract's endpoints into compiled routes and picks the one that answers a request. Each
 * endpoint's URL loses its scheme and host, and the path left becomes an anchored regex. A lookup
 * walks the routes in contract order, comparing the method before running the pattern, so of two
 * overlapping routes the earlier one answers.
 */
#include "services/mock/router.h"

#include "services/detail/setup_io.h"

namespace services::mock {
namespace {

bool same_method(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string from_first_slash(std::string_view s) {
  size_t slash = s.find('/');
  return slash == std::string_view::npos ? std::string("/") : std::string(s.substr(slash));
}

}  // namespace

std::string route_path(std::string_view url) {
  using services::detail::starts_with;
  if (starts_with(url, "http://")) return from_first_slash(url.substr(7));
  if (starts_with(url, "https://")) return from_first_slash(url.substr(8));
  // A template that starts with a reference, such as "@{appsetting('X')}/orders", has no scheme
  // and falls through to the first slash, giving "/orders".
  if (starts_with(url, "/")) return std::string(url);
  return from_first_slash(url);
}

std::string route_pattern(std::string_view path) {
  std::string out = "^";
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    // "/orders/{id}" becomes "^/orders/[^/?]+" plus the tail, so it matches "/orders/42" and
    // "/orders/42/?a=1" but not "/orders/4/2". Without a closing brace, the rest of the path is
    // dropped.
    if (c == '{') {
      out += "[^/?]+";
      size_t close = path.find('}', i);
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    if (std::string_view("$()*+.?[\\]^|").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  out += R"(/?(\?.*)?$)";
  return out;
}

CompiledRoute CompiledRoute::compile(Endpoint endpoint) {
  CompiledRoute route;
  route.method = endpoint.method;
  route.path = route_path(endpoint.url_resolved ? *endpoint.url_resolved : endpoint.url_template);
  text::Regex re(route_pattern(route.path));
  if (re.ok()) route.pattern = std::move(re);
  const int code = endpoint.response.status_code;
  // 100 to 999 passes unchanged; 0 or 1000 becomes 200.
  route.status = code >= 100 && code <= 999 ? code : 200;
  route.reply = jsonio::compact(endpoint.response.example);
  // Moves the endpoint away, so it has to come after the reads above.
  route.endpoint = std::make_shared<const Endpoint>(std::move(endpoint));
  return route;
}

Router Router::from_contract(const MockContract& contract) {
  Router router;
  router.routes_.reserve(contract.endpoints.size());
  for (const auto& endpoint : contract.endpoints) router.routes_.push_back(CompiledRoute::compile(endpoint));
  return router;
}

std::shared_ptr<const Endpoint> Router::route(std::string_view method, std::string_view path) const {
  const CompiledRoute* found = find(method, path);
  return found ? found->endpoint : nullptr;
}

const CompiledRoute* Router::find(std::string_view method, std::string_view path) const {
  for (const auto& r : routes_) {
    // A route whose pattern did not compile stays in the list but is never matched.
    if (!same_method(r.method, method) || !r.pattern) continue;
    if (r.pattern->matches(path)) return &r;  // the pattern is anchored at both ends
  }
  return nullptr;
}

}  // namespace services::mock

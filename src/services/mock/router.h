// Mock routes: the endpoints of a contract compiled into path patterns, and
// the lookup that picks the endpoint answering a request. Built once per
// server start; read-only afterwards, so any number of worker threads may
// look up at once (each compiled pattern is shared by all of them).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/regex.h"
#include "services/mock/contract.h"

namespace services::mock {

// The path a route is compiled from: the URL (resolved, else the template)
// after "http://" or "https://" and its host, query included; "/" for none.
std::string route_path(std::string_view url);

// "^" + PATH with regex characters escaped and "{…}" as "[^/?]+", then
// "/?(\?.*)?$".
std::string route_pattern(std::string_view path);

struct CompiledRoute {
  std::shared_ptr<const Endpoint> endpoint;
  std::string method;
  std::string path;
  std::optional<text::Regex> pattern;  // absent when it did not compile
  int status = 200;                    // the stub's status; 200 for one out of range
  std::string reply;                   // the stub's example as compact JSON

  static CompiledRoute compile(Endpoint endpoint);
};

class Router {
 public:
  static Router from_contract(const MockContract& contract);

  // The first route whose method equals METHOD ignoring ASCII case and whose
  // pattern matches PATH (without query); null when none does.
  std::shared_ptr<const Endpoint> route(std::string_view method, std::string_view path) const;
  // The same lookup, as the route itself: what a request is answered with.
  const CompiledRoute* find(std::string_view method, std::string_view path) const;

  const std::vector<CompiledRoute>& routes() const { return routes_; }

 private:
  std::vector<CompiledRoute> routes_;
};

}  // namespace services::mock

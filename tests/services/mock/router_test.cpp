/*
 * Turns endpoint URLs into anchored patterns and checks which route answers a request. A URL is
 * first cut down to its path, the path becomes a regular expression, and the router tries its
 * routes in contract order against method and path. The table cases use the position of an
 * endpoint in the contract as the expected route.
 */
#include "services/mock/router.h"

#include <gtest/gtest.h>

namespace services::mock {
namespace {

Endpoint endpoint(std::string method, std::string url, bool resolved = true) {
  Endpoint e;
  // The id has to be built before the method is moved from on the next line.
  e.id = method + " " + url;
  e.method = std::move(method);
  if (resolved) {
    e.url_resolved = url;
    // This template has no path of its own, so a route can match only through the resolved URL.
    e.url_template = "@{x}";
  } else {
    e.url_template = url;
  }
  return e;
}

TEST(MockRouter, PathsAndPatternsFollowTheUrl) {
  struct Case {
    const char* url;
    const char* path;
  } cases[] = {
      {"https://h.example.com/v1/orders/{orderId}/lines", "/v1/orders/{orderId}/lines"},
      {"http://h:8080", "/"},
      {"HTTPS://h/x", "//h/x"},
      {"@{variables('base')}/orders", "/orders"},
      {"/rooted", "/rooted"},
      {"nohost", "/"},
      {"https://h/a?b=1", "/a?b=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(route_path(c.url), c.path) << c.url;
  EXPECT_EQ(route_pattern("/v1/orders/{orderId}/lines"), R"(^/v1/orders/[^/?]+/lines/?(\?.*)?$)");
  EXPECT_EQ(route_pattern("/"), R"(^//?(\?.*)?$)");
  EXPECT_EQ(route_pattern("/a.b$(x)*+?[y]^|\\}"), R"(^/a\.b\$\(x\)\*\+\?\[y\]\^\|\\}/?(\?.*)?$)");
  // A brace that is never closed swallows the rest of the path as one placeholder.
  EXPECT_EQ(route_pattern("/open/{rest/of"), R"(^/open/[^/?]+/?(\?.*)?$)");
}

// The first two endpoints differ only in the case of the method, so the earlier one must win for
// both spellings. One trailing slash is accepted, two are not, and fileXjson fails because the dot
// is escaped.
TEST(MockRouter, FirstMatchingRouteByMethodAndWholePathAnswers) {
  MockContract c;
  c.endpoints = {endpoint("post", "https://h/items/{id}"), endpoint("POST", "https://h/items/{id}"),
                 endpoint("PATCH", "https://h/file.json"), endpoint("GET", "https://h/file.json")};
  Router router = Router::from_contract(c);
  struct Case {
    const char* method;
    const char* path;
    int route;  // -1: none
  } cases[] = {
      {"POST", "/items/42", 0},   {"post", "/items/42/", 0}, {"POST", "/items/42//", -1},
      {"POST", "/items/", -1},    {"POST", "/items/42/parts", -1}, {"GET", "/file.json", 3},
      {"GET", "/fileXjson", -1},  {"POST", "/file.json", -1},      {"GET", "/file.json?x=1", 3},
  };
  for (const auto& k : cases) {
    auto found = router.route(k.method, k.path);
    if (k.route < 0) {
      EXPECT_FALSE(found) << k.method << " " << k.path;
    } else {
      ASSERT_TRUE(found) << k.method << " " << k.path;
      EXPECT_EQ(found.get(), router.routes()[static_cast<size_t>(k.route)].endpoint.get()) << k.path;
    }
  }
  EXPECT_FALSE(Router::from_contract(MockContract{}).route("GET", "/"));
}

}  // namespace
}  // namespace services::mock

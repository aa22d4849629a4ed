/*
 * Drives the mock server's request handling in-process, without a socket, and checks both the HTTP
 * answer and the events left on the bus. Tests build a contract, wrap it in a fixture that
 * compiles the routes and subscribes to the bus, send requests through handle_request and, where
 * events matter, drain the receiver afterwards. Events are read back by position, so their order
 * is part of what is checked: a prefixed request leaves a request event followed by a response
 * event, while an unprefixed one leaves a single log event.
 */
#include "services/mock/server.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/rt/loop.h"

namespace services::mock {
namespace {

Endpoint stub(std::string url, std::uint16_t status, Json example) {
  Endpoint e;
  e.method = "GET";
  e.url_template = url;
  e.url_resolved = url;
  e.response.status_code = status;
  e.response.example = std::move(example);
  return e;
}

// Member order matters: rx is initialised from bus, so bus must be declared first. Subscribing
// during construction also puts the receiver in place before a test can send its first request.
struct Fixture {
  rt::TestLoop loop;
  EventBus bus = EventBus::create();
  rt::BroadcastReceiver<MockEventPtr> rx = bus.subscribe();
  AppState state;

  explicit Fixture(MockContract contract) {
    state.router = std::make_shared<const Router>(Router::from_contract(contract));
    state.bus = bus;
    state.base_paths = base_paths(contract);
  }
  std::vector<MockEvent> drain() {
    std::vector<MockEvent> out;
    // ServerStopped serves as an end marker. The bus is still open, so without the marker the loop
    // below would wait for a next event after the last real one.
    bus.publish(ServerStopped{});
    // The coroutine works on rx and out through reference parameters, so both must stay alive
    // until block_on has run it to the end.
    loop.block_on([](rt::BroadcastReceiver<MockEventPtr>& rx, std::vector<MockEvent>& out) -> rt::Task<void> {
      while (auto msg = co_await rx.recv()) {
        if (std::holds_alternative<ServerStopped>(*msg->value)) co_return;
        out.push_back(*msg->value);
      }
    }(rx, out));
    return out;
  }
};

TEST(MockServerRequests, AnswersStubsWithTheirStatusAndPublishesRequestAndResponse) {
  MockContract c;
  // Status 0 and 1000 are answered as 200, while 599 is still passed through. A null example is
  // sent as the JSON text null, not as an empty body.
  c.endpoints = {stub("https://h/created", 201, Json::object()), stub("https://h/zero", 0, Json::object()),
                 stub("https://h/big", 1000, Json::object()), stub("https://h/odd", 599, Json::object()),
                 stub("https://h/null", 200, nullptr), stub("https://h/orders/{id}", 200, Json{{"ok", true}})};
  Fixture f(c);
  struct Case {
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"/__mock__/S/created", 201, "{}"},          {"/__mock__/S/zero", 200, "{}"},
      {"/__mock__/S/big", 200, "{}"},              {"/__mock__/S/odd", 599, "{}"},
      {"/__mock__/S/null", 200, "null"},           {"/__mock__/S/orders/7?x=1", 200, R"({"ok":true})"},
  };
  for (const auto& k : cases) {
    auto res = handle_request(f.state, "GET", k.target, "");
    EXPECT_EQ(res.status, k.status) << k.target;
    EXPECT_EQ(res.body, k.body) << k.target;
    ASSERT_EQ(res.headers.size(), 1u);
    EXPECT_EQ(res.headers[0].second, "application/json");
  }
  auto events = f.drain();
  // Six requests with two events each make 12, so the last request's pair sits at indexes 10 and
  // 11.
  ASSERT_EQ(events.size(), 12u);
  const auto& req = std::get<RequestEvent>(events[10]);
  EXPECT_EQ(req.uri, "/__mock__/S/orders/7?x=1");
  // The uri keeps the query string, but via shows just the setting name and the path behind it.
  EXPECT_EQ(req.via, "(via setting S)/orders/7");
  const auto& res = std::get<ResponseEvent>(events[11]);
  EXPECT_EQ(res.id, req.id);
  EXPECT_EQ(res.id.size(), 16u);
  EXPECT_EQ(res.preview, R"({"ok":true})");
  EXPECT_EQ(res.source, ResponseSource::AutoStub);
}

TEST(MockServerRequests, UnknownPathsAndUnprefixedRequestsGet404) {
  Fixture f(MockContract{});
  // Nothing follows the setting name here, so the path reported in the 404 body is "/".
  auto miss = handle_request(f.state, "POST", "/__mock__/ORDERS_API_URL", R"({"a":1})");
  EXPECT_EQ(miss.status, 404);
  EXPECT_EQ(miss.body,
            R"({"error":"no endpoint in contract matches this request","method":"POST","path":"/","hint":"did you rebuild the mock contract after editing the workflow?"})");
  // Without the slash after __mock__ the target does not count as prefixed. With the slash, as in
  // the next request, it is routed with an empty setting name.
  auto bare = handle_request(f.state, "GET", "/__mock__", "");
  EXPECT_EQ(bare.status, 404);
  EXPECT_EQ(bare.body, R"({"error":"request not routed through rewrite layer","path":"/__mock__"})");
  auto empty = handle_request(f.state, "GET", "/__mock__/", "not json");
  EXPECT_EQ(empty.status, 404);

  auto events = f.drain();
  // The two prefixed requests leave two events each and the bare one leaves one log line: 2 + 1 +
  // 2 = 5.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(std::get<RequestEvent>(events[0]).preview, R"({"a":1})");
  EXPECT_EQ(std::get<RequestEvent>(events[0]).body_bytes, 7u);
  EXPECT_EQ(std::get<ResponseEvent>(events[1]).source, ResponseSource::NoMatch);
  EXPECT_EQ(std::get<LogEvent>(events[2]).message, "request without /__mock__/ prefix: GET /__mock__");
  EXPECT_EQ(std::get<LogEvent>(events[2]).level, WarningLevel::Warn);
  EXPECT_EQ(std::get<RequestEvent>(events[3]).via, "(via setting )/");
  EXPECT_EQ(std::get<RequestEvent>(events[3]).preview, "not json");
}

TEST(MockServerRequests, PreviewIsCutAtACharacterBoundaryAfter240Bytes) {
  auto preview_for = [](std::string s) {
    MockContract c;
    c.endpoints = {stub("https://h/p", 200, Json(std::move(s)))};
    Fixture f(c);
    (void)handle_request(f.state, "GET", "/__mock__/S/p", "");
    // drain() returns a temporary, so the lambda returns the preview by value, copied before that
    // vector is destroyed. Index 1 is the response event of the single request.
    return *std::get<ResponseEvent>(f.drain()[1]).preview;
  };
  // The preview includes the JSON quotes. 238 letters plus 2 quotes are 240 bytes and fit whole;
  // 239 letters make 241, so the closing quote is dropped. In the third case é would take bytes
  // 240 and 241, so the cut moves back to byte 239 rather than splitting it.
  EXPECT_EQ(preview_for(std::string(238, 'a')), "\"" + std::string(238, 'a') + "\"");
  EXPECT_EQ(preview_for(std::string(239, 'a')), "\"" + std::string(239, 'a') + "…");
  EXPECT_EQ(preview_for(std::string(238, 'a') + "é"), "\"" + std::string(238, 'a') + "…");
}

// The ring keeps kSlots events; bounded fields keep its bytes bounded too,
// however large the bodies, targets and methods of the requests were.
TEST(MockServerRequests, EventsStayWithinTheirByteBudgetWhateverTheRequest) {
  MockContract c;
  c.endpoints = {stub("https://h/p", 200, Json(std::string(100000, 'r')))};
  Fixture f(c);
  const std::string big_body(8u << 20, '[');
  const std::string long_tail(60000, 'x');
  const std::string not_utf8 = "\xff\xfe" + std::string(300, '\x80');
  (void)handle_request(f.state, "POST", "/__mock__/S/p", big_body);
  (void)handle_request(f.state, std::string(50000, 'M'), "/__mock__/" + long_tail + "/" + long_tail + "?q=" + long_tail,
                       not_utf8);
  (void)handle_request(f.state, std::string(50000, 'M'), "/" + long_tail, big_body);
  auto events = f.drain();
  // The first two requests carry the prefix and leave a pair each, even when no endpoint matches.
  // The third leaves just a log event, at index 4.
  ASSERT_EQ(events.size(), 5u);
  for (const auto& e : events) EXPECT_LE(footprint(e), kMaxEventBytes) << e.index();
  const auto& big = std::get<RequestEvent>(events[0]);
  EXPECT_EQ(big.body_bytes, 8u << 20);
  EXPECT_EQ(*big.preview, std::string(kPreviewBytes, '[') + "…");
  // A length of -1 makes GLib read up to the terminating NUL, which std::string::data() provides.
  // The body itself is invalid UTF-8, so the preview cannot be a raw copy of it.
  EXPECT_TRUE(g_utf8_validate(std::get<RequestEvent>(events[2]).preview->data(), -1, nullptr));
  // The size reported is that of the body as received, 302 bytes here, not that of the shortened
  // preview.
  EXPECT_EQ(std::get<RequestEvent>(events[2]).body_bytes, not_utf8.size());
  EXPECT_TRUE(std::get<LogEvent>(events[4]).message.starts_with("request without /__mock__/ prefix: MMM"));
}

TEST(MockServerRequests, RetriesWithTheSettingsOriginalBasePath) {
  MockContract c;
  c.app_settings["Orders_Url"] = {"https://h.example.com/v1/", "https://h.example.com/v1/", {}, SettingKind::Url};
  // This setting's own value already points at the mock server. Its base path /api can come only
  // from the __mock_original__ entry below, which gets no entry of its own in the map.
  c.app_settings["Stale"] = {"http://localhost:9/__mock__/Stale", "", {}, SettingKind::Other};
  c.app_settings["__mock_original__Stale"] = {"https://s.example.com/api", "", {}, SettingKind::Url};
  c.endpoints = {stub("https://h.example.com/v1/orders", 200, Json{{"v1", true}}),
                 stub("https://s.example.com/api/x", 200, Json{{"s", true}})};
  Fixture f(c);
  // The extra parentheses keep the preprocessor from splitting the macro arguments at the commas
  // inside the map type and its initialiser.
  EXPECT_EQ((base_paths(c)), (std::map<std::string, std::string>{{"Orders_Url", "/v1"}, {"Stale", "/api"}}));
  // /orders matches no endpoint by itself, but with the setting's base path in front it becomes
  // /v1/orders. The next request already carries /v1 and must not get it twice.
  EXPECT_EQ(handle_request(f.state, "GET", "/__mock__/Orders_Url/orders", "").body, R"({"v1":true})");
  EXPECT_EQ(handle_request(f.state, "GET", "/__mock__/Orders_Url/v1/orders", "").body, R"({"v1":true})");
  EXPECT_EQ(handle_request(f.state, "GET", "/__mock__/Stale/x", "").body, R"({"s":true})");
  EXPECT_EQ(handle_request(f.state, "GET", "/__mock__/Other/orders", "").status, 404);
}

}  // namespace
}  // namespace services::mock

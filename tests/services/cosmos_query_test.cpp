/*
 * Checks the Cosmos DB client by the exact requests it sends to a loopback socket server and by
 * what it makes of the answers. RawPeer runs a thread that records each request and then sends
 * back a canned reply: a test sets the reply with answer(), runs one client call to its end on a
 * test loop, and then looks at seen(). The reply and the record are shared with that thread under
 * one mutex. The signature and endpoint tests need no peer and compare plain return values.
 */
#include "services/cosmos_query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/rt/loop.h"
#include "services/emulator_credentials.h"

namespace {

namespace cq = services::cosmos_query;
using http::Headers;

// Fixed, because the date is part of the signed text: with a moving date the known tokens below
// could not be written down. Its 29 characters also serve as the reference width for
// now_rfc1123().
constexpr const char* kCosmosQueryDate = "Tue, 01 Aug 2023 10:00:00 GMT";

// The literal tokens in the first test hold for this key only, so another emulator key means
// computing them anew.
std::string emulator_key() { return services::emulator_credentials::current().cosmos_key; }

// A loopback HTTP peer that keeps every request as it arrived on the wire
// (header order and case included) and answers each with the same canned
// reply, closing the connection after it.
class RawPeer {
 public:
  // Headers are kept as a sequence of pairs, not a map, so that tests can check their order and
  // exact spelling.
  struct Seen {
    std::string method;
    std::string target;
    Headers headers;
    std::string body;
  };

  // Port 0 lets the kernel pick a free port, which getsockname then reads back, so parallel test
  // runs do not collide. The socket listens before the constructor returns, so a client may
  // connect at once even if the thread has not yet reached its first poll.
  RawPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started in the constructor body, when every member is built, including those declared after
    // thread_ that serve() uses.
    thread_ = std::thread([this] { serve(); });
  }
  // The listener may be closed only after the join, as serve() polls it until it sees stop_. An
  // idle thread notices within one poll timeout of 50 ms.
  ~RawPeer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  // Holds for every later request until the next call. Content-Length counts the bytes of the
  // body, and Connection: close tells the client not to reuse a socket that serve() is about to
  // close.
  void answer(int status, std::string reason, std::string body) {
    std::lock_guard lock(mutex_);
    reply_ = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: application/json\r\n" +
             "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }
  // The two slashes at the end are deliberate: each request test then also shows that they are
  // trimmed, since the peer must see "/dbs" and not "///dbs".
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "//"; }
  // Returns a copy taken under the lock, so a test can walk it while the thread goes on recording.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Serves one connection at a time, so the order of seen_ is the order in which requests were
  // accepted.
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string raw = read_request(fd);
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        // Recorded before the reply is written: once a client call has its answer, its request is
        // already in seen(), and tests need no waiting.
        seen_.push_back(parse(raw));
        reply = reply_;
      }
      (void)!::write(fd, reply.data(), reply.size());
      ::close(fd);
    }
  }
  // Reads until the head and the announced body are complete. It gives up on a closed or failed
  // socket or after 5 seconds of silence, and returns what it has by then.
  static std::string read_request(int fd) {
    std::string raw;
    char buf[4096];
    // npos means "length not known yet" and is larger than any size, so the loop keeps reading
    // until the head has arrived.
    size_t want = std::string::npos;
    while (raw.size() < want) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
      size_t end = raw.find("\r\n\r\n");
      // The wanted size is worked out once, when the blank line first shows up. With the head
      // ending at byte 100 and a body of 5 bytes it is 100 + 4 + 5 = 109.
      if (end != std::string::npos && want == std::string::npos) {
        size_t length = 0;
        size_t at = raw.find("\r\nContent-Length: ");
        // 18 is the length of the searched text, line break and blank included. A match beyond the
        // end of the head belongs to the body and is ignored; without the header the body counts
        // as empty.
        if (at != std::string::npos && at < end) length = std::stoul(raw.substr(at + 18));
        want = end + 4 + length;
      }
    }
    return raw;
  }
  static Seen parse(const std::string& raw) {
    Seen s;
    size_t end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, end);
    s.body = end == std::string::npos ? "" : raw.substr(end + 4);
    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    s.method = request_line.substr(0, request_line.find(' '));
    // The target lies between the first and the last blank. In "GET /dbs HTTP/1.1" the last blank
    // is at 8 and the method has 3 characters, so 8 - 3 - 1 = 4 characters are taken: "/dbs".
    s.target = request_line.substr(s.method.size() + 1, request_line.rfind(' ') - s.method.size() - 1);
    while (line_end != std::string::npos) {
      size_t next = head.find("\r\n", line_end + 2);
      // line_end points at the line break before the header, so the text starts 2 further on and
      // runs to the next break, or to the end of the head for the last header.
      std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        // Only blanks in front of the value are dropped; a header with nothing after the colon
        // gets an empty value.
        size_t value = line.find_first_not_of(' ', colon + 1);
        s.headers.emplace_back(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
      }
      line_end = next;
    }
    return s;
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Atomic because the destructor writes it while the thread reads it without the mutex.
  std::atomic<bool> stop_{false};
  // Guards reply_ and seen_; mutable so that the const seen() can lock it.
  mutable std::mutex mutex_;
  std::string reply_;
  std::vector<Seen> seen_;
};

// The headers curl adds itself are left out.
Headers ours(const Headers& headers) {
  Headers out;
  for (const auto& [name, value] : headers) {
    // Content-Type is not on this list, so a content type that the client did not set itself would
    // show up as a difference.
    if (name == "Host" || name == "Accept" || name == "Content-Length" || name == "Expect") continue;
    out.emplace_back(name, value);
  }
  return out;
}

TEST(CosmosQueryAuth, MatchesTheKnownAnswersOfTheEmulatorKey) {
  // A token is percent-encoded as a whole, with %3D for = and %26 for &, because it travels as one
  // header value.
  auto list = cq::auth_header("GET", "dbs", "", kCosmosQueryDate, emulator_key());
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, "type%3Dmaster%26ver%3D1.0%26sig%3Do4vn37l%2B4jkM0VXanNmclgRZaT0ewm7X0EHgaHlP4vg%3D");
  auto post = cq::auth_header("POST", "docs", "dbs/Orders/colls/Items", kCosmosQueryDate, emulator_key());
  ASSERT_TRUE(post) << post.error();
  EXPECT_EQ(*post, "type%3Dmaster%26ver%3D1.0%26sig%3DBgzLLhnlYC%2F%2FUBvBa4oqIVpCzWcsibJk86zhy4ILKg8%3D");

  // Verb, type and date are signed lower-cased; the link keeps its case; the
  // key's surrounding white space does not count.
  EXPECT_EQ(cq::auth_header("get", "DBS", "", "tue, 01 aug 2023 10:00:00 gmt", " " + emulator_key() + "\n").value_or(""),
            *list);
  // Resource names differ by case, so "orders" must not give the signature of "Orders".
  EXPECT_NE(cq::auth_header("POST", "docs", "dbs/orders/colls/items", kCosmosQueryDate, emulator_key()).value_or(""), *post);
}

TEST(CosmosQueryAuth, AKeyThatIsNotBase64FailsWithoutShowingIt) {
  auto token = cq::auth_header("GET", "dbs", "", kCosmosQueryDate, "not*a*key");
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().starts_with("invalid master key (not base64): ")) << token.error();
  // The text reaches callers of the operations as their error, so it must not carry the key.
  EXPECT_EQ(token.error().find("not*a*key"), std::string::npos);
}

TEST(CosmosQuery, EndpointRules) {
  EXPECT_EQ(cq::normalize_endpoint("https://localhost:8081///"), "https://localhost:8081");
  EXPECT_EQ(cq::normalize_endpoint("https://acct.documents.azure.com:443/"), "https://acct.documents.azure.com:443");
  struct Case {
    const char* endpoint;
    bool local;
  };
  // Only the host decides, whatever its case: a name that merely begins with localhost, or
  // localhost as the user part before an @, is not local. Neither is an address without a scheme.
  for (const Case& c : {Case{"https://localhost:8081/", true}, Case{"https://LOCALHOST:8081", true},
                        Case{"http://127.0.0.1:8081", true}, Case{"https://127.0.0.2:8081", false},
                        Case{"https://localhost.example.com:8081", false},
                        Case{"https://localhost@evil.example.com/", false},
                        Case{"https://acct.documents.azure.com:443/", false}, Case{"localhost:8081", false}}) {
    EXPECT_EQ(cq::is_local_endpoint(c.endpoint), c.local) << c.endpoint;
  }
  EXPECT_EQ(cq::now_rfc1123().size(), std::string_view(kCosmosQueryDate).size());
  EXPECT_TRUE(cq::now_rfc1123().ends_with(" GMT"));
}

TEST(CosmosQuery, ARemotePlainHttpEndpointIsRefusedBeforeAnythingIsSigned) {
  rt::TestLoop loop;
  // The key is undecodable on purpose. If signing came first, the base64 error would come back in
  // place of the refusal.
  auto listed = loop.block_on(cq::list_databases("http://acct.documents.example.com/", "not*a*key"));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), cq::kRemoteHttpRefused);
  auto posted = loop.block_on(
      cq::upsert_document("HTTP://acct.documents.example.com", emulator_key(), "d", "c", Json::object()));
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), cq::kRemoteHttpRefused);
}

TEST(CosmosQuery, AnUndecodableKeyEndsTheOperationBeforeAnyRequest) {
  RawPeer peer;
  rt::TestLoop loop;
  auto listed = loop.block_on(cq::list_databases(peer.endpoint(), "%%%"));
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().starts_with("invalid master key (not base64): "));
  EXPECT_TRUE(peer.seen().empty());
}

// Each operation's request as the peer received it.
TEST(CosmosQuery, SendsEachOperationsRequestAsTheTableSays) {
  RawPeer peer;
  // Every answer is also the definition of a container partitioned by /n.
  peer.answer(201, "Created", R"({"id":"Items","partitionKey":{"paths":["/n"],"kind":"Hash"}})");
  rt::TestLoop loop;
  const std::string key = emulator_key();
  ASSERT_TRUE(loop.block_on(cq::list_databases(peer.endpoint(), key)));
  ASSERT_TRUE(loop.block_on(cq::list_containers(peer.endpoint(), key, "Orders_2")));
  ASSERT_TRUE(loop.block_on(cq::run_query(peer.endpoint(), key, "Orders", "Items", "SELECT * FROM c WHERE c.n = \"x\"")));
  ASSERT_TRUE(loop.block_on(cq::post_resource(peer.endpoint(), key, "dbs", "", "/dbs", Json{{"id", "Orders"}},
                                              {{"x-ms-offer-throughput", "400"}})));
  ASSERT_TRUE(loop.block_on(cq::create_container(peer.endpoint(), key, "Orders", "Items", "/pk")));
  // Sends two requests: a GET of the container to learn its partition path /n, then the POST with
  // the document's value there, [2]. The six calls therefore fill seven rows of the table.
  ASSERT_TRUE(loop.block_on(cq::upsert_document(peer.endpoint(), key, "Orders", "Items", Json{{"id", "1"}, {"n", 2}})));

  // type and link are the values that go into the signature, target is the path on the wire, and
  // after holds the headers behind the three common ones, in order.
  struct Expected {
    const char* method;
    const char* target;
    const char* type;
    const char* link;
    Headers after;
    const char* body;
  };
  const Expected expected[] = {
      {"GET", "/dbs", "dbs", "", {}, ""},
      {"GET", "/dbs/Orders_2/colls", "colls", "dbs/Orders_2", {}, ""},
      {"POST",
       "/dbs/Orders/colls/Items/docs",
       "docs",
       "dbs/Orders/colls/Items",
       {{"x-ms-documentdb-isquery", "true"},
        {"x-ms-documentdb-query-enablecrosspartition", "true"},
        {"x-ms-max-item-count", "100"},
        {"content-type", "application/query+json"}},
       R"({"query":"SELECT * FROM c WHERE c.n = \"x\"","parameters":[]})"},
      {"POST", "/dbs", "dbs", "", {{"content-type", "application/json"}, {"x-ms-offer-throughput", "400"}},
       R"({"id":"Orders"})"},
      {"POST", "/dbs/Orders/colls", "colls", "dbs/Orders", {{"content-type", "application/json"}},
       R"({"id":"Items","partitionKey":{"paths":["/pk"],"kind":"Hash"}})"},
      {"GET", "/dbs/Orders/colls/Items", "colls", "dbs/Orders/colls/Items", {}, ""},
      {"POST",
       "/dbs/Orders/colls/Items/docs",
       "docs",
       "dbs/Orders/colls/Items",
       {{"content-type", "application/json"},
        {"x-ms-documentdb-is-upsert", "true"},
        {"x-ms-documentdb-partitionkey", "[2]"}},
       R"({"id":"1","n":2})"},
  };
  const auto seen = peer.seen();
  ASSERT_EQ(seen.size(), std::size(expected));
  for (size_t i = 0; i < seen.size(); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.target);
    EXPECT_EQ(seen[i].method, e.method);
    EXPECT_EQ(seen[i].target, e.target);
    Headers headers = ours(seen[i].headers);
    // Guards the fixed indexes and the begin() + 3 below.
    ASSERT_GE(headers.size(), 3u);
    EXPECT_EQ(headers[0].first, "authorization");
    EXPECT_EQ(headers[1].first, "x-ms-date");
    EXPECT_EQ(headers[2], (std::pair<std::string, std::string>{"x-ms-version", "2018-12-31"}));
    // The date is taken at call time, so the signature is computed again from the date the peer
    // received.
    EXPECT_EQ(headers[0].second, cq::auth_header(e.method, e.type, e.link, headers[1].second, key).value_or(""));
    EXPECT_EQ(Headers(headers.begin() + 3, headers.end()), e.after);
    EXPECT_EQ(seen[i].body, e.body);
  }
}

TEST(CosmosQuery, ReadsAnswersAndStatuses) {
  RawPeer peer;
  rt::TestLoop loop;
  const std::string key = emulator_key();

  peer.answer(401, "Unauthorized", R"({"code":"Unauthorized","message":"The input authorization token can't serve the request."})");
  auto denied = loop.block_on(cq::list_databases(peer.endpoint(), key));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(),
            R"(HTTP 401 Unauthorized: {"code":"Unauthorized","message":"The input authorization token can't serve the request."})");
  auto refused = loop.block_on(cq::post_resource(peer.endpoint(), key, "dbs", "", "/dbs", Json::object(), {}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("HTTP 401 Unauthorized: {")) << refused.error();

  // A conflict on creation is a success that returns false: the container was there already. Other
  // calls turn an error status into an error with the status line and the body.
  peer.answer(409, "Conflict", R"({"code":"Conflict"})");
  auto existed = loop.block_on(cq::create_container(peer.endpoint(), key, "Orders", "Items", "/id"));
  ASSERT_TRUE(existed) << existed.error();
  EXPECT_FALSE(*existed);

  peer.answer(200, "OK", R"({"_rid":"","Databases":[{"id":"a"},{"name":"b"},{"id":7},{"id":"c"}],"_count":4})");
  // Entries without a text id are passed over, so "b" and 7 are missing and _count plays no part.
  EXPECT_EQ(loop.block_on(cq::list_databases(peer.endpoint(), key)).value_or({}), (std::vector<std::string>{"a", "c"}));
  // This answer has no list of containers, which reads as an empty list. The fallback {"x"} makes
  // an error differ from that.
  EXPECT_EQ(loop.block_on(cq::list_containers(peer.endpoint(), key, "a")).value_or({"x"}), std::vector<std::string>{});

  peer.answer(200, "OK", R"({"Documents":[{"id":"1"}],"_count":1})");
  auto page = loop.block_on(cq::run_query(peer.endpoint(), key, "Orders", "Items", "SELECT * FROM c"));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(jsonio::compact(*page), R"({"Documents":[{"id":"1"}],"_count":1})");

  // Status 200 alone is not enough: a body that is no JSON fails with the position reported by the
  // reader.
  peer.answer(200, "OK", "<html>");
  auto garbled = loop.block_on(cq::run_query(peer.endpoint(), key, "Orders", "Items", "SELECT * FROM c"));
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().starts_with("line 1, column 1: ")) << garbled.error();
}

TEST(CosmosQuery, AnUpsertCarriesTheDocumentsPartitionKeyValue) {
  RawPeer peer;
  rt::TestLoop loop;
  struct Case {
    const char* definition;
    const char* document;
    std::optional<std::string> header;
  };
  // A nested path is followed member by member, and an explicit null stays null. A missing value
  // and an object both become {}, while a definition without a partition key leaves the header out
  // (nullopt).
  const Case cases[] = {
      {R"({"partitionKey":{"paths":["/customer/id"],"kind":"Hash"}})", R"({"id":"1","customer":{"id":"c-7"}})",
       R"(["c-7"])"},
      {R"({"partitionKey":{"paths":["/n"],"kind":"Hash"}})", R"({"id":"1","n":null})", "[null]"},
      {R"({"partitionKey":{"paths":["/pk"],"kind":"Hash"}})", R"({"id":"1"})", "[{}]"},
      {R"({"partitionKey":{"paths":["/pk"],"kind":"Hash"}})", R"({"id":"1","pk":{"a":1}})", "[{}]"},
      {R"({"id":"Items"})", R"({"id":"1","pk":"a"})", std::nullopt},
  };
  for (const Case& c : cases) {
    peer.answer(200, "OK", c.definition);
    auto upserted = loop.block_on(
        cq::upsert_document(peer.endpoint(), emulator_key(), "Orders", "Items", Json::parse(c.document)));
    ASSERT_TRUE(upserted) << upserted.error();
    std::optional<std::string> sent;
    const auto seen = peer.seen();
    // The last request is the document's POST; the one before it read the container.
    for (const auto& [name, value] : seen.back().headers) {
      if (name == "x-ms-documentdb-partitionkey") sent = value;
    }
    EXPECT_EQ(sent, c.header) << c.document;
  }

  // A container that cannot be read ends the upsert before the document is sent.
  peer.answer(404, "Not Found", R"({"code":"NotFound"})");
  const size_t before = peer.seen().size();
  auto missing = loop.block_on(cq::upsert_document(peer.endpoint(), emulator_key(), "Orders", "Gone", Json::object()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), R"(HTTP 404 Not Found: {"code":"NotFound"})");
  // Just one more request, the read of the container, so the document was never sent.
  EXPECT_EQ(peer.seen().size(), before + 1);
}

}  // namespace

/*
 * Checks the blob client without an Azurite: first the pure helpers for signing, encoding, error
 * text and container names, then whole requests against loopback HTTP servers that record or
 * script the exchange. The signing tests fix the exact string and its signature, and the transport
 * test recomputes a signature from the headers that arrived. Server handlers share state with the
 * test under a mutex. Settings passed to configure are process-wide and are put back by the test
 * that changes them.
 */
#include "services/azurite_client.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/http/server.h"

namespace {

using namespace azurite_client;

// A fixed date makes the signatures below reproducible, since the date is part of the signed text.
const std::string kDate = "Mon, 01 Jan 2024 00:00:00 GMT";

// Joins the parts with newlines and adds none at the end. The first part is recognised by its
// address and not just by empty output, so leading empty parts still count: {"", "a"} gives "\na".
std::string lines(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() && &p == parts.begin() ? "" : "\n") + p;
  return out;
}

TEST(AzuriteSigning, StringToSignMatchesSharedKeyForBlobs) {
  // The method is followed by eleven standard header values, one to a line even when empty: here
  // the length 11 and the content type. The Date line stays empty because x-ms-date carries the
  // date. The account appears twice in the resource, once as the account name and once as the
  // first path segment of the emulator's URLs.
  EXPECT_EQ(string_to_sign("PUT", "application/octet-stream", 11, kDate, "/orders/in/a.txt", {},
                           {{"x-ms-blob-type", "BlockBlob"}}),
            lines({"PUT", "", "", "11", "", "application/octet-stream", "", "", "", "", "", "",
                   "x-ms-blob-type:BlockBlob", "x-ms-date:" + kDate, "x-ms-version:2021-08-06",
                   "/devstoreaccount1/devstoreaccount1/orders/in/a.txt"}));
  // Without a length the line stays empty, and an empty path signs the account root without a
  // trailing slash.
  EXPECT_EQ(string_to_sign("GET", "", std::nullopt, kDate, "", {{"comp", "list"}}, {}),
            lines({"GET", "", "", "", "", "", "", "", "", "", "", "", "x-ms-date:" + kDate, "x-ms-version:2021-08-06",
                   "/devstoreaccount1/devstoreaccount1", "comp:list"}));
  // Query parameters sort by name; a zero length signs an empty line; the
  // copy source header sorts before the date.
  const std::string copy = string_to_sign("PUT", "", 0, kDate, "/c/b", {{"restype", "container"}, {"comp", "list"}},
                                          {{"x-ms-copy-source", "http://h/s"}});
  EXPECT_EQ(copy, lines({"PUT", "", "", "", "", "", "", "", "", "", "", "", "x-ms-copy-source:http://h/s",
                         "x-ms-date:" + kDate, "x-ms-version:2021-08-06",
                         "/devstoreaccount1/devstoreaccount1/c/b", "comp:list", "restype:container"}));
}

TEST(AzuriteSigning, SignsWithTheDecodedAccountKey) {
  // Expected values computed independently with HMAC-SHA256 over the strings above.
  auto upload = auth_header_with_key(kDevAccountKey, "PUT", "application/octet-stream", 11, kDate,
                                     "/orders/in/a.txt", {}, {{"x-ms-blob-type", "BlockBlob"}});
  ASSERT_TRUE(upload);
  EXPECT_EQ(*upload, "SharedKey devstoreaccount1:ADkeqoX7HDRny0M2BdFdvneyRqek+sUrZujyyt9oSso=");
  auto listing = auth_header_with_key(kDevAccountKey, "GET", "", std::nullopt, kDate, "", {{"comp", "list"}}, {});
  ASSERT_TRUE(listing);
  EXPECT_EQ(*listing, "SharedKey devstoreaccount1:MbwvdsXgEXDgk1vderBsKKrbVQm99j8hKkdqtB9swwM=");

  // The key text itself is "not base64!", so the second check makes sure that a failed decode
  // doesn't echo the key in its message.
  auto bad = auth_header_with_key("not base64!", "GET", "", std::nullopt, kDate, "", {}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().find("not base64"), std::string::npos);
}

TEST(AzuriteSigning, EncodesBlobNamesAndReadsErrorBodies) {
  // Slashes stay because they divide the blob's path. Other reserved characters are escaped, and ü
  // becomes its two UTF-8 bytes, C3 and BC.
  EXPECT_EQ(percent_encode("a b/c~d.txt"), "a%20b/c~d.txt");
  EXPECT_EQ(percent_encode("ü.txt"), "%C3%BC.txt");
  EXPECT_EQ(percent_encode("r&d/x_y-z.txt"), "r%26d/x_y-z.txt");

  // The outer whitespace of the message is trimmed while line breaks inside it are kept.
  EXPECT_EQ(extract_error_message("<Error><Message>  Gone\n</Message></Error>"), "Gone");
  EXPECT_EQ(extract_error_message("<Message>The key\nRequestId:1\nTime:2</Message>"), "The key\nRequestId:1\nTime:2");
  const std::string long_body(500, 'x');
  // A body without a Message element is used as it is, cut to 200 characters.
  EXPECT_EQ(extract_error_message(long_body), std::string(200, 'x'));
  std::string umlauts;
  // 250 two-byte letters are 500 bytes; the cut keeps 200 letters, or 400 bytes, and so doesn't
  // split one in half.
  for (int i = 0; i < 250; ++i) umlauts += "ü";
  EXPECT_EQ(extract_error_message(umlauts).size(), 400u);  // 200 characters, not bytes

  // Refused connections and timeouts are replaced by a hint naming the port. Other transport
  // errors, such as the certificate one below, pass through unchanged.
  const std::string unreachable = transport_error(
      10400, "Failed to connect to 127.0.0.1 port 10400 after 0 ms: Couldn't connect to server");
  EXPECT_EQ(unreachable.rfind("Azurite is not responding on 127.0.0.1:10400 (it was reachable earlier", 0), 0u);
  EXPECT_NE(transport_error(10000, "Operation timed out after 10000 milliseconds with 0 bytes received")
                .find("Click ⟳ Reset next to Azurite"),
            std::string::npos);
  EXPECT_EQ(transport_error(10000, "SSL certificate problem"), "SSL certificate problem");
}

TEST(AzuriteNames, ValidatesAndSuggestsContainerNames) {
  // One message is given even when several rules are broken: "My.Container" has both a dot and
  // capitals, and the dot is reported. The suggestion repairs both at once.
  struct Case {
    std::string name;
    std::string message;  // empty: valid
  } cases[] = {
      {"orders-in-2", ""},
      {"ab", "Container name must be 3–63 characters."},
      {std::string(64, 'a'), "Container name must be 3–63 characters. Try '" + std::string(64, 'a') + "'."},
      {"My.Container", "Container names can't contain dots — only lowercase letters, digits, and hyphens. Try 'my-container'."},
      {"Orders", "Container names allow only lowercase letters, digits, and hyphens. Try 'orders'."},
      {"-orders", "Container name must start and end with a letter or digit. Try 'orders'."},
      {"ord--ers", "Container name can't contain consecutive hyphens. Try 'ord-ers'."},
  };
  for (const auto& c : cases) {
    const auto r = validate_container_name(c.name);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.message);
    }
  }
  // Letters are lowered, each run of other characters becomes one hyphen, and hyphens at the ends
  // are dropped. So "Café" loses its last letter, and a name made of hyphens alone leaves nothing
  // to suggest.
  EXPECT_EQ(suggest_container_name("Orders__In 2024."), "orders-in-2024");
  EXPECT_EQ(suggest_container_name("Café"), "caf");
  EXPECT_EQ(suggest_container_name("--"), "");
  EXPECT_FALSE(create_container(1, "Bad Name"));  // refused before any request
}

// Requests as a loopback server sees them.
class RecordingServer {
 public:
  // The handler runs on the server's side while the test thread reads, hence the lock. It answers
  // 201 to everything, which both an upload and a container creation take as success.
  RecordingServer()
      : server_([this](const http::ServerRequest& r) {
          std::lock_guard lock(mutex_);
          seen_.push_back(r);
          return http::ServerResponse{201, {}, ""};
        }) {
    port_ = server_.start().value();
  }
  // The server must stop before the members go, because its handler uses the mutex and the list.
  ~RecordingServer() { server_.stop(); }
  int port() const { return port_; }
  // Returns a copy made under the lock, so later requests can't change it. At least one request
  // must have arrived, as back() on an empty vector is undefined.
  http::ServerRequest last() {
    std::lock_guard lock(mutex_);
    return seen_.back();
  }

 private:
  // Members are built in this order and destroyed in reverse, so the mutex and the list outlive
  // the server whose handler uses them.
  std::mutex mutex_;
  std::vector<http::ServerRequest> seen_;
  http::Server server_;
  int port_ = 0;
};

// Names are compared exactly, including case, and the first match wins. nullopt means the header
// was absent, which differs from an empty value.
std::optional<std::string> header(const http::ServerRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

TEST(AzuriteTransport, SendsSignedRequestsAsWritten) {
  RecordingServer server;
  ASSERT_TRUE(upload_blob_bytes_sync(server.port(), "c1", "a/../b c.txt", ""));
  http::ServerRequest up = server.last();
  EXPECT_EQ(up.method, "PUT");
  EXPECT_EQ(up.target, "/devstoreaccount1/c1/a/../b%20c.txt");  // dot segments go as they are
  EXPECT_EQ(header(up, "Content-Length"), "0");
  EXPECT_EQ(header(up, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(header(up, "x-ms-blob-type"), "BlockBlob");
  EXPECT_EQ(header(up, "x-ms-version"), "2021-08-06");
  // The client stamps the current time, so the expected signature has to be computed from the date
  // that was received.
  const std::string date = header(up, "x-ms-date").value_or("");
  // The signed path must be the encoded one, exactly as sent; signing "b c.txt" while sending
  // "b%20c.txt" would give a different signature.
  auto expected = auth_header_with_key(kDevAccountKey, "PUT", "application/octet-stream", 0, date,
                                       "/c1/a/../b%20c.txt", {}, {{"x-ms-blob-type", "BlockBlob"}});
  EXPECT_EQ(header(up, "Authorization"), *expected);

  const auto created = create_container(server.port(), "box1");
  ASSERT_TRUE(created) << created.error();
  http::ServerRequest create = server.last();
  EXPECT_EQ(create.target, "/devstoreaccount1/box1?restype=container");
  // A PUT without a body still announces a length of 0, although a zero length is signed as an
  // empty line.
  EXPECT_EQ(header(create, "Content-Length"), "0");
  EXPECT_EQ(header(create, "Content-Type"), std::nullopt);  // nothing unsigned slips in
}

// A scripted Blob service: two listing pages, and a blob that vanished.
TEST(AzuriteTransport, ClearWalksPagesAndCountsVanishedBlobsAsFailures) {
  std::mutex mutex;
  std::vector<std::string> deletes;
  std::vector<std::string> markers;
  http::Server server([&](const http::ServerRequest& r) {
    std::lock_guard lock(mutex);
    if (r.method == "GET") {
      // The first request carries no marker and gets page one; a marker in the query asks for page
      // two. Taking the rest of the query from "marker=" onwards works because the client puts the
      // marker last.
      const bool second = r.query.find("marker=") != std::string::npos;
      markers.push_back(second ? r.query.substr(r.query.find("marker=")) : "");
      // The name passes through two encodings: "b&amp;c" in the XML is read as "b&c" and requested
      // as "b%26c". The marker "m&amp;1" likewise returns as "m%261".
      const std::string blob = second ? "b&amp;c" : "a";
      return http::ServerResponse{
          200, {{"Content-Type", "application/xml"}},
          "<EnumerationResults><Blobs><Blob><Name>" + blob +
              "</Name><Properties><Content-Length>1</Content-Length></Properties></Blob></Blobs>" +
              (second ? "<NextMarker/>" : "<NextMarker>m&amp;1</NextMarker>") + "</EnumerationResults>"};
    }
    deletes.push_back(r.target);
    if (r.target.find("b%26c") != std::string::npos) {
      return http::ServerResponse{404, {}, "<Error><Message>The specified blob does not exist.</Message></Error>"};
    }
    return http::ServerResponse{202, {}, ""};
  });
  const int port = server.start().value();
  auto cleared = clear_container(port, "box1");
  // Once the server has stopped no handler is running, so the vectors can be read without the
  // lock.
  server.stop();
  ASSERT_FALSE(cleared);
  // Deleting a single missing blob counts as success elsewhere, but here the 404 is a failure: one
  // of two blobs went, and the error uses the decoded name.
  EXPECT_EQ(cleared.error(),
            "Deleted 1/2 — 1 failed. First error: Delete 'b&c': HTTP 404 Not Found: The specified blob does not exist.");
  EXPECT_EQ(markers, (std::vector<std::string>{"", "marker=m%261"}));
  EXPECT_EQ(deletes, (std::vector<std::string>{"/devstoreaccount1/box1/a", "/devstoreaccount1/box1/b%26c"}));
}

// A Blob service stand-in whose pages never end: the listing stops with the
// container's name, whether its markers cycle or run on fresh.
TEST(AzuriteTransport, EndlessListingsStopNamingTheContainer) {
  struct Case {
    bool cycle;
    size_t max_pages;
    size_t max_blobs;
    std::string error;
    size_t requests;
  };
  // The cycling server hands out A, B, A, so the third answer repeats a marker and ends the walk
  // after 3 requests. With fresh markers, a limit of 5 pages stops after the fifth. At two blobs a
  // page the totals run 2, 4, 6, 8, so a limit of 7 is passed on the fourth request.
  const Case cases[] = {
      {true, 10000, 1000000,
       "Listing container 'loop' came back to a page it had listed (marker 'A'); stopped there", 3},
      {false, 5, 1000000, "Listing container 'loop' passed 5 pages; stopped there", 5},
      {false, 10000, 7, "Listing container 'loop' passed 7 blobs; stopped there", 4},
  };
  for (const Case& c : cases) {
    std::mutex mutex;
    size_t requests = 0;
    http::Server server([&](const http::ServerRequest&) {
      std::lock_guard lock(mutex);
      const size_t n = ++requests;
      const std::string marker = c.cycle ? (n % 2 ? "A" : "B") : "m" + std::to_string(n);
      return http::ServerResponse{200,
                                  {{"Content-Type", "application/xml"}},
                                  "<EnumerationResults><Blobs><Blob><Name>b" + std::to_string(n) +
                                      "</Name></Blob><Blob><Name>c" + std::to_string(n) +
                                      "</Name></Blob></Blobs><NextMarker>" + marker + "</NextMarker></EnumerationResults>"};
    });
    const int port = server.start().value();
    BlobSettings bounds;
    bounds.max_listing_pages = c.max_pages;
    bounds.max_listed_blobs = c.max_blobs;
    configure(bounds);
    auto listed = list_all_blobs(port, "loop");
    // The settings are restored before the first ASSERT, which may leave the test early and would
    // otherwise hand these bounds to the tests that follow.
    configure(BlobSettings{});
    server.stop();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), c.error);
    EXPECT_EQ(requests, c.requests) << c.error;
  }
}

TEST(AzuriteTransport, ABlobWithoutALengthKeepsItsOwn) {
  http::Server server([&](const http::ServerRequest&) {
    // The blob without a length comes first, so a parser that searched on past its end would
    // wrongly give it the 42 of the next one. It must report 0.
    return http::ServerResponse{
        200, {{"Content-Type", "application/xml"}},
        "<EnumerationResults><Blobs><Blob><Name>bare</Name><Properties/></Blob>"
        "<Blob><Name>sized</Name><Properties><Content-Length>42</Content-Length></Properties></Blob>"
        "</Blobs><NextMarker/></EnumerationResults>"};
  });
  const int port = server.start().value();
  auto listed = list_all_blobs(port, "box2");
  server.stop();
  ASSERT_TRUE(listed) << listed.error();
  // The size is asserted because the indexing below would be out of bounds on a shorter list.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "bare");
  EXPECT_EQ((*listed)[0].size, 0u);
  EXPECT_EQ((*listed)[1].name, "sized");
  EXPECT_EQ((*listed)[1].size, 42u);
}

}  // namespace

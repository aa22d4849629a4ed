/*
 * Feeds hand-built Azurite log lines to noise::classify and checks the kind returned for each
 * line. The helpers build debug-log lines around a request id, so that a request line and its
 * later end line can be matched. One test varies the method, URL and status of a single request.
 * The other interleaves two requests with a startup line and access-log lines.
 */
#include "services/azurite_noise.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace noise = services::azurite_noise;
using noise::NoiseKind;

std::string at(const std::string& id, const std::string& rest) { return "2026-12-16T05:07:15.300Z " + id + " " + rest; }
std::string url_line(const std::string& id, const std::string& method, const std::string& url) {
  return at(id, "info: StorageContextMiddleware: RequestMethod=" + method + " RequestURL=http://127.0.0.1/devstoreaccount1/" +
                    url + " RequestHeaders:{}");
}
std::string end_line(const std::string& id, int status) {
  return at(id, "info: EndMiddleware: End response. TotalTimeInMS=3 StatusCode=" + std::to_string(status) + " Headers={}");
}
const std::string kId = "65a217b6-83c7-432c-8fc7-dd0452b264a2";

TEST(AzuriteNoiseTest, ADebugLogRequestIsJudgedByItsUrlAndItsStatus) {
  struct Case {
    std::string method;
    std::string url;
    int status;  // 0: not answered yet
    NoiseKind kind;
  };
  // The same URL can change kind with its outcome: a job definition read is RuntimePoll at 200 but
  // None at 404, while a container listing stays OwnListing at 404. Parameter order matters too,
  // since comp=list before restype marks a listing and the reverse order does not.
  const std::vector<Case> cases = {
      {"GET", "flowxjobdefinitions(PartitionKey='P',RowKey='FlowTriggerJob-WHEN_X')", 200, NoiseKind::RuntimePoll},
      {"PATCH", "flowxjobdefinitions(PartitionKey='P',RowKey='J')", 204, NoiseKind::RuntimePoll},
      {"GET", "flowxhistories()", 200, NoiseKind::RuntimePoll},
      {"GET", "flowxflows(PartitionKey='P')", 200, NoiseKind::RuntimePoll},
      {"GET", "flowxjobdefinitions(PartitionKey='P',RowKey='J')", 404, NoiseKind::None},
      {"GET", "flowxjobdefinitions(PartitionKey='P',RowKey='J')", 0, NoiseKind::None},
      {"GET", "inbox?comp=list&restype=container", 200, NoiseKind::OwnListing},
      {"GET", "inbox?comp=list&restype=container&maxresults=5000", 404, NoiseKind::OwnListing},
      {"GET", "inbox?comp=list&restype=container", 0, NoiseKind::None},
      {"GET", "inbox?restype=container&comp=list", 200, NoiseKind::None},
      {"PUT", "inbox?comp=list&restype=container", 201, NoiseKind::None},
      {"PUT", "inbox/order.json", 201, NoiseKind::None},
  };
  for (const auto& c : cases) {
    // The dispatch line holds neither URL nor status, so it can get the request's kind only
    // through the shared id.
    std::vector<std::string> lines = {url_line(kId, c.method, c.url), at(kId, "verbose: DispatchMiddleware: Dispatching")};
    // Status 0 leaves out the end line, and a request without one is expected to stay None
    // whatever its URL.
    if (c.status) lines.push_back(end_line(kId, c.status));
    for (NoiseKind kind : noise::classify(lines)) EXPECT_EQ(kind, c.kind) << c.method << " " << c.url << " " << c.status;
  }
}

TEST(AzuriteNoiseTest, LinesOfOtherRequestsAndWithoutARequestKeepTheirOwnKind) {
  const std::string other = "8381c6f0-89af-4e61-8d94-8ab0c373b095";
  // The end lines arrive in the opposite order to the requests, so pairing by position would give
  // the wrong status. Access-log lines have no id and carry their own status, so each is judged
  // alone.
  const std::vector<std::string> lines = {
      url_line(kId, "GET", "flowxhistories()"),
      url_line(other, "PUT", "inbox/order.json"),
      "2026-12-16T05:07:15.300Z \t info: Azurite Blob service is starting on 127.0.0.1:10000",
      "127.0.0.1 - - [16/Dec/2026:05:07:15 +0000] \"GET /devstoreaccount1/flowxhistories() HTTP/1.1\" 200 -",
      "127.0.0.1 - - [16/Dec/2026:05:07:15 +0000] \"GET /devstoreaccount1/inbox?comp=list&restype=container HTTP/1.1\" 200 -",
      "127.0.0.1 - - [16/Dec/2026:05:07:15 +0000] \"GET /devstoreaccount1/inbox?restype=container&comp=list HTTP/1.1\" 200 -",
      end_line(other, 201),
      end_line(kId, 200),
  };
  EXPECT_EQ(noise::classify(lines),
            (std::vector<NoiseKind>{NoiseKind::RuntimePoll, NoiseKind::None, NoiseKind::None, NoiseKind::RuntimePoll,
                                    NoiseKind::OwnListing, NoiseKind::None, NoiseKind::None, NoiseKind::RuntimePoll}));
}

}  // namespace

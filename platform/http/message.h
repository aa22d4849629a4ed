// What an HTTP request and its answer carry, as the client and the server
// hand them over; plain data without the transport.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ServerRequest {
  std::string method{};
  std::string path{};    // percent-decoded, without the query
  std::string query{};   // raw, without the '?'
  Headers headers{};     // names as sent; order grouped by name
  std::string body{};
  std::string target{};  // the raw request target: path and query as sent
  // The connection that carried it, numbered 1, 2, … in accepting order;
  // 0 from the thread-per-connection core, which does not tell.
  std::uint64_t connection = 0;
};

struct ServerResponse {
  int status = 200;
  Headers headers{};  // without Content-Type a non-empty body is sent as text/plain
  std::string body{};
};

}  // namespace http

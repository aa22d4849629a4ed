// A small SQL Server client over TDS 7.4 on FreeTDS db-lib: SQL Server
// authentication without encryption, plain SQL batches with several result
// sets, and cell values read by column type (text, integers, floats, bit,
// datetime, uniqueidentifier, binary, NULL). A datetime outside its type's
// range is an Unsupported value.
//
// db-lib's error and message handlers are process-wide; this module installs
// its own once and routes what they report to the connection it concerns,
// so concurrent connections on different threads never see each other's
// errors. Server messages of class 10 or below are information, not errors.
//
// Threads: every call blocks on the network. Call it on the blocking pool
// (rt::blocking), never on the UI thread. A Connection is used by one thread
// at a time. Errors are values; nothing here throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/result.h"

namespace tds {

// Writes a private freetds.conf into FOLDER (created when missing) and points
// FREETDSCONF at it: TDS 7.4, UTF-8 on the client side and encryption off,
// so that the PRELOGIN says "encryption not supported" (db-lib has no login
// field for it). Call it once at start-up, before any thread starts, since
// it changes the environment. Returns the file's path or the write error.
[[nodiscard]] Result<std::filesystem::path> prepare_config(const std::filesystem::path& folder);

struct Config {
  std::string host = "127.0.0.1";
  int port = 1433;
  std::string database;
  std::string user;
  std::string password;  // never logged, never part of an error text
  std::chrono::seconds login_timeout{15};
  std::chrono::seconds query_timeout{0};  // 0: wait as long as the server takes
  // What one execute keeps of all its result sets; later rows are read and
  // counted in ResultSet::rows_left_out.
  size_t max_rows = 100000;
  size_t max_bytes = 64u << 20;
};

// A server error: what an ERROR token carried.
struct ServerError {
  int number = 0;
  int state = 0;
  int severity = 0;  // the class
  std::string message;
  std::string server;
  std::string procedure;
  int line = 0;
  // "Token error: '{message}' on server {server} executing {procedure} on
  // line {line} (code: {number}, state: {state}, class: {severity})".
  std::string text() const;
};

struct DateTime {
  int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
  bool operator==(const DateTime&) const = default;
};

struct Null {
  bool operator==(const Null&) const = default;
};
struct Unsupported {
  int type = 0;  // the column's TDS type code
  bool operator==(const Unsupported&) const = default;
};
struct Guid {
  std::string text;  // lower-case hyphenated, 36 characters
  bool operator==(const Guid&) const = default;
};
struct Binary {
  std::string bytes;
  bool operator==(const Binary&) const = default;
};

// One cell: which alternative says the column's type (money arrives as a
// 64-bit float of the amount, tinyint as uint8_t).
using Value = std::variant<Null, std::string, int64_t, int32_t, int16_t, uint8_t, double, float, bool, DateTime,
                           Guid, Binary, Unsupported>;

struct Row {
  std::vector<Value> cells;
};

struct ResultSet {
  std::vector<std::string> columns;
  std::vector<Row> rows;
  // The DONE count of a statement without columns (-1 when the server sent none).
  int64_t affected = -1;
  // Rows past the connection's bounds: read, not kept.
  uint64_t rows_left_out = 0;
};

// Why a call failed: the TCP connection (Connect), the login (Login) or the
// batch (Query, which includes a time-out and a lost connection).
enum class ErrorKind { Connect, Login, Query };

struct Error {
  ErrorKind kind = ErrorKind::Query;
  // Connect: the system's error text ("Connection refused"); Login and Query:
  // ServerError::text() of the first server error, else db-lib's own text.
  std::string text;
  std::optional<ServerError> server;  // the first server error, when there was one
  bool while_reading = false;  // Query: the batch was sent, reading its results failed
  bool timed_out = false;      // no answer within the bound
};

template <class T>
using TdsResult = Result<T, Error>;

class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects and logs in. Blocking, bounded by CONFIG.login_timeout.
  static TdsResult<std::unique_ptr<Connection>> open(const Config& config);

  // Sends BATCH as one SQL batch request and reads every result set to the
  // end. A server error of class 11 or above fails the call (the rest of the
  // results are drained first, so the connection stays usable). A batch
  // holding a NUL byte is refused unsent: the client library would cut it
  // there. Blocking, bounded by the query time-out.
  TdsResult<std::vector<ResultSet>> execute(const std::string& batch);

  struct State;

 private:
  explicit Connection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tds

/*
 * Runs SQL batches on SQL Server through db-lib and turns the rows into typed values.
 * Connection::open initialises the library once, logs in and attaches a State to the DBPROCESS;
 * db-lib then reports trouble through on_error and on_message, which find that State and record
 * into it. execute clears the record, sends the batch, reads its result sets within the row and
 * byte bounds, and builds a single Error if anything was recorded. The State has no lock, so a
 * connection serves one caller at a time. prepare_config has to run before open for its file to
 * take effect.
 */
#include "platform/tds/tds.h"

#include <sybdb.h>
#include <sybfront.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace tds {

namespace {

// Type codes db-lib's header leaves out.
constexpr int kUniqueIdentifier = 36;
// A column may be reported with one of these codes or with its SYB counterpart, so read_cell lists
// both.
constexpr int kXsybVarBinary = 165;
constexpr int kXsybVarChar = 167;
constexpr int kXsybBinary = 173;
constexpr int kXsybChar = 175;
constexpr int kXsybNVarChar = 231;
constexpr int kXsybNChar = 239;

// How often db-lib hands a waiting connection back to the time-out check.
constexpr int kTickSeconds = 1;

}  // namespace

// Shared between the connection's methods and the db-lib callbacks. The DBPROCESS keeps its raw
// address, so it must stay in place until the handle is closed; that is why it lives behind a
// unique_ptr.
struct Connection::State {
  DBPROCESS* proc = nullptr;
  std::vector<ServerError> errors;
  std::optional<std::string> lib_error;  // db-lib's first own error text
  int lib_code = 0;
  std::string os_error;  // the system's text of the first failed system call
  bool timed_out = false;
  std::chrono::seconds query_timeout{0};
  std::chrono::steady_clock::time_point deadline{};
  // Both bounds apply to a whole batch, not to each result set.
  size_t max_rows = 0;
  size_t max_bytes = 0;

  // Clears what the last batch recorded; the handle, the time-out and the bounds stay.
  void reset() {
    errors.clear();
    lib_error.reset();
    lib_code = 0;
    os_error.clear();
    timed_out = false;
  }
};

namespace {

using State = Connection::State;

// The connection being opened on this thread: db-lib reports login errors
// before the DBPROCESS carries our state.
thread_local State* g_opening = nullptr;

// An attached State wins over the one being opened on this thread. The result is null when there
// is neither, and the handlers then record nothing.
State* state_of(DBPROCESS* proc) {
  if (proc) {
    if (auto* s = reinterpret_cast<State*>(dbgetuserdata(proc))) return s;
  }
  return g_opening;
}

// Returning INT_CANCEL makes the db-lib call in progress fail, and its caller then reads the
// reason from the State. INT_CONTINUE is used only for time-outs and waits for another tick: with
// a 30 s query time-out, the ticks go on until the deadline set by execute has passed.
int on_error(DBPROCESS* proc, int /*severity*/, int dberr, int oserr, char* dberrstr, char* oserrstr) {
  State* s = state_of(proc);
  if (!s) return INT_CANCEL;
  if (dberr == SYBETIME) {
    // Called once per tick while a reply is awaited: keep waiting until the
    // connection's own deadline.
    if (s->query_timeout.count() > 0 && std::chrono::steady_clock::now() < s->deadline) return INT_CONTINUE;
    // Zero means no limit for a query. During a login query_timeout is still zero too, so
    // g_opening tells the two apart and lets the login time out.
    if (s->query_timeout.count() == 0 && !g_opening) return INT_CONTINUE;
    s->timed_out = true;
    return INT_CANCEL;
  }
  // Only the first error is kept, since later ones are often just consequences of it.
  if (!s->lib_error) {
    s->lib_error = dberrstr ? dberrstr : "unknown db-lib error";
    s->lib_code = dberr;
  }
  if (s->os_error.empty() && oserr > 0) {
    s->os_error = (oserrstr && *oserrstr) ? oserrstr : std::strerror(oserr);
  }
  return INT_CANCEL;
}

int on_message(DBPROCESS* proc, DBINT number, int state, int severity, char* text, char* server, char* procedure,
               int line) {
  State* s = state_of(proc);
  // SQL Server uses severities up to 10 for information, such as PRINT output; recording those
  // would make execute fail a batch that succeeded.
  if (!s || severity <= 10) return 0;
  ServerError e;
  e.number = number;
  e.state = state;
  e.severity = severity;
  e.message = text ? text : "";
  e.server = server ? server : "";
  e.procedure = procedure ? procedure : "";
  e.line = line;
  s->errors.push_back(std::move(e));
  return 0;
}

std::once_flag g_init;
std::mutex g_login_mutex;

void init_library() {
  // The handlers and the tick are settings of the whole process, and dbinit must come before them.
  std::call_once(g_init, [] {
    dbinit();
    dberrhandle(on_error);
    dbmsghandle(on_message);
    dbsettime(kTickSeconds);
  });
}

// Picks one cause in a fixed order: the time-out, then the server's first error, then db-lib's own
// text with the system's reason in brackets. The bound is used only for the wording of a time-out.
Error error_from(const State& s, ErrorKind kind, std::chrono::seconds bound, bool reading = false) {
  Error e;
  e.kind = kind;
  e.while_reading = reading;
  e.timed_out = s.timed_out;
  if (s.timed_out) {
    e.text = "no answer from the server within " + std::to_string(bound.count()) + " s";
  } else if (!s.errors.empty()) {
    e.server = s.errors.front();
    e.text = s.errors.front().text();
  } else if (s.lib_error) {
    e.text = *s.lib_error;
    if (!s.os_error.empty()) e.text += " (" + s.os_error + ")";
  } else {
    e.text = "unknown error";
  }
  return e;
}

std::string hex_guid(const BYTE* p) {
  // SQL Server stores the first three groups little-endian.
  static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Bytes 33 22 11 00 55 44 77 66 come out as 00112233-4455-6677, followed by the last eight bytes
  // in stored order. The dashes give the usual 8-4-4-4-12 grouping.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    const BYTE b = p[order[i]];
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A datetime's two halves, refused outside what the type holds: days from
// 1753-01-01 to 9999-12-31, ticks of 1/300 s within one day.
std::optional<DateTime> crack_datetime(int32_t days, int32_t ticks) {
  constexpr int32_t kFirstDay = -53690, kLastDay = 2958463, kTicksPerDay = 300 * 86400;
  if (days < kFirstDay || days > kLastDay || ticks < 0 || ticks >= kTicksPerDay) return std::nullopt;
  // Days since 1900-01-01 to a civil date (the days-to-civil algorithm of
  // the proleptic Gregorian calendar, counted from 1970-01-01).
  int64_t z = static_cast<int64_t>(days) - 25567 + 719468;
  // An era is 400 years, or 146097 days, and years here start in March so that the leap day comes
  // last. For days = 0, z is 693901, era 4, doe 109513, yoe 299 and doy 306; that gives mp 10 and
  // so 1 January.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so the year goes up by one: 1899
  // becomes 1900 in the example above.
  if (m <= 2) ++y;
  DateTime dt;
  dt.year = static_cast<int>(y);
  dt.month = static_cast<int>(m);
  dt.day = static_cast<int>(d);
  // Rounds a tick of 1/300 s to the nearest millisecond: 1, 2 and 3 ticks give 3, 7 and 10 ms. The
  // last tick of a day gives 23:59:59.997, so rounding never spills into the next day.
  const int64_t ms = (static_cast<int64_t>(ticks) * 10 + 1) / 3;
  dt.hour = static_cast<int>(ms / 3600000);
  dt.minute = static_cast<int>(ms / 60000 % 60);
  dt.second = static_cast<int>(ms / 1000 % 60);
  dt.millisecond = static_cast<int>(ms % 1000);
  return dt;
}

template <class T>
T load(const BYTE* p) {
  T v;
  // Copied rather than cast, because the row buffer need not be aligned for T.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The bytes a value holds beyond itself.
size_t held_bytes(const Value& v) {
  if (const auto* text = std::get_if<std::string>(&v)) return text->size();
  if (const auto* bytes = std::get_if<Binary>(&v)) return bytes->bytes.size();
  if (const auto* guid = std::get_if<Guid>(&v)) return guid->text.size();
  return 0;
}

// Copies one cell of the current row out of db-lib's buffer, which the next dbnextrow may
// overwrite. A type or width not handled here becomes Unsupported with its type code, so one odd
// column does not fail the batch.
Value read_cell(DBPROCESS* proc, int column) {
  const BYTE* data = dbdata(proc, column);
  const DBINT len = dbdatlen(proc, column);
  if (!data) return Null{};
  const int type = dbcoltype(proc, column);
  switch (type) {
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
    case SYBNVARCHAR:
    case kXsybChar:
    case kXsybVarChar:
    case kXsybNChar:
    case kXsybNVarChar:
      // Built from the reported length, so a NUL byte inside the text does not cut it short.
      return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
    case SYBINT8:
      return load<int64_t>(data);
    case SYBINT4:
      return load<int32_t>(data);
    case SYBINT2:
      return load<int16_t>(data);
    case SYBINT1:
      return static_cast<uint8_t>(data[0]);
    // The nullable integer type has one code for all widths, so the length decides which integer
    // it is.
    case SYBINTN:
      switch (len) {
        case 8:
          return load<int64_t>(data);
        case 4:
          return load<int32_t>(data);
        case 2:
          return load<int16_t>(data);
        case 1:
          return static_cast<uint8_t>(data[0]);
        default:
          return Unsupported{type};
      }
    case SYBFLT8:
      return load<double>(data);
    case SYBREAL:
      return load<float>(data);
    case SYBFLTN:
      if (len == 8) return load<double>(data);
      if (len == 4) return load<float>(data);
      return Unsupported{type};
    case SYBMONEY:
    case SYBMONEY4:
    case SYBMONEYN: {
      DBFLT8 amount = 0;
      // db-lib converts the money formats to a double; a negative result means that the conversion
      // failed.
      if (dbconvert(proc, type, data, len, SYBFLT8, reinterpret_cast<BYTE*>(&amount), sizeof amount) < 0) {
        return Unsupported{type};
      }
      return static_cast<double>(amount);
    }
    case SYBBIT:
    case SYBBITN:
      return data[0] != 0;
    case SYBDATETIME:
    case SYBDATETIMN: {
      // Only the 8-byte form, days followed by ticks, is decoded; the 4-byte smalldatetime has
      // another layout and is returned as Unsupported.
      if (len != 8) return Unsupported{type};
      if (auto dt = crack_datetime(load<int32_t>(data), load<int32_t>(data + 4))) return *dt;
      return Unsupported{type};
    }
    case kUniqueIdentifier:
      if (len != 16) return Unsupported{type};
      return Guid{hex_guid(data)};
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE:
    case kXsybBinary:
    case kXsybVarBinary:
      return Binary{std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len))};
    default:
      return Unsupported{type};
  }
}

}  // namespace

std::string ServerError::text() const {
  return "Token error: '" + message + "' on server " + server + " executing " + procedure + " on line " +
         std::to_string(line) + " (code: " + std::to_string(number) + ", state: " + std::to_string(state) +
         ", class: " + std::to_string(severity) + ")";
}

Result<std::filesystem::path> prepare_config(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error code is not examined: if the folder is missing, opening the file below fails and is
  // reported there.
  std::filesystem::create_directories(folder, ec);
  const auto path = folder / "freetds.conf";
  {
    std::ofstream out(path, std::ios::trunc);
    out << "# Written by VEK Workbench at every start; edits are lost.\n"
           "[global]\n"
           "\ttds version = 7.4\n"
           "\tclient charset = UTF-8\n"
           "\tencryption = off\n";
    if (!out) return Err("Could not write " + path.string() + ": " + std::strerror(errno));
  }
  // FreeTDS finds its configuration through this variable; a value already set is replaced.
  setenv("FREETDSCONF", path.c_str(), 1);
  return path;
}

Connection::Connection(std::unique_ptr<State> state) : state_(std::move(state)) {}

Connection::~Connection() {
  if (state_ && state_->proc) {
    // Detached first, so a handler called during the close does not write into this State.
    dbsetuserdata(state_->proc, nullptr);
    dbclose(state_->proc);
  }
}

TdsResult<std::unique_ptr<Connection>> Connection::open(const Config& config) {
  init_library();
  auto state = std::make_unique<State>();
  LOGINREC* login = dblogin();
  if (!login) return Error{ErrorKind::Connect, "out of memory", std::nullopt};
  DBSETLUSER(login, config.user.c_str());
  DBSETLPWD(login, config.password.c_str());
  DBSETLAPP(login, "vek-workbench");
  DBSETLCHARSET(login, "UTF-8");
  dbsetlversion(login, DBVERSION_74);
  if (!config.database.empty()) DBSETLDBNAME(login, config.database.c_str());
  const std::string server = config.host + ":" + std::to_string(config.port);

  DBPROCESS* proc = nullptr;
  {
    std::lock_guard lock(g_login_mutex);
    dbsetlogintime(static_cast<int>(config.login_timeout.count()));
  }
  // Set only around dbopen, so that login errors arriving before the handle has user data still
  // reach this State. It is thread-local, so logins on other threads do not mix.
  g_opening = state.get();
  proc = dbopen(login, server.c_str());
  g_opening = nullptr;
  dbloginfree(login);
  if (!proc) {
    // A refused or unreachable socket never got as far as the server.
    const bool no_socket = state->errors.empty() && !state->timed_out &&
                           (state->lib_code == SYBECONN || state->lib_code == SYBESOCK ||
                            state->lib_code == SYBEUHST || !state->os_error.empty());
    // With no server message and no time-out, a socket or system error means that the server was
    // never reached, which is reported as Connect. Other failures count as Login.
    if (no_socket) {
      Error e;
      e.kind = ErrorKind::Connect;
      e.text = !state->os_error.empty() ? state->os_error : state->lib_error.value_or("connection failed");
      return e;
    }
    return error_from(*state, ErrorKind::Login, config.login_timeout);
  }
  state->proc = proc;
  state->query_timeout = config.query_timeout;
  state->max_rows = config.max_rows;
  state->max_bytes = config.max_bytes;
  // Moving the unique_ptr into the Connection does not move the State, so this address remains
  // valid.
  dbsetuserdata(proc, reinterpret_cast<BYTE*>(state.get()));
  return std::unique_ptr<Connection>(new Connection(std::move(state)));
}

TdsResult<std::vector<ResultSet>> Connection::execute(const std::string& batch) {
  State& s = *state_;
  s.reset();
  // One deadline covers the whole batch; on_error compares it with the clock at each tick.
  s.deadline = std::chrono::steady_clock::now() + s.query_timeout;
  DBPROCESS* proc = s.proc;
  if (dbdead(proc)) return Error{ErrorKind::Query, "the connection to the server was lost", std::nullopt};
  // dbcmd takes a C string, so the text after a NUL would be silently left off.
  if (batch.find('\0') != std::string::npos) {
    return Error{ErrorKind::Query, "the batch holds a NUL character; nothing was sent", std::nullopt};
  }
  if (dbcmd(proc, batch.c_str()) == FAIL || dbsqlexec(proc) == FAIL) {
    // Drain what the server still sends so the connection can go on.
    if (!dbdead(proc) && !s.timed_out) dbcancel(proc);
    return error_from(s, ErrorKind::Query, s.query_timeout);
  }
  std::vector<ResultSet> sets;
  // What the kept rows hold; rows past either bound are read and counted only.
  size_t kept_rows = 0;
  size_t kept_bytes = 0;
  bool failed = false;
  RETCODE rc;
  while ((rc = dbresults(proc)) != NO_MORE_RESULTS) {
    if (rc == FAIL) {
      failed = true;
      if (dbdead(proc) || s.timed_out) break;
      // A failed statement does not end the batch: the remaining results are still read, so that
      // later errors are collected and the connection is drained.
      continue;
    }
    ResultSet set;
    const int columns = dbnumcols(proc);
    for (int c = 1; c <= columns; ++c) {
      const char* name = dbcolname(proc, c);
      set.columns.emplace_back(name ? name : "");
    }
    RETCODE row;
    while ((row = dbnextrow(proc)) != NO_MORE_ROWS) {
      if (row == FAIL) {
        failed = true;
        break;
      }
      if (row != REG_ROW) continue;  // compute rows are not read
      // Once a bound is reached, rows are still fetched to keep the protocol in step, but are only
      // counted. With max_rows = 100, a first set of 80 rows leaves room for 20 in the next.
      if (kept_rows >= s.max_rows || kept_bytes > s.max_bytes) {
        ++set.rows_left_out;
        continue;
      }
      Row r;
      r.cells.reserve(static_cast<size_t>(columns));
      for (int c = 1; c <= columns; ++c) {
        r.cells.push_back(read_cell(proc, c));
        kept_bytes += sizeof(Value) + held_bytes(r.cells.back());
      }
      kept_bytes += sizeof(Row);
      // The size of a row is known only after it is read, so the row that crosses the bound is
      // dropped here. Its bytes stay in the total, so later rows fail the earlier test and the
      // kept rows have no gaps.
      if (kept_bytes > s.max_bytes) {
        ++set.rows_left_out;
        continue;
      }
      ++kept_rows;
      set.rows.push_back(std::move(r));
    }
    if (failed && (dbdead(proc) || s.timed_out)) break;
    // A statement without columns adds a set only when it has a count of affected rows.
    if (columns == 0) {
      if (dbcount(proc) >= 0) set.affected = dbcount(proc);
      if (set.affected < 0) continue;
    }
    sets.push_back(std::move(set));
  }
  // Any recorded error fails the whole batch, and the sets already read are discarded. The last
  // argument marks that the failure came while reading, after the batch had been sent.
  if (failed || !s.errors.empty() || s.timed_out) return error_from(s, ErrorKind::Query, s.query_timeout, true);
  return sets;
}

}  // namespace tds

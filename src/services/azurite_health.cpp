/*
 * Decides whether the emulator's stored state can be used and empties the data folder when it
 * cannot. startup_check drives the sequence: the folder's type and owner first, then the debug
 * log, then the table database, and repair runs only when inspect gives a reason and the blob port
 * does not answer. provisioning_gap reads the same database separately, to compare its flow names
 * with a registered list. Parsed data is not cached, so each check reads the file afresh. The
 * state kept in the process is the mutex-guarded list of notes; startup_check returns its notes
 * without recording them, which is left to its caller.
 */
#include "services/azurite_health.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/json/json.h"
#include "platform/text/unicode.h"

namespace services::azurite_health {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTableDb = "__azurite_db_table__.json";
constexpr const char* kBlobDb = "__azurite_db_blob__.json";

// "__azurite_db_table__.json" followed by TAIL.
std::string table_db_says(std::string_view tail) {
  std::string out = kTableDb;
  out.append(tail);
  return out;
}

std::string errno_text(int err) { return std::strerror(err); }

// True when something accepts a TCP connection on 127.0.0.1:PORT within a
// short bound (the emulator is running and owns its files).
bool port_answers(int port) {
  // Non-blocking, so connect returns at once with EINPROGRESS and the wait is bounded by the 300
  // ms poll below instead of the kernel's much longer connect time-out.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 300) == 1) {
      // poll also reports the socket ready when the connection was refused; SO_ERROR tells the two
      // outcomes apart, and 0 means connected.
      int err = 0;
      socklen_t len = sizeof err;
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return connected;
}

// Why DIR must not be touched, if it must not: a link, or someone else's.
std::optional<std::string> unsafe_folder(const fs::path& dir) {
  struct stat st {};
  // lstat describes the entry itself. stat would follow a link and report the type and owner of
  // its target, so the link test below could not succeed.
  if (::lstat(dir.c_str(), &st) != 0) return std::nullopt;  // missing: nothing to touch
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (st.st_uid != ::geteuid()) return "it belongs to another user";
  return std::nullopt;
}

// Lets inspect choose between "not valid JSON" and "could not be read"; a failed open and invalid
// UTF-8 both leave syntax false.
struct ReadError {
  bool syntax = false;  // the text is there but is not JSON
  std::string text;
};

// ERROR may be null for callers that treat every failure alike, as provisioned_flow_names does.
std::optional<Json> read_table_db(const fs::path& dir, ReadError* error) {
  std::ifstream in(dir / kTableDb, std::ios::binary);
  if (!in) {
    if (error) error->text = errno_text(errno);
    return std::nullopt;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string text = std::move(buffer).str();
  if (!text::is_valid_utf8(text)) {
    if (error) error->text = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  auto doc = jsonio::parse(text);
  if (!doc) {
    if (error) *error = ReadError{true, doc.error()};
    return std::nullopt;
  }
  return std::move(doc).value();
}

struct Notes {
  std::mutex mutex;
  std::vector<std::string> list;
};

// A function-local static is built on first use, and C++ makes that thread-safe, so a note can be
// recorded at any point of start-up.
Notes& notes() {
  static Notes n;
  return n;
}

}  // namespace

std::optional<std::uint64_t> trim_debug_log(const fs::path& dir) {
  // O_NOFOLLOW: a link planted in /tmp must not make us empty its target.
  int fd = ::open((dir / "debug.log").c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::uint64_t> trimmed;
  // The checks and the truncation use the open descriptor, so they concern the same file even if
  // the name is replaced meanwhile. A log of exactly kMaxDebugLogBytes is left alone.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxDebugLogBytes &&
      ::ftruncate(fd, 0) == 0) {
    // st was filled before the truncation, so this is still the old size.
    trimmed = static_cast<std::uint64_t>(st.st_size);
  }
  ::close(fd);
  return trimmed;
}

std::optional<std::string> inspect(const fs::path& dir) {
  struct stat st {};
  // No table database, as in a new folder, is not a fault: there is no stored state to judge.
  if (::stat((dir / kTableDb).c_str(), &st) != 0) return std::nullopt;
  ReadError error;
  auto doc = read_table_db(dir, &error);
  if (!doc) {
    if (error.syntax) {
      return table_db_says(" is not valid JSON (" + error.text +
                           ") — usually a write cut short by a crash or a full disk");
    }
    return table_db_says(" could not be read (" + error.text + ")");
  }
  // Points into doc, which therefore has to outlive it. A root that is not an object and a missing
  // key both give null and share one message.
  const Json* collections = doc->is_object() && doc->contains("collections") ? &(*doc)["collections"] : nullptr;
  if (!collections || !collections->is_array()) return table_db_says(" has no 'collections' array");
  std::error_code ec;
  if (collections->empty()) {
    // An empty table list alone is normal; it becomes a reason only beside a blob database.
    // symlink_status makes even a dangling link count as present.
    if (fs::exists(fs::symlink_status(dir / kBlobDb, ec))) {
      return "table storage is empty while blob storage still holds data";
    }
    return std::nullopt;
  }
  // The set folds the many tables of one site into one entry and sorts the identities, so the
  // message does not depend on table order. Names that site_prefix does not recognise are ignored.
  std::set<std::string> identities;
  for (const auto& table : *collections) {
    if (!table.is_object()) continue;
    auto name = table.find("name");
    if (name == table.end() || !name->is_string()) continue;
    if (auto id = site_prefix(name->get<std::string>())) identities.insert(*id);
  }
  if (identities.size() >= 2) {
    std::string joined;
    for (const auto& id : identities) joined += (joined.empty() ? "" : ", ") + id;
    return "table storage holds " + std::to_string(identities.size()) + " different site identities (" + joined +
           ") — run history written under one is invisible to the other";
  }
  return std::nullopt;
}

Result<std::size_t> repair(const fs::path& dir) {
  std::error_code ec;
  // Creates a missing folder, so repairing one succeeds with a count of 0 and leaves an empty
  // folder behind.
  fs::create_directories(dir, ec);
  if (ec) return Err(ec.message());
  std::size_t removed = 0;
  fs::directory_iterator it(dir, ec);
  if (ec) return Err(ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // remove_all deletes a link itself and never descends through one.
    fs::remove_all(it->path(), ec);
    // Stops at the first entry that cannot be removed; those removed before it stay gone.
    if (ec) return Err(it->path().filename().string() + ": " + ec.message());
    ++removed;
  }
  return removed;
}

std::vector<std::string> startup_check(const fs::path& dir, int blob_port) {
  std::vector<std::string> out;
  // Has to come first, because both the trimming and the wipe below change the folder's contents.
  if (auto why = unsafe_folder(dir)) {
    out.push_back("⚠ Azurite data folder " + dir.string() + " was not checked: " + *why + ".");
    return out;
  }
  // Runs whether or not the emulator is up. The division rounds down: a log of 7,864,320 bytes
  // (7.5 MB) is reported as 7 MB.
  if (auto size = trim_debug_log(dir)) {
    out.push_back("Azurite debug.log was " + std::to_string(*size / (1024 * 1024)) + " MB — truncated (max " +
                  std::to_string(kMaxDebugLogBytes / (1024 * 1024)) + " MB) to keep the disk from filling.");
  }
  auto reason = inspect(dir);
  if (!reason) return out;
  // Probed only once there is a reason to wipe, so a usable folder costs no connection attempt.
  if (port_answers(blob_port)) {
    out.push_back("⚠ Azurite state is unusable (" + *reason + ") but Azurite is running on port " +
                  std::to_string(blob_port) + ", so it was not wiped. Click ⟳ Reset next to Azurite.");
    return out;
  }
  auto wiped = repair(dir);
  if (wiped) {
    out.push_back("⟳ Azurite state was unusable (" + *reason + "). Wiped " + std::to_string(*wiped) +
                  " item(s) at startup — it will come up clean.");
  } else {
    out.push_back("⚠ Azurite state is unusable (" + *reason + ") and could not be wiped automatically (" +
                  wiped.error() + "). Click ⟳ Reset next to Azurite.");
  }
  return out;
}

// Gathers the distinct flow names over the rows of every table. An unreadable or oddly shaped
// database gives an empty set, the same as one without flows.
std::set<std::string> provisioned_flow_names(const fs::path& dir) {
  std::set<std::string> names;
  auto doc = read_table_db(dir, nullptr);
  if (!doc || !doc->is_object()) return names;
  auto collections = doc->find("collections");
  if (collections == doc->end() || !collections->is_array()) return names;
  for (const auto& table : *collections) {
    if (!table.is_object()) continue;
    auto data = table.find("data");
    if (data == table.end() || !data->is_array()) continue;
    for (const auto& row : *data) {
      const Json* flow = jsonio::pointer(row, "/properties/FlowName");
      if (flow && flow->is_string()) names.insert(flow->get<std::string>());
    }
  }
  return names;
}

std::optional<ProvisioningGap> provisioning_gap(const fs::path& dir, const std::vector<std::string>& registered) {
  if (registered.empty()) return std::nullopt;
  auto provisioned = provisioned_flow_names(dir);
  // An empty set may just mean the database could not be read, so it is not reported as every flow
  // missing.
  if (provisioned.empty()) return std::nullopt;
  ProvisioningGap gap;
  for (const auto& name : registered) {
    if (!provisioned.contains(name)) gap.missing.push_back(name);
  }
  if (gap.missing.empty()) return std::nullopt;
  // For registered {A, B, C} and stored {A, D}, missing is {B, C}, registered is 3 and provisioned
  // is 2: the stored count includes names that are not registered.
  gap.registered = registered.size();
  gap.provisioned = provisioned.size();
  return gap;
}

std::optional<std::string> site_prefix(std::string_view name) {
  constexpr std::string_view kAccount = "devstoreaccount1$";
  if (name.size() <= 16 || !name.starts_with(kAccount)) return std::nullopt;
  std::string_view rest = name.substr(kAccount.size());
  if (rest.size() <= 3 || !rest.starts_with("flow")) return std::nullopt;
  // Everything from the first "cu00" on is dropped: "flowabc12cu00x" becomes "flowabc12".
  if (auto cu = rest.find("cu00"); cu != std::string_view::npos) rest = rest.substr(0, cu);
  static constexpr std::string_view kEndings[] = {
      "flowsubscriptionsummary", "flowsubscriptions", "flowruntimecontext", "flowaccesskeys", "jobdefinitions",
      "jobtriggers", "histories", "actions", "flows", "runs"};
  // Endings can be stacked, so the list is tried again after each removal: "flowabc12flowsruns"
  // loses "runs", then "flows", leaving "flowabc12".
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (auto ending : kEndings) {
      if (rest.size() > ending.size() && rest.ends_with(ending)) {
        rest.remove_suffix(ending.size());
        stripped = true;
        break;
      }
    }
  }
  // A bare "flow" identifies no site: "devstoreaccount1$flowruns" is stripped to those four
  // letters and gives nullopt.
  if (rest.size() < 5) return std::nullopt;
  return std::string(rest);
}

void record_startup_note(std::string note) {
  std::lock_guard lock(notes().mutex);
  notes().list.push_back(std::move(note));
}

std::vector<std::string> take_startup_notes() {
  std::lock_guard lock(notes().mutex);
  // Taking and emptying happen under one lock, so a note recorded at the same moment lands in this
  // batch or the next and is not lost.
  return std::exchange(notes().list, {});
}

}  // namespace services::azurite_health

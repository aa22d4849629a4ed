/*
 * Finds the process that listens on a TCP port and kills it if it passes as a stale service. owner
 * gets the pid and working folder from lsof, and the arguments and user from /proc. kill_listener
 * works on that one snapshot: it spares this process and recorded services, then signals only a
 * process of the same user that the caller's ListenerTest accepts. cwd_inside and runs_program
 * build such tests.
 */
#include "services/port_owner.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/proc/capture.h"
#include "platform/proc/identity.h"
#include "platform/text/unicode.h"
#include "services/service_record.h"

namespace services::port_owner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLsofBound = 10s;
// The longest wait after SIGKILL; at one check every 20 ms that makes about 100 checks.
constexpr auto kGoneBound = 2s;
constexpr auto kGonePoll = 20ms;

// Gives nothing when lsof is not found or the capture fails. The exit status is not consulted, so
// a search without a match shows up as empty output, which parse_pid then rejects.
std::optional<std::string> run_lsof(std::vector<std::string> args) {
  auto program = proc::find_program("lsof");
  if (!program) return std::nullopt;
  proc::Command cmd;
  cmd.argv.push_back(program->string());
  for (auto& a : args) cmd.argv.push_back(std::move(a));
  auto captured = proc::run_capture(cmd, kLsofBound);
  if (!captured) return std::nullopt;
  return std::move(captured->out);
}

// The whole token must be a number that fits 32 bits: "812" and "+812" give 812, while "812x" and
// "" give nothing. from_chars takes no plus sign, hence the removal.
std::optional<std::uint32_t> parse_pid(std::string_view token) {
  if (token.starts_with('+')) token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), pid);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return pid;
}

// lsof -t prints one pid per line, so with several listeners just the first is used: "812\n813\n"
// gives "812".
std::string_view first_token(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  const auto start = s.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  s.remove_prefix(start);
  return s.substr(0, s.find_first_of(blanks));
}

// -a makes lsof combine -p and -d with AND; without it they would be alternatives. -Fn prints each
// field on its own line behind a letter, so "p812", "fcwd", "n/srv/app" gives "/srv/app".
std::string cwd_of(std::uint32_t pid) {
  auto out = run_lsof({"-a", "-p", std::to_string(pid), "-d", "cwd", "-Fn"});
  if (!out) return {};
  std::string_view rest = *out;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.starts_with('n')) {
      line.remove_prefix(1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      return std::string(line);
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return {};
}

std::vector<std::string> argv_of(std::uint32_t pid) {
  const std::string raw = proc::read_proc_file(static_cast<int>(pid), "cmdline");
  std::vector<std::string> argv;
  std::size_t start = 0;
  while (start < raw.size()) {
    // Arguments end in NUL: "node\0app.js\0" gives two entries. Empty arguments in between are
    // kept, but the final NUL adds none.
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    argv.push_back(text::lossy_utf8(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  return argv;
}

// For display: argument boundaries are lost here, so the tests work on argv instead.
std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

std::string base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The script a Node process runs: its first argument that is not an option.
std::optional<std::string> node_script(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  const std::string interpreter = base_name(argv.front());
  if (interpreter != "node" && interpreter != "nodejs") return std::nullopt;
  // For example, "node --inspect /opt/func.js start" gives "/opt/func.js".
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (!argv[i].starts_with('-')) return argv[i];
  }
  return std::nullopt;
}

bool owned_by_us(std::uint32_t pid) {
  struct stat st {};
  // A process that has already exited fails the stat and counts as not ours, which keeps
  // kill_listener from signalling it.
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return false;
  return st.st_uid == ::geteuid();
}

// Compares whole path components after resolving symlinks, so "/srv/app2" is not inside
// "/srv/app", while a folder is inside itself. A path that cannot be resolved counts as outside.
bool is_inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) return false;
  const fs::path b = fs::weakly_canonical(outer, ec);
  if (ec) return false;
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // a trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

// Gone, or a zombie: its sockets are closed either way.
bool gone(pid_t pid) {
  // Signal 0 delivers nothing and only probes for the process; an error other than ESRCH does not
  // prove it gone.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  return !proc::process_stat(static_cast<int>(pid));
}

}  // namespace

std::optional<PortOwner> owner(std::uint16_t port) {
  // The LISTEN filter leaves out processes that merely hold a connection on this port, such as
  // clients.
  auto out = run_lsof({"-ti", "tcp:" + std::to_string(port), "-sTCP:LISTEN"});
  if (!out) return std::nullopt;
  auto pid = parse_pid(first_token(*out));
  if (!pid) return std::nullopt;
  std::vector<std::string> argv = argv_of(*pid);
  // Must be built before argv is moved into the result.
  std::string command = joined(argv);
  return PortOwner{*pid, cwd_of(*pid), std::move(command), owned_by_us(*pid), std::move(argv)};
}

ListenerTest cwd_inside(std::string folder) {
  return [folder = std::move(folder)](const PortOwner& o) {
    return !o.cwd.empty() && is_inside(o.cwd, folder);
  };
}

// Matches the exact file name of the program or, under Node, of its script: "/usr/bin/node
// /opt/bin/func" passes for "node" as well as for "func".
ListenerTest runs_program(std::vector<std::string> names) {
  return [names = std::move(names)](const PortOwner& o) {
    if (o.argv.empty()) return false;
    auto named = [&](std::string_view path) {
      return std::find(names.begin(), names.end(), base_name(path)) != names.end();
    };
    if (named(o.argv.front())) return true;
    const auto script = node_script(o.argv);
    return script && named(*script);
  };
}

Cleared kill_listener(std::uint16_t port, const ListenerTest& is_service) {
  auto found = owner(port);
  // A default Cleared covers both a port with no owner found and one held by this very process,
  // which must never kill itself.
  if (!found) return {};
  if (found->pid == static_cast<std::uint32_t>(::getpid())) return {};
  if (service_record::serves(static_cast<pid_t>(found->pid))) return {ClearKind::Ours, *found};
  // Without a test nothing is killed: an empty is_service makes the listener Foreign.
  if (!found->same_user || !is_service || !is_service(*found)) return {ClearKind::Foreign, *found};
  const auto pid = static_cast<pid_t>(found->pid);
  // A stale host leads its own group (we start every child so); its workers
  // go with it.
  if (::getpgid(pid) == pid) {
    ::killpg(pid, SIGKILL);
  } else {
    ::kill(pid, SIGKILL);
  }
  // SIGKILL takes effect asynchronously, so wait for the sockets to close before the caller reuses
  // the port. Killed is also returned when the deadline passes, so it reports the signal rather
  // than a free port.
  const auto deadline = std::chrono::steady_clock::now() + kGoneBound;
  while (!gone(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kGonePoll);
  return {ClearKind::Killed, *found};
}

// The folder comes first, then the command line; either is empty when it could not be read.
std::string describe(const PortOwner& owner) {
  if (!owner.cwd.empty()) return owner.cwd;
  if (!owner.command.empty()) return owner.command;
  return "unknown program";
}

}  // namespace services::port_owner

// Who listens on a local TCP port, and clearing a stale listener of one of
// our services before that service starts again (a host left running by an
// earlier session of the workbench, another window, or by hand).
//
// Blocking: each call runs `lsof` (found on this process's own PATH) and
// reads /proc; call it on the blocking pool. Nothing is reported here: the
// callers decide what to say.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace services::port_owner {

struct PortOwner {
  std::uint32_t pid = 0;
  std::string cwd;      // empty when it could not be learned
  std::string command;  // its arguments joined by blanks; empty when unreadable
  bool same_user = false;  // runs as this process's effective user
  std::vector<std::string> argv;  // its arguments; empty when unreadable
  bool operator==(const PortOwner&) const = default;
};

// The first process `lsof -ti tcp:PORT -sTCP:LISTEN` names, with its working
// folder from `lsof -a -p PID -d cwd -Fn`. Nothing when nobody listens, when
// lsof is missing or its answer is not a process id.
std::optional<PortOwner> owner(std::uint16_t port);

// Whether a listener is the service about to start (and so may be killed).
using ListenerTest = std::function<bool(const PortOwner&)>;

// A listener whose working folder lies inside FOLDER (the folder itself too).
ListenerTest cwd_inside(std::string folder);
// A listener that is one of the programs NAMES: its executable's base name
// is one of them, or, run by Node ("node", "nodejs"), the base name of the
// script it runs is. A name that merely appears in its command line (a
// folder, another program's file name) does not count.
ListenerTest runs_program(std::vector<std::string> names);

enum class ClearKind {
  Free,     // nobody listens (or the question could not be answered)
  Killed,   // our stale service got SIGKILL and has gone
  Foreign,  // someone else's program: left alone
  Ours,     // a child this program started (any window's) and still runs: never stale
};

struct Cleared {
  ClearKind kind = ClearKind::Free;
  PortOwner owner;  // set unless Free
};

// Clears PORT for a start: a listener of this user that IS_SERVICE accepts
// gets SIGKILL (its whole process group when it leads one), and the call
// waits up to about 2 s for it to go. This process itself is never killed
// and never Foreign: it counts as Free. A listener of a child this process
// started and still runs is Ours, and left alone. Anything else is Foreign.
Cleared kill_listener(std::uint16_t port, const ListenerTest& is_service);

// "the cwd" of OWNER, else its command line, else "unknown program": what a
// refusal names.
std::string describe(const PortOwner& owner);

}  // namespace services::port_owner

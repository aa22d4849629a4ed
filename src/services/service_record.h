// The one record of the local services this program's windows run, by the
// port each listens on: the window (named by its project) that started a
// service, and the other windows that use it. Every start, reuse, stop and
// stale check asks it: a listener that is one of this program's own
// children (any window's) is never stale, a window that finds another's
// service running uses it and says whose it is, and a service another
// window started or uses is stopped only for all of them.
//
// UI thread, except serves() (any thread: the stale checks run on the pool).
// A held child's end is seen on its reaper thread and handled on the UI
// thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rt/task.h"
#include "services/process.h"

namespace services::service_record {

// The starting window's own stop of its service: its block turns Stopped
// and its console says so.
using Stop = std::function<rt::Task<void>()>;
// How a service a window uses ended for it.
struct Ending {
  enum class Cause {
    Stopped,  // the window of PROJECT stopped it for all (maybe this one's)
    Closed,   // the window of PROJECT, which started it, was closed
    Exited,   // it ended by itself (a crash, a kill from outside)
  };
  Cause cause = Cause::Stopped;
  std::string project;
  // Exited: its wait status as the platform words it ("exit status: 1").
  std::string status;
};
// Tells a window that uses a service that it ended, and how.
using Told = std::function<void(const Ending&)>;
// What lives as long as a window's project screen: what that window started
// detached, or uses, counts while it does.
using Presence = std::weak_ptr<const void>;

// PROJECT's window started the service on PORT in HOLDER: it serves while
// HOLDER holds that child. When that child ends other than by a stop for
// all (its window closed, or it exited by itself), every window that uses
// it is told how.
void started(int port, std::string project, std::weak_ptr<process::ManagedProcess> holder, Stop stop);
// PROJECT's window started a service on PORT that no child of ours holds (a
// detached container): it counts until stopped, while PRESENCE lives.
void started_detached(int port, std::string project, Presence presence, Stop stop);
// PROJECT's window uses the service on PORT that another window started,
// while PRESENCE lives. Nothing when nothing serves there.
void uses(int port, std::string project, Presence presence, Told told);
// The service on PORT was stopped by the window that started it, or found
// gone: its entry goes.
void stopped(int port);

// The project of the window that started the service on PORT, while it
// serves; nothing otherwise, or when it named none.
std::optional<std::string> starter(int port);
// Whether the service on PORT serves as one a window other than PROJECT's
// started: a start there uses it instead of starting its own.
bool started_elsewhere(int port, const std::string& project);
// The projects of the windows besides PROJECT's that started or use the
// service on PORT, its starter first: whom a stop there would stop it for.
std::vector<std::string> others(int port, const std::string& project);
// Stops the service on PORT for every window, as the window of BY asked:
// the starting window's own stop (when it is not BY's), then every window
// that uses it, BY's too, is told; the entry goes. True when BY's window
// started it, and so has its own stop still to make.
rt::Task<bool> stop_for_all(int port, std::string by);

// Whether PID is a child this program started that still runs, or runs in
// such a child's process group: a listener that is never stale.
bool serves(pid_t pid);

}  // namespace services::service_record

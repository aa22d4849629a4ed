#include "services/service_record.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/proc/child.h"
#include "platform/proc/child_record.h"
#include "platform/rt/loop.h"

namespace services::service_record {
namespace {

struct User {
  std::string project;
  Presence presence;
  Told told;
};

struct Entry {
  std::string project;
  // Held children count while their holder holds one; detached services
  // while their starting window's presence lives.
  std::weak_ptr<process::ManagedProcess> holder;
  // The held child it was started as: its end is this entry's.
  std::weak_ptr<proc::Child> child;
  std::optional<Presence> presence;
  Stop stop;
  std::vector<User> users;
};

std::map<int, Entry>& entries() {
  static auto* held = new std::map<int, Entry>();
  return *held;
}

bool live(const Entry& e) {
  if (e.presence) return !e.presence->expired();
  const auto holder = e.holder.lock();
  return holder && holder->holds();
}

bool same(const std::weak_ptr<proc::Child>& a, const std::weak_ptr<proc::Child>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// The entry of PORT while its service serves, its closed windows' uses dropped.
// A held child's entry that no longer serves stays until its end is seen,
// which tells its users.
Entry* serving(int port) {
  auto& all = entries();
  const auto it = all.find(port);
  if (it == all.end()) return nullptr;
  if (!live(it->second)) {
    if (!same(it->second.child, {})) return nullptr;
    all.erase(it);
    return nullptr;
  }
  std::erase_if(it->second.users, [](const User& u) { return u.presence.expired(); });
  return &it->second;
}

void tell(const std::vector<User>& users, const Ending& how) {
  for (const User& u : users) {
    if (!u.presence.expired() && u.told) u.told(how);
  }
}

// CHILD, held for the service on PORT, was reaped: unless a stop for all
// or a later start took its entry, its users learn whether its window's
// close ended it (the holder went first) or it ended by itself.
void ended(int port, const std::weak_ptr<proc::Child>& child) {
  auto& all = entries();
  const auto it = all.find(port);
  if (it == all.end() || !same(it->second.child, child)) return;
  Entry taken = std::move(it->second);
  all.erase(it);
  Ending how{.cause = Ending::Cause::Exited, .project = taken.project, .status = {}};
  if (taken.holder.expired()) {
    how.cause = Ending::Cause::Closed;
  } else if (const auto reaped = child.lock()) {
    if (const auto status = reaped->wait_status()) how.status = proc::describe_wait_status(*status);
  }
  tell(taken.users, how);
}

}  // namespace

void started(int port, std::string project, std::weak_ptr<process::ManagedProcess> holder, Stop stop) {
  std::shared_ptr<proc::Child> child;
  if (const auto process = holder.lock()) child = process->child();
  entries()[port] = Entry{std::move(project), std::move(holder), child, std::nullopt, std::move(stop), {}};
  if (!child) return;
  child->on_reaped([port, weak = std::weak_ptr<proc::Child>(child)] { rt::post([port, weak] { ended(port, weak); }); });
}

void started_detached(int port, std::string project, Presence presence, Stop stop) {
  entries()[port] = Entry{std::move(project), {}, {}, std::move(presence), std::move(stop), {}};
}

void uses(int port, std::string project, Presence presence, Told told) {
  Entry* e = serving(port);
  if (!e || project == e->project) return;
  std::erase_if(e->users, [&](const User& u) { return u.project == project; });
  e->users.push_back(User{std::move(project), std::move(presence), std::move(told)});
}

void stopped(int port) { entries().erase(port); }

std::optional<std::string> starter(int port) {
  const Entry* e = serving(port);
  if (!e || e->project.empty()) return std::nullopt;
  return e->project;
}

bool started_elsewhere(int port, const std::string& project) {
  const Entry* e = serving(port);
  return e && e->project != project;
}

std::vector<std::string> others(int port, const std::string& project) {
  std::vector<std::string> out;
  const Entry* e = serving(port);
  if (!e) return out;
  if (e->project != project) out.push_back(e->project);
  for (const User& u : e->users) {
    if (u.project != project) out.push_back(u.project);
  }
  return out;
}

rt::Task<bool> stop_for_all(int port, std::string by) {
  Entry* e = serving(port);
  if (!e) co_return false;
  Entry taken = std::move(*e);
  entries().erase(port);
  const bool own = taken.project == by;
  if (!own && taken.stop) co_await taken.stop();
  tell(taken.users, Ending{.cause = Ending::Cause::Stopped, .project = std::move(by), .status = {}});
  co_return own;
}

bool serves(pid_t pid) { return proc::started_here(pid); }

}  // namespace services::service_record

/*
 * Remembers which project claimed a port, for as long as the claiming process holds. A newer claim
 * on a port replaces the older one, and stale claims are dropped when looked up. The map has no
 * lock, so calls must not overlap.
 */
#include "services/service_owners.h"

#include <map>

namespace services::service_owners {
namespace {

struct Claim {
  std::string project;
  // Weak, so a claim does not keep the process object alive.
  std::weak_ptr<process::ManagedProcess> holder;
};

std::map<int, Claim>& claims() {
  static auto* held = new std::map<int, Claim>();
  return *held;
}

}  // namespace

void claim(int port, std::string project, std::weak_ptr<process::ManagedProcess> holder) {
  claims()[port] = Claim{std::move(project), std::move(holder)};
}

std::optional<std::string> project_of(int port) {
  auto& held = claims();
  const auto it = held.find(port);
  if (it == held.end()) return std::nullopt;
  const auto holder = it->second.holder.lock();
  // Stopped, ended or closed: the claim is stale.
  if (!holder || !holder->holds()) {
    held.erase(it);
    return std::nullopt;
  }
  if (it->second.project.empty()) return std::nullopt;
  return it->second.project;
}

}  // namespace services::service_owners

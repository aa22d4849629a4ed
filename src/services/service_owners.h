// Which window of this program started each local service it runs, by the
// port the service listens on: a start that spawns a service's child claims
// its port for its project, and a start that finds the port held by one of
// this program's own children asks whose it is, to say so.
//
// UI thread (the handlers' starts run there).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "services/process.h"

namespace services::service_owners {

// PROJECT's window holds in HOLDER the child that listens on PORT.
void claim(int port, std::string project, std::weak_ptr<process::ManagedProcess> holder);

// The project whose window started the service on PORT, while that window's
// holder still holds its child; nothing otherwise (or when it named none).
std::optional<std::string> project_of(int port);

}  // namespace services::service_owners

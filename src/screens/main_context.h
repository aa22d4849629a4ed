// The main screen's project state now lives in session::ProjectSession; this
// alias stands while its users move over.
#pragma once

#include "session/project_session.h"

namespace screens {

using MainContext = session::ProjectSession;
using session::AzLogin;
using session::link_of;

}  // namespace screens

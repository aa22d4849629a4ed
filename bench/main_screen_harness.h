// The real MainScreen in the headless host, as the benches drive it: under a
// session the bench holds, with the user's configuration in a private home
// and without the tool and sign-in checks (they run outside programs).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ui/component.h"
#include "platform/ui/owner.h"
#include "screens/main_effects.h"
#include "screens/main_screen.h"
#include "session/project_session.h"

namespace bench {

inline session::ProjectSession*& harness_context() {
  static session::ProjectSession* ctx = nullptr;
  return ctx;
}

struct HarnessProps {
  std::string dir;
  bool operator==(const HarnessProps&) const = default;
};

inline ui::Element MainScreenHarness(const HarnessProps& props) {
  screens::provide_session(*harness_context());
  return ui::component(screens::MainScreen, screens::MainScreenViewProps{props.dir, [] {}});
}

// HOME and the XDG folders point into a temporary folder while it lives;
// the screen's jobs skip the tool and sign-in checks.
class PrivateHome {
 public:
  explicit PrivateHome(const char* prefix) {
    std::string templ = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    home_ = ::mkdtemp(templ.data());
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    screens::MainJobs jobs;
    jobs.tools = services::system_check::ToolCheck{};
    jobs.sign_in = [] { return screens::SignInCheck{services::azure_cli::AzError::not_logged_in(), std::nullopt}; };
    screens::set_main_jobs(jobs);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;
  ~PrivateHome() {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

 private:
  std::filesystem::path home_;
};

}  // namespace bench

/*
 * Builds a Maven project and runs the result as a local Functions host. handle_start sets Starting
 * and spawns start_task, which checks the folder, joins a host another window runs or reclaims the
 * port from a stale one, then builds, plans the command and launches. Build output is filtered by
 * build_lines into the console, while the host's own output goes to the separate line list. Slow
 * steps run as pool jobs on copies of their inputs, and the refusals along the way set Stopped.
 */
#include "handlers/java.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "handlers/detail/service_child.h"
#include "handlers/detail/text.h"
#include "platform/proc/capture.h"
#include "platform/rt/blocking.h"
#include "platform/rt/net.h"
#include "platform/rt/time.h"
#include "platform/text/escape.h"
#include "platform/text/unicode.h"
#include "services/log_rules.h"
#include "services/port_owner.h"
#include "services/service_record.h"
#include "services/tool_commands.h"

namespace handlers::java {
namespace {

namespace fs = std::filesystem;
using detail::contains;
using namespace std::chrono_literals;
using services::LogLevel;
using services::process::ManagedProcess;
using services::process::OutputLine;
using services::process::ServiceState;
using services::process::SharedProcess;

// A reclaimed port gets ten checks, each after a 300 ms pause, so about 3 s plus probing time to
// fall free; the start then goes on either way.
constexpr int kReclaimChecks = 10;
constexpr auto kReclaimPause = 300ms;
// Keeps a lookup program that hangs from holding its pool thread for good.
constexpr auto kLookupBound = 10s;

// No lock guards this slot, so it belongs to one thread. start_task copies it before its pool
// jobs; detect_java_home() without arguments reads it directly and so belongs on that thread too.
JavaSettings& settings_slot() {
  static JavaSettings settings;
  return settings;
}

// True when a stat that follows links succeeds. A missing path or a dangling link sets the error
// and gives false; a file and a folder are not told apart.
bool path_status_readable(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

// The cap keeps a host that talks for hours from growing the list without limit. TEXT is moved
// inside the callback, so it serves for one call.
void append(LinesCell lines, std::string text) {
  lines.update([&](services::LineList& list) { list.append(std::move(text), services::kServiceLinesCap); });
}

// "/work/app//" becomes "/work/app". A bare "/" becomes empty, which check_port does not accept as
// a match for a named owner.
std::string without_trailing_separators(std::string folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

// proc's "Could not start '{program}': {why}" without the program.
std::string os_reason(const std::string& message) {
  // "Could not start 'mvn': Permission denied" gives "Permission denied": the search begins after
  // the prefix, and end + 3 steps over the quote, the colon and the space. Text in any other form
  // is returned whole.
  constexpr std::string_view kPrefix = "Could not start '";
  if (!message.starts_with(kPrefix)) return message;
  const auto end = message.find("': ", kPrefix.size());
  return end == std::string::npos ? message : message.substr(end + 3);
}

// Who holds the port, decided on the pool.
enum class Holder { Free, Foreign, Own };
// `owner` keeps its defaults when nobody could be named. The refusal message reads it for Foreign,
// which check_port sets only with an owner found.
struct PortCheck {
  Holder holder = Holder::Free;
  services::port_owner::PortOwner owner;
};

// Called once the port is known to accept, so it answers who holds it, not whether it is held.
PortCheck check_port(int port, const std::string& folder) {
  PortCheck out;
  auto found = services::port_owner::owner(static_cast<std::uint16_t>(port));
  if (!found) {
    out.holder = Holder::Own;  // nobody named: taken as this project's stale host
    return out;
  }
  out.owner = *found;
  const bool own = !folder.empty() && services::port_owner::cwd_inside(folder)(*found);
  out.holder = own ? Holder::Own : Holder::Foreign;
  return out;
}

// start_task tests these in order: spawn_error means that mvn did not run and the other fields are
// defaults, then timed_out, then exit_code. The default of -1 keeps an unfilled result from
// reading as success.
struct Built {
  std::optional<std::string> spawn_error;
  bool timed_out = false;
  int exit_code = -1;
  std::vector<std::pair<std::string, LogLevel>> lines;
};

// Blocks its pool thread until mvn ends or BOUND has passed.
Built build(const fs::path& folder, std::chrono::milliseconds bound) {
  proc::Command cmd;
  cmd.argv = {"mvn", "package", "-DskipTests"};
  cmd.cwd = folder;
  // Set for this command alone; the program's own environment stays as it is.
  cmd.env_set["PATH"] = services::process::rich_path();
  Built out;
  auto captured = proc::run_capture(cmd, bound);
  if (!captured) {
    out.spawn_error = os_reason(captured.error());
    return out;
  }
  out.timed_out = captured->timed_out;
  out.exit_code = captured->exit_code;
  // Filled after a timeout too, so the console can show what mvn printed before it was stopped.
  out.lines = build_lines(captured->out, captured->err);
  return out;
}

// The Java home is kept beside the command so that start_task can print which one was chosen.
struct HostPlan {
  proc::Command command;
  std::optional<fs::path> java_home;
};

// Belongs on the pool, since detect_java_home stats files and may run a program. Settings come in
// as an argument, so the shared slot is not read from there.
HostPlan plan_host(const fs::path& build_dir, const JavaSettings& s, int port) {
  HostPlan plan;
  plan.java_home = detect_java_home(s.java_home);
  plan.command = services::tool_commands::func_java_host_start(
      build_dir, plan.java_home, port, s.tool_roots.value_or(services::runtime_manager::default_roots()));
  return plan;
}

// The stop of HOLDER's host another window asks for, while it is held.
rt::Task<void> stop_held(StateCell state, std::weak_ptr<ManagedProcess> holder, utils::Console log) {
  // Does nothing when the holder has gone. Otherwise the strong reference moves into handle_stop
  // and keeps the process alive through the wait.
  if (auto process = holder.lock()) co_await handle_stop(std::move(state), std::move(process), std::move(log));
}

// The holder is weak because this task is one of the process's followers and must not keep it
// alive. handle_start has already set Starting, which is why each refusal printed here also sets
// Stopped.
rt::Task<void> start_task(int host_port, StateCell state, std::weak_ptr<ManagedProcess> holder, utils::Console log,
                          LinesCell lines, fs::path folder, std::string project) {
  const utils::Pusher push = utils::make_push(log);
  const JavaSettings s = java_settings();
  const std::string folder_text = text::lossy_utf8(folder.string());
  const std::string port = std::to_string(host_port);

  auto exists_job = rt::blocking_result([folder] { return path_status_readable(folder); });
  auto answer = co_await std::move(exists_job);
  // A job that fails counts as a missing folder.
  const bool exists = std::move(answer).value_or(false);
  if (!exists) {
    state.set(ServiceState::Stopped);
    push("⚠ function_apps directory not found: " + folder_text, LogLevel::Error);
    push("  hint: create a Maven Azure Functions project in that folder.", LogLevel::Warn);
    co_return;
  }

  // Another window's host serves this one too.
  if (services::service_record::started_elsewhere(host_port, project)) {
    // Has to come before the port check, which would find that host listening and take it for a
    // stale or foreign one.
    detail::use_running(host_port, "Java Function App", std::move(project), holder, state, log);
    co_return;
  }
  if (co_await detail::port_accepts(host_port)) {
    const std::string trimmed = without_trailing_separators(folder_text);
    auto job = rt::blocking_result([port = host_port, trimmed] { return check_port(port, trimmed); });
    auto checked = co_await std::move(job);
    PortCheck check;
    if (checked) {
      check = std::move(*checked);
    } else {
      // A failed check is treated like an unnamed owner in check_port; the kill below still gets
      // its own test of the owner's folder.
      check.holder = Holder::Own;
    }
    if (check.holder == Holder::Foreign) {
      const std::string where = check.owner.cwd.empty() ? std::string() : ":\n     " + check.owner.cwd;
      push("⛔ Port " + port + " is held by a DIFFERENT project's function host (PID " +
               std::to_string(check.owner.pid) + ")" + where +
               ". Stop that one first (or run this project's functions there) — vek-runner won't kill another "
               "project's host for you.",
           LogLevel::Error);
      state.set(ServiceState::Stopped);
      co_return;
    }
    push("Port " + port + " in use by a stale instance of this project — reclaiming…", LogLevel::Warn);
    auto kill_job = rt::blocking_result([port = host_port, trimmed] {
      (void)services::port_owner::kill_listener(static_cast<std::uint16_t>(port),
                                                services::port_owner::cwd_inside(trimmed));
    });
    (void)co_await std::move(kill_job);
    // The kill's own answer is dropped, as what counts is whether the port still accepts. Each
    // probe comes after a pause, to give the old host time to go.
    for (int check_no = 0; check_no < kReclaimChecks; ++check_no) {
      co_await rt::sleep(kReclaimPause);
      if (!co_await detail::port_accepts(host_port)) break;
    }
  }

  push("$ cd " + text::shell_word(folder_text) + " && mvn package -DskipTests", LogLevel::Info);
  auto build_job = rt::blocking_result([folder, bound = s.build_bound] { return build(folder, bound); });
  auto ran = co_await std::move(build_job);
  // The pool job itself failed; mvn not starting is reported through spawn_error instead.
  if (!ran) {
    push("❌ spawn error: " + ran.error(), LogLevel::Error);
    state.set(ServiceState::Stopped);
    co_return;
  }
  Built built = std::move(*ran);
  if (built.spawn_error) {
    push("❌ Could not run mvn: " + *built.spawn_error, LogLevel::Error);
    push("  hint: install Maven — brew install maven", LogLevel::Warn);
    state.set(ServiceState::Stopped);
    co_return;
  }
  // Printed before the verdicts below, so the errors that "fix the errors above" refers to do
  // stand above it.
  for (auto& [text, level] : built.lines) push(std::move(text), level);
  if (built.timed_out) {
    // Whole minutes, rounded down: a bound of 150 s prints as 2.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(s.build_bound).count();
    push("❌ mvn package did not finish within " + std::to_string(minutes) + " min — stopped it.", LogLevel::Error);
    state.set(ServiceState::Stopped);
    co_return;
  }
  if (built.exit_code != 0) {
    push("❌ mvn package failed — fix the errors above before retrying.", LogLevel::Error);
    state.set(ServiceState::Stopped);
    co_return;
  }
  push("✅ mvn package complete — starting Java Function App…", LogLevel::Ok);

  const fs::path build_dir = folder / kBuildOutput;
  auto plan_job = rt::blocking_result([build_dir, s, host_port] { return plan_host(build_dir, s, host_port); });
  auto planned = co_await std::move(plan_job);
  HostPlan plan;
  if (planned) {
    plan = std::move(*planned);
  } else {
    // Falls back to func by name on the same port, without a Java home. This also keeps argv
    // non-empty, which the argv[0] uses below rely on.
    plan.command.argv = {"func", "host", "start", "--port", port};
  }
  if (plan.java_home) {
    const std::string line = "JAVA_HOME=" + text::lossy_utf8(plan.java_home->string());
    push(line, LogLevel::Info);
    append(lines, line);
  }
  const std::string build_text = text::lossy_utf8(build_dir.string());
  const std::string cd_line = "$ cd " + text::shell_word(build_text) + " && " + text::shell_word(plan.command.argv[0]) +
                              " host start --port " + port;
  push(cd_line, LogLevel::Info);
  append(lines, cd_line);

  // Locked after the last await, so the process is not held by this task through a long build; if
  // the holder has gone, the start ends here.
  auto process = holder.lock();
  if (!process) co_return;
  detail::ServiceChild child;
  child.service = "Java Function App";
  child.program = plan.command.argv[0];
  child.args.assign(plan.command.argv.begin() + 1, plan.command.argv.end());
  child.cwd = build_dir;
  // Makes the optional present before the loop appends through it, even when env_set is empty.
  child.env.emplace();
  for (const auto& [name, value] : plan.command.env_set) child.env->emplace_back(name, value);
  child.refused = [](const std::string& why) { return "Java Function App error: " + why; };
  // Host output goes to the line list and not to the console, with Maven noise left out.
  child.on_line = [lines](OutputLine line) {
    if (services::log_rules::is_mvn_noise(line.text)) return;
    append(lines, std::move(line.text));
  };
  child.stop_grace = s.stop_grace;
  child.port = host_port;
  child.project = std::move(project);
  // Captures the weak holder, so the stop handler stored with the child does not keep the process
  // alive.
  child.stop = [state, holder, log] { return stop_held(state, holder, log); };
  if (!detail::start_service_child(state, process, log, std::move(child))) co_return;
  const std::string starting = "Java Function App starting on port " + port + "…";
  push(starting, LogLevel::Ok);
  append(lines, starting);
}

}  // namespace

bool holds_project(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / kProjectFile, ec);
}

const JavaSettings& java_settings() { return settings_slot(); }
void set_java_settings(JavaSettings settings) { settings_slot() = std::move(settings); }

std::optional<fs::path> detect_java_home() { return detect_java_home(java_settings().java_home); }

// Tries the environment, the lookup program, the location of the java binary and the fallback
// folders in that order; the first that fits wins, and nullopt means none did. Blocking.
std::optional<fs::path> detect_java_home(const JavaHomeSources& sources) {
  std::optional<std::string> env = sources.java_home_env;
  // A java_home_env that is present replaces the process environment even when empty; an empty one
  // leads straight to the next source.
  if (!env && sources.read_env) {
    if (const char* value = std::getenv("JAVA_HOME")) env = value;
  }
  if (env && !env->empty() && path_status_readable(*env)) return fs::path(*env);

  if (!sources.lookup_program.empty()) {
    proc::Command cmd;
    cmd.argv = {sources.lookup_program.string()};
    if (auto captured = proc::run_capture(cmd, kLookupBound)) {
      // The output counts only if, once trimmed, it names a path that exists; otherwise the search
      // goes on.
      const std::string answer(text::trim_white_space(text::lossy_utf8(captured->out)));
      std::error_code ec;
      if (!answer.empty() && fs::exists(answer, ec)) return fs::path(answer);
    }
  }

  const std::string java = sources.tool_roots ? services::runtime_manager::resolve_tool("java", *sources.tool_roots)
                                              : services::runtime_manager::resolve_tool("java");
  std::error_code ec;
  fs::path program = java;
  // canonical would resolve a bare "java" against the current directory, so the program is looked
  // up first.
  if (!program.is_absolute()) {
    if (auto found = proc::find_program(java)) program = *found;
  }
  // Follows links to the real binary: if /usr/bin/java leads to /opt/jdk/bin/java, dropping the
  // file name and "bin" gives /opt/jdk. That folder is accepted if it holds a lib or include
  // entry, even one that is a dangling link.
  const fs::path real = fs::canonical(program, ec);
  if (!ec) {
    const fs::path home = real.parent_path().parent_path();
    std::error_code lib_ec, include_ec;
    if (!home.empty() && (fs::exists(fs::symlink_status(home / "lib", lib_ec)) ||
                          fs::exists(fs::symlink_status(home / "include", include_ec)))) {
      return home;
    }
  }

  for (const auto& dir : sources.fallback_dirs) {
    std::error_code dir_ec;
    if (fs::exists(dir, dir_ec)) return dir;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, LogLevel>> build_lines(const std::string& out, const std::string& err) {
  std::vector<std::pair<std::string, LogLevel>> shown;
  // The added newline keeps the last line of OUT from running into the first of ERR. Errors on
  // stderr therefore come after all of stdout, whatever order they were printed in.
  const std::string all = text::lossy_utf8(out) + "\n" + text::lossy_utf8(err);
  std::string_view rest = all;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    // On the last line nl is npos, so substr takes the remainder and `rest` becomes empty, which
    // ends the loop.
    std::string_view raw = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const std::string_view line = text::trim_white_space(raw);
    if (line.empty()) continue;
    // Lines that match no branch are dropped: "[INFO] BUILD SUCCESS" is kept as Ok, "[INFO]
    // Compiling" is not. A warning about something deprecated stops at its own branch and is not
    // shown.
    if (line.starts_with("[ERROR]")) {
      shown.emplace_back(std::string(line), LogLevel::Error);
    } else if (line.starts_with("[WARNING]")) {
      if (!contains(line, "deprecated")) shown.emplace_back(std::string(line), LogLevel::Warn);
    } else if (contains(line, "BUILD SUCCESS") || contains(line, "BUILD FAILURE")) {
      shown.emplace_back(std::string(line), contains(line, "SUCCESS") ? LogLevel::Ok : LogLevel::Error);
    }
  }
  return shown;
}

void handle_start(int port, StateCell state, SharedProcess process, utils::Console log, LinesCell lines,
                  fs::path folder, std::string project) {
  state.set(ServiceState::Starting);
  // With no process held, an earlier start that is still preparing gives way to this one. With a
  // live host its followers are left running.
  if (!process->holds()) process->followers().cancel();
  process->followers().spawn(start_task(port, std::move(state), process, std::move(log), std::move(lines),
                                        std::move(folder), std::move(project)));
}

rt::Task<void> handle_stop(StateCell state, SharedProcess process, utils::Console log) {
  const utils::Pusher push = utils::make_push(log);
  // The shared pointer parameter keeps the process alive across this wait. If the stop fails, the
  // state is left as it was, since the host may still be running.
  auto stopped = co_await process->stop(java_settings().stop_grace);
  if (stopped.ok()) {
    state.set(ServiceState::Stopped);
    push("Java Function App stopped.", LogLevel::Warn);
  } else {
    push("Error: " + stopped.error(), LogLevel::Error);
  }
}

}  // namespace handlers::java

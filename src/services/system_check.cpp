/*
 * Finds out which external tools can be run, by starting each with "--version" and turning the
 * outcome into a ToolStatus that carries a version, an install hint and a readable trace. Docker
 * gets a second step, because an installed client says nothing about its daemon. tool_check only
 * assembles the probes and a recording step; nothing runs until run_check sends the probes to
 * blocking jobs, collects their statuses and then hands them to the recorder. The recorder formats
 * them with format_log and writes the log under the data directory.
 */
#include "services/system_check.h"

#include <cstdlib>

#include "platform/json/atomic_file.h"
#include "platform/proc/command.h"
#include "platform/rt/blocking.h"
#include "platform/text/strings.h"
#include "platform/text/time.h"
#include "platform/text/unicode.h"
#include "services/detail/probe.h"
#include "services/detail/setup_io.h"

namespace services::system_check {
namespace {

namespace fs = std::filesystem;
namespace rm = services::runtime_manager;

// A tool that hangs on "--version" must not hold the loading screen forever.
constexpr std::chrono::milliseconds kProbeTimeout{30000};

// Each call gets its own time limit, so probe_docker, which calls this twice, can take up to two
// of them.
services::detail::ProbeRun run(const std::string& program, const char* arg) {
  return services::detail::run_probe({program, arg}, kProbeTimeout);
}

std::string trace_text(const rm::TracedTool& tool) {
  std::string out;
  for (const auto& line : tool.trace) out += line + "\n";
  return out;
}

}  // namespace

ToolStatus probe(std::string_view name, std::string_view install_hint) {
  return probe(name, install_hint, rm::default_roots());
}

namespace {

// A tool counts as available once it exits well, even if it printed no version line. The install
// hint stays set in either case, unlike in probe_docker. The log continues the resolver's trace,
// so it shows where the tool was looked for and then what happened when it ran.
ToolStatus probe_resolved(std::string_view name, std::string_view install_hint, const rm::TracedTool& tool) {
  ToolStatus st;
  st.name = std::string(name);
  st.install_hint = std::string(install_hint);
  st.log = trace_text(tool);
  const std::string label = "`" + tool.program + " --version`";
  const auto ran = run(tool.program, "--version");
  if (ran.spawn_error) {
    st.log += "Spawn: " + label + " → error: " + *ran.spawn_error + "\n";
  } else if (!ran.ok()) {
    st.log += "Spawn: " + label + " → " + ran.exit_text() + "\n";
  } else {
    st.available = true;
    st.version = services::detail::first_line(ran.out);
    st.log += "Spawn: " + label + " → ok\n";
    if (st.version) st.log += "Version: " + *st.version + "\n";
  }
  return st;
}

// `az` is run from PATH (services/azure_cli.cpp), so it is checked where it
// is run from, not in the tool folders.
ToolStatus probe_az() {
  rm::TracedTool tool;
  // The bare name remains when the PATH search finds nothing. The spawn is still tried, so the log
  // also holds the system's own error.
  tool.program = "az";
  tool.trace.push_back("Resolving `az` on PATH (where every az call runs it from)…");
  if (auto found = proc::find_program("az")) {
    tool.program = text::lossy_utf8(found->string());
    tool.trace.push_back("  " + tool.program + " → FOUND");
  } else {
    tool.trace.push_back("  not on PATH");
  }
  return probe_resolved("az", kAzHint, tool);
}

}  // namespace

ToolStatus probe(std::string_view name, std::string_view install_hint, const rm::ToolRoots& roots) {
  return probe_resolved(name, install_hint, rm::resolve_tool_traced(name, roots));
}

// The hint follows the progress: how to install while the client does not answer, how to start it
// once a version is known, and empty when the daemon replies. A status with a version but not
// available therefore means "installed, not running".
ToolStatus probe_docker(const rm::ToolRoots& roots) {
  ToolStatus st;
  st.name = "docker";
  st.install_hint = std::string(kDockerHint);
  const auto tool = rm::resolve_tool_traced("docker", roots);
  st.log = trace_text(tool);
  const auto ran = run(tool.program, "--version");
  if (ran.spawn_error) {
    st.log += "   docker --version: spawn failed: " + *ran.spawn_error + "\n";
    return st;
  }
  if (!ran.ok()) {
    st.log += "   docker --version: " + ran.exit_text() + "\n";
    return st;
  }
  st.log += "   docker --version: ok (" + std::string(text::trim(ran.out)) + ")\n";
  auto version = services::detail::first_line(ran.out);
  if (!version) return st;  // a silent docker counts as not answering
  st.version = std::move(version);
  st.install_hint = std::string(kDockerNotRunningHint);
  // "--version" is answered by the client alone, while "info" has to reach the daemon, so only
  // this call shows that containers can be used.
  const auto info = run(tool.program, "info");
  if (info.spawn_error) {
    st.log += "   docker info: spawn failed: " + *info.spawn_error + "\n";
  } else if (!info.ok()) {
    st.log += "   docker info: exit=" + std::to_string(info.exit_code) + " (daemon not running)\n";
  } else {
    st.log += "   docker info: ok (daemon running)\n";
    st.available = true;
    st.install_hint.clear();
  }
  return st;
}

std::string format_log(const std::vector<ToolStatus>& statuses, std::string_view path_value,
                       std::chrono::system_clock::time_point when) {
  std::string out = "── vek-runner tool check @ " + text::format_local(when, "%Y-%m-%d %H:%M:%S") + " ──\n\n";
  std::vector<std::string_view> pieces;
  // The loop has no condition because the piece after the last colon must be stored before
  // leaving. "/usr/bin::/bin" gives three pieces: the count includes the empty one, but the
  // listing below skips it.
  for (std::string_view rest = path_value;;) {
    const auto colon = rest.find(':');
    pieces.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  out += "PATH (" + std::to_string(pieces.size()) + " entries):\n";
  for (auto p : pieces) {
    if (!p.empty()) out += "  " + std::string(p) + "\n";
  }
  out += "\n";
  for (const auto& st : statuses) {
    out += "── " + st.name + " ── " + (st.available ? "✓ available" : "✗ unavailable") + "\n";
    if (st.version) out += "   version: " + *st.version + "\n";
    out += "   install hint: " + st.install_hint + "\n";
    out += st.log;
    out += "\n\n";
  }
  return out;
}

ToolCheck tool_check(const fs::path& data_dir) { return tool_check(data_dir, rm::default_roots()); }

ToolCheck tool_check(const fs::path& data_dir, const rm::ToolRoots& roots) {
  ToolCheck check;
  // The probes run later on other threads, so each keeps its own copy of the roots; a reference
  // could outlive the caller's object.
  check.probes = {
      [roots] { return probe("func", kFuncHint, roots); },
      [roots] { return probe("azurite", kAzuriteHint, roots); },
      [] { return probe_az(); },
      [roots] { return probe("node", kNodeHint, roots); },
      [roots] { return probe("mvn", kMavenHint, roots); },
      [roots] { return probe_docker(roots); },
  };
  check.record = [data_dir](const std::vector<ToolStatus>& statuses) {
    const char* raw = std::getenv("PATH");
    // An unset PATH, or one that is not valid UTF-8, is logged as empty so that the log file stays
    // valid text.
    const std::string path_value = raw && text::is_valid_utf8(raw) ? raw : "";
    // Takes the error in place of an exception. The result of the write is dropped as well, so a
    // log that cannot be saved does not spoil the check.
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    (void)jsonio::write_file_atomic(data_dir / kLogName,
                                    format_log(statuses, path_value, std::chrono::system_clock::now()));
  };
  return check;
}

// CHECK is taken by value so that it lives in the coroutine's frame across the waits.
rt::Task<Result<std::vector<ToolStatus>>> run_check(ToolCheck check) {
  auto probing = rt::blocking_all(std::move(check.probes), rt::kCauseOnly);
  auto answers = co_await std::move(probing);
  std::vector<ToolStatus> statuses;
  statuses.reserve(answers.size());
  for (auto& answer : answers) {
    // A missing tool is a normal answer with available unset. A failure here means the probe job
    // itself failed; it ends the check at once, and no log is written.
    if (!answer) co_return answer.failure();
    statuses.push_back(std::move(*answer));
  }
  if (check.record) {
    // The job works on its own copy of the statuses, because the originals are still returned
    // below.
    auto recording = rt::blocking_result([record = std::move(check.record), statuses] { record(statuses); });
    (void)co_await std::move(recording);
  }
  co_return statuses;
}

}  // namespace services::system_check

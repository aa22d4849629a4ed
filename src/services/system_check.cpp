#include "services/system_check.h"

#include <cstdlib>

#include "platform/json/atomic_file.h"
#include "platform/proc/capture.h"
#include "platform/text/time.h"
#include "platform/text/unicode.h"

namespace services::system_check {
namespace {

namespace fs = std::filesystem;
namespace rm = services::runtime_manager;

// A tool that hangs on "--version" must not hold the loading screen forever.
constexpr std::chrono::milliseconds kProbeTimeout{30000};

std::string_view trim(std::string_view s) {
  const auto* ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::optional<std::string> first_line(std::string_view text) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = trim(text.substr(0, nl));
    if (!line.empty()) return std::string(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

// The OS's reason from proc's "Could not start 'x': reason".
std::string os_error(const std::string& message) {
  const auto sep = message.find("': ");
  if (message.starts_with("Could not start '") && sep != std::string::npos) return message.substr(sep + 3);
  return message;
}

// -1 for a child ended by a signal or stopped at the time-out.
int exit_of(const proc::Captured& c) { return c.timed_out ? -1 : c.exit_code; }
bool succeeded(const proc::Captured& c) { return !c.timed_out && c.exit_code == 0; }

Result<proc::Captured> run(const std::string& program, const char* arg) {
  return proc::run_capture(proc::Command{.argv = {program, arg}}, kProbeTimeout);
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

ToolStatus probe(std::string_view name, std::string_view install_hint, const rm::ToolRoots& roots) {
  ToolStatus st;
  st.name = std::string(name);
  st.install_hint = std::string(install_hint);
  const auto tool = rm::resolve_tool_traced(name, roots);
  st.log = trace_text(tool);
  const std::string label = "`" + tool.program + " --version`";
  auto ran = run(tool.program, "--version");
  if (!ran) {
    st.log += "Spawn: " + label + " → error: " + os_error(ran.error()) + "\n";
  } else if (!succeeded(*ran)) {
    st.log += "Spawn: " + label + " → exit=" + std::to_string(exit_of(*ran)) +
              " stderr=" + std::string(trim(ran->err)) + "\n";
  } else {
    st.available = true;
    st.version = first_line(ran->out);
    st.log += "Spawn: " + label + " → ok\n";
    if (st.version) st.log += "Version: " + *st.version + "\n";
  }
  return st;
}

ToolStatus probe_docker(const rm::ToolRoots& roots) {
  ToolStatus st;
  st.name = "docker";
  st.install_hint = std::string(kDockerHint);
  const auto tool = rm::resolve_tool_traced("docker", roots);
  st.log = trace_text(tool);
  auto ran = run(tool.program, "--version");
  if (!ran) {
    st.log += "   docker --version: spawn failed: " + os_error(ran.error()) + "\n";
    return st;
  }
  if (!succeeded(*ran)) {
    st.log += "   docker --version: exit=" + std::to_string(exit_of(*ran)) +
              " stderr=" + std::string(trim(ran->err)) + "\n";
    return st;
  }
  st.log += "   docker --version: ok (" + std::string(trim(ran->out)) + ")\n";
  auto version = first_line(ran->out);
  if (!version) return st;  // a silent docker counts as not answering
  st.version = std::move(version);
  st.install_hint = std::string(kDockerNotRunningHint);
  auto info = run(tool.program, "info");
  if (!info) {
    st.log += "   docker info: spawn failed: " + os_error(info.error()) + "\n";
  } else if (!succeeded(*info)) {
    st.log += "   docker info: exit=" + std::to_string(exit_of(*info)) + " (daemon not running)\n";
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

std::vector<ToolStatus> check_tools(const fs::path& data_dir) { return check_tools(data_dir, rm::default_roots()); }

std::vector<ToolStatus> check_tools(const fs::path& data_dir, const rm::ToolRoots& roots) {
  std::vector<ToolStatus> out;
  out.push_back(probe("func", kFuncHint, roots));
  out.push_back(probe("azurite", kAzuriteHint, roots));
  out.push_back(probe("az", kAzHint, roots));
  out.push_back(probe("node", kNodeHint, roots));
  out.push_back(probe("mvn", kMavenHint, roots));
  out.push_back(probe_docker(roots));

  const char* raw = std::getenv("PATH");
  const std::string path_value = raw && text::is_valid_utf8(raw) ? raw : "";
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  (void)jsonio::write_file_atomic(data_dir / kLogName, format_log(out, path_value, std::chrono::system_clock::now()));
  return out;
}

}  // namespace services::system_check

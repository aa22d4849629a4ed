#include "services/sftp_check.h"

#include "platform/proc/capture.h"
#include "platform/text/unicode.h"
#include "services/detail/provider_connections.h"

namespace services::sftp_check {

namespace {

using detail::ProviderConnections;
using detail::RefMode;

bool contains_any(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::vector<SftpConnection> detect_sftp_connections(const std::filesystem::path& project) {
  ProviderConnections reader(project);
  std::vector<SftpConnection> out;
  for (const auto& entry : reader.entries([](const std::string& id) { return id == "/serviceProviders/Sftp"; })) {
    const Json& c = *entry.connection;
    SftpConnection conn;
    conn.name = entry.name;
    conn.display_name = ProviderConnections::text_member(c, "displayName", entry.name);
    conn.host_setting = ProviderConnections::setting_name(c, "sshHostAddress", RefMode::NameOrLiteral).value_or("");
    conn.user_setting = ProviderConnections::setting_name(c, "username", RefMode::NameOrLiteral).value_or("");
    conn.password_setting = ProviderConnections::setting_name(c, "password", RefMode::ReferenceOnly).value_or("");
    conn.host = reader.resolve(conn.host_setting);
    conn.user = reader.resolve(conn.user_setting);
    conn.configured = !conn.host.empty() && !conn.user.empty();
    out.push_back(std::move(conn));
  }
  return out;
}

bool safe_ssh_name(const std::string& text) {
  if (text.empty() || text.front() == '-') return false;
  for (char32_t c : text::decode_utf8(text)) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || text::is_white_space(c)) return false;
  }
  return true;
}

SftpTestResult test_sftp_connection(const std::string& host, const std::string& user, const ProbeOptions& options) {
  if (host.empty() || user.empty()) return NotConfigured{};
  if (!safe_ssh_name(host) || !safe_ssh_name(user)) return Unreachable{"invalid host or user name"};
  proc::Command cmd;
  cmd.argv = {"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=4", "-o", "StrictHostKeyChecking=accept-new",
              "-o", "PasswordAuthentication=no"};
  if (!options.known_hosts.empty()) {
    cmd.argv.push_back("-o");
    cmd.argv.push_back("UserKnownHostsFile=" + options.known_hosts.string());
  }
  cmd.argv.insert(cmd.argv.end(), {"-p", std::to_string(options.port), "--", user + "@" + host, "exit"});
  auto run = proc::run_capture(cmd, options.bound);
  if (!run.ok()) {
    // run_capture names the program: "Could not start 'ssh': <reason>".
    const std::string& message = run.error();
    const auto colon = message.find(": ");
    return Unreachable{"ssh not found: " + (colon == std::string::npos ? message : message.substr(colon + 2))};
  }
  if (run->timed_out) return Unreachable{"ssh timed out"};
  if (run->exit_code == 0) return Reachable{};
  const std::string err = text::to_lower(run->err);
  if (contains_any(err, {"permission denied", "publickey", "authentication failed"})) return AuthRequired{};
  const std::string reason(text::trim_white_space(err));
  if (reason.empty()) return Unreachable{"ssh exited with status " + std::to_string(run->exit_code)};
  return Unreachable{reason};
}

}  // namespace services::sftp_check

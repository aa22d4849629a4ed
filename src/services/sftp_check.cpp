/*
 * Lists a project's SFTP connections and tests whether one host and user can be reached through
 * the system's ssh client. Detection uses a single reader both to find the connections and to
 * resolve the setting names they refer to, so each record holds names and current values. The
 * probe takes plain host and user strings, runs one ssh command that cannot prompt, and sorts the
 * outcome by start error, timeout, exit status and then error text. No state is kept between calls
 * here, but ssh may add a host key to its known-hosts file.
 */
#include "services/sftp_check.h"

#include <charconv>

#include "platform/proc/capture.h"
#include "platform/text/unicode.h"
#include "services/detail/provider_connections.h"

namespace services::sftp_check {

namespace {

using detail::ProviderConnections;
using detail::RefMode;

// Matching is case-sensitive, so the caller lower-cases the text and passes lower-case words.
bool contains_any(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

// The setting name of the first of PARAMETERS that the connection sets.
std::string first_setting(const Json& connection, std::initializer_list<std::string_view> parameters) {
  for (std::string_view parameter : parameters) {
    auto name = ProviderConnections::setting_name(connection, parameter, RefMode::NameOrLiteral).value_or("");
    if (!name.empty()) return name;
  }
  return "";
}

// The whole trimmed text must be a decimal number from 1 to 65535: " 22 " gives 22, while "",
// "22a", "+22" and "70000" give none.
std::optional<int> port_number(std::string_view text) {
  text = text::trim_white_space(text);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) return std::nullopt;
  return value;
}

std::optional<int> read_port(const Json& connection, const ProviderConnections& reader) {
  const auto params = connection.find("parameterValues");
  if (params == connection.end() || !params->is_object()) return std::nullopt;
  // The first of these members that is present decides: a portNumber of 0 gives no port even when
  // "port" holds 22.
  for (const char* parameter : {"portNumber", "port"}) {
    const auto found = params->find(parameter);
    if (found == params->end()) continue;
    if (found->is_number_integer()) {
      // The range is tested in the wide type because narrowing first could turn 4294967318 into
      // 22.
      const auto value = found->get<long long>();
      if (value >= 1 && value <= 65535) return static_cast<int>(value);
      return std::nullopt;
    }
    if (!found->is_string()) return std::nullopt;
    const auto& text = found->get_ref<const std::string&>();
    if (auto name = detail::appsetting_reference(text)) return port_number(reader.resolve(*name));
    return port_number(text);
  }
  return std::nullopt;
}

// ssh reads a -o value as a config line: a space would end the path, and
// '%' starts a token. Quoted, with '"' and '\' escaped and '%' doubled,
// the value is the one path.
std::string ssh_option_path(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

bool is_host_key_change(const std::string& err) {
  return err.find("remote host identification has changed") != std::string::npos;
}

// "Host key for H has changed — offending … key in FILE:N" from ssh's
// warning, in its own case (the file name is a path); the lower-cased
// LOWERED when the warning lacks either line.
std::string host_key_change_line(const std::string& err, const std::string& lowered) {
  std::string host;
  std::string offending;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string line(text::trim_white_space(std::string_view(err).substr(start, end - start)));
    const std::string lower = text::to_lower(line);
    if (host.empty() && lower.starts_with("host key for ")) {
      const auto changed = lower.find(" has changed");
      // The 12 is the length of " has changed", so the sentence ends there and the rest of ssh's
      // line is dropped.
      host = changed == std::string::npos ? line : line.substr(0, changed + 12);
    }
    // Skips the nine letters of "Offending" and keeps the key type, path and line number in their
    // own case.
    if (offending.empty() && lower.starts_with("offending ")) offending = "offending" + line.substr(9);
    start = end + 1;
  }
  if (host.empty() || offending.empty()) return std::string(text::trim_white_space(lowered));
  return host + " — " + offending;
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
    conn.host_setting = first_setting(c, {"sshHostAddress", "hostName"});
    conn.user_setting = first_setting(c, {"username", "userName"});
    // Only the setting's name is recorded; the password is not resolved and does not count towards
    // `configured`.
    conn.password_setting = ProviderConnections::setting_name(c, "password", RefMode::ReferenceOnly).value_or("");
    conn.host = reader.resolve(conn.host_setting);
    conn.user = reader.resolve(conn.user_setting);
    conn.configured = !conn.host.empty() && !conn.user.empty();
    if (c.is_object()) conn.port = read_port(c, reader);
    out.push_back(std::move(conn));
  }
  return out;
}

// Refuses text that ssh could misread as a host or user: empty, starting with '-' like an option,
// or holding white space or control characters, including U+0080 to U+009F.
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
  // BatchMode stops ssh from waiting for input. accept-new records the key of an unknown host but
  // still refuses a changed one. With passwords off, a server that wants one ends in "permission
  // denied", reported below as AuthRequired.
  cmd.argv = {"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=4", "-o", "StrictHostKeyChecking=accept-new",
              "-o", "PasswordAuthentication=no"};
  // Without a path here, ssh uses its own known-hosts files.
  if (!options.known_hosts.empty()) {
    cmd.argv.push_back("-o");
    cmd.argv.push_back("UserKnownHostsFile=" + ssh_option_path(options.known_hosts.string()));
  }
  // "--" ends the options, and the remote command "exit" closes the session as soon as login
  // succeeds.
  cmd.argv.insert(cmd.argv.end(), {"-p", std::to_string(options.port), "--", user + "@" + host, "exit"});
  auto run = proc::run_capture(cmd, options.bound);
  if (!run.ok()) {
    // run_capture names the program: "Could not start 'ssh': <reason>".
    const std::string& message = run.error();
    const auto colon = message.find(": ");
    return Unreachable{"ssh not found: " + (colon == std::string::npos ? message : message.substr(colon + 2))};
  }
  // Tested before the exit status, so a run cut short by the bound is not judged by it.
  if (run->timed_out) return Unreachable{"ssh timed out"};
  if (run->exit_code == 0) return Reachable{};
  const std::string err = text::to_lower(run->err);
  if (contains_any(err, {"permission denied", "publickey", "authentication failed"})) return AuthRequired{};
  if (is_host_key_change(err)) {
    // The warning is taken again from the raw output because lower-casing would spoil the
    // known-hosts path.
    const std::string original = text::lossy_utf8(run->err);
    return Unreachable{host_key_change_line(original, err), std::string(text::trim_white_space(original))};
  }
  const std::string reason(text::trim_white_space(err));
  if (reason.empty()) return Unreachable{"ssh exited with status " + std::to_string(run->exit_code)};
  return Unreachable{reason};
}

}  // namespace services::sftp_check

// The project's SFTP connections ("/serviceProviders/Sftp" entries of
// connections.json) and a reachability probe of an SFTP host with the
// system's `ssh` in batch mode. The probe never sends a password: a host
// that answers and refuses key-based login is AuthRequired, which is what
// the workflows' password login needs at run time.
//
// Both functions block (files; a child process): call them on the blocking
// pool. Neither fails.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace services::sftp_check {

struct SftpConnection {
  std::string name;
  std::string display_name;
  std::string host_setting;
  std::string user_setting;
  std::string password_setting;  // the referenced setting's name; the value is never read
  std::string host;
  std::string user;
  bool configured = false;
  // "portNumber" (or "port"): a number, or a text or setting reference that
  // holds one; none when missing or not a port, and the probe uses port 22.
  std::optional<int> port{};
  bool operator==(const SftpConnection&) const = default;
};

struct Reachable {
  bool operator==(const Reachable&) const = default;
};
struct AuthRequired {
  bool operator==(const AuthRequired&) const = default;
};
struct Unreachable {
  std::string reason;  // one line where ssh said more
  std::string detail{};  // ssh's whole error output when the reason is a summary of it
  bool operator==(const Unreachable&) const = default;
};
struct NotConfigured {
  bool operator==(const NotConfigured&) const = default;
};
using SftpTestResult = std::variant<Reachable, AuthRequired, Unreachable, NotConfigured>;

// The project's SFTP connections sorted by name. Host, user and port are read
// from "sshHostAddress", "username" and "portNumber", else from the spellings
// real projects use: "hostName", "userName" and "port".
std::vector<SftpConnection> detect_sftp_connections(const std::filesystem::path& project);

struct ProbeOptions {
  int port = 22;
  // Where ssh records host keys; empty: ssh's own default. The workbench
  // passes a file of its own data folder.
  std::filesystem::path known_hosts;
  std::chrono::milliseconds bound{std::chrono::seconds(20)};  // the whole ssh run
};

// Whether TEXT may be handed to ssh as a host or user name: not empty, no
// leading "-", no white space or control characters.
bool safe_ssh_name(const std::string& text);

// Probes HOST as USER: NotConfigured when either is empty; Unreachable
// "invalid host or user name" without running ssh for an unsafe name;
// "ssh not found: {}" when ssh cannot start; "ssh timed out" past the bound;
// Reachable on exit 0; AuthRequired when ssh reports a refused key login;
// otherwise Unreachable with ssh's lower-cased, trimmed error output, except
// for a changed host key: then the reason is one line naming the host and
// the known-hosts file, and the detail holds the whole warning (both in
// ssh's own case).
SftpTestResult test_sftp_connection(const std::string& host, const std::string& user, const ProbeOptions& options = {});

}  // namespace services::sftp_check

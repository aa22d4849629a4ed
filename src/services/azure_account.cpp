/*
 * Signs in and out of Azure and looks up tenants and subscriptions, mostly through the az program.
 * There are three sign-in paths: open_login starts az directly and returns, run_login hands back
 * the outcome of the command, and launch_az_login opens a terminal where the login can be followed
 * by selecting a subscription. Started processes are left to a waiting thread, so their later exit
 * status reaches no caller. The lookups ask for tab-separated output and pick it apart as plain
 * text.
 */
#include "services/azure_account.h"

#include <cstdio>

#include "platform/json/json.h"
#include "platform/proc/proc.h"
#include "platform/rt/thread.h"

namespace services::azure_cli {

namespace {

constexpr const char* kLoginDoneNote = "echo ''; echo '✅ Done — close this window and retry in the runner.'";

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Starts ARGV without waiting. A thread keeps the child and reaps it when it
// ends; its output lines are copied to this process's own streams.
Result<void> start_detached(std::vector<std::string> argv) {
  proc::Command command;
  command.argv = std::move(argv);
  auto child = proc::spawn(command, [](proc::Line line) {
    std::FILE* stream = line.stream == proc::Stream::Stderr ? stderr : stdout;
    std::fprintf(stream, "%s\n", line.text.c_str());
    std::fflush(stream);
  });
  if (!child.ok()) return Err(child.error());
  // The thread's closure owns the child, which keeps it alive after this function returns. The
  // error path above covers only a failure to start.
  rt::start_thread([c = std::move(child.value())] { c->wait(); });
  return Ok();
}

}  // namespace

namespace detail {

// Walks the groups 8-4-4-4-12 with a hyphen after each of the first four, 36 characters in all.
// The final length comparison rejects trailing text, and braces fail as non-hex characters.
bool is_guid(std::string_view id) {
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  size_t pos = 0;
  for (size_t g = 0; g < 5; ++g) {
    for (int k = 0; k < kGroups[g]; ++k, ++pos) {
      if (pos >= id.size() || !is_hex(id[pos])) return false;
    }
    if (g < 4) {
      if (pos >= id.size() || id[pos] != '-') return false;
      ++pos;
    }
  }
  return pos == id.size();
}

// Besides a GUID, accepts text shaped like a domain name. The first character must be a letter or
// digit, so the id can't begin with "-" and be taken for an option.
bool is_valid_tenant_id(std::string_view id) {
  if (is_guid(id)) return true;
  if (id.empty() || id.size() > 253 || !is_ascii_alnum(id.front())) return false;
  for (char c : id) {
    if (!is_ascii_alnum(c) && c != '.' && c != '-') return false;
  }
  return true;
}

// The ids travel as positional arguments, so the shell never parses their text as script. "&&"
// selects the subscription only after a successful login, while ";" lets the note and the closing
// shell follow in either case.
std::vector<std::string> login_shell_argv(const std::string& tenant_id, const std::string& subscription_id) {
  std::string script = tenant_id.empty() ? "az login" : "az login --tenant \"$1\"";
  if (!subscription_id.empty()) script += " && az account set --subscription \"$2\"";
  script += "; ";
  script += kLoginDoneNote;
  // Keep the window open on the user's shell so the note can be read.
  script += "; exec \"${SHELL:-/bin/sh}\"";
  // The second "sh" fills $0, which makes the tenant $1 and the subscription $2. An empty tenant
  // still takes its place; dropping it would shift the subscription to $1.
  return {"sh", "-c", script, "sh", tenant_id, subscription_id};
}

// Returns the words to put before a command. A configured terminal wins and is used whole, so it
// must already include any option its program needs before the command. Otherwise the first known
// terminal found is taken, in table order; an empty result means none.
std::vector<std::string> terminal_prefix() {
  auto configured = settings().terminal_argv;
  if (!configured.empty()) return configured;
  // Each known terminal with the option after which the command's argv follows.
  static const std::pair<const char*, const char*> kKnown[] = {
      {"gnome-terminal", "--"}, {"konsole", "-e"}, {"xfce4-terminal", "-x"},
      {"kitty", "--"},          {"xterm", "-e"},   {"x-terminal-emulator", "-e"},
  };
  for (const auto& [name, option] : kKnown) {
    if (auto path = proc::find_program(name)) return {path->string(), option};
  }
  return {};
}

}  // namespace detail

namespace {

// The arguments of the sign-in, after "az".
std::vector<std::string> login_args(const std::optional<std::string>& tenant_id, const AzSettings& s) {
  std::vector<std::string> args = {"login"};
  // An absent and an empty tenant are treated alike: the option is left out and az picks the
  // tenant itself.
  if (tenant_id && !tenant_id->empty()) {
    args.push_back("--tenant");
    args.push_back(*tenant_id);
  }
  args.push_back("--scope");
  args.push_back(s.management_resource + "//.default");
  return args;
}

std::string cli_missing(const AzSettings& s) {
  return "Azure CLI not found. Install it from " + s.cli_install_url + " then restart the app.";
}

}  // namespace

// Ok means only that az was started, not that the user has signed in.
Result<void> open_login(const std::optional<std::string>& tenant_id) {
  const AzSettings s = settings();
  auto program = proc::find_program("az");
  if (!program) return Err(cli_missing(s));
  std::vector<std::string> argv = {program->string()};
  for (auto& arg : login_args(tenant_id, s)) argv.push_back(std::move(arg));
  auto started = start_detached(std::move(argv));
  if (!started.ok()) return Err("Failed to start 'az login': " + started.error());
  return Ok();
}

AzResult<std::string> run_login(const std::optional<std::string>& tenant_id) {
  const AzSettings s = settings();
  // Checked up front so that a missing az gives the installation hint rather than whatever run
  // would report.
  if (!proc::find_program("az")) return AzError::other(cli_missing(s));
  return run(login_args(tenant_id, s));
}

// Both ids are checked before a terminal is looked for, so a malformed one is reported even where
// no terminal exists. Empty ids count as absent and skip their checks. Ok doesn't confirm that the
// terminal opened or the login succeeded, as the start result is dropped.
Result<void> launch_az_login(const std::optional<std::string>& subscription_id,
                             const std::optional<std::string>& tenant_id) {
  const std::string tenant = tenant_id.value_or("");
  const std::string subscription = subscription_id.value_or("");
  if (!tenant.empty() && !detail::is_valid_tenant_id(tenant)) {
    return Err("⚠ The tenant id '" + tenant +
               "' is neither a GUID nor a domain name — correct it in the project's settings, then sign in again.");
  }
  if (!subscription.empty() && !detail::is_guid(subscription)) {
    return Err("⚠ The subscription id '" + subscription +
               "' is not a GUID — correct it in the project's settings, then sign in again.");
  }
  std::vector<std::string> argv = detail::terminal_prefix();
  if (argv.empty()) {
    const std::string command = tenant.empty() ? "az login" : "az login --tenant " + tenant;
    return Err("⚠ No terminal program was found to sign in from — run `" + command +
               "` in a terminal yourself, then try again.");
  }
  auto shell = detail::login_shell_argv(tenant, subscription);
  // The terminal's words come first and the shell's follow, for example xterm, -e, sh, -c, the
  // script, sh, then the two ids.
  argv.insert(argv.end(), shell.begin(), shell.end());
  (void)start_detached(std::move(argv));
  return Ok();
}

void logout() {
  auto program = proc::find_program("az");
  if (!program) return;
  (void)start_detached({program->string(), "logout"});
}

AzResult<std::string> get_active_tenant() {
  return run({"account", "show", "--query", "tenantId", "-o", "tsv"});
}

AzResult<std::vector<SubscriptionEntry>> list_subscriptions() {
  AzRunOptions options;
  // When nobody is signed in, az can list no accounts without failing, so empty output has to
  // count as a missing sign-in instead of an empty list.
  options.empty_output_needs_sign_in = true;
  auto out = run_with({"account", "list", "--query", "[].{id:id,name:name}", "-o", "tsv"}, options);
  if (!out.ok()) return out.error();
  std::vector<SubscriptionEntry> entries;
  for (const std::string& line : detail::split_lines(*out)) {
    const std::string_view view = line;
    // The id is the text before the first tab and the name is all that follows it. A line without
    // a tab still gives an entry, with its name left unset; a line with a blank id is dropped.
    const size_t tab = view.find('\t');
    SubscriptionEntry entry;
    entry.id = std::string(detail::trim(view.substr(0, tab)));
    if (tab != std::string_view::npos) entry.name = std::string(detail::trim(view.substr(tab + 1)));
    if (entry.id.empty()) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The project's own settings file takes precedence over the saved link. A file that can't be read,
// a missing setting or one of the wrong type is no error; the search just moves on to the link.
std::optional<std::string> detect_subscription(
    const std::filesystem::path& project_folder,
    const std::map<std::string, config::WorkspaceLink>& workspace_links) {
  if (auto settings_json = jsonio::read_file(project_folder / "local.settings.json"); settings_json.ok()) {
    const Json& root = *settings_json;
    if (root.is_object()) {
      auto values = root.find("Values");
      if (values != root.end() && values->is_object()) {
        auto id = values->find("WORKFLOWS_SUBSCRIPTION_ID");
        // An empty id counts as not set, so the workspace link can still supply one.
        if (id != values->end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
          return id->get<std::string>();
        }
      }
    }
  }
  // The lookup compares the path's exact text, so another spelling of the same folder finds no
  // link.
  auto link = workspace_links.find(project_folder.string());
  if (link != workspace_links.end()) return link->second.subscription_id;
  return std::nullopt;
}

AzResult<std::string> get_subscription_id_by_group(const std::string& resource_group) {
  auto out = run({"group", "show", "--name", resource_group, "--query", "id", "-o", "tsv"});
  if (!out.ok()) return out.error();
  std::vector<std::string_view> pieces;
  std::string_view rest = *out;
  while (true) {
    size_t slash = rest.find('/');
    pieces.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // A group id looks like "/subscriptions/ID/resourceGroups/NAME". Its leading slash makes
  // pieces[0] empty, which puts the word "subscriptions" at index 1 and the id at index 2. Any
  // other shape becomes an error quoting the output.
  if (pieces.size() >= 3 && pieces[1] == "subscriptions") return std::string(pieces[2]);
  return AzError::other("Could not parse subscription ID from group metadata: " + *out);
}

}  // namespace services::azure_cli

/*
 * Turns a folder's git remote into a DevOps project URL, and reads variable groups and application
 * settings through `az`. On the DevOps path, a typed or detected URL passes parse_ado_url before
 * variable_groups_url builds the request, so the request URL is made from checked parts. Both
 * listings hand the output of `az` to a separate parser that skips malformed elements instead of
 * failing the whole listing. The only thing the functions share is a set of constants.
 */
#include "services/env_compare.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/proc/proc.h"
#include "platform/text/percent.h"
#include "platform/text/unicode.h"
#include "services/cloud_domains.h"

namespace services::env_compare {

namespace {

namespace cloud = cloud_domains;
using azure_cli::AzRunOptions;
using azure_cli::ErrorText;
using azure_cli::SignInText;

// git answers at once; the bound only guards against a hung repository.
constexpr std::chrono::seconds kGitBound{15};

// The runner options of these listings: the sign-in words are looked for in
// the error stream alone, whose trimmed text is the message otherwise.
const AzRunOptions kOptions{SignInText::ErrorOnly, ErrorText::ErrorStream, true};

// FROM must not be empty: an empty text is found at every position, so the loop would not end. The
// search resumes behind the inserted text, so a replacement is not itself searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Splits at "/" into at most three pieces, the last taking the rest.
std::vector<std::string_view> split3(std::string_view text) {
  // The pieces are views into the caller's text and are valid as long as it is.
  // "org/App/_git/repo" gives "org", "App" and "_git/repo"; a text without "/" gives one piece,
  // and an empty text gives one empty piece.
  std::vector<std::string_view> pieces;
  while (pieces.size() < 2) {
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) break;
    pieces.push_back(text.substr(0, slash));
    text.remove_prefix(slash + 1);
  }
  pieces.push_back(text);
  return pieces;
}

// The base URL is joined without a separator, so the constant has to bring its own trailing "/".
std::string project_url(std::string_view organisation, std::string_view project) {
  return std::string(cloud::kDevOpsBaseUrl) + url_decode(organisation) + "/" + url_decode(project);
}

// Written out instead of using std::isalnum, which depends on the locale and is undefined for
// negative char values; bytes of UTF-8 sequences simply give false here.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The organisation goes into the request URL unencoded, so this check is what keeps escapes and
// separators out of it. "my-org" passes; "my%20org" does not, because of the "%".
bool valid_organisation(std::string_view org) {
  return !org.empty() && std::all_of(org.begin(), org.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

// Expects the decoded name: an escape such as "%2F" has to have become "/" by now to be caught.
bool valid_project(std::string_view project) {
  // A dot segment would move the request up the path, however it was spelled.
  if (project.empty() || project == "." || project == "..") return false;
  // The byte is read as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be negative,
  // fall below 0x20 and make names with accents invalid.
  for (unsigned char c : project) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '?' || c == '#') return false;
  }
  return true;
}

}  // namespace

std::string url_decode(std::string_view text) {
  std::string out(text);
  replace_all(out, "%20", " ");
  replace_all(out, "%21", "!");
  replace_all(out, "%40", "@");
  replace_all(out, "%26", "&");
  return out;
}

std::optional<std::string> ado_url_from_remote(std::string_view remote) {
  const std::string_view text = text::trim_white_space(remote);
  if (text.starts_with(cloud::kDevOpsSshPrefix)) {
    const auto pieces = split3(text.substr(cloud::kDevOpsSshPrefix.size()));
    if (pieces.size() >= 2) return project_url(pieces[0], pieces[1]);
  }
  if (text.find(cloud::kDevOpsHost) == std::string_view::npos) return std::nullopt;
  std::string_view rest = text;
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  // The user part goes first, so that the host stands at the front for the next test. With
  // "me@HOST/org/App/_git/repo" the rest becomes "HOST/org/App/_git/repo", then
  // "org/App/_git/repo", and the first two pieces name the project.
  if (const size_t at = rest.find('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with(cloud::kDevOpsHost) && rest.substr(cloud::kDevOpsHost.size()).starts_with('/')) {
    rest.remove_prefix(cloud::kDevOpsHost.size() + 1);
  }
  const auto pieces = split3(rest);
  if (pieces.size() < 2) return std::nullopt;
  return project_url(pieces[0], pieces[1]);
}

std::optional<std::string> detect_ado_url(const std::filesystem::path& folder) {
  // git looks for the repository from its working directory upwards, so a folder deep inside a
  // repository finds that repository's remote.
  proc::Command command{.argv = {"git", "remote", "get-url", "origin"}, .cwd = folder};
  auto ran = proc::run_capture(command, kGitBound);
  // The exit status is not looked at: a failing git prints nothing on stdout.
  if (!ran.ok() || ran->timed_out) return std::nullopt;
  // The newline that git prints after the URL goes with the trim at the start of
  // ado_url_from_remote.
  return ado_url_from_remote(ran->out);
}

std::string invalid_url_message() { return "Invalid URL — expected " + std::string(cloud::kDevOpsBaseUrl) + "org/project"; }

Result<AdoProject> parse_ado_url(std::string_view url) {
  std::string_view text = text::trim_white_space(url);
  while (text.ends_with('/')) text.remove_suffix(1);
  // The trailing slashes are already gone, so the base URL with nothing behind it no longer
  // matches its own prefix and ends here.
  if (!text.starts_with(cloud::kDevOpsBaseUrl)) return Err(invalid_url_message());
  text.remove_prefix(cloud::kDevOpsBaseUrl.size());
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return Err(invalid_url_message());
  const std::string_view organisation = text.substr(0, slash);
  std::string_view project = text.substr(slash + 1);
  // Cuts at the first segment that begins with "_": "My%20App/_git/repo" becomes "My%20App". Any
  // other further segment stays in, and its "/" makes valid_project refuse the URL.
  if (const size_t sub = project.find("/_"); sub != std::string_view::npos) project = project.substr(0, sub);
  // The project goes into the request path: it is decoded, checked and
  // encoded again, so no escape or separator can change the path.
  const auto decoded = text::percent_decode(project);
  // The pointer-like test of the decoded name has to come before valid_project reads it, since a
  // malformed escape leaves no value to read.
  if (!valid_organisation(organisation) || !decoded || !valid_project(*decoded)) return Err(invalid_url_message());
  return AdoProject{std::string(organisation), *decoded};
}

// Only the project is encoded. The organisation is inserted as it stands, which relies on the
// check in parse_ado_url, so an AdoProject built by hand must keep to the same characters.
std::string variable_groups_url(const AdoProject& project) {
  return std::string(cloud::kDevOpsBaseUrl) + project.organisation + "/" + text::percent_encode(project.project) +
         "/_apis/distributedtask/variablegroups?api-version=7.1-preview.2";
}

std::vector<VarGroup> parse_variable_groups(const Json& response) {
  std::vector<VarGroup> groups;
  // A response of an unexpected shape gives an empty list, the same as a project without groups;
  // the caller cannot tell the two apart.
  if (!response.is_object()) return groups;
  const auto value = response.find("value");
  if (value == response.end() || !value->is_array()) return groups;
  for (const Json& element : *value) {
    if (!element.is_object()) continue;
    const auto name = element.find("name");
    // The type test must precede get_ref, which throws when the value is not a string.
    if (name == element.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
    VarGroup group{name->get<std::string>(), {}};
    const auto variables = element.find("variables");
    if (variables != element.end() && variables->is_object()) {
      for (const auto& [key, variable] : variables->items()) {
        // Stays empty for a secret and for a value that is missing or not a string. The name is
        // still entered, so the comparison can list the variable.
        std::string shown;
        if (variable.is_object()) {
          const auto secret = variable.find("isSecret");
          const bool is_secret = secret != variable.end() && secret->is_boolean() && secret->get<bool>();
          const auto v = variable.find("value");
          if (!is_secret && v != variable.end() && v->is_string()) shown = v->get<std::string>();
        }
        group.variables.insert_or_assign(key, std::move(shown));
      }
    }
    groups.push_back(std::move(group));
  }
  // std::string compares bytes as unsigned, which gives the promised order; being stable, the sort
  // leaves groups of the same name in response order.
  std::stable_sort(groups.begin(), groups.end(), [](const VarGroup& a, const VarGroup& b) { return a.name < b.name; });
  return groups;
}

Result<std::vector<VarGroup>> list_ado_variable_groups(std::string_view url) {
  // The URL is checked before anything is run, so a malformed one costs no child process.
  auto project = parse_ado_url(url);
  if (!project.ok()) return project.failure();
  // `az rest` is told the resource because it cannot derive from a DevOps URL which service the
  // access token is for.
  auto out = azure_cli::run_with({"rest", "--method", "GET", "--url", variable_groups_url(*project), "--resource",
                                  std::string(kDevOpsResource)},
                                 kOptions);
  if (!out.ok()) {
    if (out.error().is_not_logged_in()) return Err("Session expired — click 🔐 Re-login");
    return Err(out.error().text);
  }
  auto parsed = jsonio::parse(*out);
  if (!parsed.ok()) return Err("parse error: " + parsed.error());
  return parse_variable_groups(*parsed);
}

AzResult<AppSettings> parse_app_settings(std::string_view output) {
  auto parsed = jsonio::parse(output);
  if (!parsed.ok()) return AzError::other("parse error: " + parsed.error());
  if (!parsed->is_array()) return AzError::other("parse error: the output is not a JSON array");
  AppSettings settings;
  for (const Json& element : *parsed) {
    if (!element.is_object()) continue;
    const auto name = element.find("name");
    const auto value = element.find("value");
    // Both members must be strings, so a setting whose value is null is left out rather than shown
    // as empty. For A=1, B=2, A=3 the result is A=3, B=2.
    if (name == element.end() || value == element.end() || !name->is_string() || !value->is_string()) continue;
    // operator[] keeps a repeated name at its first place.
    settings[name->get<std::string>()] = value->get<std::string>();
  }
  return settings;
}

AzResult<AppSettings> fetch_azure_app_settings(const std::string& subscription, const std::string& resource_group,
                                               const std::string& app_name) {
  // The query reduces the elements to the two members that parse_app_settings reads. An error is
  // passed on as an AzError, so the caller can still tell a missing sign-in from other failures.
  auto out = azure_cli::run_with({"webapp", "config", "appsettings", "list", "--subscription", subscription, "--name",
                                  app_name, "--resource-group", resource_group, "--query",
                                  "[].{name:name,value:value}", "-o", "json"},
                                 kOptions);
  if (!out.ok()) return out.error();
  return parse_app_settings(*out);
}

}  // namespace services::env_compare

/*
 * Finds the executable to start for a named outside tool by trying places in order and settling on
 * the first hit. The public overloads without roots fill them in from default_roots and forward to
 * the ones that take them. resolve_tool and resolve_tool_traced share resolve_from_sidecar, which
 * looks beside the program, in the source tree, in the extra folders and lastly through `which`.
 * File system errors count as misses, so a search ends in a path or the bare name and not in an
 * exception.
 */
#include "services/runtime_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/text/unicode.h"
#include "services/detail/probe.h"

namespace services::runtime_manager {
namespace {

namespace fs = std::filesystem;

// Equal as paths: components compared, a trailing separator ignored.
fs::path comparable(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // A normalized "/usr/bin/" still ends in an empty file name, so its parent, "/usr/bin", is the
  // form to compare. The root is left alone. Links are not resolved: a link and its target remain
  // two different folders.
  if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
  return n;
}

void add_if_folder(std::vector<fs::path>& out, const fs::path& candidate) {
  std::error_code ec;
  if (!fs::is_directory(candidate, ec)) return;
  fs::path key = comparable(candidate);
  for (const auto& existing : out) {
    if (comparable(existing) == key) return;
  }
  // The path is stored as it was given; the normalized form serves only to spot duplicates. The
  // earlier entry wins, which keeps the search order intact.
  out.push_back(candidate);
}

constexpr std::chrono::milliseconds kWhichTimeout{10000};

// Links are followed, so a dangling link is a miss. A folder counts as existing, and execute
// permission is not checked.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::optional<std::string> as_text(const fs::path& p) {
  if (!text::is_valid_utf8(p.native())) return std::nullopt;
  return p.native();
}

std::vector<fs::path> extra_dirs_of(const ToolRoots& roots) {
  // An empty list that is present means no extra folders at all; only nullopt makes this read the
  // disk, and it does so on each call.
  return roots.extra_dirs ? *roots.extra_dirs : unix_extra_dirs();
}

// Runs `which NAME`; TRACE (when given) receives the step's line.
std::optional<std::string> which(std::string_view name, std::vector<std::string>* trace) {
  const std::string label = "`which " + std::string(name) + "`";
  const auto ran = services::detail::run_probe({"which", std::string(name)}, kWhichTimeout);
  if (ran.spawn_error) {
    if (trace) trace->push_back("  " + label + " spawn failed: " + *ran.spawn_error);
    return std::nullopt;
  }
  if (!ran.ok()) {
    if (trace) trace->push_back("  " + label + " " + ran.exit_text());
    return std::nullopt;
  }
  // A successful exit with nothing usable printed is still a miss, traced as "returned empty".
  auto line = services::detail::first_line(ran.out);
  if (trace) trace->push_back(line ? "  " + label + " → " + *line : "  " + label + " returned empty");
  return line;
}

std::optional<fs::path> running_executable_dir() {
  std::error_code ec;
  // The link comes from Linux's /proc. Where it cannot be read, exe_dir stays empty and both
  // sidecar steps are skipped.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// The steps shared by resolve_tool and resolve_tool_traced, from the
// executable's folder on.
std::string resolve_from_sidecar(std::string_view name_sv, const ToolRoots& roots, std::vector<std::string>* trace) {
  const std::string name(name_sv);
  auto note = [&](std::string line) {
    if (trace) trace->push_back(std::move(line));
  };
  // A hit whose path is not valid UTF-8 ends the search with the bare name instead of moving on to
  // the next place.
  auto found_or_bare = [&](const fs::path& p) { return as_text(p).value_or(name); };
  if (roots.exe_dir) {
    const fs::path direct = *roots.exe_dir / "bin" / name;
    // The folder test is what makes the nested layout reachable: in bin/NAME/NAME the first
    // candidate, bin/NAME, exists but is a folder.
    const bool direct_hit = entry_exists(direct) && !is_folder(direct);
    note("  sidecar bin/  → " + direct.string() + (direct_hit ? " (FOUND)" : " (miss)"));
    if (direct_hit) return found_or_bare(direct);
    const fs::path nested = *roots.exe_dir / "bin" / name / name;
    const bool nested_hit = entry_exists(nested);
    note("  sidecar nested → " + nested.string() + (nested_hit ? " (FOUND)" : " (miss)"));
    if (nested_hit) return found_or_bare(nested);
  }
  // An empty dev_bin has to be skipped, since joining it with the name would give a relative path,
  // looked up in the current working directory.
  if (!roots.dev_bin.empty()) {
    const fs::path dev = roots.dev_bin / name;
    const bool dev_hit = entry_exists(dev);
    note("  dev bin/ → " + dev.string() + (dev_hit ? " (FOUND)" : " (miss)"));
    if (dev_hit) return found_or_bare(dev);
  }
  const auto dirs = extra_dirs_of(roots);
  note("  probing " + std::to_string(dirs.size()) + " dir(s) × 1 candidate name(s)…");
  for (const auto& dir : dirs) {
    const fs::path candidate = dir / name;
    if (!entry_exists(candidate)) continue;
    auto path = as_text(candidate);
    if (!path) {  // an unusable path ends the search, as in find_on_path
      note("  → falling back to bare name `" + name + "`");
      return name;
    }
    note("    " + *path + " → FOUND");
    return *path;
  }
  note("  no known-dir hit");
  // Comes last because it starts a process and may wait up to 10000 ms, while the steps before it
  // only query the file system.
  if (auto hit = which(name, trace)) return *hit;
  note("  → falling back to bare name `" + name + "`");
  return name;
}

}  // namespace

ToolRoots default_roots() {
  ToolRoots roots;
  roots.exe_dir = running_executable_dir();
#ifdef VEK_SOURCE_BIN_DIR
  roots.dev_bin = VEK_SOURCE_BIN_DIR;
#else
  // This file sits at <source tree>/src/services/; the compiler sees it by
  // its absolute path in our builds.
  const fs::path self(__FILE__);
  // Three steps up lead from the file to the tree: "/w/src/services/runtime_manager.cpp" gives
  // "/w/src/services", "/w/src", then "/w", so dev_bin is "/w/bin". A relative path would depend
  // on the working directory, so it leaves dev_bin empty.
  if (self.is_absolute()) roots.dev_bin = self.parent_path().parent_path().parent_path() / "bin";
#endif
  return roots;
}

std::optional<std::string> find_on_path(std::string_view name) { return find_on_path(name, default_roots()); }

std::optional<std::string> find_on_path(std::string_view name, const ToolRoots& roots) {
  for (const auto& dir : extra_dirs_of(roots)) {
    const fs::path candidate = dir / std::string(name);
    // The first existing entry decides even when its path is not valid UTF-8: the result is then
    // nothing, and `which` is not tried.
    if (entry_exists(candidate)) return as_text(candidate);
  }
  return which(name, nullptr);
}

std::string resolve_tool(std::string_view name) { return resolve_tool(name, default_roots()); }

std::string resolve_tool(std::string_view name, const ToolRoots& roots) {
  // The machine's azurite wins over a copy shipped beside the program.
  if (name == "azurite") {
    // A miss is not final: the shared steps follow, and they go through the extra folders and
    // `which` once more after the sidecar and dev places.
    if (auto hit = find_on_path(name, roots)) return *hit;
  }
  return resolve_from_sidecar(name, roots, nullptr);
}

TracedTool resolve_tool_traced(std::string_view name) { return resolve_tool_traced(name, default_roots()); }

TracedTool resolve_tool_traced(std::string_view name, const ToolRoots& roots) {
  TracedTool out;
  out.trace.push_back("Resolving tool: " + std::string(name));
  out.program = resolve_from_sidecar(name, roots, &out.trace);
  return out;
}

proc::Command docker_cmd(std::vector<std::string> args) { return docker_cmd(std::move(args), default_roots()); }

proc::Command docker_cmd(std::vector<std::string> args, const ToolRoots& roots) {
  proc::Command cmd;
  cmd.argv.reserve(args.size() + 1);
  cmd.argv.push_back(resolve_tool("docker", roots));
  for (auto& a : args) cmd.argv.push_back(std::move(a));
  return cmd;
}

std::vector<fs::path> unix_extra_dirs() {
  std::vector<fs::path> out;
  // The order is the preference: a tool in both /opt/homebrew/bin and /usr/bin resolves to the
  // Homebrew copy.
  for (const char* fixed : {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/sbin",
                            "/opt/local/bin", "/usr/bin", "/usr/sbin",
                            "/Applications/Docker.app/Contents/Resources/bin"}) {
    add_if_folder(out, fixed);
  }
  const char* home_env = std::getenv("HOME");
  if (!home_env || !text::is_valid_utf8(home_env)) return out;
  const fs::path home(home_env);
  for (const char* sub : {".local/bin", ".cargo/bin", ".docker/bin", ".volta/bin", ".asdf/shims",
                          ".fnm/aliases/default/bin"}) {
    add_if_folder(out, home / sub);
  }
  std::vector<fs::path> versions;
  std::error_code ec;
  // With the error-code forms, a missing or unreadable folder ends the loop without throwing. Each
  // entry's type check has its own code, so one bad entry does not stop the listing.
  for (fs::directory_iterator it(home / ".nvm/versions/node", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) versions.push_back(it->path());
  }
  // Directory order is unspecified, so sorting makes the result repeatable. The comparison is by
  // bytes, not by version number: "v9.1.0" comes before "v18.0.0" because '9' is greater than '1'.
  std::sort(versions.begin(), versions.end(), std::greater<>());
  for (const auto& v : versions) add_if_folder(out, v / "bin");
  return out;
}

}  // namespace services::runtime_manager

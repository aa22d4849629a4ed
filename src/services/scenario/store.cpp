/*
 * Finds scenario files below a project's scenarios folder and loads, saves, renames, copies and
 * deletes them. Discovery walks the folders, loads each ".json" file and sorts the results by
 * group and name; a file that fails to load becomes an error line and does not end the walk. The
 * file on disk counts, not the copy in memory: rename and duplicate read it again and edit its
 * text. New files get a free name from unique_in and are then created exclusively, so a name taken
 * in between makes the call fail and overwrites nothing.
 */
#include "services/scenario/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "platform/json/atomic_file.h"
#include "platform/json/bounded_read.h"
#include "platform/text/unicode.h"
#include "services/detail/setup_io.h"
#include "services/scenario/format.h"

namespace services::scenario {
namespace {

namespace fs = std::filesystem;

// Folders already walked, by device and inode, so links cannot loop.
using Visited = std::set<std::pair<dev_t, ino_t>>;

// stat follows links, so a link and its target give the same pair. With a link a/b that points to
// a, the second insert fails and the walk does not go down again. A folder that cannot be examined
// also gives false and is skipped.
bool first_visit(const fs::path& folder, Visited& visited) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  return visited.insert({st.st_dev, st.st_ino}).second;
}

// Goes depth first and appends to both lists. The caller must have passed FOLDER through
// first_visit already, as the recursion does for each subfolder.
void walk_folder(const fs::path& folder, std::vector<Scenario>& scenarios, std::vector<std::string>& errors,
                 Visited& visited) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // By name, so the order does not depend on the file system.
  std::vector<fs::path> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // Compares the raw bytes of the names, so "B.json" comes before "a.json".
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  for (const fs::path& entry : entries) {
    std::error_code status_ec;
    // Tested before the extension, so a folder named "x.json" is walked and not loaded. Links to
    // folders count as folders.
    if (fs::is_directory(entry, status_ec)) {
      if (first_visit(entry, visited)) walk_folder(entry, scenarios, errors, visited);
      continue;
    }
    // The case must match: "a.JSON" is passed over.
    if (entry.extension().native() != ".json") continue;
    auto scenario = load(entry);
    if (scenario) {
      scenarios.push_back(std::move(scenario).value());
    } else {
      errors.push_back(entry.string() + ": " + scenario.error());
    }
  }
}

// One write may take only part of the bytes: of 10 it may take 4, and the loop goes on with the
// other 6. On false, errno still holds the reason, which create_new reports.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<void> create_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  // A bare file name has no parent; it goes into the current folder, which needs no creating.
  if (parent.empty()) return Ok();
  if (auto made = services::detail::make_folders(parent); !made) {
    return Err("Could not create " + parent.string() + ": " + made.error());
  }
  return Ok();
}

// Components of P without empty or "." ones, for prefix comparison.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  // Normalizing works on the text alone: "/p/./a/../b/" gives "/", "p", "b", and links are not
  // resolved.
  for (const auto& part : p.lexically_normal()) {
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

// Creates PATH exclusively with TEXT, flushed; an existing file is never
// replaced, and a failed write leaves no file behind.
Result<void> create_new(const fs::path& path, std::string_view text) {
  if (path.empty()) return Err("scenario has no source path");
  if (auto made = create_parent(path); !made) return made;
  auto failure = [&](int err) { return Err("Could not write " + path.string() + ": " + std::strerror(err)); };
  // O_EXCL makes the test and the creation one step, which closes the gap after unique_in has
  // looked for a free name.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return failure(errno);
  if (!write_all(fd, text) || ::fsync(fd) != 0) {
    // Saved first, because close and unlink may overwrite errno.
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return failure(err);
  }
  ::close(fd);
  return Ok();
}

// A scenario file as it is on disk now: its bytes and what they hold.
struct OnDisk {
  // Kept so that with_name can edit the text itself and rename can tell whether the file changed
  // meanwhile.
  std::string bytes;
  Scenario scenario;
};

// Reads PATH again instead of trusting a listed copy, which the user may
// have edited since. Failure: the file is gone or no longer loads.
Result<OnDisk> reread(const fs::path& path) {
  auto bytes = jsonio::read_regular_file(path);
  if (!bytes) return bytes.failure();
  if (!text::is_valid_utf8(*bytes)) return Err(path.string() + " no longer loads: stream did not contain valid UTF-8");
  auto scenario = read_scenario(*bytes);
  if (!scenario) return Err(path.string() + " no longer loads: " + scenario.error());
  scenario->source_path = path;
  return OnDisk{std::move(bytes).value(), std::move(scenario).value()};
}

}  // namespace

fs::path scenarios_dir(const fs::path& project) { return project / ".vek-runner" / "scenarios"; }

void walk(const fs::path& folder, std::vector<Scenario>& scenarios, std::vector<std::string>& errors) {
  Visited visited;
  // Marks the start folder too, so a link back to it from below is not followed.
  if (!first_visit(folder, visited)) return;
  walk_folder(folder, scenarios, errors, visited);
}

Discovered discover(const fs::path& project) {
  Discovered found;
  walk(scenarios_dir(project), found.scenarios, found.errors);
  struct Keyed {
    std::optional<std::string> group;
    std::string name;
    Scenario scenario;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(found.scenarios.size());
  for (Scenario& s : found.scenarios) {
    // Must come before the move two lines down, since group_of reads the scenario's source_path.
    auto group = group_of(project, s);
    std::string name = text::to_lower(s.name);
    keyed.push_back({std::move(group), std::move(name), std::move(s)});
  }
  // Scenarios without a group come first, then groups by name, and names without regard to case
  // within each. Being stable, the sort leaves equal names in the order of the walk.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.group.has_value() != b.group.has_value()) return !a.group.has_value();
    if (a.group && *a.group != *b.group) return *a.group < *b.group;
    return a.name < b.name;
  });
  found.scenarios.clear();
  for (Keyed& k : keyed) found.scenarios.push_back(std::move(k.scenario));
  return found;
}

Result<Scenario> load(const fs::path& path) {
  auto bytes = jsonio::read_regular_file(path);
  if (!bytes) return bytes.failure();
  if (!text::is_valid_utf8(*bytes)) return Err("stream did not contain valid UTF-8");
  auto scenario = read_scenario(*bytes);
  if (!scenario) return scenario.failure();
  scenario->source_path = path;
  return scenario;
}

// Replaces a file already at source_path, where save_new fails instead.
Result<void> save(const Scenario& scenario) {
  if (scenario.source_path.empty()) return Err("scenario has no source path");
  if (auto made = create_parent(scenario.source_path); !made) return made;
  return jsonio::write_file_atomic(scenario.source_path, write_scenario(scenario));
}

Result<void> save_new(const Scenario& scenario) { return create_new(scenario.source_path, write_scenario(scenario)); }

// Each run of other characters becomes one dash, and dashes at the ends are cut: " My Test: #2"
// gives "my-test-2". Bytes outside ASCII count as other characters.
std::string slug(std::string_view name) {
  const std::string lower = text::to_lower(text::trim_white_space(name));
  std::string out;
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else if (out.empty() || out.back() != '-') {
      out += '-';
    }
  }
  const size_t first = out.find_first_not_of('-');
  // Nothing usable was left, as for "" or "!!!"; the file still needs a name.
  if (first == std::string::npos) return "scenario";
  const size_t last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

// With "my-test.json" taken it tries "my-test-2.json", then "my-test-3.json". Links are not
// followed, so even a dangling one counts as taken.
fs::path unique_in(const fs::path& folder, std::string_view name) {
  const std::string stem = slug(name);
  auto taken = [](const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
  };
  fs::path candidate = folder / (stem + ".json");
  for (unsigned n = 2; taken(candidate); ++n) candidate = folder / (stem + "-" + std::to_string(n) + ".json");
  return candidate;
}

Result<Scenario> rename(const Scenario& scenario, std::string_view new_name) {
  const fs::path& old_path = scenario.source_path;
  auto current = reread(old_path);
  if (!current) return current.failure();
  Scenario renamed = std::move(current->scenario);
  renamed.name = std::string(text::trim_white_space(new_name));
  auto renamed_text = with_name(current->bytes, renamed.name);
  if (!renamed_text) return Err(old_path.string() + " no longer loads: " + renamed_text.error());
  const std::string& text = *renamed_text;
  // The new name leads to the same file name, as from "My Test" to "My test!" in my-test.json, so
  // the file is replaced in place.
  if (old_path.stem().native() == slug(renamed.name)) {
    if (auto saved = jsonio::write_file_atomic(old_path, text); !saved) return saved.failure();
    return renamed;
  }
  fs::path folder = old_path.parent_path();
  if (folder.empty()) folder = ".";
  renamed.source_path = unique_in(folder, renamed.name);
  if (auto saved = create_new(renamed.source_path, text); !saved) return saved.failure();
  // An edit saved while the new file was written would be lost with the old
  // file: keep the old one and take the new one back.
  auto after = jsonio::read_regular_file(old_path);
  if (!after || *after != current->bytes) {
    std::error_code ignored;
    fs::remove(renamed.source_path, ignored);
    return Err(old_path.string() + " changed while it was renamed — nothing was changed");
  }
  std::error_code ignored;
  // Comes last, so an interruption earlier leaves the old file in place.
  fs::remove(old_path, ignored);
  return renamed;
}

// "Load test" becomes "Load test (copy)" in load-test-copy.json, and a second copy goes to
// load-test-copy-2.json.
Result<Scenario> duplicate(const Scenario& scenario, const fs::path& folder) {
  auto current = reread(scenario.source_path);
  if (!current) return current.failure();
  Scenario copy = std::move(current->scenario);
  copy.name += " (copy)";
  auto text = with_name(current->bytes, copy.name);
  if (!text) return Err(scenario.source_path.string() + " no longer loads: " + text.error());
  copy.source_path = unique_in(folder, copy.name);
  if (auto saved = create_new(copy.source_path, *text); !saved) return saved.failure();
  return copy;
}

Result<void> delete_scenario(const Scenario& scenario) {
  if (::unlink(scenario.source_path.c_str()) != 0) return Err(std::strerror(errno));
  return Ok();
}

// The folders between the scenarios folder and the file, joined: a/b/x.json below it gives "a /
// b".
std::optional<std::string> group_of(const fs::path& project, const Scenario& scenario) {
  if (scenario.source_path.empty()) return std::nullopt;
  const auto base = components(scenarios_dir(project));
  const auto file = components(scenario.source_path);
  // A file directly in the scenarios folder has just one component more than the base and so no
  // group. The test also keeps std::equal from reading past the end of a shorter path.
  if (file.size() <= base.size() + 1) return std::nullopt;
  if (!std::equal(base.begin(), base.end(), file.begin())) return std::nullopt;
  std::string group;
  for (size_t i = base.size(); i + 1 < file.size(); ++i) {
    if (!group.empty()) group += " / ";
    group += text::lossy_utf8(file[i].native());
  }
  return group;
}

}  // namespace services::scenario

/*
 * Locates, reads, migrates, writes and checks the text files that hold a project's manual links.
 * project_key turns a folder into a file name and links_path places it under the home directory;
 * load and save both go through links_path, so they agree on the file while HOME and the folder's
 * canonical path stay the same. load falls back from the home file to the one in the folder and
 * calls save to copy that over. parse_lines produces the Lines that validate checks against the
 * workflow names.
 */
#include "vek-chain/src/links.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <system_error>

#include "platform/json/atomic_file.h"
#include "platform/json/bounded_read.h"
#include "platform/text/unicode.h"

namespace vek_chain::links {
namespace {

namespace fs = std::filesystem;

// The result is part of each links file's name, so a change here would leave existing files
// unfound. Bytes are taken as unsigned, since a sign-extended byte of 0x80 or more would alter the
// upper bits, and the multiplication wraps modulo 2^64.
std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The last named component, skipping trailing separators and "."; none for a
// root or a path ending in "..".
std::optional<std::string> last_component(const fs::path& p) {
  // A ".." or a root forgets what was seen before it, and a later name sets it again: "/a/b/"
  // gives "b", "/a/.." gives none.
  std::optional<std::string> last;
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    if (s == ".." || part == p.root_directory() || part == p.root_name()) {
      last.reset();
      continue;
    }
    last = s;
  }
  return last;
}

// Works on decoded characters, not bytes, so a two-byte letter costs one dash: "Café 2" becomes
// "Caf--2". Different names can come out alike; the hash in project_key tells them apart.
std::string key_name(std::string_view component) {
  std::string out;
  for (char32_t c : text::decode_utf8(component)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out += keep ? static_cast<char>(c) : '-';
  }
  return out;
}

fs::path home_dir() {
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) : fs::path(".");
}

// Through the bounded reader: a FIFO or a device at a links path must not
// hang the graph or read until memory runs out.
Result<std::string> read_utf8(const fs::path& file) {
  auto bytes = jsonio::read_regular_file(file);
  if (!bytes) return Err(bytes.error());
  if (!text::is_valid_utf8(*bytes)) return Err("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

// Whether anything (a dangling link included) is at P, or P cannot be checked.
bool something_at(const fs::path& p) {
  std::error_code ec;
  const auto status = fs::symlink_status(p, ec);
  // A plain missing path may set ec as well, so the type decides. Other errors, such as a denied
  // permission, count as something there, which keeps load from writing over a file it could not
  // inspect.
  if (ec) return status.type() != fs::file_type::not_found;
  return fs::exists(status);
}

}  // namespace

std::string project_key(const fs::path& folder) {
  std::error_code ec;
  // Resolves symbolic links and relative parts, so different spellings of one existing folder
  // share a key.
  fs::path canonical = fs::canonical(folder, ec);
  if (ec) canonical = folder;
  const std::string whole = text::lossy_utf8(canonical.string());
  const auto last = last_component(fs::path(whole));
  // Eight hex digits and the terminating null; the shift by 32 leaves a value that never needs
  // more digits.
  char hash[9];
  std::snprintf(hash, sizeof hash, "%08" PRIx64, fnv1a64(whole) >> 32);
  return (last ? key_name(*last) : std::string("project")) + "-" + hash;
}

fs::path links_path(const fs::path& folder) { return home_dir() / ".vek" / "chains" / (project_key(folder) + ".txt"); }

Lines::Lines(std::initializer_list<std::string_view> lines) {
  for (auto line : lines) push_back(line);
}

Lines::Lines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) push_back(line);
}

void Lines::push_back(std::string_view line) {
  // The end offset is taken after the append: "a->b" then "c->d" gives the text "a->bc->d" with
  // ends 4 and 8. Growing the text may move it, so views handed out earlier must not be used after
  // a push_back.
  text_ += line;
  ends_.push_back(text_.size());
}

Lines parse_lines(std::string_view text) {
  Lines out;
  size_t start = 0;
  // A last line without a newline ends at text.size(), which puts start one past it and stops the
  // loop. Text ending in a newline yields one more empty line, which is dropped.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text::trim_white_space(text.substr(start, nl - start));
    if (!line.empty() && !line.starts_with('#')) out.push_back(line);
    start = nl + 1;
  }
  return out;
}

LoadedLinks load(const fs::path& folder) {
  const fs::path home_file = links_path(folder);
  auto home = read_utf8(home_file);
  // A readable home file wins even when it holds no links, so emptying it does not bring the
  // folder's file back.
  if (home) return {parse_lines(*home), {}, {}};

  const fs::path legacy_file = folder / ".vek-chain";
  auto legacy = read_utf8(legacy_file);
  if (!legacy) {
    // A file that is there but refused is worth one warning; none is not.
    LoadedLinks none;
    if (something_at(home_file)) {
      none.refused = "Could not read " + home_file.string() + ": " + home.error();
    } else if (something_at(legacy_file)) {
      none.refused = "Could not read " + legacy_file.string() + ": " + legacy.error();
    }
    if (!none.refused.empty()) none.messages.push_back(none.refused);
    return none;
  }

  LoadedLinks out{parse_lines(*legacy), {}, {}};
  const std::string found = "Found repo " + legacy_file.string() + " but could not migrate to tool home: ";
  // A home file that exists but cannot be read keeps its content.
  if (something_at(home_file)) {
    out.messages.push_back(found + home.error());
    out.refused = "Could not read " + home_file.string() + ": " + home.error();
    return out;
  }
  // Saves the raw text rather than the parsed lines, so "#" comments and blank lines survive the
  // move. The parsed links are returned whether or not the copy succeeds.
  auto saved = save(folder, *legacy);
  if (saved) {
    out.messages.push_back("Migrated repo " + legacy_file.string() + " to tool home " + home_file.string() +
                           " — the repo copy can be deleted.");
  } else {
    out.messages.push_back(found + saved.error());
  }
  return out;
}

Result<void> save(const fs::path& folder, std::string_view text) {
  const fs::path file = links_path(folder);
  if (file.has_parent_path()) {
    std::error_code ec;
    // Folders that already exist are no error, so repeated saves pass through here.
    fs::create_directories(file.parent_path(), ec);
    if (ec) return Err(ec.message());
  }
  return jsonio::write_file_atomic(file, text);
}

std::vector<std::string> validate(const Lines& lines, const std::vector<std::string>& names) {
  return validate(lines, names, std::numeric_limits<std::size_t>::max()).first;
}

Problems validate(const Lines& lines, const std::vector<std::string>& names, std::size_t keep) {
  const std::set<std::string, std::less<>> known(names.begin(), names.end());
  Problems problems;
  // Takes a callable, so a message is only built when it will be kept, while the count goes up
  // either way.
  auto add = [&](auto&& make) {
    if (problems.count++ < keep) problems.first.push_back(make());
  };
  auto check_line = [&](std::string_view line) {
    const size_t arrow = line.find("->");
    if (arrow == std::string_view::npos) {
      add([&] { return "Malformed link (expected Source->Target:label): " + std::string(line); });
      return;
    }
    const std::string_view rest = line.substr(arrow + 2);
    const std::string_view source = text::trim_white_space(line.substr(0, arrow));
    // The target ends at the first colon after the arrow, or at the line's end without one: "A ->
    // B:x:y" checks "A" and "B".
    const std::string_view target = text::trim_white_space(rest.substr(0, rest.find(':')));
    for (std::string_view end : {source, target}) {
      if (!known.contains(end)) add([&] { return "Link references unknown workflow '" + std::string(end) + "': " + std::string(line); });
    }
  };
  // A line like the one before it has the same problems: once no more texts
  // are kept, it only adds their count.
  std::optional<std::string_view> previous;
  std::size_t previous_count = 0;
  for (const std::string_view line : lines) {
    // Repeats still need their own texts until KEEP is reached, hence the second condition. With
    // keep 1 and three equal lines naming two unknown workflows, the first line counts 2 and each
    // repeat adds 2, giving 6 problems and one text.
    if (previous == line && problems.count >= keep) {
      problems.count += previous_count;
      continue;
    }
    previous = line;
    const std::size_t count_before = problems.count;
    check_line(line);
    previous_count = problems.count - count_before;
  }
  return problems;
}

}  // namespace vek_chain::links

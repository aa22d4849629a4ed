// Regular expressions on RE2: linear time whatever the pattern or input, so
// patterns from project files and long process output are safe to match.
// Syntax is RE2's (Perl-like, no backreferences or lookaround); named groups
// may be written (?P<name>...) or (?<name>...).
//
// A Regex is immutable after construction and may be shared between threads;
// copies share the compiled program.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace text {

// One match: the whole text matched and each capture group. Owns its strings.
class Match {
 public:
  // The whole match (group 0).
  const std::string& str() const { return *groups_[0]; }
  // Group N (0 = whole match); nullopt when N is out of range or the group
  // did not take part in the match.
  std::optional<std::string> group(int n) const;
  // A named group; nullopt when there is no such name or it did not match.
  std::optional<std::string> named(std::string_view name) const;
  // Byte offset of the match in the searched text.
  size_t position() const { return position_; }
  // Number of groups including group 0.
  size_t size() const { return groups_.size(); }

 private:
  friend class Regex;
  std::vector<std::optional<std::string>> groups_;
  std::shared_ptr<const std::map<std::string, int, std::less<>>> names_;
  size_t position_ = 0;
};

class Regex {
 public:
  // Compiles PATTERN (UTF-8). Check ok(); a broken pattern matches nothing.
  explicit Regex(std::string_view pattern, bool case_insensitive = false);

  bool ok() const;
  // RE2's description of why the pattern did not compile; empty when ok().
  const std::string& error() const { return error_; }
  const std::string& pattern() const { return pattern_; }

  // True when the whole of TEXT matches.
  bool matches(std::string_view text) const;
  // The leftmost match anywhere in TEXT.
  std::optional<Match> search(std::string_view text) const;
  // Every non-overlapping match, left to right. An empty match advances by one
  // character so the scan always ends.
  std::vector<Match> find_all(std::string_view text) const;
  // Replaces every match with REWRITE, where \0…\9 insert groups and \\ is a
  // backslash. TEXT is returned unchanged when the pattern is broken or
  // REWRITE names a group the pattern does not have.
  std::string replace_all(std::string_view text, std::string_view rewrite) const;

  // Names of the named groups in the order of their group numbers.
  std::vector<std::string> group_names() const;
  // Number of capture groups, not counting group 0.
  int group_count() const;

 private:
  std::optional<Match> match_at(std::string_view text, size_t from) const;

  std::string pattern_;
  std::string error_;
  std::shared_ptr<const re2::RE2> re_;
  std::shared_ptr<const std::map<std::string, int, std::less<>>> names_;
};

}  // namespace text

/*
 * Wraps RE2 behind types that own their results. The constructor rewrites the named-group
 * spelling, compiles, and sets the compiled program only on success, so a null program is the mark
 * of a broken pattern that the other methods test. Both search and find_all go through match_at,
 * which copies groups out of the searched text and hands the match a shared name table, so a match
 * may outlive both the text and the Regex.
 */
#include "platform/text/regex.h"

#include <re2/re2.h>

namespace text {
namespace {

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// This RE2 only knows the (?P<name>…) spelling of named groups; rewrite the
// common (?<name>…) form, leaving escapes and character classes alone.
std::string normalise_named_groups(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 8);
  bool in_class = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      out += c;
      out += pattern[++i];
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      // A ']' right after '[' or '[^' is a literal member of the class.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    out += c;
    // The name-start test leaves lookbehind, (?<= and (?<!, as written, so RE2 reports it as an
    // error. "(?<year>x)" becomes "(?P<year>x)"; i skips only "?<" and the following rounds copy
    // the name.
    if (c == '(' && pattern.substr(i + 1, 2) == "?<" && i + 3 < pattern.size() && is_name_start(pattern[i + 3])) {
      out += "?P<";
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> Match::group(int n) const {
  if (n < 0 || static_cast<size_t>(n) >= groups_.size()) return std::nullopt;
  return groups_[static_cast<size_t>(n)];
}

std::optional<std::string> Match::named(std::string_view name) const {
  if (!names_) return std::nullopt;
  auto it = names_->find(name);
  if (it == names_->end()) return std::nullopt;
  // A known name can still give nullopt here, when its group took no part in the match.
  return group(it->second);
}

Regex::Regex(std::string_view pattern, bool case_insensitive) : pattern_(pattern) {
  RE2::Options options;
  // RE2 would otherwise log a bad pattern itself; the caller gets the reason through error()
  // instead.
  options.set_log_errors(false);
  options.set_case_sensitive(!case_insensitive);
  auto re = std::make_shared<RE2>(normalise_named_groups(pattern), options);
  if (!re->ok()) {
    error_ = re->error();
    return;
  }
  const auto& groups = re->NamedCapturingGroups();
  names_ = std::make_shared<const std::map<std::string, int, std::less<>>>(groups.begin(), groups.end());
  re_ = std::move(re);
}

bool Regex::ok() const { return re_ != nullptr; }

bool Regex::matches(std::string_view text) const {
  return re_ && RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

std::optional<Match> Regex::match_at(std::string_view text, size_t from) const {
  if (!re_ || from > text.size()) return std::nullopt;
  const int n = 1 + re_->NumberOfCapturingGroups();
  std::vector<re2::StringPiece> pieces(static_cast<size_t>(n));
  re2::StringPiece input(text.data(), text.size());
  // Passes the whole text with a start offset rather than a cut-off tail, so \b and ^ still take
  // account of what comes before FROM.
  if (!re_->Match(input, from, text.size(), RE2::UNANCHORED, pieces.data(), n)) return std::nullopt;
  Match m;
  m.names_ = names_;
  m.position_ = static_cast<size_t>(pieces[0].data() - text.data());
  m.groups_.reserve(pieces.size());
  for (const auto& piece : pieces) {
    // RE2 marks a group that took no part with a null pointer, which keeps it apart from one that
    // matched empty text.
    if (piece.data() == nullptr) {
      m.groups_.emplace_back(std::nullopt);
    } else {
      m.groups_.emplace_back(std::string(piece.data(), piece.size()));
    }
  }
  return m;
}

std::optional<Match> Regex::search(std::string_view text) const { return match_at(text, 0); }

std::vector<Match> Regex::find_all(std::string_view text) const {
  std::vector<Match> all;
  size_t from = 0;
  // FROM may equal the size, so an empty match at the very end is found too: "a*" on "ba" gives
  // matches at 0, 1 and 2, and the last one moves FROM to 3, which ends the loop.
  while (from <= text.size()) {
    auto m = match_at(text, from);
    if (!m) break;
    size_t end = m->position() + m->str().size();
    if (m->str().empty()) {
      // Step over one whole UTF-8 character so an empty match cannot repeat.
      end = m->position() + 1;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    // END has to be worked out before this move, which empties the match it is computed from.
    all.push_back(std::move(*m));
    from = end;
  }
  return all;
}

std::string Regex::replace_all(std::string_view text, std::string_view rewrite) const {
  std::string out(text);
  if (!re_) return out;
  re2::StringPiece rw(rewrite.data(), rewrite.size());
  std::string why;
  // Tests the group numbers in the rewrite before anything is replaced: with one group in the
  // pattern, \2 fails here.
  if (!re_->CheckRewriteString(rw, &why)) return out;
  RE2::GlobalReplace(&out, *re_, rw);
  return out;
}

std::vector<std::string> Regex::group_names() const {
  std::vector<std::string> names;
  if (!re_) return names;
  // RE2 keys this map by group number, so walking it gives the names in group order; unnamed
  // groups are absent.
  for (const auto& [index, name] : re_->CapturingGroupNames()) names.push_back(name);
  return names;
}

int Regex::group_count() const { return re_ ? re_->NumberOfCapturingGroups() : 0; }

}  // namespace text

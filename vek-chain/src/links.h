// Manual chain links: hand-offs between workflows that the definitions do not
// show, one "Source->Target" or "Source->Target:label" per line, in a text
// file per project under the home directory ($HOME/.vek/chains/<key>.txt,
// "." standing in for an unset HOME), so it is never committed with the
// project. An older ".vek-chain" file inside the folder is migrated there.
//
// Blocking (files); any thread. Nothing but save() reports a failure.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace vek_chain::links {

// Link lines held end to end in one text: a file of millions of short lines
// costs its text and one offset a line, not a string object each.
class Lines {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    const_iterator() = default;
    const_iterator(const Lines* lines, std::size_t at) : lines_(lines), at_(at) {}
    std::string_view operator*() const { return (*lines_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    const Lines* lines_ = nullptr;
    std::size_t at_ = 0;
  };
  using value_type = std::string_view;
  using iterator = const_iterator;

  Lines() = default;
  Lines(std::initializer_list<std::string_view> lines);
  Lines(const std::vector<std::string>& lines);  // NOLINT: a list of lines is Lines

  void push_back(std::string_view line);
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, ends_.size()}; }
  bool operator==(const Lines& other) const { return text_ == other.text_ && ends_ == other.ends_; }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

struct LoadedLinks {
  Lines links;
  std::vector<std::string> messages;  // migration notes, in the order they arose
  // "Could not read <file>: <reason>" when a links file is there but was
  // refused (a FIFO, a device, too large, not UTF-8); empty otherwise.
  std::string refused;
};

struct Problems {
  std::vector<std::string> first;  // the first problems, in order
  std::size_t count = 0;           // all of them
};

// "<name>-<hash>": the folder's last canonical path component with every
// character other than ASCII letters, digits, "-" and "_" turned into one
// "-", and the upper 32 bits of the FNV-1a 64-bit hash of the whole
// canonical path as 8 hex digits. A folder that cannot be canonicalised
// keys by the path as given.
std::string project_key(const std::filesystem::path& folder);

// The links file of FOLDER.
std::filesystem::path links_path(const std::filesystem::path& folder);

// The link lines of TEXT: each line trimmed of Unicode white space (so CRLF
// reads like LF), blank and "#" lines dropped, in file order.
Lines parse_lines(std::string_view text);

// The links of FOLDER. When the home file cannot be read, the legacy file
// FOLDER/.vek-chain is read instead and copied to the home location unless
// something already exists there; the outcome is one message.
LoadedLinks load(const std::filesystem::path& folder);

// Writes TEXT as FOLDER's links file (atomically, parent folders created).
[[nodiscard]] Result<void> save(const std::filesystem::path& folder, std::string_view text);

// Problems of LINES against the workflow NAMES: malformed lines, then per line
// an unknown source before an unknown target. Reports only.
std::vector<std::string> validate(const Lines& lines, const std::vector<std::string>& names);
// The same, keeping only the first KEEP texts and counting the rest.
Problems validate(const Lines& lines, const std::vector<std::string>& names, std::size_t keep);

}  // namespace vek_chain::links

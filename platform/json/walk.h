// The strict reader's walk over a whole text: the grammar, the depth bound,
// the duplicate-key check's hook and the wording and place of every failure,
// with each value handed to a builder. The ordered Json and the compact tree
// are built from this one walk, so they accept and refuse the same texts
// with the same messages.
//
// Private to platform/json.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "platform/json/reader.h"

namespace jsonio::walk {

// "line L, column C: WHAT" for OFFSET of TEXT (the column counts characters).
Failure fail_at(std::string_view text, size_t offset, const std::string& what);
Failure fail_lex(std::string_view text, const lex::Error& error);
// A byte as a message names it: 'x', or "byte 0x09".
std::string quote_char(char c);

// A builder has, called in the text's order (a container's elements between
// its open and its close; an array element after item(), a member's value
// after key()):
//   void open(bool is_object);   a container with at least one element
//   void close(bool is_object);
//   void empty(bool is_object);  {} or []
//   void item();
//   bool key(std::string_view key, bool in_text);  false when KEY is a rejected duplicate
//   void string(std::string_view value, bool in_text);
// where IN_TEXT says the view is of the text itself (no escape), not of a
// decoding that lasts until the next string.
//   std::optional<lex::Error> number(std::string_view text, size_t& pos);
//   void boolean(bool);
//   void null();
// Failures come back from run(); the builder's state is then unspecified.
template <class Builder>
class Walker {
 public:
  Walker(std::string_view text, const ParseOptions& options, Builder& builder)
      : text_(text), options_(options), builder_(builder) {}

  std::optional<Failure> run();

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip_space() { pos_ = lex::skip_space(text_, pos_); }
  std::string describe_here() const { return at_end() ? std::string("end of text") : quote_char(peek()); }
  Failure fail(const std::string& what) const { return fail_at(text_, pos_, what); }

  bool read_literal(std::string_view word) {
    if (lex::literal_end(text_, pos_, word) != pos_ + word.size()) return false;
    pos_ += word.size();
    return true;
  }

  // The string whose quote is at pos_: a view of the text when it has no
  // escape (the common case), otherwise decoded into scratch_.
  std::optional<Failure> read_string(std::string_view& out, bool& in_text) {
    if (size_t end = lex::verbatim_end(text_, pos_ + 1); end != std::string_view::npos) {
      out = text_.substr(pos_ + 1, end - pos_ - 1);
      in_text = true;
      pos_ = end + 1;
      return std::nullopt;
    }
    if (auto error = lex::read_string(text_, pos_, scratch_)) return fail_lex(text_, *error);
    out = scratch_;
    in_text = false;
    return std::nullopt;
  }

  // Reads "key" : and hands the key to the builder.
  std::optional<Failure> member() {
    skip_space();
    if (at_end() || peek() != '"') {
      if (!at_end() && peek() == '}') return fail("trailing comma before '}'");
      return fail("expected a member name in double quotes, found " + describe_here());
    }
    const size_t key_at = pos_;
    std::string_view key;
    bool in_text = false;
    if (auto failure = read_string(key, in_text)) return failure;
    skip_space();
    if (at_end() || peek() != ':') return fail("expected ':' after the member name, found " + describe_here());
    ++pos_;
    if (!builder_.key(key, in_text)) return fail_at(text_, key_at, "duplicate key \"" + std::string(key) + "\"");
    return std::nullopt;
  }

  std::string_view text_;
  const ParseOptions& options_;
  Builder& builder_;
  size_t pos_ = 0;
  std::string scratch_;
};

template <class Builder>
std::optional<Failure> Walker<Builder>::run() {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  const size_t max_depth = options_.max_depth < 0 ? 0 : static_cast<size_t>(options_.max_depth);
  std::vector<bool> open_is_object;  // the open containers, innermost last
  for (;;) {
    // A value.
    skip_space();
    if (at_end()) return fail("unexpected end of text; expected a value");
    char c = peek();
    bool completed = true;
    if (c == '{' || c == '[') {
      if (open_is_object.size() >= max_depth) {
        return fail("nesting is deeper than " + std::to_string(max_depth) + " levels");
      }
      ++pos_;
      const bool is_object = c == '{';
      skip_space();
      if (!at_end() && peek() == (is_object ? '}' : ']')) {
        ++pos_;
        builder_.empty(is_object);
      } else {
        builder_.open(is_object);
        open_is_object.push_back(is_object);
        if (is_object) {
          if (auto failure = member()) return failure;
        } else {
          builder_.item();
        }
        completed = false;
      }
    } else if (c == '"') {
      std::string_view value;
      bool in_text = false;
      if (auto failure = read_string(value, in_text)) return failure;
      builder_.string(value, in_text);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (auto error = builder_.number(text_, pos_)) return fail_lex(text_, *error);
    } else if (c == 't' && read_literal("true")) {
      builder_.boolean(true);
    } else if (c == 'f' && read_literal("false")) {
      builder_.boolean(false);
    } else if (c == 'n' && read_literal("null")) {
      builder_.null();
    } else {
      return fail("unexpected " + describe_here() + "; expected a value");
    }
    if (!completed) continue;

    // The value is complete: close containers until one wants another element.
    for (;;) {
      skip_space();
      if (open_is_object.empty()) {
        if (!at_end()) return fail("unexpected " + describe_here() + " after the value");
        return std::nullopt;
      }
      const bool is_object = open_is_object.back();
      const char close = is_object ? '}' : ']';
      if (at_end()) return fail(std::string("unexpected end of text; expected ',' or '") + close + "'");
      char d = peek();
      if (d == ',') {
        ++pos_;
        if (is_object) {
          if (auto failure = member()) return failure;
        } else {
          skip_space();
          if (!at_end() && peek() == ']') return fail("trailing comma before ']'");
          builder_.item();
        }
        break;
      }
      if (d == close) {
        ++pos_;
        builder_.close(is_object);
        open_is_object.pop_back();
        continue;
      }
      return fail("expected ',' or '" + std::string(1, close) + "', found " + describe_here());
    }
  }
}

}  // namespace jsonio::walk

// The text layer of the scenario reader: a cursor over the platform reader's
// tokens that knows the line and column it stands at, the generic value it
// builds (duplicate keys kept, as the typed layer decides about them, and
// counted against a memory bound), and the reader's wording for what it
// found. The typed layer reads a scenario member by member through it, so the
// first problem in the text is the one reported, whatever kind it is.
// Internal to the scenario format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.h"

namespace jsonio::lex {
struct Error;
}

namespace services::scenario::detail {

// An object's members as read: in order, repeats included, for the typed
// layer to decide about them.
using Members = std::vector<std::pair<std::string, Json>>;

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence" or "map".
std::string describe(const Json& value);
std::string describe_float(double value);
// S written as a double-quoted literal with backslash escapes.
std::string quoted_literal(std::string_view s);

// What the reader may hold at once while reading one text: about as many
// bytes as the text times kBytesPerTextByte (at least kMinBytes), counted as
// the heap blocks the built values take, each counted before it is made and
// uncounted once freed. Reading the largest accepted file thus stays within a
// small multiple of its size instead of growing with the number of values.
class Budget {
 public:
  static constexpr std::size_t kBytesPerTextByte = 8;
  static constexpr std::size_t kMinBytes = std::size_t{1} << 20;

  explicit Budget(std::size_t text_bytes);
  // Counts a heap block of BYTES (rounded as the allocator does); false once
  // the total is past the bound.
  bool charge_block(std::size_t bytes);
  // The heap block a string of CAPACITY holds beyond its own object (none
  // while it fits in the object itself). Callers pass capacity(), not size():
  // a string built a byte at a time holds up to twice its length.
  bool charge_text(std::size_t capacity);
  // A counted block of BYTES that has been freed.
  void release(std::size_t bytes);
  // A string value made by the reader (its object and characters, of that
  // capacity), freed.
  void release_string(std::size_t capacity);
  std::size_t used() const { return used_; }
  std::size_t limit() const { return limit_; }
  // The reader's wording when the bound is reached.
  static const char* message();

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
};

// The outcome of one reading step: set when the reading stopped.
struct Stop {
  std::string message;  // with its " at line L column C"
};

// A cursor over the text. Every failing call returns a Stop whose message
// carries the position; the cursor is not usable after that.
class Cursor {
 public:
  explicit Cursor(std::string_view text);

  // Skips white space; the next byte, or none at the end.
  std::optional<char> peek_token();
  void advance() { ++pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  // The byte the cursor stands at: after a value read, the one past it.
  size_t offset() const { return pos_; }

  // A whole value (any kind), depth-checked and counted against the budget.
  // Objects keep a repeated key at its first position with its last value.
  std::optional<Stop> read_value(Json& out);
  // The members of the object whose '{' is next, repeats kept.
  std::optional<Stop> read_members(Members& out);
  // A string whose opening quote is next.
  std::optional<Stop> read_string(std::string& out);

  Budget& budget() { return budget_; }
  // Counts a heap block of BYTES; stops at the next byte past the bound.
  std::optional<Stop> charge(std::size_t bytes);

  // Entering and leaving a container; fails beyond 127 levels.
  std::optional<Stop> enter();
  void leave() { --depth_; }

  // Stops at the byte that is next (the last one at the end of the text).
  Stop at_next(std::string_view message) const;
  // Stops where the reader stands (the last byte read).
  Stop here(std::string_view message) const;
  // The " at line L column C" suffix for the last byte read.
  std::string here_suffix() const;

  // Member lists: after '{' or ',' of an object, reads the next key and its
  // ':'. Sets DONE at '}' (consumed). FIRST: no ',' read yet.
  std::optional<Stop> next_key(bool& first, bool& done, std::string& key);
  // Arrays: after '[' or an element; sets DONE at ']' (consumed).
  std::optional<Stop> next_element(bool& first, bool& done);
  // Nothing but white space may follow.
  std::optional<Stop> finish();

 private:
  std::string position(size_t end) const;
  // The platform reader's token error in this reader's words and places.
  Stop lex_stop(const jsonio::lex::Error& error) const;
  std::optional<Stop> read_number(Json& out);
  std::optional<Stop> read_ident(std::string_view word);
  std::optional<Stop> read_array(Json& out);
  std::optional<Stop> read_object(Json& out);
  // Appends to a buffer of the reader's, counting its growth.
  template <class T>
  std::optional<Stop> append(std::vector<T>& buffer, T value);

  std::string_view text_;
  Budget budget_;
  // Per depth, the elements of the container open there: reused from one
  // container to the next, so a container is built once at its exact size.
  std::vector<std::vector<Json>> items_;
  std::vector<Members> members_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace services::scenario::detail

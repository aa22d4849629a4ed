// The pure text work of the SQL runner: GO splitting, the guarded CREATE
// SCHEMA, the schema of a failing batch, quoting, cells and status lines.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/text/regex.h"
#include "platform/text/unicode.h"
#include "services/sql_runner.h"
#include "platform/text/ascii.h"

namespace services::sql_runner {

namespace {

// Where the splitter stands in the script. GO lines, opening quotes and comment starts have
// meaning only in Normal; each other state waits for its own ending, so a quote inside a comment
// or two dashes inside a string change nothing.
enum class Scan { Normal, Single, Double, Bracket, LineComment, BlockComment };

// The code point at S[I] and its length in bytes (an invalid byte is one
// character of its own).
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t i) {
  // The lead byte gives the length: 0xC3 announces two bytes, 0xE2 three. A sequence that is cut
  // off or malformed yields U+FFFD with length 1, so callers move forward by at least one byte,
  // and since they copy by length the original bytes reach the output unchanged.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (i + len > s.size() || len == 1 || !text::is_valid_utf8(s.substr(i, len))) return {0xFFFD, 1};
  return {text::decode_utf8(s.substr(i, len)).front(), len};
}

// Line ends are left out on purpose: go_line_length skips blanks with this, and must not run on
// into the next line.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The length of the GO line starting at S[I] including its line feed, or 0.
size_t go_line_length(std::string_view s, size_t i) {
  // Walks one pattern from left to right: blanks, GO in either case, blanks, digits, blanks, a
  // "--" comment, then the line end. For "GO 5 -- x\n" it returns 10. Anything left over, as in
  // "GO;", gives 0, and the line stays ordinary text.
  size_t j = i;
  while (j < s.size() && is_blank(s[j])) ++j;
  if (j + 2 > s.size() || (s[j] != 'G' && s[j] != 'g') || (s[j + 1] != 'O' && s[j + 1] != 'o')) return 0;
  j += 2;
  // Keeps words such as GOTO or GO2 from being read as a separator.
  if (j < s.size() && is_ascii_alnum(s[j])) return 0;
  while (j < s.size() && is_blank(s[j])) ++j;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
  while (j < s.size() && is_blank(s[j])) ++j;
  if (j + 1 < s.size() && s[j] == '-' && s[j + 1] == '-') {
    while (j < s.size() && s[j] != '\n') ++j;
  }
  if (j < s.size() && s[j] == '\r') ++j;
  // The last line of a script may lack a line feed. The length is then still at least 2, so 0
  // stays free to mean "no GO line".
  if (j == s.size()) return j - i;
  if (s[j] == '\n') return j + 1 - i;
  return 0;
}

// One identifier token of a CREATE SCHEMA statement at the start of REST:
// a bracketed name (closing brackets doubled), a double-quoted one, or a run
// of characters other than white space and ";". Returns the name and moves
// REST past it; nullopt when there is none.
std::optional<std::string> take_name(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  std::string name;
  // For "[a]]b] x" the doubled bracket adds one "]" to the name, the single one ends it, and the
  // result is "a]b" with " x" left in REST. A name that is never closed gives nullopt, which makes
  // make_idempotent hand the batch back as it came.
  if (rest.front() == '[' || rest.front() == '"') {
    const char close = rest.front() == '[' ? ']' : '"';
    size_t i = 1;
    while (i < rest.size()) {
      if (rest[i] == close) {
        if (i + 1 < rest.size() && rest[i + 1] == close) {
          name += close;
          i += 2;
          continue;
        }
        rest.remove_prefix(i + 1);
        return name.empty() ? std::nullopt : std::optional<std::string>(name);
      }
      name += rest[i++];
    }
    return std::nullopt;
  }
  size_t i = 0;
  while (i < rest.size() && rest[i] != ';') {
    const auto [cp, len] = decode_at(rest, i);
    if (text::is_white_space(cp)) break;
    i += len;
  }
  // Stray brackets are stripped from the token's ends, but REST moves by the full length I, so the
  // stripped characters are consumed too.
  std::string_view token = rest.substr(0, i);
  while (!token.empty() && (token.front() == '[' || token.front() == ']')) token.remove_prefix(1);
  while (!token.empty() && (token.back() == '[' || token.back() == ']')) token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  rest.remove_prefix(i);
  return std::string(token);
}

// WORD must be given in upper case, since only REST is folded. White space or the end of the text
// has to follow, so a longer word beginning with WORD does not match. REST moves only on success.
bool take_keyword(std::string_view& rest, std::string_view word) {
  if (rest.size() < word.size() || text::ascii_upper(rest.substr(0, word.size())) != word) return false;
  if (rest.size() > word.size()) {
    const auto [cp, len] = decode_at(rest, word.size());
    if (!text::is_white_space(cp)) return false;
  }
  rest.remove_prefix(word.size());
  return true;
}

// Writes the shortest digits that read back as the same value, without an exponent. Fixed notation
// can be long: the largest double has 309 digits before the point, hence the large buffer.
std::string format_float(double value) {
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buf, end);
}

// Kept apart from the double overload because the shortest form depends on the type: 0.1f prints
// as "0.1" here, but widened to double it would print as 0.10000000149011612.
std::string format_float(float value) {
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buf, end);
}

}  // namespace

std::optional<uint32_t> nul_line(std::string_view script) {
  const size_t at = script.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  // Counts the line feeds before the NUL: in "a\nb" followed by a NUL there is one, so the answer
  // is 2.
  return static_cast<uint32_t>(1 + std::count(script.begin(), script.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

std::vector<SqlBatch> split_sql_batches(std::string_view script) {
  if (script.starts_with("\xEF\xBB\xBF")) script.remove_prefix(3);
  std::vector<SqlBatch> batches;
  std::string buffer;
  uint32_t line = 1;
  uint32_t start_line = 1;
  bool begun = false;
  Scan state = Scan::Normal;
  // Drops batches of nothing but white space, as between two GO lines in a row. The trimmed view
  // points into the buffer, so its text is copied before the buffer is cleared.
  auto flush = [&] {
    const std::string_view trimmed = text::trim_white_space(buffer);
    if (!trimmed.empty()) batches.push_back(SqlBatch{std::string(trimmed), start_line});
    buffer.clear();
    begun = false;
  };
  size_t i = 0;
  while (i < script.size()) {
    const char c = script[i];
    const bool line_start = i == 0 || script[i - 1] == '\n';
    if (state == Scan::Normal && line_start) {
      // A line comment returns to Normal at its line feed, so a GO on the line right after one is
      // still seen here.
      if (const size_t go = go_line_length(script, i)) {
        flush();
        if (script[i + go - 1] == '\n') ++line;
        i += go;
        continue;
      }
    }
    const auto [cp, len] = decode_at(script, i);
    // Fixes the start line once per batch, at the first visible character. A leading comment
    // counts, because its first character is met while the state is still Normal.
    if (!begun && state == Scan::Normal && !text::is_white_space(cp)) {
      start_line = line;
      begun = true;
    }
    const char next = i + 1 < script.size() ? script[i + 1] : '\0';
    size_t take = len;
    switch (state) {
      case Scan::Normal:
        if (c == '\'') {
          state = Scan::Single;
        } else if (c == '"') {
          state = Scan::Double;
        } else if (c == '[') {
          state = Scan::Bracket;
        } else if (c == '-' && next == '-') {
          state = Scan::LineComment;
          take = 2;
        } else if (c == '/' && next == '*') {
          state = Scan::BlockComment;
          take = 2;
        }
        break;
      case Scan::Single:
      case Scan::Double:
      case Scan::Bracket: {
        const char close = state == Scan::Single ? '\'' : state == Scan::Double ? '"' : ']';
        if (c == close) {
          // A doubled closing character is an escape: both are taken and the state stays, so
          // 'it''s' is one string. Taking only one would end the string early and could expose a
          // GO line inside it.
          if (next == close) {
            take = 2;
          } else {
            state = Scan::Normal;
          }
        }
        break;
      }
      case Scan::LineComment:
        if (c == '\n') state = Scan::Normal;
        break;
      case Scan::BlockComment:
        if (c == '*' && next == '/') {
          state = Scan::Normal;
          take = 2;
        }
        break;
    }
    for (size_t k = 0; k < take; ++k) {
      if (script[i + k] == '\n') ++line;
    }
    buffer.append(script.substr(i, take));
    i += take;
  }
  flush();
  return batches;
}

// Only the closing bracket needs doubling, as an opening one has no special meaning inside
// brackets: a]b becomes [a]]b].
std::string quote_ident(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

// O'Brien becomes N'O''Brien'. The N prefix makes the literal Unicode, so characters outside the
// database's code page survive.
std::string quote_literal(std::string_view text) {
  std::string out = "N'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string make_idempotent(std::string_view batch) {
  const std::string_view lead = text::trim_leading_white_space(batch);
  // The prefix is 14 characters long and is matched in any case. Passing this test also proves
  // that the substr(14) below stays in range.
  if (!text::ascii_upper(lead.substr(0, 14)).starts_with("CREATE SCHEMA ")) return std::string(batch);
  std::string_view rest = text::trim_white_space(lead.substr(14));
  const auto name = take_name(rest);
  if (!name) return std::string(batch);
  std::optional<std::string> owner;
  std::string_view after = text::trim_leading_white_space(rest);
  if (take_keyword(after, "AUTHORIZATION")) {
    after = text::trim_leading_white_space(after);
    owner = take_name(after);
    if (!owner) return std::string(batch);
    // REST moves past the owner only after a complete AUTHORIZATION clause.
    rest = after;
  }
  rest = text::trim_leading_white_space(rest);
  if (!rest.empty() && rest.front() == ';') rest.remove_prefix(1);
  // Anything after the optional semicolon, such as a table definition or a second statement, means
  // this is not a lone CREATE SCHEMA, so the batch is left alone.
  if (!text::trim_white_space(rest).empty()) return std::string(batch);
  std::string inner = "CREATE SCHEMA " + quote_ident(*name);
  if (owner) inner += " AUTHORIZATION " + quote_ident(*owner);
  // CREATE SCHEMA must be the first statement of its batch and cannot follow IF directly; EXEC
  // gives it a batch of its own. The name is quoted twice, as an identifier in the inner text and
  // then within the outer literal. "create schema sales;" becomes IF SCHEMA_ID(N'sales') IS NULL
  // EXEC(N'CREATE SCHEMA [sales]').
  return "IF SCHEMA_ID(" + quote_literal(*name) + ") IS NULL EXEC(" + quote_literal(inner) + ")";
}

std::optional<std::string> extract_schema_from_batch(std::string_view batch) {
  const text::Regex bracketed(R"(\[([^\]]+)\]\.\[)");
  // The bracketed form wins even when a dotted pair stands earlier in the text. "[sales].[Orders]"
  // gives sales, and "dbo.Orders" gives dbo.
  if (auto m = bracketed.search(batch)) return m->group(1);
  const text::Regex dotted(R"(\b(\w+)\.\w+)");
  if (auto m = dotted.search(batch)) return m->group(1);
  return std::nullopt;
}

std::string cell_to_string(const tds::Row& row, size_t index) {
  // A column past the end of the row reads the same as a null cell.
  if (index >= row.cells.size()) return "NULL";
  struct Visitor {
    std::string operator()(const tds::Null&) const { return "NULL"; }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(int32_t v) const { return std::to_string(v); }
    std::string operator()(int16_t v) const { return std::to_string(v); }
    std::string operator()(uint8_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return format_float(v); }
    std::string operator()(float v) const { return format_float(v); }
    std::string operator()(bool v) const { return v ? "1" : "0"; }
    std::string operator()(const tds::DateTime& d) const {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year, d.month, d.day, d.hour, d.minute,
                    d.second, d.millisecond);
      return buf;
    }
    std::string operator()(const tds::Guid& g) const { return g.text; }
    std::string operator()(const tds::Binary& b) const {
      static const char* digits = "0123456789abcdef";
      std::string out;
      for (unsigned char c : b.bytes) {
        // High half first, two digits per byte and no 0x prefix: the bytes 0A FF print as "0aff".
        out += digits[c >> 4];
        out += digits[c & 15];
      }
      return out;
    }
    std::string operator()(const tds::Unsupported&) const { return "<unsupported type>"; }
  };
  return std::visit(Visitor{}, row.cells[index]);
}

// Blank lines count as status. Apart from the fixed success line, a status line must be wrapped in
// parentheses, so "(3 row(s) affected)" is one while a row "7 | already exists" is not.
bool is_status_line(std::string_view line) {
  const std::string_view t = text::trim_white_space(line);
  if (t.empty() || t == "Command(s) completed successfully.") return true;
  if (!t.starts_with("(") || !t.ends_with(")")) return false;
  return t.ends_with("row(s) affected)") || t.ends_with("row(s) left out)") || t.find("already exists") != std::string_view::npos ||
         t.find("auto-created schema") != std::string_view::npos;
}

size_t count_rows(std::string_view output) {
  size_t count = 0;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_status_line(line)) ++count;
    // Steps over the line feed. A final line feed leaves START at the size, which ends the loop
    // without counting an extra empty line.
    start = end + 1;
  }
  return count;
}

}  // namespace services::sql_runner

// Lexing, parsing and rendering. Parse and render failures are thrown as
// EngineError inside this file and returned as values at its edge.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include "platform/liquid/internal.h"

namespace liquid {
namespace {

// The work one parse may do (Limits::max_parse_steps); steps stand for
// bytes, so what is charged also bounds what the parse holds.
class ParseBudget {
 public:
  explicit ParseBudget(std::uint64_t limit) : limit_(limit) {}
  // Adds before it compares, and nothing is ever given back, so the count is the total for the
  // parse: with a limit of 100, charges of 60 and 40 pass and one more step throws.
  void charge(std::uint64_t steps) {
    used_ += steps;
    if (used_ > limit_) {
      throw EngineError("the template takes more than " + std::to_string(limit_) +
                        " steps of work to parse (the parse budget); shorten it or split it");
    }
  }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

// What a node or an expression part costs beside its text.
constexpr std::uint64_t kNodeSteps = 64;

// ---------------------------------------------------------------- template lexer

struct Piece {
  enum Kind { Text, Output, Tag } kind = Text;
  std::string text;  // the raw text, or the markup between the delimiters
  // The line on which the piece begins, kept for error messages.
  int line = 1;
  bool trim_left = false;   // "{{-" / "{%-"
  bool trim_right = false;  // "-}}" / "-%}"
  bool verbatim = false;    // the body of a raw block: no whitespace control reaches it
};

int count_lines(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Finds the end of a tag or output, skipping quoted strings. The bytes read
// are charged: a quote left open reads on to the end of the template.
size_t find_close(std::string_view src, size_t from, std::string_view close, ParseBudget& budget) {
  // Zero outside a string, otherwise the quote that must end it. That keeps a "}}" inside '...'
  // from closing the output, and an apostrophe inside "..." from ending the string.
  char quote = 0;
  for (size_t i = from; i + close.size() <= src.size(); ++i) {
    const char c = src[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (src.compare(i, close.size(), close) == 0) {
      budget.charge(i - from);
      return i;
    }
  }
  budget.charge(src.size() - from);
  // An unterminated quote: fall back to the first closing delimiter.
  size_t plain = src.find(close, from);
  // This search ignores quotes: in {{ it's }} with no later apostrophe in the template, the scan
  // above runs to the end and the output still closes at its own }}. With no delimiter either,
  // npos goes back and lex reports the unclosed tag.
  return plain;
}

// The first word of a tag's markup.
std::string_view tag_name(std::string_view markup) {
  markup = trim(markup);
  size_t n = 0;
  while (n < markup.size() && !is_space(markup[n])) ++n;
  return markup.substr(0, n);
}

// Where the next "{% endraw %}" (with optional dashes and spaces) begins.
size_t find_endraw(std::string_view src, size_t from) {
  for (size_t at = src.find("{%", from); at != std::string_view::npos; at = src.find("{%", at + 2)) {
    size_t i = at + 2;
    if (i < src.size() && src[i] == '-') ++i;
    while (i < src.size() && is_space(src[i])) ++i;
    // i is at most src.size() here, so compare cannot throw, and a remainder shorter than the word
    // is simply unequal.
    if (src.compare(i, 6, "endraw") != 0) continue;
    i += 6;
    while (i < src.size() && is_space(src[i])) ++i;
    if (i < src.size() && src[i] == '-') ++i;
    // Anything else after the word rules the candidate out, so {% endrawx %} does not end a raw
    // block and the search goes on behind it.
    if (src.compare(i, 2, "%}") == 0) return at;
  }
  return std::string_view::npos;
}

// Cuts the source into text, output and tag pieces in one forward pass, then applies the dashes in
// a second one, since a "-%}" acts on a piece that does not exist yet when its tag is read. From
// "a {{- b }}" come the text "a " and the output " b " with trim_left set; the second pass
// shortens the text to "a".
std::vector<Piece> lex(std::string_view src, ParseBudget& budget) {
  std::vector<Piece> out;
  size_t pos = 0;
  int line = 1;
  // Searches for endraw go forward only: an answer stays true for every
  // later start up to it, so each byte is searched once.
  size_t endraw_from = std::string_view::npos;
  size_t endraw_at = std::string_view::npos;
  auto next_endraw = [&](size_t from) {
    // When no endraw lies ahead endraw_at is npos, the largest size_t, so the test also holds for
    // every later start and the rest of the source is not searched again for each raw tag.
    if (endraw_from != std::string_view::npos && from >= endraw_from && from <= endraw_at) return endraw_at;
    endraw_at = find_endraw(src, from);
    endraw_from = from;
    budget.charge((endraw_at == std::string_view::npos ? src.size() : endraw_at) - from);
    return endraw_at;
  };
  auto add = [&](Piece piece) {
    budget.charge(sizeof(Piece) + piece.text.size());
    out.push_back(std::move(piece));
  };
  while (pos < src.size()) {
    size_t open = src.find('{', pos);
    // Passes over a '{' that begins neither "{{" nor "{%", so that the braces in "a {b}" stay part
    // of the text.
    while (open != std::string_view::npos && open + 1 < src.size() && src[open + 1] != '{' && src[open + 1] != '%') {
      open = src.find('{', open + 1);
    }
    // A single '{' as the very last byte also ends up here and is kept as text.
    if (open == std::string_view::npos || open + 1 >= src.size()) {
      add({Piece::Text, std::string(src.substr(pos)), line});
      break;
    }
    if (open > pos) {
      add({Piece::Text, std::string(src.substr(pos, open - pos)), line});
      // The count moves on after the piece is stored, so the piece keeps the line it starts on and
      // the tag after it gets the line it really stands on.
      line += count_lines(src.substr(pos, open - pos));
    }
    const bool is_tag = src[open + 1] == '%';
    const std::string_view close = is_tag ? "%}" : "}}";
    size_t inner = open + 2;
    Piece p{is_tag ? Piece::Tag : Piece::Output, {}, line};
    if (inner < src.size() && src[inner] == '-') {
      p.trim_left = true;
      ++inner;
    }
    size_t end = find_close(src, inner, close, budget);
    if (end == std::string_view::npos) {
      throw EngineError("line " + std::to_string(line) + ": " + (is_tag ? "tag" : "output") + " '" +
                        std::string(src.substr(open, std::min<size_t>(20, src.size() - open))) +
                        "' is not closed with '" + std::string(close) + "'");
    }
    size_t inner_end = end;
    // In "{{-}}" the one dash was already taken as the left one, which leaves inner_end equal to
    // inner; without the first test it would be read a second time as a right dash.
    if (inner_end > inner && src[inner_end - 1] == '-') {
      p.trim_right = true;
      --inner_end;
    }
    p.text = std::string(src.substr(inner, inner_end - inner));
    line += count_lines(src.substr(open, end + 2 - open));
    // Has to be worked out before the next line moves p and its text away.
    const bool opens_raw = is_tag && tag_name(p.text) == "raw";
    add(std::move(p));
    // Both closing delimiters are two bytes long, so the same step fits a tag and an output.
    pos = end + 2;
    if (opens_raw) {
      // The body of a raw block is the text as written, up to its endraw.
      const size_t close_at = next_endraw(pos);
      // Without an endraw no body is cut out and the rest is lexed as usual; skip_raw then looks
      // for the end tag among those pieces and fails if there is none.
      if (close_at != std::string_view::npos) {
        Piece body{Piece::Text, std::string(src.substr(pos, close_at - pos)), line};
        body.verbatim = true;
        line += count_lines(body.text);
        add(std::move(body));
        // Stops in front of the endraw rather than behind it, so the next round lexes it as an
        // ordinary tag, which skip_raw needs in order to see the end of the block.
        pos = close_at;
      }
    }
  }
  // Whitespace control: trim the neighbouring text pieces.
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].kind == Piece::Text) continue;
    // Only a direct neighbour is trimmed. A text trimmed to nothing stays in the list as an empty
    // piece, so the indices hold, and parse_until passes over it later.
    if (out[i].trim_left && i > 0 && out[i - 1].kind == Piece::Text && !out[i - 1].verbatim) {
      auto& t = out[i - 1].text;
      while (!t.empty() && is_space(t.back())) t.pop_back();
    }
    if (out[i].trim_right && i + 1 < out.size() && out[i + 1].kind == Piece::Text && !out[i + 1].verbatim) {
      auto& t = out[i + 1].text;
      size_t n = 0;
      while (n < t.size() && is_space(t[n])) ++n;
      t.erase(0, n);
    }
  }
  return out;
}

// ---------------------------------------------------------------- markup tokens

struct Tok {
  enum Kind { Ident, String, Number, Dot, DotDot, LBracket, RBracket, LParen, RParen, Pipe, Colon, Comma, Cmp, End };
  Kind kind = End;
  std::string text;
};

// Bytes from 0x80 up count as letters, which lets names in UTF-8 through whole. The casts are
// needed because isalpha is undefined for negative values, which a plain char may have.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
// A dash continues a name, so a-b is one variable and not a subtraction; expressions have no
// arithmetic operators.
bool ident_char(char c) { return ident_start(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-'; }

std::vector<Tok> tokenize(std::string_view s, int line, ParseBudget& budget) {
  std::vector<Tok> out;
  size_t i = 0;
  // The bytes are charged once here and every token again below, since a one-byte token such as
  // '(' still takes up a whole Tok.
  budget.charge(s.size());
  auto fail = [&](const std::string& what) -> void {
    throw EngineError("line " + std::to_string(line) + ": " + what + " in '" + std::string(trim(s)) + "'");
  };
  while (i < s.size()) {
    const char c = s[i];
    if (is_space(c)) {
      ++i;
      continue;
    }
    budget.charge(sizeof(Tok));
    if (c == '"' || c == '\'') {
      // A string runs to the next quote of its own kind and a backslash has no special meaning, so
      // a text with an apostrophe has to be written in double quotes.
      size_t end = s.find(c, i + 1);
      // fail throws, so from here on end is a real position.
      if (end == std::string_view::npos) fail("unterminated string");
      out.push_back({Tok::String, std::string(s.substr(i + 1, end - i - 1))});
      i = end + 1;
      continue;
    }
    // The minus must touch its digit: -5 is a number, while in "- 5" the dash reaches the switch
    // below and is refused.
    const bool negative_number = c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]));
    if (std::isdigit(static_cast<unsigned char>(c)) || negative_number) {
      size_t j = i + 1;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      // The dot is taken only when a digit follows it, which keeps ranges working: 1.5 is one
      // number, while 1..5 becomes Number 1, DotDot, Number 5.
      if (j + 1 < s.size() && s[j] == '.' && std::isdigit(static_cast<unsigned char>(s[j + 1]))) {
        ++j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      }
      out.push_back({Tok::Number, std::string(s.substr(i, j - i))});
      i = j;
      continue;
    }
    if (ident_start(c)) {
      size_t j = i + 1;
      while (j < s.size() && ident_char(s[j])) ++j;
      // One question mark may end a name and is kept as part of it.
      if (j < s.size() && s[j] == '?') ++j;
      out.push_back({Tok::Ident, std::string(s.substr(i, j - i))});
      i = j;
      continue;
    }
    // Tested before the switch, which would otherwise turn ".." into two Dot tokens and break
    // ranges.
    if (c == '.' && i + 1 < s.size() && s[i + 1] == '.') {
      out.push_back({Tok::DotDot, ".."});
      i += 2;
      continue;
    }
    // The longer operators come first, or "<=" would be read as "<" and a stray "=". A single '='
    // or '!' matches nothing below and is refused.
    std::string two(s.substr(i, 2));
    if (two == "==" || two == "!=" || two == "<>" || two == "<=" || two == ">=") {
      out.push_back({Tok::Cmp, two});
      i += 2;
      continue;
    }
    switch (c) {
      case '.': out.push_back({Tok::Dot, "."}); break;
      case '[': out.push_back({Tok::LBracket, "["}); break;
      case ']': out.push_back({Tok::RBracket, "]"}); break;
      case '(': out.push_back({Tok::LParen, "("}); break;
      case ')': out.push_back({Tok::RParen, ")"}); break;
      case '|': out.push_back({Tok::Pipe, "|"}); break;
      case ':': out.push_back({Tok::Colon, ":"}); break;
      case ',': out.push_back({Tok::Comma, ","}); break;
      case '<':
      case '>': out.push_back({Tok::Cmp, std::string(1, c)}); break;
      default: fail(std::string("unexpected character '") + c + "'");
    }
    ++i;
  }
  // Because of this mark the list is never empty, which peek and take in ExprParser rely on when
  // they fall back to the last token.
  out.push_back({Tok::End, ""});
  return out;
}

// ---------------------------------------------------------------- expressions

using ExprPtr = std::shared_ptr<const Expression>;

struct Literal final : Expression {
  explicit Literal(Value v) : value(std::move(v)) {}
  Value eval(Runtime&) const override { return value; }
  Value value;
};

// The literals `empty` and `blank`, which compare specially.
struct Special final : Expression {
  enum Kind { Empty, Blank } kind;
  explicit Special(Kind k) : kind(k) {}
  // Either kind evaluates to an empty text. What sets them apart is seen in equal_with_specials,
  // which looks at the expression itself and not at this value.
  Value eval(Runtime&) const override { return kind == Empty ? Value(std::string()) : Value(std::string()); }
};

// Keeps the two ends and builds no elements, so a wide range is small until a loop expands it;
// ForNode checks its size before doing that.
struct RangeExpr final : Expression {
  ExprPtr from, to;
  Value eval(Runtime& rt) const override {
    auto bound = [&](const ExprPtr& e) {
      Value v = e->eval(rt);
      return to_int(v);
    };
    return Range{bound(from), bound(to)};
  }
};

// Takes one step of a path. Whatever is missing or does not fit the base's kind gives nil and no
// error, so a template can ask for members that may not be there.
Value member_of(const Value& base, const Value& key) {
  switch (base.kind()) {
    case Value::Kind::Object: {
      if (key.kind() != Value::Kind::String) return {};
      const std::string& k = key.as_string();
      if (const Value* v = base.as_object().find(k)) return *v;
      // Comes after the look-up, so an object's own member called "size" wins over the member
      // count.
      if (k == "size") return static_cast<std::int64_t>(base.as_object().size());
      return {};
    }
    case Value::Kind::Array: {
      const Array& a = base.as_array();
      if (key.kind() == Value::Kind::Int) {
        std::int64_t i = key.as_int();
        // Negative indices count from the end: with three elements -1 becomes 2 and gives the last
        // one, while -4 becomes -1 and falls out of range as nil.
        if (i < 0) i += static_cast<std::int64_t>(a.size());
        if (i < 0 || i >= static_cast<std::int64_t>(a.size())) return {};
        return a[static_cast<size_t>(i)];
      }
      if (key.kind() != Value::Kind::String) return {};
      const std::string& k = key.as_string();
      if (k == "size") return static_cast<std::int64_t>(a.size());
      if (k == "first") return a.empty() ? Value() : a.front();
      if (k == "last") return a.empty() ? Value() : a.back();
      return {};
    }
    case Value::Kind::String: {
      if (key.kind() == Value::Kind::String && key.as_string() == "size") {
        // This counts bytes, so a letter that takes two bytes in UTF-8 adds 2.
        return static_cast<std::int64_t>(base.as_string().size());
      }
      return {};
    }
    case Value::Kind::Range: {
      const Range& r = base.as_range();
      if (key.kind() != Value::Kind::String) return {};
      const std::string& k = key.as_string();
      // The size is handled unsigned and can exceed what an Int holds, so it is capped at
      // INT64_MAX before the cast.
      if (k == "size") return static_cast<std::int64_t>(std::min<std::uint64_t>(range_size(r), INT64_MAX));
      if (k == "first") return r.first;
      if (k == "last") return r.last;
      return {};
    }
    case Value::Kind::Nil:
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Float: return {};
  }
  return {};
}

// The name is itself evaluated at render time, which lets a bracketed expression choose the
// variable: [x] reads the variable whose name x holds. A name that is not a text, or that nothing
// defines, leaves the value nil.
struct Variable final : Expression {
  ExprPtr root;  // a literal name, or a bracketed expression
  std::vector<ExprPtr> path;
  Value eval(Runtime& rt) const override {
    Value name = root->eval(rt);
    Value cur;
    if (name.kind() == Value::Kind::String) {
      if (const Value* v = rt.lookup(name.as_string())) cur = *v;
    }
    for (const auto& step : path) {
      cur = member_of(cur, step->eval(rt));
      // Nothing can be found below nil, so the remaining steps, with any expressions in their
      // brackets, are not evaluated.
      if (cur.is_nil()) break;
    }
    // Texts are copied out of their variable; a loop over a large one pays.
    rt.step(cur.kind() == Value::Kind::String ? cur.as_string().size() + 1 : 1);
    return cur;
  }
  std::string name_text() const {
    auto* lit = dynamic_cast<const Literal*>(root.get());
    return lit && lit->value.kind() == Value::Kind::String ? lit->value.as_string() : std::string();
  }
};

// Runs the filters from left to right, each on the result of the one before. A failure that a
// filter returns as a value is thrown from here on, so it ends the whole render.
struct Filtered final : Expression {
  ExprPtr input;
  std::vector<std::shared_ptr<const FilterEval>> filters;
  Value eval(Runtime& rt) const override {
    Value v = input->eval(rt);
    for (const auto& f : filters) {
      auto r = f->evaluate(v, rt);
      if (!r) throw EngineError(r.error());
      v = std::move(*r);
      // No filter's text may outgrow the output, the caller's own included.
      if (v.kind() == Value::Kind::String) rt.fits(v.as_string().size());
    }
    return v;
  }
};

// Runs a standard filter on evaluated arguments.
class StandardEval final : public FilterEval {
 public:
  StandardEval(const StandardFilter& f, FilterArguments args) : filter_(f), args_(std::move(args)) {}
  // The arguments are evaluated anew on each call, since in a loop their variables change. That
  // happens before the try, so a failing argument keeps its own message, while an error thrown by
  // the filter function is prefixed with the filter's name.
  Result<Value> evaluate(const Value& input, Runtime& rt) const override {
    std::vector<Value> positional;
    for (const auto& a : args_.positional) positional.push_back(a->eval(rt));
    std::map<std::string, Value> keywords;
    // A keyword given twice keeps its last value, though both are evaluated.
    for (const auto& [k, a] : args_.keyword) keywords[k] = a->eval(rt);
    try {
      return filter_.fn(input, positional, keywords, rt);
    } catch (const EngineError& e) {
      return Err(std::string("filter '") + filter_.name + "': " + e.what());
    }
  }
  std::string display() const override { return filter_.name; }
  std::string debug() const override { return "StandardEval"; }

 private:
  // A reference, passed on from StandardParser, so the entry must outlive every template that uses
  // the filter.
  const StandardFilter& filter_;
  FilterArguments args_;
};

class StandardParser final : public FilterParser {
 public:
  explicit StandardParser(const StandardFilter& f) : filter_(f) {}
  FilterReflection reflection() const override { return {filter_.name, filter_.description, {}, {}}; }
  // Arguments are not checked here; they are first evaluated and handed to the filter function
  // when the template renders.
  Result<std::unique_ptr<FilterEval>> parse(FilterArguments arguments) const override {
    return std::unique_ptr<FilterEval>(std::make_unique<StandardEval>(filter_, std::move(arguments)));
  }

 private:
  const StandardFilter& filter_;
};

// An unknown filter: its input is its output.
class PassThrough final : public FilterEval {
 public:
  explicit PassThrough(std::string name) : name_(std::move(name)) {}
  Result<Value> evaluate(const Value& input, Runtime&) const override { return input; }
  std::string display() const override { return name_; }
  std::string debug() const override { return "PassThrough"; }

 private:
  std::string name_;
};

using FilterTable = std::map<std::string, std::shared_ptr<const FilterParser>, std::less<>>;

std::string ascii_folded(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What every expression of one parse shares.
struct ParseContext {
  ParseContext(const FilterTable& filters, const Limits& limits)
      : filters(filters), limits(limits), budget(limits.max_parse_steps) {
    // The table is walked in name order and emplace keeps an existing entry, so of Upcase and
    // upcase, which both fold to upcase, the capitalised one is kept.
    for (auto it = filters.begin(); it != filters.end(); ++it) folded.emplace(ascii_folded(it->first), it);
  }
  // Held by reference, with folded keeping iterators into it, so the table must neither change nor
  // go away while the context is in use.
  const FilterTable& filters;
  std::unordered_map<std::string, FilterTable::const_iterator> folded;  // first of each folded name
  const Limits& limits;
  ParseBudget budget;
  // Filter names met that no registered filter has, in order, once each.
  std::vector<std::string> unknown;
  std::unordered_set<std::string> unknown_seen;
};

// A recursive descent over the tokens of one piece of markup. condition reads comparisons and
// logic out of expressions, expression reads a primary and its filters, and primary comes back to
// expression for what stands in brackets. Range bounds and filter arguments are read as primaries,
// so they cannot carry filters unless these are wrapped in brackets. Callers finish with
// expect_end, or leftover tokens would go unnoticed.
class ExprParser {
 public:
  // Filter names the table does not know are added to the context's unknown.
  ExprParser(std::vector<Tok> toks, ParseContext& context, int line)
      : t_(std::move(toks)), context_(context), filters_(context.filters), limits_(context.limits), line_(line) {}

  // A look beyond the end gives the End token, so callers may look ahead without checking how many
  // tokens are left.
  const Tok& peek(size_t ahead = 0) const { return t_[std::min(i_ + ahead, t_.size() - 1)]; }
  bool at(Tok::Kind k) const { return peek().kind == k; }
  bool at_ident(std::string_view word) const { return peek().kind == Tok::Ident && peek().text == word; }
  // Gives a copy and leaves the list as it is. At the end it keeps returning End, even though the
  // position moves on.
  Tok take() { return t_[std::min(i_++, t_.size() - 1)]; }
  Tok expect(Tok::Kind k, const char* what) {
    if (!at(k)) fail(std::string("expected ") + what + (peek().text.empty() ? "" : " before '" + peek().text + "'"));
    return take();
  }
  bool done() const { return at(Tok::End); }
  [[noreturn]] void fail(const std::string& what) const {
    throw EngineError("line " + std::to_string(line_) + ": " + what);
  }
  void expect_end() {
    if (!done()) fail("unexpected '" + peek().text + "'");
  }

  ExprPtr primary() {
    Depth guard(*this);
    context_.budget.charge(kNodeSteps);
    // The reference stays good after take(), which moves the position but not the tokens.
    const Tok& tok = peek();
    switch (tok.kind) {
      case Tok::String: return std::make_shared<Literal>(Value(take().text));
      case Tok::Number: {
        std::string text = take().text;
        if (text.find('.') == std::string::npos) {
          std::int64_t v = 0;
          auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
          // An integer that does not fit falls through to the double below: 9223372036854775807
          // stays an Int, while 9223372036854775808 becomes a Float.
          if (ec == std::errc() && p == text.data() + text.size()) return std::make_shared<Literal>(Value(v));
        }
        return std::make_shared<Literal>(Value(std::strtod(text.c_str(), nullptr)));
      }
      case Tok::LParen: {
        take();
        auto range = std::make_shared<RangeExpr>();
        range->from = primary();
        expect(Tok::DotDot, "'..'");
        range->to = primary();
        expect(Tok::RParen, "')'");
        return range;
      }
      case Tok::Ident: {
        // These words are recognised before variable names, so a variable that is called "empty"
        // has to be reached through brackets, as ["empty"].
        if (tok.text == "true") return take(), std::make_shared<Literal>(Value(true));
        if (tok.text == "false") return take(), std::make_shared<Literal>(Value(false));
        if (tok.text == "nil" || tok.text == "null") return take(), std::make_shared<Literal>(Value());
        if (tok.text == "empty") return take(), std::make_shared<Special>(Special::Empty);
        if (tok.text == "blank") return take(), std::make_shared<Special>(Special::Blank);
        auto var = std::make_shared<Variable>();
        var->root = std::make_shared<Literal>(Value(take().text));
        path(*var);
        return var;
      }
      case Tok::LBracket: {
        take();
        auto var = std::make_shared<Variable>();
        var->root = expression();
        expect(Tok::RBracket, "']'");
        path(*var);
        return var;
      }
      case Tok::Dot:
      case Tok::DotDot:
      case Tok::RBracket:
      case Tok::RParen:
      case Tok::Pipe:
      case Tok::Colon:
      case Tok::Comma:
      case Tok::Cmp:
      case Tok::End: break;
    }
    fail(tok.kind == Tok::End ? "expected a value" : "unexpected '" + tok.text + "'");
  }

  // Stores both forms of a step as expressions, so Variable::eval need not tell them apart: a.b[0]
  // becomes the root "a" and the path "b", 0. A dot must be followed by a name, so a.0 is refused
  // and a[0] is the way to write it.
  void path(Variable& var) {
    for (;;) {
      if (at(Tok::Dot) || at(Tok::LBracket)) context_.budget.charge(kNodeSteps);
      if (at(Tok::Dot)) {
        take();
        var.path.push_back(std::make_shared<Literal>(Value(expect(Tok::Ident, "a name after '.'").text)));
      } else if (at(Tok::LBracket)) {
        take();
        var.path.push_back(expression());
        expect(Tok::RBracket, "']'");
      } else {
        return;
      }
    }
  }

  // A value with its filters.
  ExprPtr expression() {
    Depth guard(*this);
    ExprPtr input = primary();
    // Without filters the primary is returned unwrapped. This matters to equal_with_specials and
    // to the cycle tag, which test the type of the expression: a wrapped `empty` would be compared
    // as a plain text.
    if (!at(Tok::Pipe)) return input;
    auto out = std::make_shared<Filtered>();
    out->input = std::move(input);
    while (at(Tok::Pipe)) {
      take();
      context_.budget.charge(kNodeSteps);
      const std::string name = expect(Tok::Ident, "a filter name").text;
      FilterArguments args;
      if (at(Tok::Colon)) {
        take();
        do {
          // A name counts as a keyword only with a colon right behind it. In "f: 1, k: 2" the 1 is
          // positional and 2 belongs to k; in "f: k" the k is a variable.
          if (at(Tok::Ident) && peek(1).kind == Tok::Colon) {
            std::string key = take().text;
            take();
            args.keyword.emplace_back(std::move(key), primary());
          } else {
            args.positional.push_back(primary());
          }
        } while (at(Tok::Comma) && (take(), true));
      }
      auto found = find_filter(name);
      if (found == filters_.end()) {
        // Maps written for other engines name filters this one lacks; the
        // value goes through unchanged and the caller is told which.
        if (context_.unknown_seen.insert(name).second) {
          // Reached once per name, so a filter repeated throughout the template is listed and
          // charged here a single time.
          context_.budget.charge(kNodeSteps + name.size());
          context_.unknown.push_back(name);
        }
        // The arguments have been read already, which puts the position behind them; they are
        // dropped and never evaluated.
        out->filters.push_back(std::make_shared<PassThrough>(name));
        continue;
      }
      auto eval = found->second->parse(std::move(args));
      if (!eval) fail("filter '" + name + "': " + eval.error());
      out->filters.push_back(std::shared_ptr<const FilterEval>(std::move(*eval)));
    }
    return out;
  }

  ExprPtr condition();

 private:
  // The filter of that name, exactly or else ignoring ASCII case.
  FilterTable::const_iterator find_filter(const std::string& name) const {
    // An exact match goes first, so two filters whose names differ only in case can both be
    // reached by their own spelling.
    auto exact = filters_.find(name);
    if (exact != filters_.end()) return exact;
    auto folded = context_.folded.find(ascii_folded(name));
    return folded == context_.folded.end() ? filters_.end() : folded->second;
  }

  // Bounds the recursion, and with it the stack, for as long as one parsing call lasts. Bracketed
  // levels cost two each, for expression and primary, and each further term of an and/or chain
  // costs one. With max_nesting 10 the bound is 40, so a chain of 38 plain terms fits: the last
  // condition stands at 38, its expression at 39 and its primary at 40.
  struct Depth {
    explicit Depth(ExprParser& p) : p(p) {
      // When this throws the destructor does not run and depth_ stays raised; that does no harm,
      // as the error ends the parse.
      if (++p.depth_ > p.limits_.max_nesting * 4) p.fail("expression nested too deeply");
    }
    ~Depth() { --p.depth_; }
    ExprParser& p;
  };

  std::vector<Tok> t_;
  size_t i_ = 0;
  ParseContext& context_;
  const FilterTable& filters_;
  const Limits& limits_;
  int line_;
  size_t depth_ = 0;
};

// Takes the expressions next to their values because `empty` and `blank` are known by their node
// type. `x == empty` asks whether x is empty, whereas `x == ""` is an ordinary comparison. The
// right side is looked at first, so it decides when both sides are special.
bool equal_with_specials(const Expression& le, const Value& l, const Expression& re, const Value& r) {
  auto special = [](const Expression& e) -> const Special* { return dynamic_cast<const Special*>(&e); };
  if (const Special* s = special(re)) return s->kind == Special::Empty ? is_empty_value(l) : is_blank_value(l);
  if (const Special* s = special(le)) return s->kind == Special::Empty ? is_empty_value(r) : is_blank_value(r);
  return l == r;
}

struct Comparison final : Expression {
  ExprPtr left, right;
  std::string op;
  Value eval(Runtime& rt) const override {
    Value l = left->eval(rt);
    Value r = right->eval(rt);
    if (op == "==") return equal_with_specials(*left, l, *right, r);
    if (op == "!=" || op == "<>") return !equal_with_specials(*left, l, *right, r);
    if (op == "contains") {
      // The right side is turned into text first, so something other than a string can be looked
      // for too.
      if (l.kind() == Value::Kind::String) return l.as_string().find(r.to_text()) != std::string::npos;
      if (l.kind() == Value::Kind::Array) {
        for (const auto& e : l.as_array()) {
          if (e == r) return true;
        }
        return false;
      }
      // For an object this asks for a member of that name and not for a value; a right side that
      // is not a string never matches.
      if (l.kind() == Value::Kind::Object) return r.kind() == Value::Kind::String && l.as_object().find(r.as_string());
      return false;
    }
    bool comparable = false;
    int c = compare_values(l, r, &comparable);
    // Values that have no order make all four operators false, so `a < b` and `a >= b` can both
    // fail for the same pair.
    if (!comparable) return false;
    if (op == "<") return c < 0;
    if (op == ">") return c > 0;
    if (op == "<=") return c <= 0;
    // What is left is ">=", since condition() sets op from a Cmp token or "contains" and the
    // others are handled above.
    return c >= 0;
  }
};

struct Logical final : Expression {
  ExprPtr left, right;
  bool is_and = false;
  // The right side is evaluated only when the left one has not settled the answer, so its work is
  // not charged otherwise. The result is a boolean, not one of the operands.
  Value eval(Runtime& rt) const override {
    const bool l = left->eval(rt).truthy();
    if (is_and) return l && right->eval(rt).truthy();
    return l || right->eval(rt).truthy();
  }
};

// Conditions chain `and` and `or` from the right: a or b and c is a or (b and c).
ExprPtr ExprParser::condition() {
  Depth guard(*this);
  ExprPtr left = expression();
  // One comparison per term: in `a < b < c` the second operator is left over and the caller's
  // expect_end refuses it.
  if (at(Tok::Cmp) || at_ident("contains")) {
    auto cmp = std::make_shared<Comparison>();
    cmp->op = take().text;
    cmp->left = std::move(left);
    cmp->right = expression();
    left = std::move(cmp);
  }
  if (at_ident("and") || at_ident("or")) {
    auto logical = std::make_shared<Logical>();
    logical->is_and = take().text == "and";
    logical->left = std::move(left);
    // The recursion takes everything to the right as one operand, which gives the grouping from
    // the right.
    logical->right = condition();
    return logical;
  }
  return left;
}

// ---------------------------------------------------------------- nodes

enum class Flow { Normal, Break, Continue };

// render adds to the text it is given and says how to go on. Anything but Normal makes each
// enclosing block stop and hand the signal up until a loop takes it; at the top level it ends the
// render.
struct Node {
  virtual ~Node() = default;
  virtual Flow render(Runtime& rt, std::string& out) const = 0;
};
using NodePtr = std::unique_ptr<const Node>;
using Block = std::vector<NodePtr>;

// Text that nodes produce goes through here so that it is counted, and it is counted before it is
// appended. The body of a capture counts as well, even if it is never output.
void emit(Runtime& rt, std::string& out, std::string_view text) {
  rt.produced(text.size());
  out.append(text);
}

Flow render_block(const Block& block, Runtime& rt, std::string& out) {
  for (const auto& node : block) {
    Flow f = node->render(rt, out);
    if (f != Flow::Normal) return f;
  }
  return Flow::Normal;
}

struct TextNode final : Node {
  std::string text;
  Flow render(Runtime& rt, std::string& out) const override {
    emit(rt, out, text);
    return Flow::Normal;
  }
};

struct OutputNode final : Node {
  ExprPtr expr;
  Flow render(Runtime& rt, std::string& out) const override {
    emit(rt, out, expr->eval(rt).to_text());
    return Flow::Normal;
  }
};

struct AssignNode final : Node {
  std::string name;
  ExprPtr expr;
  Flow render(Runtime& rt, std::string&) const override {
    rt.assign(name, expr->eval(rt));
    return Flow::Normal;
  }
};

struct CaptureNode final : Node {
  std::string name;
  Block body;
  Flow render(Runtime& rt, std::string&) const override {
    std::string captured;
    Flow f = render_block(body, rt, captured);
    // The assignment takes place even when a break or continue cut the body short, with the text
    // gathered so far; the signal is then passed on to the loop.
    rt.assign(name, std::move(captured));
    return f;
  }
};

struct IfNode final : Node {
  std::vector<std::pair<ExprPtr, Block>> branches;  // a null condition is else
  bool negate_first = false;                         // unless
  Flow render(Runtime& rt, std::string& out) const override {
    for (size_t i = 0; i < branches.size(); ++i) {
      const auto& [cond, body] = branches[i];
      bool take = true;
      if (cond) {
        take = cond->eval(rt).truthy();
        // Only the condition of the `unless` itself is turned round; its elsif branches are tested
        // as written.
        if (i == 0 && negate_first) take = !take;
      }
      if (take) return render_block(body, rt, out);
    }
    return Flow::Normal;
  }
};

struct CaseNode final : Node {
  ExprPtr subject;
  std::vector<std::pair<std::vector<ExprPtr>, Block>> whens;
  std::optional<Block> otherwise;
  Flow render(Runtime& rt, std::string& out) const override {
    const Value v = subject->eval(rt);
    bool matched = false;
    for (const auto& [values, body] : whens) {
      for (const auto& e : values) {
        // Every `when` that matches is rendered, not just the first, but each at most once, as the
        // break leaves its list of values. For the value 1, `when 1, 1` with body a, `when 1` with
        // body b and an else with body c give "ab".
        if (equal_with_specials(*subject, v, *e, e->eval(rt))) {
          matched = true;
          Flow f = render_block(body, rt, out);
          if (f != Flow::Normal) return f;
          break;
        }
      }
    }
    if (!matched && otherwise) return render_block(*otherwise, rt, out);
    return Flow::Normal;
  }
};

struct ForNode final : Node {
  std::string var;
  ExprPtr collection;
  ExprPtr limit, offset;
  bool reversed = false;
  Block body;
  std::optional<Block> otherwise;

  Flow render(Runtime& rt, std::string& out) const override {
    Value c = collection->eval(rt);
    const std::uint64_t cap = rt.limits.max_iterations + 1;
    if (c.kind() == Value::Kind::Range) {
      const Range& r = c.as_range();
      // Comes before the range is expanded, so a huge one is refused without building its items.
      // limit and offset are not considered yet: with max_iterations 1000 the cap is 1001, and
      // (1..1002) is refused even with limit:5.
      if (range_size(r) > cap) {
        throw EngineError("more than " + std::to_string(rt.limits.max_iterations) + " loop iterations");
      }
    }
    Array items;
    if (auto elems = c.elements(cap)) {
      items = std::move(*elems);
    } else if (c.kind() == Value::Kind::String && !c.as_string().empty()) {
      // A non-empty text without elements is looped over once, as a single item. An empty text
      // leaves the list empty and so leads to the else branch.
      items.push_back(c);
    }
    auto number = [&](const ExprPtr& e) -> std::optional<std::int64_t> {
      if (!e) return std::nullopt;
      Value v = e->eval(rt);
      // A nil option counts as not given, so a limit taken from an undefined variable does not
      // shorten the loop.
      if (v.is_nil()) return std::nullopt;
      return to_int(v);
    };
    std::int64_t from = std::max<std::int64_t>(0, number(offset).value_or(0));
    // Held to the list's length, as the erase below must not start past the end; an offset that is
    // too large leaves nothing and leads to the else branch.
    if (from > static_cast<std::int64_t>(items.size())) from = static_cast<std::int64_t>(items.size());
    items.erase(items.begin(), items.begin() + from);
    if (auto n = number(limit)) {
      // A negative limit counts as 0; cast directly to size_t it would become huge and limit
      // nothing.
      const auto keep = static_cast<size_t>(std::max<std::int64_t>(0, *n));
      if (keep < items.size()) items.resize(keep);
    }
    // The order of steps is fixed, whatever order the tag lists them in: offset, limit, then
    // reversal. (1..5) with offset:1 and limit:3 keeps 2, 3, 4 and, reversed, runs 4, 3, 2.
    if (reversed) std::reverse(items.begin(), items.end());
    if (items.empty()) {
      // The else body runs outside this loop's scope, and its signal is passed on, so a break in
      // it acts on the enclosing loop.
      if (otherwise) return render_block(*otherwise, rt, out);
      return Flow::Normal;
    }
    rt.scopes.emplace_back();
    // Removes the scope however the loop ends, also when a node in the body throws, so the loop
    // variable is gone afterwards.
    struct Pop {
      Runtime& rt;
      ~Pop() { rt.scopes.pop_back(); }
    } pop{rt};
    const auto length = static_cast<std::int64_t>(items.size());
    for (std::int64_t i = 0; i < length; ++i) {
      rt.iterate();
      Object forloop;
      forloop.set("first", i == 0);
      forloop.set("index", i + 1);
      forloop.set("index0", i);
      forloop.set("last", i == length - 1);
      forloop.set("length", length);
      // rindex counts down to 1 and rindex0 to 0: with three items the first has rindex 3 and
      // rindex0 2, and the last has 1 and 0.
      forloop.set("rindex", length - i);
      forloop.set("rindex0", length - i - 1);
      // Fetched anew on each turn, because a loop inside the body adds its own scope to rt.scopes
      // and may move the elements. Both names are overwritten in the same scope each time.
      auto& scope = rt.scopes.back();
      scope["forloop"] = Value(std::move(forloop));
      scope[var] = items[static_cast<size_t>(i)];
      Flow f = render_block(body, rt, out);
      // Continue needs no test, as render_block has already left the body and the next turn
      // follows. Neither signal goes beyond this loop.
      if (f == Flow::Break) break;
    }
    return Flow::Normal;
  }
};

struct FlowNode final : Node {
  Flow flow;
  explicit FlowNode(Flow f) : flow(f) {}
  Flow render(Runtime&, std::string&) const override { return flow; }
};

struct CycleNode final : Node {
  std::string group;
  std::vector<ExprPtr> values;
  Flow render(Runtime& rt, std::string& out) const override {
    // The position belongs to the group and lives in the Runtime, so all cycle tags of one group
    // advance together and each render starts at the first value.
    size_t& at = rt.cycles[group];
    // The remainder is needed because tags of one group may differ in length: if a tag with three
    // values leaves 2 behind, a tag with two values picks 2 % 2 = 0, its first. The parser reads
    // at least one value, so the divisor is never 0.
    emit(rt, out, values[at % values.size()]->eval(rt).to_text());
    at = (at + 1) % values.size();
    return Flow::Normal;
  }
};

struct CounterNode final : Node {
  std::string name;
  bool increment = true;
  Flow render(Runtime& rt, std::string& out) const override {
    std::int64_t& counter = rt.counters[name];
    // Increment prints and then counts, decrement counts and then prints, so a new counter shows
    // 0, 1, 2 going up and -1, -2 going down. At the ends of the range it stays put, as going
    // further would overflow.
    if (increment) {
      emit(rt, out, std::to_string(counter));
      if (counter < INT64_MAX) ++counter;
    } else {
      if (counter > INT64_MIN) --counter;
      emit(rt, out, std::to_string(counter));
    }
    return Flow::Normal;
  }
};

// ---------------------------------------------------------------- template parser

class TemplateParser {
 public:
  TemplateParser(std::vector<Piece> pieces, ParseContext& context)
      : pieces_(std::move(pieces)), context_(context), limits_(context.limits) {}

  Block parse_all() {
    Block out;
    // With no end tags to wait for, this returns only when the pieces run out. A stray endif
    // reaches parse_tag and is refused there as an unknown tag.
    std::string end = parse_until(out, {});
    (void)end;
    return out;
  }

 private:
  struct TagText {
    std::string name;
    std::string markup;
    int line = 0;
  };

  static TagText split_tag(const Piece& p) {
    std::string_view s = trim(p.text);
    size_t n = 0;
    while (n < s.size() && !is_space(s[n])) ++n;
    return {std::string(s.substr(0, n)), std::string(trim(s.substr(n))), p.line};
  }

  ExprParser expr(const TagText& t) { return ExprParser(tokenize(t.markup, t.line, context_.budget), context_, t.line); }

  [[noreturn]] static void fail(int line, const std::string& what) {
    throw EngineError("line " + std::to_string(line) + ": " + what);
  }

  // Parses nodes into OUT until one of the tags in ENDS; returns the tag met
  // (its markup in last_markup_), or "" at the end of the template.
  std::string parse_until(Block& out, std::initializer_list<std::string_view> ends) {
    while (i_ < pieces_.size()) {
      Piece& p = pieces_[i_++];
      context_.budget.charge(kNodeSteps);
      if (p.kind == Piece::Text) {
        if (p.text.empty()) continue;
        auto node = std::make_unique<TextNode>();
        // Each piece is read once, so its text can be moved instead of copied.
        node->text = std::move(p.text);
        out.push_back(std::move(node));
        continue;
      }
      if (p.kind == Piece::Output) {
        ExprParser e(tokenize(p.text, p.line, context_.budget), context_, p.line);
        auto node = std::make_unique<OutputNode>();
        // An output with nothing in it, {{ }}, is accepted and stands for nil.
        node->expr = e.done() ? std::make_shared<Literal>(Value()) : e.expression();
        e.expect_end();
        out.push_back(std::move(node));
        continue;
      }
      TagText tag = split_tag(p);
      // Tested before parse_tag, which knows no end tags: they have a meaning only to the block
      // that waits for them.
      if (std::find(ends.begin(), ends.end(), tag.name) != ends.end()) {
        // The next tag that ends a block overwrites this, so a caller that needs the markup of an
        // elsif or a when must read it before calling parse_until again.
        last_ = tag;
        return tag.name;
      }
      out.push_back(parse_tag(tag));
    }
    if (ends.size() > 0) {
      // Names the last entry of the list as the expected tag, so callers must put the real end tag
      // last, after the likes of else.
      fail(open_line_, "tag '" + open_name_ + "' was never closed (expected '" + std::string(*std::prev(ends.end())) + "')");
    }
    return {};
  }

  // Marks a block as open for as long as its tag is being parsed. It bounds the recursion between
  // parse_tag and parse_until, and keeps the tag's name and line for the "never closed" message.
  // On leaving, the outer block's name and line come back, so an unclosed outer block is reported
  // as itself after an inner one has ended.
  struct Nest {
    Nest(TemplateParser& p, const TagText& t) : p(p), saved_name(p.open_name_), saved_line(p.open_line_) {
      if (++p.depth_ > p.limits_.max_nesting) fail(t.line, "blocks nested more than " + std::to_string(p.limits_.max_nesting) + " deep");
      p.open_name_ = t.name;
      p.open_line_ = t.line;
    }
    ~Nest() {
      --p.depth_;
      p.open_name_ = saved_name;
      p.open_line_ = saved_line;
    }
    TemplateParser& p;
    std::string saved_name;
    int saved_line;
  };

  NodePtr parse_tag(const TagText& tag) {
    const std::string& name = tag.name;
    if (name == "assign") return assign_rest(tag, std::make_unique<AssignNode>());
    if (name == "capture") {
      Nest nest(*this, tag);
      ExprParser e = expr(tag);
      auto node = std::make_unique<CaptureNode>();
      if (e.at(Tok::String)) {
        node->name = e.take().text;
      } else {
        node->name = e.expect(Tok::Ident, "a variable name").text;
      }
      e.expect_end();
      parse_until(node->body, {"endcapture"});
      return node;
    }
    if (name == "if" || name == "unless") {
      Nest nest(*this, tag);
      auto node = std::make_unique<IfNode>();
      node->negate_first = name == "unless";
      ExprParser e = expr(tag);
      ExprPtr cond = e.condition();
      e.expect_end();
      // Kept in a variable because parse_until receives views, which need the text to stay alive
      // during the call.
      const std::string end = name == "if" ? "endif" : "endunless";
      for (;;) {
        Block body;
        std::string met = parse_until(body, {"elsif", "else", end});
        // cond belongs to the body just read; the elsif met after it supplies the condition for
        // the next round.
        node->branches.emplace_back(cond, std::move(body));
        if (met == end) break;
        if (met == "else") {
          Block rest;
          // After an else only the end tag is awaited, so a further elsif or else fails as an
          // unknown tag.
          parse_until(rest, {end});
          node->branches.emplace_back(nullptr, std::move(rest));
          break;
        }
        ExprParser next = expr(last_);
        cond = next.condition();
        next.expect_end();
      }
      return node;
    }
    if (name == "case") {
      Nest nest(*this, tag);
      auto node = std::make_unique<CaseNode>();
      ExprParser e = expr(tag);
      node->subject = e.expression();
      e.expect_end();
      // What stands between the case tag and its first branch is parsed, so errors in it still
      // count, but it is never rendered.
      Block ignored;
      std::string met = parse_until(ignored, {"when", "else", "endcase"});
      while (met == "when") {
        ExprParser w = expr(last_);
        std::vector<ExprPtr> values;
        values.push_back(w.expression());
        // The values are read with expression() and not condition(), which would take the `or` for
        // itself and turn the list into a single boolean.
        while (w.at(Tok::Comma) || w.at_ident("or")) {
          w.take();
          values.push_back(w.expression());
        }
        w.expect_end();
        Block body;
        met = parse_until(body, {"when", "else", "endcase"});
        node->whens.emplace_back(std::move(values), std::move(body));
      }
      if (met == "else") {
        Block body;
        parse_until(body, {"endcase"});
        node->otherwise = std::move(body);
      }
      return node;
    }
    if (name == "for") {
      Nest nest(*this, tag);
      auto node = std::make_unique<ForNode>();
      ExprParser e = expr(tag);
      node->var = e.expect(Tok::Ident, "a loop variable").text;
      if (!e.at_ident("in")) e.fail("expected 'in' in the for tag");
      e.take();
      // A primary, so a filter on the collection is refused in the loop below; assign the filtered
      // value first and loop over that.
      node->collection = e.primary();
      // The options may come in any order, with or without commas between them; one given twice
      // keeps its last value.
      while (!e.done()) {
        if (e.at_ident("reversed")) {
          e.take();
          node->reversed = true;
        } else if ((e.at_ident("limit") || e.at_ident("offset")) && e.peek(1).kind == Tok::Colon) {
          const bool is_limit = e.take().text == "limit";
          e.take();
          (is_limit ? node->limit : node->offset) = e.primary();
        } else if (e.at(Tok::Comma)) {
          e.take();
        } else {
          e.fail("unexpected '" + e.peek().text + "' in the for tag");
        }
      }
      std::string met = parse_until(node->body, {"else", "endfor"});
      if (met == "else") {
        Block body;
        parse_until(body, {"endfor"});
        node->otherwise = std::move(body);
      }
      return node;
    }
    if (name == "break" || name == "continue") {
      if (!trim(tag.markup).empty()) fail(tag.line, "'" + name + "' takes no arguments");
      return std::make_unique<FlowNode>(name == "break" ? Flow::Break : Flow::Continue);
    }
    if (name == "cycle") {
      ExprParser e = expr(tag);
      auto node = std::make_unique<CycleNode>();
      std::vector<std::string> keys;
      // Looks just one token ahead, so a group must be a single token followed by a colon, as in
      // `cycle "g": 1, 2`.
      if (e.peek(1).kind == Tok::Colon) {
        ExprPtr group = e.primary();
        e.take();
        node->group = "group:" + std::to_string(reinterpret_cast<std::uintptr_t>(group.get()));
        if (auto* lit = dynamic_cast<const Literal*>(group.get())) node->group = "named:" + lit->value.to_text();
      }
      do {
        keys.push_back(e.peek().text);
        node->values.push_back(e.primary());
      } while (e.at(Tok::Comma) && (e.take(), true));
      e.expect_end();
      if (node->group.empty()) {
        // Without a group the listed values serve as one, so tags with the same list share a
        // position. The separator keeps the lists "ab", "c" and "a", "bc" apart, and the prefix
        // keeps them from clashing with a named group.
        node->group = "values:";
        for (const auto& k : keys) node->group += k + "\x1f";
      }
      return node;
    }
    if (name == "increment" || name == "decrement") {
      ExprParser e = expr(tag);
      auto node = std::make_unique<CounterNode>();
      node->name = e.expect(Tok::Ident, "a counter name").text;
      node->increment = name == "increment";
      e.expect_end();
      return node;
    }
    if (name == "comment") {
      Nest nest(*this, tag);
      // Markup in a comment is never parsed as expressions, but the lexer has been over it, so an
      // output left open inside still fails. The text is dropped and an empty node returned, as
      // parse_until stores whatever it gets.
      skip_raw("endcomment", true);
      return std::make_unique<TextNode>();
    }
    if (name == "raw") {
      Nest nest(*this, tag);
      auto node = std::make_unique<TextNode>();
      node->text = skip_raw("endraw", false);
      return node;
    }
    if (name.empty()) fail(tag.line, "empty tag");
    fail(tag.line, "unknown tag '" + name + "'");
  }

  NodePtr assign_rest(const TagText& tag, std::unique_ptr<AssignNode> node) {
    // The markup is NAME = EXPRESSION; '=' is not a token of expressions.
    const std::string& m = tag.markup;
    size_t eq = m.find('=');
    // Splits at the first '=', so later ones may stand in a string, as in x = "a=b". A double one
    // is taken for a comparison and refused.
    if (eq == std::string::npos || (eq + 1 < m.size() && m[eq + 1] == '=')) fail(tag.line, "expected '=' in the assign tag");
    std::string lhs(trim(std::string_view(m).substr(0, eq)));
    if (lhs.empty()) fail(tag.line, "expected a variable name in the assign tag");
    node->name = lhs;
    ExprParser e(tokenize(std::string_view(m).substr(eq + 1), tag.line, context_.budget), context_, tag.line);
    node->expr = e.expression();
    e.expect_end();
    return node;
  }

  // The template text up to the tag END, verbatim (comments: nested comments
  // counted); the pieces in between are consumed.
  std::string skip_raw(const std::string& end, bool nested) {
    std::string text;
    // Counts comments opened inside the one being skipped, so that each endcomment closes its own.
    // For raw blocks it stays 0 and the first endraw ends the text.
    int depth = 0;
    while (i_ < pieces_.size()) {
      const Piece& p = pieces_[i_++];
      if (p.kind == Piece::Tag) {
        TagText t = split_tag(p);
        if (nested && t.name == "comment") ++depth;
        if (t.name == end) {
          if (depth == 0) return text;
          --depth;
        }
        // The pieces hold only what stands between the delimiters, so these and the dashes are put
        // back.
        text += std::string("{%") + (p.trim_left ? "-" : "") + p.text + (p.trim_right ? "-" : "") + "%}";
      } else if (p.kind == Piece::Output) {
        text += std::string("{{") + (p.trim_left ? "-" : "") + p.text + (p.trim_right ? "-" : "") + "}}";
      } else {
        text += p.text;
      }
      // 6 is the most that the delimiters and dashes add: three bytes for "{%-" and three for
      // "-%}".
      context_.budget.charge(p.text.size() + 6);
    }
    // Relies on the caller's Nest for the name and line of the open tag.
    fail(open_line_, "tag '" + open_name_ + "' was never closed (expected '" + end + "')");
  }

  std::vector<Piece> pieces_;
  size_t i_ = 0;
  ParseContext& context_;
  const Limits& limits_;
  size_t depth_ = 0;
  TagText last_;
  std::string open_name_;
  int open_line_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- public edge

struct Template::Body {
  Block nodes;
};

namespace {

// Memory runs out as a failure of this render, never of the caller.
std::string out_of_memory() { return "not enough memory to render the template"; }

}  // namespace

// The edge for callers that evaluate a single expression. Unlike render, it turns only the
// engine's own errors and failed allocations into values; other exceptions pass through.
Result<Value> evaluate(const Expression& expression, Runtime& runtime) {
  try {
    return expression.eval(runtime);
  } catch (const EngineError& e) {
    return Err(e.what());
  } catch (const std::bad_alloc&) {
    return Err(out_of_memory());
  } catch (const std::length_error&) {
    return Err(out_of_memory());
  }
}

Result<std::string> Template::render(const Object& globals) const { return render(globals, nullptr); }

Result<std::string> Template::render(const Object& globals, std::vector<std::string>* warnings) const {
  // Everything a render changes is kept here, so the parsed nodes stay as they are and the
  // template can be rendered again from a fresh state.
  Runtime rt(limits_);
  // Hands over the warnings on every way out, failures included. It must be declared after rt, so
  // that it is destroyed first, while rt still exists.
  struct Hand {
    Runtime& rt;
    std::vector<std::string>* to;
    ~Hand() {
      if (to) *to = std::move(rt.warnings);
    }
  } hand{rt, warnings};
  // Kept as a pointer without a copy, so the caller's object must stay unchanged until the render
  // is over.
  rt.globals = &globals;
  std::string out;
  try {
    Flow f = render_block(body_->nodes, rt, out);
    (void)f;  // break or continue outside a loop ends the render
  } catch (const EngineError& e) {
    // The text rendered so far is dropped; a caller gets the whole output or an error.
    return Err(e.what());
  } catch (const std::bad_alloc&) {
    // This handler and the next must stand before the general one, since both types derive from
    // std::exception and would otherwise be reported as a filter's failure.
    return Err(out_of_memory());
  } catch (const std::length_error&) {
    return Err(out_of_memory());
  } catch (const std::exception& e) {
    // A caller's filter that throws fails this render only.
    return Err(std::string("filter failed: ") + e.what());
  }
  return out;
}

Result<Parser> Parser::standard(Limits limits) {
  Parser p;
  p.limits_ = limits;
  for (const auto& f : standard_filters()) {
    if (auto added = p.add_filter(std::make_shared<StandardParser>(f)); !added) return Err(added.error());
  }
  return p;
}

Result<void> Parser::add_filter(std::shared_ptr<const FilterParser> filter) {
  if (!filter) return Err("no filter given");
  std::string name = filter->reflection().name;
  if (name.empty()) return Err("a filter needs a name");
  // Compares names exactly, so two that differ only in case may both be registered.
  if (filters_.count(name)) return Err("filter '" + name + "' is registered twice");
  filters_.emplace(std::move(name), std::move(filter));
  return Ok();
}

Result<Template> Parser::parse(std::string_view source) const {
  try {
    // One context, and with it one budget, serves both the lexer and the parser, so the limit
    // covers their work together; the next parse starts again from zero.
    ParseContext context(filters_, limits_);
    TemplateParser parser(lex(source, context.budget), context);
    auto body = std::make_shared<Template::Body>();
    // The pieces and nodes hold copies of their text, so source need not outlive this call.
    body->nodes = parser.parse_all();
    Template t;
    t.body_ = std::move(body);
    // Moved only after parse_all, which fills the list as it meets the names.
    t.unknown_filters_ = std::move(context.unknown);
    t.limits_ = limits_;
    return t;
  } catch (const EngineError& e) {
    return Err(e.what());
  } catch (const std::bad_alloc&) {
    return Err(out_of_memory());
  } catch (const std::length_error&) {
    return Err(out_of_memory());
  }
}

}  // namespace liquid

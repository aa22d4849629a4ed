/*
 * Recognises two SQL Server error texts in an action's record and writes a script that creates the
 * object they name. detect gathers the record's strings with append_texts, looks for a phrase and
 * lets named_in cut the name and the message from there on. The name then goes to stub_sproc or
 * stub_table, which split it into schema and object and quote it once as an identifier and once
 * inside a literal. Brackets are removed when the name is read and come back only through
 * quote_ident.
 */
#include "services/sql_hint.h"

#include "platform/text/unicode.h"
#include "services/sql_runner.h"

namespace services::sql_hint {

namespace {

using sql_runner::quote_ident;

std::string strip_brackets(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '[' && c != ']') out += c;
  }
  return out;
}

// The offset counts in the searched text, not in the name, which may have lost its brackets.
struct Quoted {
  std::string name;
  size_t end = 0;  // just past the closing quote
};

std::optional<Quoted> between(std::string_view text, char quote) {
  const size_t open = text.find(quote);
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = text.find(quote, open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  // "'[dbo].[Orders]'" gives dbo.Orders. A pair that holds nothing but brackets counts as no name,
  // and later pairs are not tried.
  std::string inner = strip_brackets(text.substr(open + 1, close - open - 1));
  if (inner.empty()) return std::nullopt;
  return Quoted{std::move(inner), close + 1};
}

// A single-quoted name wins even when a double-quoted one stands before it: "a" 'b' gives b.
std::optional<Quoted> first_quoted(std::string_view text) {
  if (auto name = between(text, '\'')) return name;
  return between(text, '"');
}

// The finding for the phrase at the start of FROM: the message ends where
// the quoted name does, so a wrapper's own quote and dot around the SQL
// text ("… error message 'Could not find … 'x'.'.") are left out.
std::optional<std::pair<std::string, std::string>> named_in(std::string_view from) {
  auto quoted = first_quoted(from);
  if (!quoted) return std::nullopt;
  // The cut is made in the original text, so the message keeps the brackets that the name has
  // lost. When a line feed comes before the closing quote, the message is the first line instead.
  const std::string_view through_name = from.substr(0, quoted->end);
  std::string message =
      through_name.find('\n') == std::string_view::npos ? std::string(through_name) : first_line(from);
  return std::pair{std::move(quoted->name), std::move(message)};
}

// A bracketed name as it stands inside an N'…' literal: quotes doubled.
std::string in_literal(const std::string& bracketed) {
  // [it's] becomes [it''s]; a lone quote would end the literal early.
  std::string out;
  for (char c : bracketed) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// Accepted names are written into the script without quoting, so white space, commas and
// parentheses must not pass.
bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  for (char32_t c : text::decode_utf8(name)) {
    if (!(text::is_alnum(c) || c == '_' || c == '@' || c == '#' || c == '$')) return false;
  }
  return true;
}

// A guess from the name alone, for the error text that does not tell a table from a procedure.
// Case is ignored: "Import_SP" counts.
bool looks_like_procedure(const std::string& name) {
  const std::string lower = text::to_lower(name);
  return lower.ends_with("_sp") || lower.ends_with("_proc") || lower.find("storedprocedure") != std::string::npos;
}

// How deep texts are looked for inside a detail; deeper values are skipped.
constexpr int kTextDepth = 32;

// Every text inside VALUE, each on a line of its own, so that a message ends
// where its text ends instead of running into the JSON around it. A text that
// holds a JSON object or array (a body passed on as a string) is looked into.
void append_texts(const Json& value, std::string& out, int depth) {
  // Each step into an object or array and each text parsed as JSON costs one level, which bounds
  // the recursion for nested input.
  if (depth > kTextDepth) return;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    const auto start = text.find_first_not_of(" \t\r\n");
    // Only a text that opens like an object or array is parsed. If parsing fails, it is added
    // below as plain text.
    if (start != std::string::npos && (text[start] == '{' || text[start] == '[')) {
      if (auto inner = jsonio::parse(text); inner.ok() && (inner->is_object() || inner->is_array())) {
        append_texts(*inner, out, depth + 1);
        return;
      }
    }
    if (!out.empty()) out += '\n';
    out += text;
    return;
  }
  if (value.is_object() || value.is_array()) {
    // For an object this visits the values; its keys are not searched.
    for (const auto& item : value) append_texts(item, out, depth + 1);
  }
}

}  // namespace

std::pair<std::string, std::string> split_schema(std::string_view name) {
  // Brackets go before the split, so "[sales].[Orders]" gives sales and Orders.
  const std::string bare = strip_brackets(name);
  const size_t dot = bare.find('.');
  if (dot == std::string::npos) return {"dbo", bare};
  return {bare.substr(0, dot), bare.substr(dot + 1)};
}

std::optional<std::string> extract_quoted(std::string_view text) {
  auto quoted = first_quoted(text);
  if (!quoted) return std::nullopt;
  return std::move(quoted->name);
}

std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  // Strips what escaping or a wrapper may leave behind: a line ending in x'.\" comes out ending in
  // x'.
  while (!line.empty() && (line.back() == ' ' || line.back() == '.' || line.back() == '"' || line.back() == '\\')) {
    line.remove_suffix(1);
  }
  return std::string(line);
}

std::string stub_sproc_with_params(std::string_view name, const std::vector<std::string>& parameters) {
  const auto [schema, object] = split_schema(name);
  const std::string qualified = quote_ident(schema) + "." + quote_ident(object);
  std::string block;
  for (const auto& parameter : parameters) {
    std::string_view bare = parameter;
    while (bare.starts_with('@')) bare.remove_prefix(1);
    if (!is_identifier(bare)) continue;
    if (!block.empty()) block += ",\n";
    // The NULL default lets a caller leave out any of the parameters.
    block += "    @" + std::string(bare) + " NVARCHAR(MAX) = NULL";
  }
  // Without usable parameters the block stays empty and AS follows on the line after the name.
  if (!block.empty()) block = "\n" + block + "\n";
  // CREATE PROCEDURE must be the first statement of its batch, hence the GO after the drop. An
  // existing procedure of that name is replaced.
  return "-- Auto-generated stub for missing stored procedure.\n"
         "-- Replace the body with your real logic before running for real.\n"
         "IF OBJECT_ID(N'" + in_literal(qualified) + "', N'P') IS NOT NULL\n"
         "    DROP PROCEDURE " + qualified + ";\n"
         "GO\n"
         "CREATE PROCEDURE " + qualified + block + "\n"
         "AS\n"
         "BEGIN\n"
         "    SET NOCOUNT ON;\n"
         "    -- TODO: implement\n"
         "    SELECT 1 AS Stub;\n"
         "END\n"
         "GO\n";
}

std::string stub_sproc(std::string_view name, const Json& action) {
  std::vector<std::string> parameters;
  // When the parameters are missing or not an object, the stub is written without any.
  if (const Json* p = jsonio::pointer(action, "/properties/inputs/parameters/storedProcedureParameters");
      p && p->is_object()) {
    for (auto it = p->begin(); it != p->end(); ++it) parameters.push_back(it.key());
  }
  return stub_sproc_with_params(name, parameters);
}

std::string stub_table(std::string_view name) {
  const auto [schema, table] = split_schema(name);
  const std::string qualified = quote_ident(schema) + "." + quote_ident(table);
  // Unlike the procedure stub this one never drops: an existing table and its rows are left alone.
  return "-- Auto-generated stub for missing table — columns are placeholders.\n"
         "IF OBJECT_ID(N'" + in_literal(qualified) + "', N'U') IS NULL\n"
         "CREATE TABLE " + qualified + " (\n"
         "    Id        INT IDENTITY(1,1) PRIMARY KEY,\n"
         "    Payload   NVARCHAR(MAX) NULL,\n"
         "    CreatedAt DATETIME2     NOT NULL DEFAULT SYSUTCDATETIME()\n"
         ");\n"
         "GO\n";
}

std::optional<SqlMissingObject> detect(const Json& action) {
  std::string text;
  // Outputs are gathered before the error, so where both hold the same phrase, the one in the
  // outputs is used.
  for (const char* pointer : {"/properties/outputs", "/properties/error"}) {
    if (const Json* value = jsonio::pointer(action, pointer)) append_texts(*value, text, 0);
  }
  if (text.empty()) return std::nullopt;
  constexpr std::string_view kProc = "Could not find stored procedure";
  constexpr std::string_view kObject = "Invalid object name";
  // The procedure phrase has priority wherever it stands. If no quoted name follows it, the search
  // goes on with the other phrase.
  if (const size_t at = text.find(kProc); at != std::string::npos) {
    if (auto found = named_in(std::string_view(text).substr(at))) {
      auto& [name, message] = *found;
      return SqlMissingObject{SqlMissingKind::StoredProcedure, name, std::move(message), stub_sproc(name, action)};
    }
  }
  const size_t at = text.find(kObject);
  if (at == std::string::npos) return std::nullopt;
  auto found = named_in(std::string_view(text).substr(at));
  if (!found) return std::nullopt;
  auto& [name, message] = *found;
  // SQL Server reports this phrase for tables and other objects alike, so the name decides which
  // stub is written.
  if (looks_like_procedure(name)) {
    return SqlMissingObject{SqlMissingKind::StoredProcedure, name, std::move(message), stub_sproc(name, action)};
  }
  return SqlMissingObject{SqlMissingKind::Table, name, std::move(message), stub_table(name)};
}

}  // namespace services::sql_hint

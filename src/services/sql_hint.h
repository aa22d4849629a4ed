// Stub scripts for SQL objects that a failed workflow action names: a local
// SQL Server lacking a stored procedure or table that exists in the cloud
// fails with "Could not find stored procedure '…'" or "Invalid object name
// '…'". `detect` recognises those texts in an action's recorded outputs and
// error and writes a T-SQL stub that creates the missing object.
//
// Pure text work on a JSON value: thread-safe, never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.h"

namespace services::sql_hint {

enum class SqlMissingKind { StoredProcedure, Table };

struct SqlMissingObject {
  SqlMissingKind kind = SqlMissingKind::Table;
  std::string name;     // as quoted in the error, brackets removed
  std::string message;  // from the phrase to the end of the quoted name
  std::string stub_sql;
  bool operator==(const SqlMissingObject&) const = default;
};

// The missing object ACTION's outputs and error name, if any.
std::optional<SqlMissingObject> detect(const Json& action);

// The stub of procedure NAME whose parameters are the keys of ACTION's
// "/properties/inputs/parameters/storedProcedureParameters".
std::string stub_sproc(std::string_view name, const Json& action);
// The stub of procedure NAME with PARAMETERS. Parameter names that are not
// identifiers (letters, digits, "_", "@", "#", "$" after the leading "@"s
// are removed) are left out.
std::string stub_sproc_with_params(std::string_view name, const std::vector<std::string>& parameters);
// The stub of table NAME (schema and table as split_schema gives them).
std::string stub_table(std::string_view name);

// (schema, object) of NAME without brackets; "dbo" without a dot.
std::pair<std::string, std::string> split_schema(std::string_view name);
// The first single-quoted, else double-quoted, non-empty name in TEXT,
// brackets removed.
std::optional<std::string> extract_quoted(std::string_view text);
// TEXT to its first line feed, trailing spaces, dots, '"' and '\' removed.
std::string first_line(std::string_view text);

}  // namespace services::sql_hint

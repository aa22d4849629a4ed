/*
 * Checks how SQL scripts are cut into batches and rewritten before they are sent, and how replies
 * and cells are turned into text. Most tests are tables or short lists of input and exact expected
 * output, so a change in spacing, quoting or line counting shows up as a failed comparison. The
 * tests are independent of each other, except that the sqlcmd test changes the process-wide
 * emulator credentials and has to put them back.
 */
#include "services/sql_runner.h"

#include <gtest/gtest.h>

#include "services/emulator_credentials.h"

namespace services::sql_runner {
namespace {

using Batches = std::vector<SqlBatch>;

// The number beside each expected text is the one-based script line where the batch's first
// non-blank line stands: two blank lines before SELECT 1 give 3, and CRLF counts as one line end.
// GO cuts only when alone on its line apart from blanks, a count or a `--` comment, and never
// inside a literal, a quoted identifier or a block comment. A doubled closing quote or bracket
// does not end its literal or name.
TEST(SplitSqlBatches, CutsAtGoLinesAndKeepsStartLines) {
  struct Case {
    const char* name;
    std::string script;
    Batches expected;
  };
  const std::vector<Case> cases = {
      {"no GO, leading blank lines", "\n\nSELECT 1\n", {{"SELECT 1", 3}}},
      {"two batches", "SELECT 1\nGO\nSELECT 2", {{"SELECT 1", 1}, {"SELECT 2", 3}}},
      {"CRLF", "SELECT 1\r\nGO\r\nSELECT 2\r\n", {{"SELECT 1", 1}, {"SELECT 2", 3}}},
      {"lower case, indented, comment", "a\n  go\nb\n\tGo -- done\nc", {{"a", 1}, {"b", 3}, {"c", 5}}},
      {"repeat count sends once", "a\nGO 3\nb", {{"a", 1}, {"b", 3}}},
      {"not separators", "a\nGO;\nGO5\nGO /* x */\nGOTO x",
       {{"a\nGO;\nGO5\nGO /* x */\nGOTO x", 1}}},
      {"GO inside literal, identifiers, block comment",
       "SELECT 'x\nGO\n', [a\nGO\n], \"b\nGO\n\" /*\nGO\n*/",
       {{"SELECT 'x\nGO\n', [a\nGO\n], \"b\nGO\n\" /*\nGO\n*/", 1}}},
      {"after a line comment", "a -- note\nGO\nb", {{"a -- note", 1}, {"b", 3}}},
      {"doubled quotes stay inside", "SELECT 'it''s\nGO\n', [x]]\nGO\n], \"q\"\"\nGO\n\"",
       {{"SELECT 'it''s\nGO\n', [x]]\nGO\n], \"q\"\"\nGO\n\"", 1}}},
      {"no empty batches", "GO\nGO\na\nGO\nGO\n", {{"a", 3}}},
      {"byte-order mark", "\xEF\xBB\xBFSELECT 1\nGO\nSELECT 2", {{"SELECT 1", 1}, {"SELECT 2", 3}}},
      {"non-ASCII unchanged", "INSERT INTO t VALUES (N'Müller')", {{"INSERT INTO t VALUES (N'Müller')", 1}}},
      {"only GO and blanks", "  \nGO\n\t\n", {}},
      {"comment-only batch", "-- just a note\nGO\n", {{"-- just a note", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_sql_batches(c.script), c.expected) << c.name;
}

// CREATE SCHEMA must be the first statement of a T-SQL batch, so the guarded form wraps it in
// EXEC. The name is therefore escaped differently in each place: [o'k]]x] means o'k]x, which
// becomes N'o''k]x' for SCHEMA_ID, while the EXEC text keeps the bracket doubled and doubles the
// quote as well.
TEST(MakeIdempotent, GuardsOnlyALoneCreateSchema) {
  EXPECT_EQ(make_idempotent("create schema [sales] authorization dbo"),
            "IF SCHEMA_ID(N'sales') IS NULL EXEC(N'CREATE SCHEMA [sales] AUTHORIZATION [dbo]')");
  EXPECT_EQ(make_idempotent("  CREATE SCHEMA sales;"), "IF SCHEMA_ID(N'sales') IS NULL EXEC(N'CREATE SCHEMA [sales]')");
  // Quotes and brackets in the name are quoted in both places.
  EXPECT_EQ(make_idempotent("CREATE SCHEMA [o'k]]x]"),
            "IF SCHEMA_ID(N'o''k]x') IS NULL EXEC(N'CREATE SCHEMA [o''k]]x]')");
  EXPECT_EQ(make_idempotent("CREATE SCHEMA [my schema]"),
            "IF SCHEMA_ID(N'my schema') IS NULL EXEC(N'CREATE SCHEMA [my schema]')");
  // Anything but a single, complete CREATE SCHEMA comes back byte for byte, leading blanks
  // included. A missing name, two spaces between the keywords or a following statement is enough
  // to leave the text alone.
  for (const char* unchanged : {"CREATE SCHEMA ", "CREATE TABLE t (a int)", "CREATE  SCHEMA s",
                                "CREATE SCHEMA s CREATE TABLE t (a int)", " CREATE SCHEMA s; SELECT 1"}) {
    EXPECT_EQ(make_idempotent(unchanged), unchanged) << unchanged;
  }
}

TEST(ExtractSchemaFromBatch, PrefersABracketedPair) {
  // The bracketed pair wins although a.b stands earlier in the text; the unbracketed form is used
  // only when no bracketed pair is found.
  EXPECT_EQ(extract_schema_from_batch("INSERT INTO a.b SELECT * FROM [sales].[Orders]"), "sales");
  EXPECT_EQ(extract_schema_from_batch("INSERT INTO sales.Orders VALUES (1)"), "sales");
  EXPECT_EQ(extract_schema_from_batch("SELECT 1.5"), "1");
  EXPECT_EQ(extract_schema_from_batch("SELECT 1"), std::nullopt);
}

TEST(StatusLines, CountRowsSkipsThem) {
  EXPECT_EQ(count_rows("a | b\nc | d\n(2 row(s) affected)\n"), 2u);
  EXPECT_EQ(count_rows("Command(s) completed successfully."), 0u);
  EXPECT_EQ(count_rows("(already exists — skipped)\n(already exists — skipped)\n"), 0u);
  // Parentheses alone do not make a status line: (x) counts as a row, while the auto-created
  // message after it is skipped, which gives 1.
  EXPECT_EQ(count_rows("(x)\r\n(auto-created schema [s], then OK)\n"), 1u);
  EXPECT_FALSE(is_status_line("(x)"));
  EXPECT_TRUE(is_status_line("  "));
}

TEST(CellToString, PrintsEachKind) {
  tds::Row row;
  // Cells and expected texts are paired by position, so a new kind needs an entry at the same
  // place in both lists. The uint8_t must print as a number and not as a character, and 1e21
  // without an exponent.
  row.cells = {tds::Null{}, std::string("Grüße"), int64_t{-9000000000}, int32_t{42}, int16_t{-7}, uint8_t{255},
               2.0, 0.1, 1e21, 2.5f, true, false,
               tds::DateTime{2024, 5, 1, 13, 45, 0, 120}, tds::Guid{"00112233-4455-6677-8899-aabbccddeeff"},
               tds::Binary{std::string("\x0a\xff", 2)}, tds::Binary{}, tds::Unsupported{106}};
  const std::vector<std::string> expected = {"NULL", "Grüße", "-9000000000", "42", "-7", "255", "2", "0.1",
                                             "1000000000000000000000", "2.5", "1", "0",
                                             "2024-05-01T13:45:00.120", "00112233-4455-6677-8899-aabbccddeeff",
                                             "0aff", "", "<unsupported type>"};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(cell_to_string(row, i), expected[i]) << i;
}

TEST(Quoting, BracketsAndLiterals) {
  EXPECT_EQ(quote_ident("a]b"), "[a]]b]");
  EXPECT_EQ(quote_literal("it's"), "N'it''s'");
}

TEST(SqlcmdCommand, QuotesThePasswordForAShell) {
  // The credentials are shared by the whole process. The checks use EXPECT, which carries on after
  // a failure, so the restore at the end is still reached.
  auto saved = emulator_credentials::current();
  auto changed = saved;
  changed.sql_sa_password = "a'b";
  emulator_credentials::set_current(changed);
  // A single quote cannot be escaped inside a single-quoted shell word, so a'b closes the word,
  // adds an escaped quote and opens a new one. The true flag is what adds -C.
  EXPECT_EQ(sqlcmd_command({"/opt/mssql-tools18/bin/sqlcmd", true}),
            "docker exec -it vek-sql-dev /opt/mssql-tools18/bin/sqlcmd -S localhost -U sa -P 'a'\\''b' -C -d master");
  EXPECT_EQ(sqlcmd_command({"/opt/mssql-tools/bin/sqlcmd", false}),
            "docker exec -it vek-sql-dev /opt/mssql-tools/bin/sqlcmd -S localhost -U sa -P 'a'\\''b' -d master");
  emulator_credentials::set_current(saved);
}

}  // namespace
}  // namespace services::sql_runner

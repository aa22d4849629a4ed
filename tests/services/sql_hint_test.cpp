#include "services/sql_hint.h"

#include <gtest/gtest.h>

namespace services::sql_hint {
namespace {

// Puts the message at properties.error as a plain string. The parameters go where a
// stored-procedure action keeps its inputs; with the null default there is no "inputs" key at all.
Json action_with_error(const std::string& message, Json params = nullptr) {
  Json action = {{"properties", {{"error", message}}}};
  if (!params.is_null()) action["properties"]["inputs"] = {{"parameters", {{"storedProcedureParameters", params}}}};
  return action;
}

TEST(SqlHint, FindsAMissingProcedureWithItsParameters) {
  // Only parameter names matter, not their values. "@CustomerId" keeps its single @, "OrderDate"
  // gains one, and "bad name;--" is left out because it would become SQL text in the script.
  const auto hint = detect(action_with_error("Could not find stored procedure 'dbo.usp_GetOrders'.",
                                             Json{{"@CustomerId", 1}, {"OrderDate", 2}, {"bad name;--", 3}}));
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->kind, SqlMissingKind::StoredProcedure);
  EXPECT_EQ(hint->name, "dbo.usp_GetOrders");
  EXPECT_EQ(hint->message, "Could not find stored procedure 'dbo.usp_GetOrders'");
  // GO before CREATE PROCEDURE is required, as that statement must be the first of its batch.
  EXPECT_EQ(hint->stub_sql,
            "-- Auto-generated stub for missing stored procedure.\n"
            "-- Replace the body with your real logic before running for real.\n"
            "IF OBJECT_ID(N'[dbo].[usp_GetOrders]', N'P') IS NOT NULL\n"
            "    DROP PROCEDURE [dbo].[usp_GetOrders];\n"
            "GO\n"
            "CREATE PROCEDURE [dbo].[usp_GetOrders]\n"
            "    @CustomerId NVARCHAR(MAX) = NULL,\n"
            "    @OrderDate NVARCHAR(MAX) = NULL\n"
            "\n"
            "AS\n"
            "BEGIN\n"
            "    SET NOCOUNT ON;\n"
            "    -- TODO: implement\n"
            "    SELECT 1 AS Stub;\n"
            "END\n"
            "GO\n");
}

TEST(SqlHint, InvalidObjectNameIsATableOrAProcedure) {
  // This message does not say what kind of object is missing, so the name decides: "Orders" gives
  // a table, "GetOrders_sp" a procedure.
  const auto table = detect(action_with_error("Invalid object name 'dbo.Orders'."));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->kind, SqlMissingKind::Table);
  // The table is created only when absent, so running the script again keeps existing rows; the
  // procedure script drops and recreates.
  EXPECT_EQ(table->stub_sql,
            "-- Auto-generated stub for missing table — columns are placeholders.\n"
            "IF OBJECT_ID(N'[dbo].[Orders]', N'U') IS NULL\n"
            "CREATE TABLE [dbo].[Orders] (\n"
            "    Id        INT IDENTITY(1,1) PRIMARY KEY,\n"
            "    Payload   NVARCHAR(MAX) NULL,\n"
            "    CreatedAt DATETIME2     NOT NULL DEFAULT SYSUTCDATETIME()\n"
            ");\n"
            "GO\n");
  const auto proc = detect(action_with_error("Invalid object name 'sales.GetOrders_sp'."));
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc->kind, SqlMissingKind::StoredProcedure);
  // Without a quoted name there is nothing to create, hence no hint.
  EXPECT_FALSE(detect(action_with_error("Could not find stored procedure")));
  EXPECT_FALSE(detect(Json{{"properties", Json::object()}}));
}

TEST(SqlHint, TheMessageIsCutAtTheEndOfTheTextThatHoldsIt) {
  // Kept without the final full stop, which the actions below add and detect() has to remove.
  const std::string kMessage = "Could not find stored procedure 'dbo.usp_GetAccount'";
  const std::vector<Json> actions = {
      // The SQL connector's failure as the host records it.
      Json{{"properties",
            {{"outputs", {{"statusCode", 500}, {"body", {{"message", kMessage + "."}, {"statusCode", 500}}}}}}}},
      // The same body passed on as a JSON string.
      Json{{"properties", {{"outputs", {{"body", R"({"message":"Could not find stored procedure 'dbo.usp_GetAccount'.","statusCode":500})"}}}}}},
      Json{{"properties", {{"error", {{"code", "ServiceProviderActionFailed"}, {"message", kMessage + ".\nMore"}}}}}},
      // The service provider's wrapper quotes the SQL text in turn.
      Json{{"properties",
            {{"error", {{"code", "ServiceProviderActionFailed"},
                        {"message", "The service provider action failed with error code 'ServiceOperationFailed' "
                                    "and error message '" + kMessage + ".'."}}}}}},
  };
  for (const auto& action : actions) {
    const auto hint = detect(action);
    ASSERT_TRUE(hint) << action.dump();
    // All four shapes must give the same text, whether the message is followed by a full stop, a
    // line break, further JSON or the closing quote of a wrapper.
    EXPECT_EQ(hint->message, kMessage) << action.dump();
    EXPECT_EQ(hint->name, "dbo.usp_GetAccount");
  }
}

TEST(SqlHint, NamesAreQuoted) {
  EXPECT_EQ(split_schema("[sales].[Orders]"), (std::pair<std::string, std::string>{"sales", "Orders"}));
  // A name without a schema belongs to dbo.
  EXPECT_EQ(split_schema("Orders"), (std::pair<std::string, std::string>{"dbo", "Orders"}));
  // The quote is doubled inside the N'...' literal but stays single between brackets, where it has
  // no special meaning.
  const std::string stub = stub_table("o'k.t");
  EXPECT_NE(stub.find("IF OBJECT_ID(N'[o''k].[t]', N'U') IS NULL"), std::string::npos);
  EXPECT_NE(stub.find("CREATE TABLE [o'k].[t] ("), std::string::npos);
  // Inside an object the message ends where its text ends.
  const auto nested = detect(Json{{"properties", {{"outputs", {{"body", {{"message", "Invalid object name 'x'."}}}}}}}});
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->message, "Invalid object name 'x'");
  // Without parameters, AS follows the name directly, with no blank line between.
  EXPECT_EQ(stub_sproc_with_params("p", {}).find("CREATE PROCEDURE [dbo].[p]\nAS\n") != std::string::npos, true);
}

}  // namespace
}  // namespace services::sql_hint

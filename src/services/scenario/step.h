// One step of a scenario: a closed set of kinds, each a plain record of named
// fields with the defaults a scenario file leaves out. Reading and writing
// steps live with the scenario files; this header is only the records, so
// the recorder and the step editor can share them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/json/json.h"

namespace services::scenario {

// Text maps are ordered by key bytes (upper-case ASCII before lower-case).
using TextMap = std::map<std::string, std::string>;

struct CreateContainer {
  std::string container;
  bool operator==(const CreateContainer&) const = default;
};

// Takes its bytes from a file on disk, where UploadInline carries them in the step itself.
struct UploadFile {
  std::string container;
  std::string file;  // relative paths are taken from the project folder
  std::string blob_name;
  bool operator==(const UploadFile&) const = default;
};

struct UploadInline {
  std::string container;
  std::string blob_name;
  std::string content;
  bool operator==(const UploadInline&) const = default;
};

struct ClearContainer {
  std::string container;
  bool operator==(const ClearContainer&) const = default;
};

// With the default the step asks for a blob that is there; exists = false asks for one that is
// not.
struct CheckBlobExists {
  std::string container;
  std::string blob_name;
  bool exists = true;
  bool operator==(const CheckBlobExists&) const = default;
};

struct RenameFolder {
  std::string container;
  std::string from;
  std::string to;
  bool operator==(const RenameFolder&) const = default;
};

struct DownloadBlob {
  std::string container;
  std::string blob_name;
  std::string dest;
  bool operator==(const DownloadBlob&) const = default;
};

struct CreateQueue {
  std::string queue;
  bool operator==(const CreateQueue&) const = default;
};

struct SendMessage {
  std::string queue;
  std::string body;
  // Plain text, so a sender of anything but JSON has to name its own type here.
  std::string content_type = "application/json";
  bool operator==(const SendMessage&) const = default;
};

struct DrainQueue {
  std::string queue;
  bool operator==(const DrainQueue&) const = default;
};

struct CreateSqlDatabase {
  std::string name;
  bool operator==(const CreateSqlDatabase&) const = default;
};

// Has the same field as CreateSqlDatabase but is a type of its own: two Steps compare their
// variant index first, so a create and a drop of the same name are never equal.
struct DropSqlDatabase {
  std::string name;
  bool operator==(const DropSqlDatabase&) const = default;
};

struct RunSql {
  std::string database;
  std::string sql;
  // None and an empty name are different values here, and two steps that differ only in that do
  // not compare equal.
  std::optional<std::string> capture;
  bool operator==(const RunSql&) const = default;
};

struct TruncateTable {
  std::string database;
  std::string schema;
  std::string table;
  bool operator==(const TruncateTable&) const = default;
};

struct DropTable {
  std::string database;
  std::string schema;
  std::string table;
  bool operator==(const DropTable&) const = default;
};

struct CreateCosmosDatabase {
  std::string database;
  bool operator==(const CreateCosmosDatabase&) const = default;
};

struct CreateCosmosContainer {
  std::string database;
  std::string container;
  std::string partition_key = "/id";
  bool operator==(const CreateCosmosContainer&) const = default;
};

struct UpsertCosmosDocument {
  std::string database;
  std::string container;
  Json document;  // members keep the order they were given in
  bool operator==(const UpsertCosmosDocument&) const = default;
};

struct RunCosmosQuery {
  std::string database;
  std::string container;
  std::string query;
  std::optional<std::string> capture;
  bool operator==(const RunCosmosQuery&) const = default;
};

// Besides starting a run, a step of this kind moves RunState::window_start, so later waits look
// for runs from this point on and not from the scenario start.
struct RunWorkflow {
  std::string workflow;
  std::string trigger = "manual";
  std::string body;
  std::optional<std::string> capture;
  bool expect_trigger_error = false;
  bool operator==(const RunWorkflow&) const = default;
};

struct RunProcess {
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> workdir;  // none: the project folder
  TextMap env;
  // None means no port was given, which is not the same as port 0; the type limits the value to
  // 65535.
  std::optional<uint16_t> wait_for_port;
  // 15 seconds, half of the 30 seconds the wait_for steps default to.
  uint64_t wait_timeout_ms = 15000;
  // Same default as SpawnedProcess::stop_at_end, the flag kept with a started process in RunState.
  bool stop_at_end = true;
  bool operator==(const RunProcess&) const = default;
};

// set_settings_sync stores each value as a JSON string, so "7" ends up as text in
// local.settings.json and not as a number. Being a map, it holds a name once and adds new names in
// key order.
struct SetSettings {
  TextMap values;
  bool operator==(const SetSettings&) const = default;
};

// Has no fields because what to put back comes from RunState::settings_backup, not from the step.
// Any two of them compare equal.
struct RestoreSettings {
  bool operator==(const RestoreSettings&) const = default;
};

// Depends on RunContext::restart_hook; a run whose context has none fails this step.
struct RestartFunc {
  // 180000 ms is three minutes, six times the default of the wait_for steps.
  uint64_t timeout_ms = 180000;
  bool operator==(const RestartFunc&) const = default;
};

struct Sleep {
  uint64_t ms = 0;
  bool operator==(const Sleep&) const = default;
};

// The fields of Expect plus a timeout.
struct WaitForMessage {
  std::string queue;
  std::string path;
  std::string expected;
  std::size_t min_count = 1;
  uint64_t timeout_ms = 30000;
  bool operator==(const WaitForMessage&) const = default;
};

// The runs considered are those from RunState::window_start on, so the result depends on which
// run_workflow steps came before.
struct WaitForRun {
  std::string workflow;
  uint64_t timeout_ms = 30000;
  // Free text and not an enum: a misspelled status still compiles and is kept as it stands.
  std::string expect_status = "Succeeded";
  bool operator==(const WaitForRun&) const = default;
};

struct WaitForSql {
  std::string database;
  std::string sql;
  std::size_t min_rows = 1;
  uint64_t timeout_ms = 30000;
  bool operator==(const WaitForSql&) const = default;
};

// Carries no timeout, unlike WaitForMessage, which otherwise has the same fields and defaults.
struct Expect {
  std::string queue;
  std::string path;
  std::string expected;
  std::size_t min_count = 1;
  bool operator==(const Expect&) const = default;
};

struct ExpectAction {
  std::string workflow;
  std::string action_name;
  std::string status = "Succeeded";
  // None is distinct from an empty text, as with the capture names above.
  std::optional<std::string> contains;
  uint64_t timeout_ms = 30000;
  bool operator==(const ExpectAction&) const = default;
};

// The kinds in their fixed order; the index of a kind in this variant is its
// number wherever kinds are listed.
using Step = std::variant<CreateContainer, UploadFile, UploadInline, ClearContainer, CheckBlobExists, RenameFolder,
                          DownloadBlob, CreateQueue, SendMessage, DrainQueue, CreateSqlDatabase, DropSqlDatabase,
                          RunSql, TruncateTable, DropTable, CreateCosmosDatabase, CreateCosmosContainer,
                          UpsertCosmosDocument, RunCosmosQuery, RunWorkflow, RunProcess, SetSettings,
                          RestoreSettings, RestartFunc, Sleep, WaitForMessage, WaitForRun, WaitForSql, Expect,
                          ExpectAction>;

// Taken from the variant, so it follows when a kind is added or removed, and it sizes the tag
// table below.
inline constexpr std::size_t kStepKindCount = std::variant_size_v<Step>;
// Stops the build when the number of kinds changes, as a reminder to extend kStepTags: a table
// with too few entries would still compile and leave null pointers at its end. It does not notice
// a changed order. Sleep has index 24, so "sleep" must stay at position 24 of the table; moving
// one without the other would give steps wrong tags.
static_assert(kStepKindCount == 30);

// The "action" tag of each kind, in kind order.
inline constexpr const char* kStepTags[kStepKindCount] = {
    "create_container",       "upload_file",       "upload_inline",       "clear_container",
    "check_blob_exists",      "rename_folder",     "download_blob",       "create_queue",
    "send_message",           "drain_queue",       "create_sql_database", "drop_sql_database",
    "run_sql",                "truncate_table",    "drop_table",          "create_cosmos_database",
    "create_cosmos_container", "upsert_cosmos_document", "run_cosmos_query", "run_workflow",
    "run_process",            "set_settings",      "restore_settings",    "restart_func",
    "sleep",                  "wait_for_message",  "wait_for_run",        "wait_for_sql",
    "expect",                 "expect_action"};

// The "action" tag of STEP.
inline const char* step_tag(const Step& step) { return kStepTags[step.index()]; }

}  // namespace services::scenario

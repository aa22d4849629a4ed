/*
 * Checks the rules that classify setting names and values, then mounts the editor on a temporary
 * folder and drives it through its rows and buttons. Mounting loads local.settings.json into a
 * working copy, and edits stay there until a save. A save reads the file again and merges the
 * edits into it, which is why some tests change the file between mounting and saving. The file's
 * text is compared in full afterwards, so layout, key order and untouched values count too.
 */
#include "components/settings_editor.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "services/setup_manager.h"
#include "tests/support/test_env.h"

namespace components::settings_editor {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Fixture for one editor on one folder. Call write_settings() before mount() if the editor should
// start with that content; a later call stands for a change made by someone else. The lookups
// search the page on every call, so they reflect the current state after an edit.
class SettingsEditorTest : public ::testing::Test {
 protected:
  void write_settings(const std::string& text) { dir_.write("local.settings.json", text); }
  std::string settings_text() { return test_env::read_file(dir_.path() / "local.settings.json"); }
  void mount() {
    host_.mount(ui::component(SettingsEditor, SettingsEditorProps{dir_.path().string()}));
    host_.wait_blocking();
  }
  // Keys in the order shown on the page, which runs group by group and can differ from the order
  // in the file.
  Strings keys() {
    Strings out;
    for (auto& n : host_.find_all(".settings-row .settings-key")) out.push_back(n.text());
    return out;
  }
  Strings group_labels() {
    Strings out;
    for (auto& n : host_.find_all(".settings-group-label")) out.push_back(n.text());
    return out;
  }
  // Matches the whole key and gives back an empty node if there is no such row, so a test can also
  // check for absence.
  ui::TestNode row(std::string_view key) {
    for (auto& n : host_.find_all(".settings-row")) {
      if (n.find(".settings-key").text() == key) return n;
    }
    return {};
  }
  ui::TestNode value_field(std::string_view key) { return row(key).find(".settings-val"); }
  ui::TestNode save_button() { return host_.find(".settings-header .btn-run"); }
  // Waits after the click because reading and writing the file is blocking work; the status and
  // the file are settled when this returns.
  void save() {
    save_button().click();
    host_.wait_blocking();
  }
  std::string status() { return host_.find(".settings-status").text(); }

  test_env::TempDir dir_;
  ui::TestHost host_;
};

TEST(SettingsEditorPredicates, SecretsPlaceholdersFetchKindsAndGroups) {
  // Short words count as whole words: "PASS" hides DB_PASS but not PassengerCount, and "SAS" hides
  // blobSASUrl but not ASSIGNMENT_ID. A trailing qualifier is looked past, so BlobKey_Primary is a
  // secret, while in KeyName_Primary the word before it is Name. APIKEY in capitals has no case
  // change to split at, yet must still match.
  const std::pair<const char*, bool> secrets[] = {
      {"serviceBus_connectionString", true},
      {"serviceBus_fullyQualifiedNamespace", false},
      {"Sql_Password", true},
      {"AzureFunction_appKey", true},
      {"Functions_Key", true},
      {"MY_APIKEY", true},
      {"api\u212Aey", true},  // KELVIN SIGN lower-cases to "k"
      {"ClientSecret", true},
      {"SHAREDACCESSKEY", true},
      {"WEBSITE_SITE_NAME", false},
      // The last word is Key, after any separator or case change.
      {"storage.account.key", true},
      {"SigningKey2Key", true},
      // Key elsewhere in the name, or a word that only ends in "key".
      {"KeyVaultName", false},
      {"KeyVault_Uri", false},
      {"MonkeyName", false},
      {"Turnkey", false},
      {"blobSASUrl", true},
      {"ASSIGNMENT_ID", false},
      // Key with digits or as a plural, or followed by a qualifier only.
      {"StorageAccountKey1", true},
      {"storageKey2", true},
      {"azureOpenAiKey2", true},
      {"PrimaryKeys", true},
      {"BlobKey_Primary", true},
      {"Secret2_Secondary", true},
      {"KeyName_Primary", false},
      // Other words for secrets.
      {"sshPassphrase", true},
      {"SqlPwd", true},
      {"DB_PASS", true},
      {"privateKeyPem", true},
      {"PassengerCount", false},
      {"PEM_FOLDER_PATH", false},
  };
  for (const auto& [key, expected] : secrets) EXPECT_EQ(is_secret(key), expected) << key;

  // A value is a placeholder if it is blank, starts with an angle bracket after trimming, or
  // contains the word "placeholder" in any case. A bracket further in, as in "a<b", does not
  // count.
  const std::pair<const char*, bool> placeholders[] = {
      {"", true},          {"   ", true},          {" <fill me>", true},  {"some PlaceHolder here", true},
      {"a<b", false},      {"value", false},       {"\t<x>\n", true},
  };
  for (const auto& [value, expected] : placeholders) EXPECT_EQ(is_placeholder(value), expected) << value;

  // Both parts are needed, in any case: service bus and connection. The third name lacks the
  // connection and the fourth lacks the service bus.
  EXPECT_TRUE(fetch_kind("serviceBus_connectionString"));
  EXPECT_TRUE(fetch_kind("MY_SERVICEBUS_CONNECTION"));
  EXPECT_FALSE(fetch_kind("serviceBus_fullyQualifiedNamespace"));
  EXPECT_FALSE(fetch_kind("Sql_connectionString"));

  // Rules are tried in order, so a name that fits two groups lands in the earlier one. The
  // Workflows group needs the WORKFLOWS_ prefix, which "workflowsX_id" lacks, and a trigger URL is
  // recognised with or without the azureFunction_ prefix.
  const std::pair<const char*, const char*> groups[] = {
      {"AzureWebJobsStorage", "Storage"},
      {"serviceBus_connectionString", "Service Bus"},
      {"serviceBus_fullyQualifiedNamespace", "Service Bus"},
      {"serviceBus_storageAccount", "Service Bus"},  // the first rule wins
      {"WORKFLOWS_SUBSCRIPTION_ID", "Workflows Runtime"},
      {"workflowsX_id", "Other"},
      {"tenantId", "Auth"},
      {"Api_ClientId", "Auth"},
      {"Api_ClientSecret", "Auth"},
      {"azureFunction_orders_triggerUrl", "Function URLs"},
      {"Orders_TriggerUrl", "Function URLs"},
      {"Blob_storageEndpoint", "Storage"},
      {"WEBSITE_SITE_NAME", "Other"},
      {"FUNCTIONS_WORKER_RUNTIME", "Other"},
  };
  for (const auto& [key, label] : groups) EXPECT_EQ(group_for_key(key), label) << key;
}

TEST_F(SettingsEditorTest, GroupsKeysInFirstMetOrderAndFiltersByKeyOnly) {
  write_settings(R"({"IsEncrypted": false, "Values": {
    "FUNCTIONS_WORKER_RUNTIME": "node",
    "serviceBus_connectionString": "Endpoint=sb://localhost",
    "AzureWebJobsStorage": "UseDevelopmentStorage=true",
    "Retries": 3,
    "Enabled": true,
    "serviceBus_fullyQualifiedNamespace": "servicebus-ns",
    "WORKFLOWS_SUBSCRIPTION_ID": "<your subscription>"
  }})");
  mount();
  EXPECT_EQ(host_.find("#settings-panel .settings-header h2").text(), "local.settings.json");
  // Groups appear in the order in which their first key occurs in the file. Retries and Enabled
  // come after the Service Bus key there, but join Other, which was opened by
  // FUNCTIONS_WORKER_RUNTIME.
  EXPECT_EQ(group_labels(), (Strings{"Other", "Service Bus", "Storage", "Workflows Runtime"}));
  EXPECT_EQ(keys(), (Strings{"FUNCTIONS_WORKER_RUNTIME", "Retries", "Enabled", "serviceBus_connectionString",
                             "serviceBus_fullyQualifiedNamespace", "AzureWebJobsStorage",
                             "WORKFLOWS_SUBSCRIPTION_ID"}));
  // Number and boolean read as empty text, shown as placeholders.
  for (const char* key : {"Retries", "Enabled", "WORKFLOWS_SUBSCRIPTION_ID"}) {
    // The full class text is compared, so an extra class on the row would fail too.
    EXPECT_EQ(row(key).attr("class"), "settings-row settings-row-placeholder") << key;
  }
  EXPECT_EQ(value_field("Retries").value(), "");
  EXPECT_EQ(row("FUNCTIONS_WORKER_RUNTIME").attr("class"), "settings-row");
  EXPECT_EQ(row("AzureWebJobsStorage").find(".settings-key").attr("title"), "AzureWebJobsStorage");
  EXPECT_FALSE(host_.find(".settings-status"));

  // Capitals match the key case-blind; "servicebus-ns" is only a value.
  host_.find("#settings-filter").input("SERVICEBUS_CONN");
  EXPECT_EQ(keys(), (Strings{"serviceBus_connectionString"}));
  host_.find("#settings-filter").input("servicebus-ns");
  EXPECT_TRUE(keys().empty());
  // A group with no matching key loses its label as well.
  EXPECT_TRUE(group_labels().empty());
  host_.find("#settings-filter").input("");
  // Filtering hides rows without dropping them, so clearing the filter brings all seven back.
  EXPECT_EQ(keys().size(), 7u);
}

// Names that hold secrets in real projects beyond the plain words, and
// values that carry key material under any name.
TEST_F(SettingsEditorTest, SecretNamesAndKeyMaterialAreMaskedWhateverTheName) {
  struct Case {
    const char* key;
    const char* value;
    bool masked;
  };
  // The Plain_ rows have harmless names and are masked for their values: a sig= parameter, a
  // SharedAccessKey= part and a Password= part. Design_Mode and RoleAssignmentId contain the
  // letters "sig" inside a word and must stay readable.
  const Case cases[] = {
      {"office365-ConnectionKey", "eyJ0eXAiOiJKV1Qi", true},
      {"APPLICATIONINSIGHTS_CONNECTION_STRING", "InstrumentationKey=0000;IngestionEndpoint=https://x", true},
      {"Graph_AccessToken", "abc", true},
      {"blobSasUrl", "https://a.blob/x", true},
      {"Queue_SAS", "x", true},
      {"Webhook_Sig", "x", true},
      {"Sftp_Credentials", "x", true},
      {"Plain_Url", "https://x/?sv=2022&sig=AbC%3D", true},
      {"Plain_Bus", "Endpoint=sb://x/;SharedAccessKeyName=r;SharedAccessKey=QUJD", true},
      {"Plain_Db", "Server=x;User Id=sa;Password=pw1", true},
      {"openAIKey", "x", true},
      {"searchServiceAdminKey", "x", true},
      {"StorageAccountKey", "x", true},
      {"ApimSubscriptionKey", "x", true},
      {"FunctionKey", "x", true},
      {"My_Api-Key", "x", true},
      {"APPINSIGHTS_INSTRUMENTATIONKEY", "x", true},
      {"KeyVaultName", "vault", false},
      {"RoleAssignmentId", "guid", false},
      {"Design_Mode", "on", false},
      {"WEBSITE_SITE_NAME", "site", false},
  };
  // The file is built from the table, so adding a case takes a single new row.
  Json values = Json::object();
  for (const Case& k : cases) values[k.key] = k.value;
  write_settings(Json{{"Values", values}}.dump());
  mount();
  for (const Case& k : cases) {
    ASSERT_TRUE(row(k.key)) << k.key;
    EXPECT_EQ(value_field(k.key).attr("type"), k.masked ? "password" : "text") << k.key;
    EXPECT_EQ(row(k.key).find_all(".btn-icon").size(), k.masked ? 2u : 1u) << k.key << ": the eye and ×";
  }
}

TEST_F(SettingsEditorTest, SecretsStayMaskedUntilRevealedAndTypingKeepsFocusAndCaret) {
  write_settings(R"({"Values": {
    "Sql_Password": "hunter2",
    "AzureWebJobsStorage": "DefaultEndpointsProtocol=https;AccountName=prod;AccountKey=Zm9v;EndpointSuffix=x",
    "Api_Url": "https://api"
  }})");
  mount();
  // Both nodes are kept across the clicks, so the checks also show that revealing changes the
  // existing input instead of replacing it.
  ui::TestNode field = value_field("Sql_Password");
  ui::TestNode eye = row("Sql_Password").find(".btn-icon");  // the eye comes before ×
  EXPECT_EQ(field.attr("type"), "password");
  EXPECT_EQ(eye.text(), "👁");
  EXPECT_EQ(eye.attr("title"), "Show");
  eye.click();
  EXPECT_EQ(field.attr("type"), "text");
  EXPECT_EQ(eye.text(), "🙈");
  EXPECT_EQ(eye.attr("title"), "Hide");
  eye.click();
  EXPECT_EQ(field.attr("type"), "password");
  EXPECT_EQ(eye.text(), "👁");

  // A cloud storage key is key material even under a name that is no secret.
  EXPECT_EQ(value_field("AzureWebJobsStorage").attr("type"), "password");
  EXPECT_EQ(value_field("Api_Url").attr("type"), "text");
  EXPECT_EQ(row("Api_Url").find_all(".btn-icon").size(), 1u) << "only ×";

  ui::TestNode url = value_field("Api_Url");
  url.focus();
  url.set_caret(8);
  url.type("my-");
  // The same id means the input survived the update. A newly created one would lose focus and
  // caret after a keystroke.
  EXPECT_EQ(value_field("Api_Url").id(), url.id());
  EXPECT_EQ(host_.focused(), url);
  EXPECT_EQ(url.caret(), 11u);
  EXPECT_EQ(url.value(), "https://my-api");
  EXPECT_TRUE(host_.errors().empty());
}

TEST_F(SettingsEditorTest, SaveMergesTheWorkingCopyIntoWhatOtherStepsWrote) {
  write_settings(R"({
  "Host": {"LocalHttpPort": 7071},
  "IsEncrypted": false,
  "Values": {
    "AzureWebJobsStorage": "UseDevelopmentStorage=true",
    "Retries": 3,
    "Api_Url": "https://old",
    "Drop_Me": "x",
    "FUNCTIONS_WORKER_RUNTIME": "node",
    "Gone_Meanwhile": "g"
  }
})");
  mount();
  // One edit of each kind, a changed value, a removed key and an added key, so the merge has to
  // carry all three into the file.
  value_field("Api_Url").input("https://new");
  row("Drop_Me").find(".btn-icon-del").click();
  host_.find(".settings-add-key").input("New_Key");
  host_.find(".settings-add-val").input("v");
  host_.find(".settings-add-row .btn").click();
  EXPECT_EQ(keys(), (Strings{"AzureWebJobsStorage", "Retries", "Api_Url", "FUNCTIONS_WORKER_RUNTIME",
                             "Gone_Meanwhile", "New_Key"}));
  EXPECT_NE(settings_text().find("Drop_Me"), std::string::npos) << "× changes only the working copy";

  // Other steps change the file while the editor holds its copy.
  ASSERT_TRUE(services::setup_manager::stub_missing_keys(dir_.path(), {"Stubbed_Key"}).ok());
  // The user has not touched this key, so the save must keep "dotnet" and not write back the
  // "node" it loaded.
  ASSERT_TRUE(services::setup_manager::apply_settings(dir_.path(), {{"FUNCTIONS_WORKER_RUNTIME", "dotnet"}}).ok());
  std::string text = settings_text();
  // Covers the line break before the entry and the comma after it, so that cutting it out leaves
  // valid JSON. The assertion below makes sure it was found before its position is used for
  // erasing.
  const std::string gone = "\n    \"Gone_Meanwhile\": \"g\",";
  ASSERT_NE(text.find(gone), std::string::npos);
  write_settings(text.erase(text.find(gone), gone.size()));

  save();
  EXPECT_EQ(status(), "Saved — restart func start to apply changes.");
  EXPECT_TRUE(host_.find(".settings-status.ok"));
  // The user's edits win: Api_Url is new, Drop_Me is gone, New_Key is added. Untouched keys follow
  // the file: the runtime is "dotnet" and Gone_Meanwhile does not return. Retries is still the
  // number 3 although its field showed empty text, and Host keeps its one-line layout. New_Key
  // goes ahead of Stubbed_Key, which the working copy did not know.
  EXPECT_EQ(settings_text(), R"({
  "Host": {"LocalHttpPort": 7071},
  "IsEncrypted": false,
  "Values": {
    "AzureWebJobsStorage": "UseDevelopmentStorage=true",
    "Retries": 3,
    "Api_Url": "https://new",
    "FUNCTIONS_WORKER_RUNTIME": "dotnet",
    "New_Key": "v",
    "Stubbed_Key": ""
  }
})");
  // The working copy now shows what was written.
  EXPECT_EQ(keys(), (Strings{"AzureWebJobsStorage", "Retries", "Api_Url", "FUNCTIONS_WORKER_RUNTIME", "New_Key",
                             "Stubbed_Key"}));
  // After the save the editor takes over the values changed by others, so a second save starts
  // from the merged state.
  EXPECT_EQ(value_field("FUNCTIONS_WORKER_RUNTIME").value(), "dotnet");
}

TEST_F(SettingsEditorTest, AFileThatIsNotASettingsObjectIsNeverOverwritten) {
  // The trailing comma and the missing last brace make this invalid JSON.
  const std::string broken = "{ \"Values\": { \"a\": \"b\", } ";
  write_settings(broken);
  mount();
  EXPECT_TRUE(keys().empty());
  EXPECT_FALSE(host_.find(".settings-status")) << "a broken file loads silently";
  EXPECT_TRUE(save_button().disabled());
  // Loading shows no message, so the button's title is where the user learns why saving is off.
  EXPECT_TRUE(save_button().attr("title")->starts_with("local.settings.json is not valid JSON"));
  host_.find(".settings-add-key").input("k");
  host_.find(".settings-add-row .btn").click();
  // Tries to save even with a newly typed key; the click must have no effect on the file.
  save_button().click();
  host_.wait_blocking();
  EXPECT_EQ(settings_text(), broken);
}

TEST_F(SettingsEditorTest, ASaveWhoseReReadFailsWritesNothing) {
  write_settings(R"({"Values": {"a": "1"}})");
  mount();
  value_field("a").input("2");
  fs::remove(dir_.path() / "local.settings.json");
  // A folder of the same name makes the read fail although the path exists. Removing the file
  // alone would not do, because a missing file is a valid start for a save.
  fs::create_directory(dir_.path() / "local.settings.json");
  save();
  EXPECT_TRUE(host_.find(".settings-status.error"));
  EXPECT_TRUE(status().starts_with("Failed to read file: ")) << status();
  EXPECT_TRUE(fs::is_directory(dir_.path() / "local.settings.json"));
  // Also shows that no partial or temporary file was left inside the folder.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "local.settings.json"));
  EXPECT_EQ(value_field("a").value(), "2") << "the working copy stays";

  // The same file turned into a JSON list: refused, not replaced.
  fs::remove(dir_.path() / "local.settings.json");
  write_settings("[]");
  save();
  // This content reads and parses, so it gets its own message, apart from the read failure above.
  // Writing an object here would destroy the list.
  EXPECT_EQ(status(), "Not saved: local.settings.json is not a JSON object.");
  EXPECT_EQ(settings_text(), "[]");
}

TEST_F(SettingsEditorTest, AReadOnlyFileIsNotReplacedAndTheStatusSaysSo) {
  const std::string committed = "{\n  \"Values\": {\n    \"a\": \"1\"\n  }\n}\n";
  write_settings(committed);
  // On POSIX, renaming over a read-only file needs just a writable folder, so the file's own
  // permissions have to be looked at for the save to be refused.
  fs::permissions(dir_.path() / "local.settings.json",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  mount();
  value_field("a").input("2");
  save();
  EXPECT_TRUE(host_.find(".settings-status.error"));
  EXPECT_EQ(status(), "Failed to write file: local.settings.json is read-only, so nothing was written");
  EXPECT_EQ(settings_text(), committed);
  EXPECT_EQ(value_field("a").value(), "2") << "the working copy stays";
}

TEST_F(SettingsEditorTest, ASaveKeepsTheFilesFinalNewline) {
  // Ends in a newline, which must still be there after the save. A file the editor creates itself
  // ends without one.
  write_settings("{\n  \"IsEncrypted\": false,\n  \"Values\": {\n    \"a\": \"1\"\n  }\n}\n");
  mount();
  value_field("a").input("2");
  save();
  EXPECT_EQ(status(), "Saved — restart func start to apply changes.");
  EXPECT_EQ(settings_text(), "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n    \"a\": \"2\"\n  }\n}\n");
}

TEST_F(SettingsEditorTest, WithoutAFileSaveCreatesIt) {
  mount();
  // A missing file is not treated like a broken one: there is nothing to lose, so saving stays
  // enabled.
  EXPECT_FALSE(save_button().disabled());
  // Blanks around a new key and its value are trimmed: "  K  " is stored as "K" and " v " as "v".
  host_.find(".settings-add-key").input("  K  ");
  host_.find(".settings-add-val").input(" v ");
  host_.find(".settings-add-row .btn").click();
  save();
  // A new file gets IsEncrypted set to false ahead of Values, and an indent of two spaces.
  EXPECT_EQ(settings_text(), "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n    \"K\": \"v\"\n  }\n}");
}

TEST_F(SettingsEditorTest, StubbedKeysJoinTheWorkingCopyBesideUnsavedEdits) {
  write_settings(R"({"Values": {"a": "1"}})");
  // One string refers to two settings, and both must be found. The first has a known default,
  // "node"; the second is stubbed with empty text.
  dir_.write("orders/workflow.json",
             R"j({"definition": {"actions": {"x": {"inputs": "@appsetting('FUNCTIONS_WORKER_RUNTIME') @appsetting('Needed')"}}}})j");
  mount();
  value_field("a").input("edited");
  // This button writes the stubs to the file straight away. They then join the working copy, which
  // must not be reloaded whole, or the unsaved "edited" would be lost.
  host_.find(".missing-settings-actions .btn", "Auto-stub all").click();
  host_.wait_blocking();
  EXPECT_EQ(keys(), (Strings{"a", "FUNCTIONS_WORKER_RUNTIME", "Needed"}));
  EXPECT_EQ(value_field("a").value(), "edited");
  EXPECT_EQ(value_field("FUNCTIONS_WORKER_RUNTIME").value(), "node") << "the file's stub value";
  EXPECT_EQ(host_.find(".missing-settings-ok").text(), "✓ All @appsetting references resolve in local.settings.json.");
  save();
  // The file began as a single line and stays one, with IsEncrypted now in front of Values.
  EXPECT_EQ(settings_text(),
            R"({"IsEncrypted": false, "Values": {"a": "edited", "FUNCTIONS_WORKER_RUNTIME": "node", "Needed": ""}})");
}

TEST_F(SettingsEditorTest, TabsMountOnlyTheChosenPanelAndKeepUnsavedEdits) {
  write_settings(R"({"Values": {"a": "1"}})");
  mount();
  auto tabs = host_.find_all(".settings-tabs .settings-tab");
  ASSERT_EQ(tabs.size(), 4u);
  const Strings labels = {"⚙ Local Settings", "⊞ Compare Environments", "⚡ Event Grid", "🚌 Service Bus"};
  for (size_t i = 0; i < tabs.size(); ++i) EXPECT_EQ(tabs[i].text(), labels[i]);
  EXPECT_EQ(tabs[0].attr("class"), "settings-tab active");

  value_field("a").input("edited");
  const std::pair<size_t, const char*> panels[] = {
      {1, "#env-compare-panel"}, {2, "#event-grid-panel"}, {3, "#sb-compare-panel"}};
  for (const auto& [index, id] : panels) {
    // The tabs are looked up again for every step, so the class is read from the page as it is
    // after the click.
    host_.find_all(".settings-tab")[index].click();
    EXPECT_EQ(host_.find_all(".settings-tab")[index].attr("class"), "settings-tab active");
    EXPECT_TRUE(host_.find(id)) << id;
    size_t shown = 0;
    for (const char* any : {"#env-compare-panel", "#event-grid-panel", "#sb-compare-panel"}) shown += host_.find(any).exists();
    // Counts the three panels together: the chosen one must be there and the one from the previous
    // step must be gone.
    EXPECT_EQ(shown, 1u);
    EXPECT_FALSE(host_.find(".settings-header"));
  }
  host_.find_all(".settings-tab")[0].click();
  // The local settings view was off the page in between, so the edit must be held outside it.
  // Switching tabs must not save either, which the check of the file confirms.
  EXPECT_EQ(value_field("a").value(), "edited");
  EXPECT_EQ(settings_text(), R"({"Values": {"a": "1"}})");
}

}  // namespace
}  // namespace components::settings_editor

// The Settings screen of the main workbench: the Values of the project's
// local.settings.json as an editable working copy, grouped by kind and
// filtered by key, with secrets masked until asked and values that still need
// filling marked. Above it sit the missing-settings panel and the Azure
// context block; tabs switch to the environment, Event Grid and Service Bus
// comparisons, which see the working copy saved or not.
//
// The file is read once, on the blocking pool, when the editor mounts; "💾 Save"
// merges the working copy into the file as it then stands (see
// settings_working_copy.h). Azure queries run on the pool in tasks of the
// editor: unmounting drops their results. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ui/callback.h"
#include "platform/ui/element.h"

namespace components::settings_editor {

// The working copy of "Values": setting name → value as text, in file order
// (new keys at the end; a key that changes value keeps its place).
using SettingsValues = nlohmann::ordered_map<std::string, std::string>;

// True when the key names a secret: its Unicode lower-cased form contains
// "secret", "password", "_key", "connectionstring", "sharedaccesskey",
// "apikey", "connectionkey", "connection_string", "token" or "credential",
// one of its words is "sas" or "sig", or its last word is "key". Words are
// split at other characters than ASCII letters and digits and at case
// changes ("openAIKey" → open, ai, key); in a name without small letters,
// which shows no case changes, a last word ending in "key" counts. Looks at
// the name only.
bool is_secret(std::string_view key);

// True when a row shows its value masked until revealed: the key is_secret,
// or the value carries key material (AccountKey=, Password=, sig=, …).
bool maskable(std::string_view key, std::string_view value);

// True when the value, trimmed, is empty, begins with "<" or contains
// "placeholder" in any letter case: it still needs filling in.
bool is_placeholder(std::string_view value);

// True when the key (lower-cased) holds both "servicebus" and "connection":
// its row offers "↓ Azure" (the namespace's connection string).
bool fetch_kind(std::string_view key);

// The group label of a key: "Service Bus", "Storage", "Function URLs",
// "Auth", "Workflows Runtime" or "Other", by the first rule that matches.
std::string_view group_for_key(std::string_view key);

struct SettingsEditorProps {
  // The project folder as the user opened it.
  std::string logic_apps_dir;
  // Raised after a save wrote local.settings.json, so what reads it follows.
  ui::Callback<> on_saved;
  bool operator==(const SettingsEditorProps&) const = default;
};

ui::Element SettingsEditor(const SettingsEditorProps& props);

}  // namespace components::settings_editor

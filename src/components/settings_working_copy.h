// The settings editor's working copy against the file: what a load takes
// from local.settings.json, which changes the user made since, and how a
// save merges them into the file as it stands at save time. Other steps
// (host preparation, gate fixes, the emulator, "Auto-stub all") write the
// file while the editor stays mounted; a save keeps what they wrote unless
// the user changed the same key.
//
// Pure functions on texts and values; any thread.
#pragma once

#include <string>
#include <string_view>

#include "components/settings_editor.h"
#include "platform/base/result.h"

namespace components::settings_editor {

// What the editor takes from the file's text.
struct LoadedValues {
  // "Values" in file order; a value that is not a JSON string reads as "".
  SettingsValues values;
  // Why the file must not be overwritten (not JSON, not an object, "Values"
  // not an object), as the disabled Save button's tooltip; empty when a
  // save is safe. An empty text (no file) is safe.
  std::string unsavable;
  bool operator==(const LoadedValues&) const = default;
};

LoadedValues load_values(std::string_view text);

struct MergedSave {
  std::string text;       // the file's new text, pretty-printed
  SettingsValues values;  // its "Values" as the working copy shows them
};

// Merges WORKING into FILE_TEXT (the file as it is now; "" for no file).
// BASE is the working copy as last loaded or saved: a key the user changed
// (typed, fetched or added) differs from it or is new, a key the user removed
// is in it and not in WORKING. The result holds the working copy's keys in
// its order, with the user's value for changed keys and the file's current
// value (type kept) for the others, leaving out an unchanged key the file no
// longer has; then the file's keys the working copy lacks and the user did
// not remove, in file order. "IsEncrypted"
// becomes false (first when it was missing); other top-level members keep
// value and place. A new file is {"IsEncrypted": false, "Values": {…}}.
// Failure "Not saved: …" when the file is not JSON, not an object, or its
// "Values" is not an object.
[[nodiscard]] Result<MergedSave> merge_for_save(std::string_view file_text, const SettingsValues& working,
                                                const SettingsValues& base);

// The working copy once a save of SAVED (the working copy when the save
// began) wrote WRITTEN: what was written, with the changes made since, which
// CURRENT holds, laid over it. WRITTEN becomes the new base.
SettingsValues after_save(SettingsValues written, const SettingsValues& saved, const SettingsValues& current);

}  // namespace components::settings_editor

/*
 * Turns the text of the settings file into a working copy and merges that copy back, key by key,
 * against a common base. load_values supplies the first working copy and base; merge_for_save
 * finds the user's changes by comparing the two and applies them to the file text it is given;
 * after_save lays edits made during the write over the result. Nothing here touches the disk, so
 * the caller reads, writes and keeps base in step.
 */
#include "components/settings_working_copy.h"

#include <utility>

#include "platform/json/json.h"
#include "services/detail/definition_io.h"

namespace components::settings_editor {

namespace {

constexpr const char* kValues = "Values";
constexpr const char* kIsEncrypted = "IsEncrypted";

// Why DOC cannot take a merged "Values"; empty when it can.
std::string shape_problem(const Json& doc) {
  if (!doc.is_object()) return "local.settings.json is not a JSON object";
  auto values = doc.find(kValues);
  if (values != doc.end() && !values->is_object() && !values->is_null()) {
    return "\"Values\" in local.settings.json is not a JSON object";
  }
  return {};
}

// Whether KEY with VALUE differs from what BASE holds for it.
bool changed(const std::string& key, const std::string& value, const SettingsValues& base) {
  auto it = base.find(key);
  return it == base.end() || it->second != value;
}

// A number or boolean shows as empty text. It is not lost on saving, because merge_for_save copies
// untouched keys from the file's own JSON.
std::string as_text(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

}  // namespace

LoadedValues load_values(std::string_view text) {
  LoadedValues loaded;
  if (text.empty()) return loaded;
  auto doc = services::detail::parse_bounded(text);
  if (!doc) {
    loaded.unsavable = "local.settings.json is not valid JSON (" + doc.error() +
                       ") — fix it in an editor; Save stays off so the file is not overwritten.";
    return loaded;
  }
  if (std::string problem = shape_problem(*doc); !problem.empty()) {
    loaded.unsavable = problem + " — fix it in an editor; Save stays off so the file is not overwritten.";
    return loaded;
  }
  if (const Json* values = services::detail::object_at(*doc, {kValues})) {
    for (const auto& [key, value] : values->items()) loaded.values[key] = as_text(value);
  }
  return loaded;
}

// With base A=1, B=2, working A=9 and a file holding A=1, B=2, C=3, the result is A=9, C=3: A was
// edited, B was removed by the user, and C was added to the file since the load.
Result<MergedSave> merge_for_save(std::string_view file_text, const SettingsValues& working,
                                  const SettingsValues& base) {
  Json doc = Json::object();
  if (!file_text.empty()) {
    auto parsed = services::detail::parse_bounded(file_text);
    if (!parsed) return Err("Not saved: local.settings.json is not valid JSON (" + parsed.error() + ").");
    if (std::string problem = shape_problem(*parsed); !problem.empty()) return Err("Not saved: " + problem + ".");
    doc = std::move(*parsed);
  }
  const Json* on_disk = services::detail::object_at(doc, {kValues});
  const Json no_values = Json::object();
  if (!on_disk) on_disk = &no_values;

  Json values = Json::object();
  for (const auto& [key, value] : working) {
    if (changed(key, value, base)) {
      values[key] = value;
    } else if (auto it = on_disk->find(key); it != on_disk->end()) {
      // Takes the file's present value with its JSON type, so a change made on disk survives. An
      // unedited key that has left the file is dropped.
      values[key] = *it;
    }
  }
  for (const auto& [key, value] : on_disk->items()) {
    if (!working.count(key) && !base.count(key)) values[key] = value;
  }

  // Rebuild the top level: "IsEncrypted" first when the file lacked it, then
  // "Values" right after it when the file lacked that; the rest in place.
  Json out = Json::object();
  if (!doc.contains(kIsEncrypted)) out[std::string(kIsEncrypted)] = false;
  if (!doc.contains(kValues)) {
    // When the file has "IsEncrypted", the loop below inserts "Values" after it instead.
    if (!doc.contains(kIsEncrypted)) out[std::string(kValues)] = values;
  }
  for (auto& [key, member] : doc.items()) {
    if (key == kIsEncrypted) {
      out[key] = false;
      if (!doc.contains(kValues)) out[std::string(kValues)] = values;
    } else if (key == kValues) {
      out[key] = values;
    } else {
      out[key] = std::move(member);
    }
  }

  MergedSave merged;
  merged.text = jsonio::pretty(out);
  for (const auto& [key, value] : values.items()) merged.values[key] = as_text(value);
  return merged;
}

// With A=1, B=2 saved and A=5 now current, A becomes 5 and B is erased, while a key that came from
// the file alone stays.
SettingsValues after_save(SettingsValues written, const SettingsValues& saved, const SettingsValues& current) {
  for (const auto& [key, value] : current) {
    if (changed(key, value, saved)) written[key] = value;
  }
  for (const auto& [key, value] : saved) {
    if (!current.count(key)) written.erase(key);
  }
  return written;
}

}  // namespace components::settings_editor

/*
 * Draws the Settings screen, moves values between the file and the signals, and classifies
 * settings by name and value. SettingsEditor takes its state from use_cells, starts load_once, and
 * passes the cells by copy to the views, whose rows write edits to the values signal and not to
 * the file. save compares that signal with base, the copy last loaded or written, so that the
 * merge applies just the differences. Loading has to finish before saving, because against an
 * empty base an untouched key would look newly added. The classifiers keep no state and decide
 * masking, grouping and the fetch button.
 */
#include "components/settings_editor.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "components/env_compare_panel.h"
#include "components/event_grid_panel.h"
#include "components/missing_settings_panel.h"
#include "components/run_gate_dialog.h"
#include "components/sb_compare_panel.h"
#include "components/settings_editor_cells.h"
#include "platform/rt/blocking.h"
#include "platform/text/strings.h"
#include "platform/text/unicode.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/spawn.h"
#include "services/config.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"
#include "services/settings_file.h"

namespace components::settings_editor {

namespace {

using detail::EditorCells;
using services::detail::contains;

constexpr std::string_view kSaved = "Saved — restart func start to apply changes.";

struct Tab {
  std::string_view value;
  std::string_view label;
};
// The value is what the tab signal holds and what SettingsEditor tests; a value with no branch
// there, as "edit" has none, shows the local settings.
constexpr Tab kTabs[] = {
    {"edit", "⚙ Local Settings"},
    {"compare", "⊞ Compare Environments"},
    {"eventgrid", "⚡ Event Grid"},
    {"servicebus", "🚌 Service Bus"},
};

// Keep these hook calls unconditional and in a fixed order, since this runs again with the
// component.
EditorCells use_cells(const std::string& folder) {
  // The link as the configuration holds it when the editor is created; read
  // at most once, by the initial values of the first render.
  std::optional<std::optional<services::config::WorkspaceLink>> first_link;
  // The outer optional says whether the configuration was read, the inner one whether the folder
  // has a link. A folder without a link still fills the outer one, so the later initial values do
  // not load the configuration again.
  const auto link = [&]() -> const std::optional<services::config::WorkspaceLink>& {
    if (!first_link) {
      const auto cfg = services::config::load();
      auto it = cfg.workspace_links.find(folder);
      first_link.emplace(it == cfg.workspace_links.end() ? std::nullopt : std::optional(it->second));
    }
    return *first_link;
  };

  EditorCells c;
  c.tab = ui::use_signal("edit");
  c.values = ui::use_signal(SettingsValues{});
  c.status = ui::use_signal(std::string());
  c.status_error = ui::use_signal(false);
  c.needs_login = ui::use_signal(false);
  c.filter = ui::use_signal(std::string());
  c.fetching_key = ui::use_signal(std::string());
  c.revealed = ui::use_signal(std::set<std::string>{});
  // The initial value is a function, so the configuration is not read when the signal already
  // exists. A link without a tenant gives an empty field.
  c.tenant_id = ui::use_signal([&] { return link() ? link()->tenant_id.value_or("") : std::string(); });
  c.detecting_tenant = ui::use_signal(false);
  c.sb_namespace = ui::use_signal([&] { return link() ? link()->sb_namespace.value_or("") : std::string(); });
  // Without a link the field starts empty: no subscription is a safe guess.
  c.subscription_id = ui::use_signal([&] { return link() ? link()->subscription_id : std::string(); });
  c.namespaces = ui::use_signal(std::vector<std::string>{});
  c.listing_namespaces = ui::use_signal(false);
  c.subscriptions = ui::use_signal(detail::Subscriptions{});
  c.listing_subscriptions = ui::use_signal(false);
  c.base = ui::use_signal(SettingsValues{});
  c.loaded = ui::use_signal(false);
  c.unsavable = ui::use_signal(std::string());
  c.saving = ui::use_signal(false);
  c.link = ui::use_signal([&] { return link(); });
  return c;
}

// Reads the file once, on the pool.
void load_once(const EditorCells& c, const std::string& folder) {
  // The task captures its arguments by value because it outlives this call and resumes after the
  // read.
  ui::spawn([c, folder]() -> rt::Task<void> {
    auto job = rt::blocking_result([folder] { return services::settings_file::read_local_settings(folder); });
    auto text = co_await std::move(job);
    if (!text.ok()) {
      // A failed read goes to the status line and also to unsavable, which keeps Save off.
      // Unusable JSON takes the other branch and sets just unsavable, shown as the tooltip of the
      // Save button.
      c.set_status(text.error(), true);
      c.unsavable.set(text.error());
    } else {
      LoadedValues loaded = load_values(text.value());
      // Copy into values before the move into base; the other way round the editor would show no
      // settings.
      c.values.set(loaded.values);
      c.base.set(std::move(loaded.values));
      c.unsavable.set(std::move(loaded.unsavable));
    }
    // Comes last, so that Save opens only once values, base and unsavable belong together. It is
    // set after a failure too: the list then appears, while unsavable still blocks saving.
    c.loaded.set(true);
  });
}

// Takes a snapshot at the click, merges and writes it on the pool, then reconciles the result with
// whatever was typed in the meantime.
void save(const EditorCells& c, const std::string& folder, const ui::Callback<>& on_saved) {
  // Same conditions as the disabled state of the button, repeated here so that a second call
  // cannot start a write before the button has been redrawn.
  if (c.saving.peek() || !c.loaded.peek() || !c.unsavable.peek().empty()) return;
  c.saving.set(true);
  // This exact snapshot is needed twice: for the merge, and afterwards by after_save to recognise
  // edits made during the write.
  SettingsValues working = c.values.peek();
  SettingsValues base = c.base.peek();
  ui::spawn([c, folder, working, base, on_saved]() -> rt::Task<void> {
    // The file is read again here, so the merge starts from its present content and not from what
    // was loaded. Any failure returns before the write or with the error of the write, and leaves
    // values and base as they were.
    auto job = rt::blocking_result([folder, working, base]() -> Result<MergedSave> {
      auto text = services::settings_file::read_local_settings(folder);
      if (!text) return text.failure();
      auto merged = merge_for_save(*text, working, base);
      if (!merged) return merged.failure();
      if (auto written = services::settings_file::edit_local_settings(folder, merged->text); !written) {
        return written.failure();
      }
      return merged;
    });
    auto saved = co_await std::move(job);
    // Cleared before the result is examined, so a failed save can be tried again.
    c.saving.set(false);
    if (!saved.ok()) {
      c.set_status(saved.error(), true);
      co_return;
    }
    // The edits typed during the write go into values but not into base, so they still count as
    // unsaved. If "a" was saved and the field now reads "ab", base becomes "a" and values keeps
    // "ab". This call copies the written values, so it must precede the move below.
    c.values.set(after_save(saved.value().values, working, c.values.peek()));
    c.base.set(std::move(saved.value().values));
    c.set_status(std::string(kSaved), false);
    on_saved();
  });
}

ui::Element row(const EditorCells& c, const std::string& key, const std::string& value,
                const std::set<std::string>& revealed) {
  const bool can_mask = maskable(key, value);
  // The set holds the revealed keys, so a secret starts masked. The test runs on each draw: a
  // plain key becomes masked as soon as its value gains key material, unless it was revealed
  // before.
  const bool masked = can_mask && !revealed.count(key);
  ui::Element eye = ui::nothing();
  if (can_mask) {
    eye = ui::button()
              .cls("btn-icon")
              .title(masked ? "Show" : "Hide")
              .on_click([c, key] {
                c.revealed.update([&](std::set<std::string>& keys) {
                  // erase returns 0 when the key was not in the set, so this one line toggles it.
                  if (!keys.erase(key)) keys.insert(key);
                });
              })(masked ? "👁" : "🙈");
  }
  return ui::div().key(key).cls(is_placeholder(value) ? "settings-row settings-row-placeholder" : "settings-row")(
      ui::span().cls("settings-key").title(key)(key),
      ui::div().cls("settings-val-wrap")(
          ui::input()
              .cls("settings-val")
              .attr("type", masked ? "password" : "text")
              .attr("spellcheck", "false")
              .attr("autocomplete", "off")
              .value(value)
              .on_input([c, key](const ui::Event& e) {
                c.values.update([&](SettingsValues& values) { values[key] = e.value; });
              }),
          std::move(eye), fetch_kind(key) ? detail::fetch_button(c, key) : ui::nothing(),
          ui::button().cls("btn-icon btn-icon-del").title("Remove key").on_click([c, key] {
            // The key goes from values but stays in base; that difference tells merge_for_save
            // that the user removed it, and that it did not merely appear in the file later.
            c.values.update([&](SettingsValues& values) { values.erase(key); });
          })("×")));
}

// Groups appear in the order in which their first visible row occurs, not in the rule order of
// group_for_key. A storage key, a Service Bus key and another storage key give "Storage" with two
// rows, then "Service Bus".
std::vector<ui::Element> groups(const EditorCells& c) {
  const std::string filter = text::to_lower(c.filter.get());
  const auto& revealed = c.revealed.get();
  // order[i] labels rows[i], so both must grow together. The views refer to string literals
  // returned by group_for_key and stay valid.
  std::vector<std::string_view> order;
  std::vector<std::vector<ui::Element>> rows;
  for (const auto& [key, value] : c.values.get()) {
    // Skipping before the group is looked up means that a group without matching rows gets no
    // heading.
    if (!filter.empty() && !contains(text::to_lower(key), filter)) continue;
    const std::string_view label = group_for_key(key);
    size_t at = 0;
    while (at < order.size() && order[at] != label) ++at;
    if (at == order.size()) {
      order.push_back(label);
      rows.emplace_back();
    }
    rows[at].push_back(row(c, key, value, revealed));
  }
  std::vector<ui::Element> out;
  for (size_t i = 0; i < order.size(); ++i) {
    out.push_back(ui::div().key(std::string(order[i])).cls("settings-group")(
        ui::div().cls("settings-group-label")(std::string(order[i])), std::move(rows[i])));
  }
  return out;
}

ui::Element local_settings_view(const EditorCells& c, const std::string& folder,
                                const ui::Callback<SettingsValues>& on_stubbed, const ui::Callback<>& on_saved) {
  const bool loaded = c.loaded.get();
  const std::string& unsavable = c.unsavable.get();
  const bool saving = c.saving.get();
  ui::Element save_button = ui::button()
                                .cls("btn btn-run btn-small")
                                .disabled(!loaded || saving || !unsavable.empty())
                                .on_click([c, folder, on_saved] { save(c, folder, on_saved); })("💾 Save");
  if (!unsavable.empty()) save_button.title(unsavable);

  const std::string& status = c.status.get();
  ui::Element status_line = ui::nothing();
  if (!status.empty()) {
    status_line = ui::div().cls(c.status_error.get() ? "settings-status error" : "settings-status ok")(status);
  }

  ui::Element list = ui::nothing();
  // Nothing can be typed or added here before the load, which replaces the whole of values and
  // would discard it.
  if (loaded) {
    list = ui::div().id("settings-scroll")(groups(c), ui::component(AddKeyRow, AddKeyRowProps{c.values}));
  }
  return ui::fragment({
      ui::div().cls("settings-header")(
          ui::h2()("local.settings.json"),
          ui::div().attr("style", "display:flex;gap:8px;align-items:center")(
              detail::login_button(c), std::move(save_button),
              ui::input()
                  .id("settings-filter")
                  .attr("placeholder", "Filter…")
                  .attr("spellcheck", "false")
                  .value(c.filter.get())
                  .on_input([c](const ui::Event& e) { c.filter.set(e.value); }))),
      std::move(status_line),
      ui::component(MissingSettingsPanel, MissingSettingsPanelProps{folder, on_stubbed}),
      detail::azure_block(c, folder),
      std::move(list),
  });
}

// The words of a setting name, lower-cased: split at characters that are
// neither ASCII letters nor digits, where a capital follows a small letter
// or a digit ("blobSasUrl" → blob, sas, url), and before the last capital of
// a run that a small letter follows ("openAIKey" → open, ai, key). Other
// bytes belong to words.
std::vector<std::string> name_words(std::string_view key) {
  // Bytes from 0x80 up are accepted before isalnum is asked, so a multi-byte UTF-8 letter is never
  // split.
  auto is_alnum = [](unsigned char ch) { return ch >= 0x80 || std::isalnum(ch); };
  // Past the end this gives '\0', which is neither capital nor small, so looking one ahead is
  // valid at the last character. The unsigned type matters because the cctype functions do not
  // accept negative values.
  auto at = [&](size_t i) { return i < key.size() ? static_cast<unsigned char>(key[i]) : '\0'; };
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < key.size(); ++i) {
    const auto ch = at(i);
    const auto before = i > 0 ? at(i - 1) : '\0';
    const bool camel = std::isupper(ch) && (std::islower(before) || std::isdigit(before) ||
                                             (std::isupper(before) && std::islower(at(i + 1))));
    // The finished word is stored before the current character is added, so a capital opens the
    // next word and a separator joins none. Repeated separators, as in "DB__Pass", leave no empty
    // word.
    if (!is_alnum(ch) || camel) {
      if (!word.empty()) words.push_back(text::to_lower(word));
      word.clear();
    }
    if (is_alnum(ch)) word += key[i];
  }
  if (!word.empty()) words.push_back(text::to_lower(word));
  return words;
}

// Tells is_secret whether case can mark words at all: "MONKEY" counts as ending in key, "Monkey"
// does not.
bool has_small_letter(std::string_view key) {
  return std::any_of(key.begin(), key.end(), [](char ch) { return std::islower(static_cast<unsigned char>(ch)); });
}

}  // namespace

bool is_secret(std::string_view key) {
  const std::string k = text::to_lower(key);
  // These match anywhere in the name, even inside a longer word; the tests below need whole words
  // because their words are short.
  for (std::string_view word : {"secret", "password", "_key", "connectionstring", "sharedaccesskey", "apikey",
                                "connectionkey", "connection_string", "token", "credential", "passphrase",
                                "privatekey"}) {
    if (contains(k, word)) return true;
  }
  const std::vector<std::string> words = name_words(key);
  // A name of separators alone has no words, and back() below needs one.
  if (words.empty()) return false;
  // A word of the name is WORD also with digits after it or as a plural
  // ("Key1", "Keys"), as Azure names its key1/key2.
  auto is = [](std::string_view w, std::string_view word) {
    while (!w.empty() && std::isdigit(static_cast<unsigned char>(w.back()))) w.remove_suffix(1);
    return w == word || (w.size() == word.size() + 1 && w.starts_with(word) && w.back() == 's');
  };
  // Short words count only as a whole word of the name, so "Assignment",
  // "Design" or "Passenger" stay plain.
  for (const std::string& w : words) {
    if (is(w, "sas") || is(w, "sig") || is(w, "pwd")) return true;
  }
  // Pass and Pem as the last word ("DB_PASS", "privateKeyPem"); Key as the
  // last word but for digits and qualifiers ("StorageAccountKey1",
  // "BlobKey_Primary").
  if (is(words.back(), "pass") || is(words.back(), "pem")) return true;
  auto qualifier = [&](std::string_view w) {
    auto digit = [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; };
    return std::all_of(w.begin(), w.end(), digit) || is(w, "primary") || is(w, "secondary");
  };
  // Searches from the end past the qualifiers. "BlobKey_Primary" skips primary and stops at key, a
  // secret; "KeyVaultName" stops at name and stays plain.
  auto last = std::find_if_not(words.rbegin(), words.rend(), qualifier);
  if (last != words.rend() && is(*last, "key")) return true;
  // A name in capitals shows no word breaks, so there a last word that ends
  // in "key" counts ("APPINSIGHTS_INSTRUMENTATIONKEY").
  return !has_small_letter(key) && words.back().ends_with("key");
}

bool maskable(std::string_view key, std::string_view value) { return is_secret(key) || has_key_material(value); }

bool is_placeholder(std::string_view value) {
  const std::string_view v = text::trim(value);
  // The empty test must come first, as front() needs a character.
  return v.empty() || v.front() == '<' || contains(text::to_lower(v), "placeholder");
}

bool fetch_kind(std::string_view key) {
  const std::string k = text::to_lower(key);
  return contains(k, "servicebus") && contains(k, "connection");
}

// The order of the tests decides names that fit several: "AzureWebJobsServiceBus" is "Service
// Bus", not "Storage", and "WORKFLOWS_TENANT_ID" is "Auth", not "Workflows Runtime".
std::string_view group_for_key(std::string_view key) {
  const std::string k = text::to_lower(key);
  if (contains(k, "servicebus")) return "Service Bus";
  if (contains(k, "azurewebjobs") || contains(k, "storage")) return "Storage";
  if (contains(k, "azurefunction") || contains(k, "triggerurl")) return "Function URLs";
  if (contains(k, "tenant") || contains(k, "clientid") || contains(k, "clientsecret")) return "Auth";
  if (k.starts_with("workflows_")) return "Workflows Runtime";
  return "Other";
}

ui::Element SettingsEditor(const SettingsEditorProps& props) {
  const std::string folder = props.logic_apps_dir;
  const EditorCells c = use_cells(folder);
  ui::use_effect([c, folder] { load_once(c, folder); });
  // "Auto-stub all" wrote these keys into the file: show the ones the
  // working copy lacks, as the file holds them, beside unsaved edits.
  auto on_stubbed = ui::use_callback([c](SettingsValues stubbed) {
    SettingsValues values = c.values.peek();
    SettingsValues base = c.base.peek();
    bool added = false;
    for (auto& [key, value] : stubbed) {
      // A key already in the working copy keeps its value and its base entry, so an unsaved edit
      // is not lost.
      if (values.count(key)) continue;
      values[key] = value;
      // Entered in base as well, so the stub counts as unchanged and a later save does not treat
      // it as an edit.
      base[key] = value;
      added = true;
    }
    if (!added) return;
    // Both signals change as one step; otherwise a reader could see new keys that base lacks and
    // take them for edits.
    ui::batch([&] {
      c.base.set(std::move(base));
      c.values.set(std::move(values));
    });
  });

  const std::string& tab = c.tab.get();
  std::vector<ui::Element> buttons;
  for (const Tab& t : kTabs) {
    buttons.push_back(ui::button()
                          .cls(tab == t.value ? "settings-tab active" : "settings-tab")
                          .on_click([c, value = std::string(t.value)] { c.tab.set(value); })(std::string(t.label)));
  }

  ui::Element content;
  if (tab == "compare") {
    // Passes the signal itself, not a snapshot, so the panel follows the working copy.
    content = ui::component(EnvComparePanel, EnvComparePanelProps{folder, c.values});
  } else if (tab == "eventgrid") {
    content = ui::component(EventGridPanel, EventGridPanelProps{folder});
  } else if (tab == "servicebus") {
    content = ui::component(SbComparePanel, SbComparePanelProps{folder});
  } else {
    content = local_settings_view(c, folder, on_stubbed, props.on_saved);
  }
  return ui::div().id("settings-panel")(ui::div().cls("settings-tabs")(std::move(buttons)), std::move(content));
}

}  // namespace components::settings_editor

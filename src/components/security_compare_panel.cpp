/*
 * Compares the Cosmos DB and Key Vault security settings of several environments side by side. An
 * environment's Azure target is inferred from its variable group unless the user has overridden
 * it; an effect watches the targets and starts a background fetch for a complete one that hasn't
 * been fetched. Results come back into signals keyed by environment name, guarded by a generation
 * number so that a late answer for an old target is dropped. A render turns the snapshots into
 * rows of text, and differences, colours and copying all work on that text. Lists of environments,
 * states, snapshots and row values share one column order, so index i means the same environment
 * in each.
 */
#include "components/security_compare_panel.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <tuple>
#include <utility>

#include "components/modal_dialog.h"
#include "platform/rt/blocking.h"
#include "platform/text/strings.h"
#include "platform/text/unicode.h"
#include "platform/ui/component_tasks.h"
#include "platform/ui/hooks.h"
#include "platform/web/clipboard.h"
#include "services/detail/setup_io.h"

namespace components {

namespace security_compare_panel {

namespace {

using services::security_compare::CosmosSecurity;
using services::security_compare::KeyVaultSecurity;

using text::join;

// Sorted so that the same entries returned in another order give the same text; has_diff compares
// texts and would otherwise report a difference. The list is taken by value because it is sorted
// in place.
std::string sorted_join(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return join(items, " · ");
}

// An unset flag gets a dash and not "false", since the two are different findings.
std::string flag(const std::optional<bool>& value) {
  if (!value) return "—";
  return *value ? "true" : "false";
}

std::string opt_text(const std::optional<std::string>& value) { return value.value_or("—"); }

// An empty list is a known answer and gets "(none)", which has_diff counts as a value like any
// other.
std::string list_text(const std::vector<std::string>& items) { return items.empty() ? "(none)" : join(items, ", "); }

// The error comes first, because the empty list left by a failed query would otherwise read as
// "(none)". has_diff skips kUnavailable, so a failed query doesn't count as a difference.
std::string roles_or_unavailable(const std::vector<RoleAssignment>& roles, const std::optional<std::string>& error) {
  return error ? std::string(kUnavailable) : roles_str(roles);
}

using CosmosRow = std::pair<const char*, std::function<std::string(const CosmosSecurity&)>>;
using VaultRow = std::pair<const char*, std::function<std::string(const KeyVaultSecurity&)>>;

// Pairs a label with the function that turns a snapshot's section into its text. The order here is
// the order on screen, and a further row needs nothing but an entry here. The table is built on
// the first call and then shared.
const std::vector<CosmosRow>& cosmos_rows() {
  static const std::vector<CosmosRow> rows = {
      {"Cosmos / account name", [](const CosmosSecurity& c) { return c.account; }},
      {"Cosmos / disableLocalAuth", [](const CosmosSecurity& c) { return flag(c.disable_local_auth); }},
      {"Cosmos / publicNetworkAccess", [](const CosmosSecurity& c) { return opt_text(c.public_network_access); }},
      {"Cosmos / networkAclBypass", [](const CosmosSecurity& c) { return opt_text(c.network_acl_bypass); }},
      {"Cosmos / key metadata write", [](const CosmosSecurity& c) { return flag(c.key_metadata_write); }},
      {"Cosmos / firewall IP rules", [](const CosmosSecurity& c) { return list_text(c.ip_rules); }},
      {"Cosmos / VNet rules", [](const CosmosSecurity& c) { return list_text(c.vnet_rules); }},
      {"Cosmos / SQL role assignments",
       [](const CosmosSecurity& c) { return roles_or_unavailable(c.sql_role_assignments, c.sql_roles_error); }},
      {"Cosmos / ARM role assignments",
       [](const CosmosSecurity& c) { return roles_or_unavailable(c.arm_role_assignments, c.arm_roles_error); }},
  };
  return rows;
}

const std::vector<VaultRow>& vault_rows() {
  static const std::vector<VaultRow> rows = {
      {"KeyVault / vault name", [](const KeyVaultSecurity& k) { return k.vault; }},
      {"KeyVault / enableRbacAuthorization", [](const KeyVaultSecurity& k) { return flag(k.rbac_authorization); }},
      {"KeyVault / publicNetworkAccess", [](const KeyVaultSecurity& k) { return opt_text(k.public_network_access); }},
      {"KeyVault / purge protection", [](const KeyVaultSecurity& k) { return flag(k.purge_protection); }},
      {"KeyVault / soft-delete retention days",
       [](const KeyVaultSecurity& k) {
         // An unset number gets the same dash as the other unset values, so 0 days remains
         // distinguishable from unknown.
         return k.soft_delete_retention_days ? std::to_string(*k.soft_delete_retention_days) : std::string("—");
       }},
      {"KeyVault / firewall IP rules", [](const KeyVaultSecurity& k) { return list_text(k.ip_rules); }},
      {"KeyVault / VNet rules", [](const KeyVaultSecurity& k) { return list_text(k.vnet_rules); }},
      {"KeyVault / role assignments",
       [](const KeyVaultSecurity& k) { return roles_or_unavailable(k.role_assignments, k.roles_error); }},
      {"KeyVault / access policies", [](const KeyVaultSecurity& k) { return policies_str(k.access_policies); }},
  };
  return rows;
}

// The rows of one section: SECTION picks the part of a snapshot (nullptr: absent).
template <class Section, class Pick>
void emit(std::vector<Row>& out, const std::vector<std::pair<const char*, std::function<std::string(const Section&)>>>& rows,
          const std::vector<const SecuritySnapshot*>& snapshots, Pick pick) {
  // Every snapshot contributes exactly one value to a row, placeholders included, so that value i
  // stays under column i.
  for (const auto& [label, format] : rows) {
    Row row{label, {}};
    for (const SecuritySnapshot* s : snapshots) {
      if (!s) {
        // A null snapshot stands for a fetch that is still running and for one that failed.
        // has_diff ignores this placeholder.
        row.values.emplace_back("…");
      } else if (const Section* section = pick(*s)) {
        row.values.push_back(format(*section));
      } else {
        // The snapshot is there but lacks this section, which does count as a value: "true" beside
        // a dash is a difference.
        row.values.emplace_back("—");
      }
    }
    out.push_back(std::move(row));
  }
}

}  // namespace

// Placeholders are set aside first, so a column without an answer can't make a row differ. The
// values {"true", "…", "true"} show no difference, while {"true", "false"} do. With fewer than two
// known values the result is false.
bool Row::has_diff() const {
  std::vector<std::string_view> known;
  for (const auto& v : values) {
    if (!v.empty() && v != "…" && v != kUnavailable) known.push_back(v);
  }
  // Looks for a neighbouring pair that is unequal. If there is none, all the values are equal, so
  // comparing neighbours is enough.
  return std::adjacent_find(known.begin(), known.end(), std::not_equal_to<>()) != known.end();
}

std::vector<Row> build_rows(const std::vector<const SecuritySnapshot*>& snapshots) {
  bool cosmos = false;
  bool vault = false;
  for (const SecuritySnapshot* s : snapshots) {
    // An environment without a result has no say in which sections appear, so there are no rows at
    // all until a first snapshot arrives.
    if (!s) continue;
    // The target counts as well as the result. If a Cosmos account was named but couldn't be read,
    // its rows still appear with dashes instead of vanishing.
    cosmos = cosmos || s->cosmos || s->target.cosmos_account;
    vault = vault || s->keyvault || s->target.key_vault;
  }
  std::vector<Row> rows;
  if (cosmos) {
    emit<CosmosSecurity>(rows, cosmos_rows(), snapshots,
                         [](const SecuritySnapshot& s) { return s.cosmos ? &*s.cosmos : nullptr; });
  }
  if (vault) {
    emit<KeyVaultSecurity>(rows, vault_rows(), snapshots,
                           [](const SecuritySnapshot& s) { return s.keyvault ? &*s.keyvault : nullptr; });
  }
  return rows;
}

std::string roles_str(const std::vector<RoleAssignment>& roles) {
  if (roles.empty()) return "(none)";
  std::vector<std::string> items;
  for (const auto& r : roles) {
    // The readable role name is preferred; without one, the shortened definition id still lets
    // equal roles compare as equal.
    const std::string role = r.role_definition_name ? *r.role_definition_name : short_guid(r.role_definition_id);
    items.push_back(role + " → " + short_guid(r.principal_id));
  }
  return sorted_join(std::move(items));
}

// Builds one entry per policy, such as "12345678… [keys:get,list secrets:get]". Kinds without
// permissions are left out, so a policy that grants nothing ends in "[]". The entries are sorted,
// but the permissions inside one keep the order they came in.
std::string policies_str(const std::vector<AccessPolicy>& policies) {
  if (policies.empty()) return "(none)";
  std::vector<std::string> items;
  for (const auto& p : policies) {
    std::vector<std::string> parts;
    if (!p.keys.empty()) parts.push_back("keys:" + join(p.keys, ","));
    if (!p.secrets.empty()) parts.push_back("secrets:" + join(p.secrets, ","));
    if (!p.certificates.empty()) parts.push_back("certs:" + join(p.certificates, ","));
    items.push_back(short_guid(p.object_id) + " [" + join(parts, " ") + "]");
  }
  return sorted_join(std::move(items));
}

// Keeps what follows the last slash, because role definition ids can be full resource paths, and
// shortens it to 8 characters: "/roles/12345678-90ab" becomes "12345678…". A part under 8 bytes is
// returned whole.
std::string short_guid(std::string_view id) {
  const size_t slash = id.rfind('/');
  const std::string_view part = slash == std::string_view::npos ? id : id.substr(slash + 1);
  if (part.size() < 8) return std::string(part);
  std::string out;
  size_t count = 0;
  for (char32_t cp : text::decode_utf8(part)) {
    if (count++ == 8) break;
    text::append_utf8(out, cp);
  }
  return out + "…";
}

std::string describe_target(const EnvTarget& target) {
  std::vector<std::string> parts;
  if (target.cosmos_account) parts.push_back("cosmos: " + *target.cosmos_account);
  if (target.key_vault) parts.push_back("kv: " + *target.key_vault);
  return parts.empty() ? "—" : join(parts, " · ");
}

// Counts characters, not bytes, so text outside ASCII isn't split. The ellipsis comes on top: with
// a max of 60, a text of 60 stays as it is and one of 61 becomes 60 characters and "…".
std::string trunc(std::string_view text, size_t max) {
  const std::u32string chars = text::decode_utf8(text);
  if (chars.size() <= max) return std::string(text);
  std::string out;
  for (size_t i = 0; i < max; ++i) text::append_utf8(out, chars[i]);
  return out + "…";
}

// Chooses the colour from the text alone, without looking at other columns. "false" and "Disabled"
// stand out wherever they occur, even if every environment agrees. Matching is exact, so a list
// that merely contains one of these words gets the ordinary class.
std::string_view pick_class(std::string_view value) {
  if (value.empty() || value == "—" || value == kUnavailable) return "env-val-missing";
  if (value == "…" || value == "(none)") return "env-val-empty";
  if (value == "false" || value == "Disabled") return "env-val-differs";
  return "env-val-local";
}

// Gives at most one line per environment. A failed fetch yields its own message; a loaded snapshot
// can still carry errors for single parts, and these are joined, as in "cosmos: A; kv: B".
// Environments that are loading or have no state are passed over.
std::vector<std::pair<std::string, std::string>> error_lines(const std::vector<EnvEntry>& envs,
                                                             const std::vector<const FetchState*>& states) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (size_t i = 0; i < envs.size() && i < states.size(); ++i) {
    const FetchState* state = states[i];
    if (!state || state->kind == FetchKind::Loading) continue;
    if (state->kind == FetchKind::Error) {
      lines.emplace_back(envs[i].first, state->error);
      continue;
    }
    if (!state->snapshot) continue;
    const SecuritySnapshot& s = *state->snapshot;
    std::vector<std::string> parts;
    if (s.cosmos_error) parts.push_back("cosmos: " + *s.cosmos_error);
    if (s.cosmos) {
      std::vector<std::string> roles;
      // Both role queries can fail with the same message, which is then listed once.
      for (const auto& e : {s.cosmos->sql_roles_error, s.cosmos->arm_roles_error}) {
        if (e && std::find(roles.begin(), roles.end(), *e) == roles.end()) roles.push_back(*e);
      }
      if (!roles.empty()) parts.push_back("cosmos roles: " + join(roles, " · "));
    }
    if (s.keyvault_error) parts.push_back("kv: " + *s.keyvault_error);
    if (s.keyvault && s.keyvault->roles_error) parts.push_back("kv roles: " + *s.keyvault->roles_error);
    if (!parts.empty()) lines.emplace_back(envs[i].first, join(parts, "; "));
  }
  return lines;
}

// Shows a value in full, since the table cell may have cut it. A click on the surrounding overlay
// closes it, while the box stops clicks from reaching the overlay, so that text inside can be
// clicked and selected.
ui::Element detail_overlay(std::string_view id, const std::string& key, const std::string& column,
                           const std::string& value, std::function<void()> close) {
  const std::string selector = "#" + std::string(id);
  return modal_keys(ui::div().id(id).cls("env-detail-overlay").on_click([close] { close(); }), close, nullptr,
                    {selector})(
      ui::div().cls("env-detail-box").stop("click")(
          ui::div().cls("env-detail-header")(ui::span().cls("env-detail-key")(key),
                                             ui::span().cls("env-detail-col")(column),
                                             ui::button().cls("btn-icon").on_click([close] { close(); })("×")),
          ui::pre().cls("env-detail-value")(value), ui::div().cls("env-detail-hint")("📋 Copied to clipboard")));
}

}  // namespace security_compare_panel

namespace {

using namespace security_compare_panel;
using services::env_compare::VarGroup;
namespace security = services::security_compare;

using Detail = std::optional<std::tuple<std::string, std::string, std::string>>;
using States = std::map<std::string, FetchState>;

// What a fetch was started for; a result is applied only while its entry
// still holds the same generation.
struct Started {
  EnvTarget target;
  // The target alone wouldn't do as a check: if it is edited from A to B and back to A, the first
  // fetch for A would match again. The number tells the two apart.
  unsigned long generation = 0;
  bool operator==(const Started&) const = default;
};

// Bundles the panel's signals so that handlers and tasks can capture them by value as one object.
// SecurityComparePanel fills it by position, so a field added or moved here has to be matched
// there.
struct Cells {
  // Keyed by environment name, as are the overrides and the started fetches.
  ui::Signal<States> fetch_states;
  ui::Signal<bool> diff_only;
  // Targets the user saved in the dialog. They win over inference until cleared.
  ui::Signal<std::map<std::string, EnvTarget>> overrides;
  // The environment whose dialog is open, or nothing.
  ui::Signal<std::optional<std::string>> editing;
  // The draft that the dialog edits. It has no effect on fetching until Save copies it into the
  // overrides.
  ui::Signal<EnvTarget> dialog_target;
  ui::Signal<Detail> detail;
  ui::Signal<std::map<std::string, Started>> started;
  // The last number given out. It is shared by all environments and just counts up.
  ui::Signal<unsigned long> generations;
};

// The chosen groups that are loaded, in column order.
std::vector<VarGroup> chosen_groups(const std::vector<VarGroup>& groups, const std::vector<std::string>& columns) {
  // A column whose group isn't among the loaded ones is left out without a message, and appears
  // once the group arrives.
  std::vector<VarGroup> chosen;
  for (const auto& name : columns) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const VarGroup& g) { return g.name == name; });
    if (it != groups.end()) chosen.push_back(*it);
  }
  return chosen;
}

std::vector<EnvEntry> environment_list(const std::vector<VarGroup>& chosen,
                                       const std::map<std::string, EnvTarget>& overrides) {
  std::vector<EnvEntry> envs;
  for (const auto& g : chosen) {
    // Inference runs again on each call, so a changed variable group leads to a new target unless
    // an override hides it.
    auto it = overrides.find(g.name);
    envs.emplace_back(g.name, it != overrides.end() ? it->second : security::infer_env_from_group(g));
  }
  return envs;
}

// Whether an environment waits for a fetch that the effect starts or has
// started for its current target.
bool awaiting_fetch(const EnvEntry& env, const std::map<std::string, Started>& started) {
  // Once a start has been recorded for the current target this turns false, whatever the outcome.
  // That keeps the effect from starting the same fetch twice, and it also means that a failed
  // fetch isn't repeated until the target changes.
  auto it = started.find(env.first);
  return security::is_complete(env.second) && (it == started.end() || it->second.target != env.second);
}

// Registers the fetch before spawning it, so that the task finds its own generation when it ends.
// If fetch 4 is running and an edited target starts fetch 5, the entry then holds 5 and the result
// of 4 is thrown away.
void start_fetch(const Cells& c, const ui::ComponentTasks& tasks, const EnvEntry& env) {
  const unsigned long generation = c.generations.peek() + 1;
  c.generations.set(generation);
  c.started.update([&](auto& m) { m[env.first] = Started{env.second, generation}; });
  // Replaces the result for the earlier target, which would otherwise remain on screen under the
  // new one.
  c.fetch_states.update([&](States& m) { m[env.first] = FetchState{FetchKind::Loading, std::nullopt, {}}; });
  tasks.spawn([c, env, generation]() -> rt::Task<void> {
    auto job = rt::blocking_result([env] { return security::fetch_security_snapshot(env.first, env.second); });
    // Awaited on its own: a co_await inside a braced initialiser is miscompiled.
    auto snapshot = co_await std::move(job);
    FetchState next = snapshot ? FetchState{FetchKind::Loaded, std::move(*snapshot), {}}
                               : FetchState{FetchKind::Error, std::nullopt, snapshot.error()};
    const auto& started = c.started.peek();
    auto it = started.find(env.first);
    // A missing entry means the environment was forgotten in the meantime because its target
    // became incomplete; its result is dropped as well.
    if (it == started.end() || it->second.generation != generation) co_return;
    c.fetch_states.update([&](States& m) { m[env.first] = std::move(next); });
  });
}

// Starts every complete environment not fetched for its current target; an
// environment whose target became incomplete forgets its old result.
void auto_fetch(const Cells& c, const ui::ComponentTasks& tasks, const SecurityComparePanelProps& props) {
  // Groups, columns, overrides and started are read with get, so a change to one of them runs this
  // again.
  ui::use_effect([c, tasks, groups = props.groups, columns = props.columns] {
    const auto envs = environment_list(chosen_groups(groups.get(), columns.get()), c.overrides.get());
    // A copy, because the updates below change the signal while the work lists are still being
    // handled.
    const auto started = c.started.get();
    std::vector<EnvEntry> to_start;
    std::vector<std::string> to_forget;
    for (const auto& env : envs) {
      if (awaiting_fetch(env, started)) {
        to_start.push_back(env);
      } else if (!security::is_complete(env.second) && started.contains(env.first)) {
        // Without this the panel would go on showing results for a target that is no longer set.
        // An environment taken out of the columns isn't visited here, so its result is kept and
        // shown again if it returns with the same target.
        to_forget.push_back(env.first);
      }
    }
    // Ends the cycle: start_fetch writes started, which this effect reads, and the run that
    // follows finds nothing left to do.
    if (to_start.empty() && to_forget.empty()) return;
    // The writes happen untracked, so that reads made on the way don't become dependencies of the
    // effect.
    ui::untrack([&] {
      for (const auto& name : to_forget) {
        c.started.update([&](auto& m) { m.erase(name); });
        c.fetch_states.update([&](States& m) { m.erase(name); });
      }
      for (const auto& env : to_start) start_fetch(c, tasks, env);
    });
  });
}

// The draft is filled before the dialog is opened, so it shows this environment's current target
// and not what was typed for another one.
void open_dialog(const Cells& c, const EnvEntry& env) {
  c.dialog_target.set(env.second);
  c.editing.set(env.first);
}

ui::Element header_cell(const Cells& c, const EnvEntry& env, const FetchState* state) {
  auto cell = ui::th().cls("env-th-val")(env.first, ui::el("br"));
  // A target without a problem gets its description and a small edit button; otherwise the reason
  // goes into the tooltip and the button asks for configuration. Both buttons open the same
  // dialog.
  const auto problem = security::target_problem(env.second);
  if (!problem) {
    std::string status;
    // No state yet is shown as loading too, since a usable target is about to be fetched.
    if (!state || state->kind == FetchKind::Loading) {
      status = " · loading…";
    } else if (state->kind == FetchKind::Error) {
      status = " · fetch failed";
    }
    const std::string described = describe_target(env.second);
    cell(ui::span()
             .attr("style", "font-weight:normal;font-size:10px;text-transform:none;color:var(--text3)")
             .title(described)(described + status + " "),
         ui::button()
             .cls("btn-icon")
             .attr("style", "font-size:10px;opacity:.7")
             .title("Edit Azure target for this env")
             .on_click([c, env] { open_dialog(c, env); })("✎"));
  } else {
    cell(ui::span()
             .attr("style", "font-weight:normal;font-size:10px;text-transform:none;color:var(--miss-val)")
             .title(*problem)("⚠ couldn't infer target "),
         ui::button()
             .cls("btn-icon")
             .attr("style", "font-size:11px")
             .title("Set subscription / resource group / cosmos / key-vault manually")
             .on_click([c, env] { open_dialog(c, env); })("⚙ Configure"));
  }
  return cell;
}

ui::Element value_cell(const Cells& c, const std::string& label, const std::string& env, const std::string& value) {
  // Placeholders carry no content worth copying. "(none)" isn't among them, as it is a real
  // finding.
  const bool copyable = !value.empty() && value != "—" && value != "…" && value != kUnavailable;
  return ui::td()
      .cls(copyable ? "env-col-val env-cell-copyable" : "env-col-val")
      .title(value)
      .on_click([c, copyable, label, env, value] {
        if (!copyable) return;
        // GTK's clipboard belongs to the UI thread; a failed write is dropped.
        web::clipboard_write(value);
        // The clipboard and the overlay get the full value, while the cell shows at most 60
        // characters of it.
        c.detail.set(std::make_tuple(label, env, value));
      })(ui::span().cls(pick_class(value))(trunc(value, 60)));
}

// The shown text comes from the draft and each input event writes back to it through the given
// function, so the field holds no state of its own.
ui::Element dialog_input(const char* label, const char* placeholder, const std::string& value,
                         std::function<void(const std::string&)> write) {
  return ui::fragment({ui::label()(label), ui::input()
                                               .attr("type", "text")
                                               .attr("placeholder", placeholder)
                                               .value(value)
                                               .on_input([write](const ui::Event& e) { write(e.value); })});
}

// A cleared optional field has to become absent. Stored as an empty string it would count as a
// named account or vault when the target is examined.
std::optional<std::string> absent_if_empty(const std::string& value) {
  return value.empty() ? std::nullopt : std::optional(value);
}

ui::Element target_dialog(const Cells& c, const std::string& env, const std::vector<VarGroup>& chosen) {
  std::vector<ui::Element> keys;
  auto group = std::find_if(chosen.begin(), chosen.end(), [&](const VarGroup& g) { return g.name == env; });
  if (group != chosen.end()) {
    // The key names are listed as a hint to what inference had to work with. The variables' values
    // are left out.
    for (const auto& [key, value] : group->variables) keys.push_back(ui::span()(key));
  }
  // Read with get, so typing redraws the dialog with the changed draft.
  const EnvTarget& t = c.dialog_target.get();
  auto close = [c] { c.editing.set(std::nullopt); };
  // Saving doesn't start a fetch itself. The effect reads the overrides, so it sees the new target
  // and starts one if the target is complete and differs from the last one started.
  auto save = [c, env] {
    const EnvTarget saved = c.dialog_target.peek();
    c.overrides.update([&](auto& m) { m[env] = saved; });
    c.editing.set(std::nullopt);
  };
  auto box = ui::div().cls("env-detail-box").stop("click")(
      ui::div().cls("env-detail-header")(ui::span().cls("env-detail-key")("Configure Azure target"),
                                         ui::span().cls("env-detail-col")(env),
                                         ui::button().cls("btn-icon").on_click(close)("×")),
      ui::div().cls("env-detail-form")(
          dialog_input("Subscription ID", "00000000-0000-0000-0000-000000000000", t.subscription,
                       [c](const std::string& v) { c.dialog_target.update([&](EnvTarget& d) { d.subscription = v; }); }),
          dialog_input("Resource group", "rg-xyz-dev-chn-001", t.resource_group,
                       [c](const std::string& v) { c.dialog_target.update([&](EnvTarget& d) { d.resource_group = v; }); }),
          dialog_input("Cosmos account", "cosmos-xyz-dev-chn-001 (optional)", t.cosmos_account.value_or(""),
                       [c](const std::string& v) {
                         c.dialog_target.update([&](EnvTarget& d) { d.cosmos_account = absent_if_empty(v); });
                       }),
          dialog_input("Key vault", "kv-xyz-dev-chn-001 (optional)", t.key_vault.value_or(""),
                       [c](const std::string& v) {
                         c.dialog_target.update([&](EnvTarget& d) { d.key_vault = absent_if_empty(v); });
                       })),
      ui::div().cls("env-detail-actions")(
          ui::button().cls("btn btn-small btn-fetch").on_click(save)("Save"),
          ui::button().cls("btn btn-small").on_click(close)("Cancel"),
          ui::button()
              .cls("btn btn-small")
              .title("Clear override and fall back to auto-inference")
              .on_click([c, env] {
                // Written just when there is something to remove, which spares the dependents a
                // needless run. Afterwards the target is inferred again.
                if (c.overrides.peek().contains(env)) c.overrides.update([&](auto& m) { m.erase(env); });
                c.editing.set(std::nullopt);
              })("Clear override")));
  if (!keys.empty()) {
    box(ui::div().cls("env-detail-keys")(
        ui::div().cls("env-detail-keys-title")("Variable keys present in this DevOps group (used for auto-inference):"),
        ui::div().cls("env-detail-keys-list")(std::move(keys))));
  }
  // Escape keeps the typed target; only Cancel, "×" or a click outside drop it.
  return modal_keys(ui::div().id("sec-target-dialog").cls("env-detail-overlay").on_click(close), nullptr, save,
                    {"#sec-target-dialog input"})(std::move(box));
}

// Explains an empty table, with the most basic reason first: without a complete target nothing can
// load, and while something loads it is too early to speak of missing data or of no differences.
std::string status_text(bool any_complete, bool any_loading, bool any_loaded, bool diff_only) {
  if (!any_complete) {
    return "No environment has a complete Azure target. Click ⚙ Configure in a column header to set subscription / "
           "resource group / Cosmos / Key Vault for that env.";
  }
  if (any_loading) return "Fetching security posture…";
  if (!any_loaded) return "Auto-fetch didn't start (all envs unactionable). Configure a target above.";
  if (diff_only) return "No differences found across environments.";
  return "Fetch returned no Cosmos or Key Vault data. See errors above the table if any.";
}

}  // namespace

ui::Element SecurityComparePanel(const SecurityComparePanelProps& props) {
  // The order must follow the fields of Cells, as the values are matched by position.
  const Cells c{ui::use_signal(States{}),
                ui::use_signal(false),
                ui::use_signal(std::map<std::string, EnvTarget>{}),
                ui::use_signal(std::optional<std::string>{}),
                ui::use_signal(EnvTarget{}),
                ui::use_signal(Detail{}),
                ui::use_signal(std::map<std::string, Started>{}),
                ui::use_signal(0ul)};
  const ui::ComponentTasks tasks = ui::use_component_tasks();
  // Stands before the early return below, so the effect is also set up on a render without chosen
  // groups and reacts once one is added.
  auto_fetch(c, tasks, props);

  const std::vector<VarGroup> chosen = chosen_groups(props.groups.get(), props.columns.get());
  if (chosen.empty()) {
    return ui::div().cls("env-compare-empty")(
        "Add at least one environment from the chip row above, then come back here to compare its security posture.");
  }
  // Built by the same functions as in the effect, so what is drawn and what is fetched agree on
  // the targets.
  const std::vector<EnvEntry> envs = environment_list(chosen, c.overrides.get());
  const States& states = c.fetch_states.get();
  const auto& started = c.started.get();

  // An environment the effect has yet to start counts as loading already.
  const FetchState loading{FetchKind::Loading, std::nullopt, {}};
  // Both lists hold pointers, into the fetch states or to the local loading value, and are used
  // within this render.
  std::vector<const FetchState*> env_states;
  std::vector<const SecuritySnapshot*> snapshots;
  bool any_loading = false, any_complete = false, any_loaded = false;
  for (const auto& env : envs) {
    auto it = states.find(env.first);
    // An environment with a new target is treated as loading even if an older result is stored.
    // This covers the moment between the edit and the effect's run.
    const FetchState* state = awaiting_fetch(env, started) ? &loading : it == states.end() ? nullptr : &it->second;
    env_states.push_back(state);
    // Anything but a loaded snapshot becomes null, which build_rows shows as "…".
    snapshots.push_back(state && state->kind == FetchKind::Loaded && state->snapshot ? &*state->snapshot : nullptr);
    any_loading = any_loading || (state && state->kind == FetchKind::Loading);
    any_loaded = any_loaded || (state && state->kind == FetchKind::Loaded);
    any_complete = any_complete || security::is_complete(env.second);
  }

  const bool diff_only = c.diff_only.get();
  std::vector<Row> rows = build_rows(snapshots);
  // The filter works on finished rows, so columns stay and just rows without a difference go.
  if (diff_only) std::erase_if(rows, [](const Row& r) { return !r.has_diff(); });

  auto head = ui::tr()(ui::th().cls("env-th-key")("Security parameter"));
  for (size_t i = 0; i < envs.size(); ++i) head(header_cell(c, envs[i], env_states[i]));

  std::vector<ui::Element> body;
  for (const Row& row : rows) {
    auto tr = ui::tr()
                  .cls(row.has_diff() ? "env-compare-row has-diff" : "env-compare-row")(
                      ui::td().cls("env-col-key").title(row.label)(row.label));
    for (size_t i = 0; i < row.values.size() && i < envs.size(); ++i) {
      tr(value_cell(c, row.label, envs[i].first, row.values[i]));
    }
    body.push_back(std::move(tr));
  }
  if (body.empty()) {
    // One cell spans the label column and every environment, so 3 environments need a colspan of
    // 4.
    auto cell = ui::td()
                    .attr("colspan", std::to_string(envs.size() + 1))
                    .attr("style", "padding:24px;text-align:center;color:var(--text3);line-height:1.7")(
                        ui::div()(status_text(any_complete, any_loading, any_loaded, diff_only)));
    // With nothing to fetch, the way forward is repeated as buttons in the middle of the table,
    // one for each environment.
    if (!any_complete) {
      std::vector<ui::Element> buttons;
      for (const auto& env : envs) {
        buttons.push_back(ui::button()
                              .cls("btn btn-small btn-fetch")
                              .on_click([c, env] { open_dialog(c, env); })("⚙ Configure " + env.first));
      }
      cell(ui::div()
               .attr("style", "margin-top:14px;display:flex;gap:8px;justify-content:center;flex-wrap:wrap")(
                   std::move(buttons)));
    }
    body.push_back(ui::tr()(std::move(cell)));
  }

  auto panel = ui::div().id("security-compare-panel")(ui::div().cls("env-compare-topbar")(ui::div().cls("env-col-chips")(
      ui::div().attr("style", "flex:1"),
      ui::label().cls("env-diff-toggle")(
          ui::input().attr("type", "checkbox").checked(diff_only).on_change([c] { c.diff_only.set(!c.diff_only.peek()); }),
          " Differences only"))));

  // Taken from the same states as the columns, so an environment waiting for a new target doesn't
  // show the error of its old one.
  const auto lines = error_lines(envs, env_states);
  if (!lines.empty()) {
    std::vector<ui::Element> shown;
    for (const auto& [env, message] : lines) {
      shown.push_back(ui::div().attr("style", "margin-top:3px;font-family:var(--font-mono);font-size:11px")(
          ui::el("strong")(env + ": "), message));
    }
    panel(ui::div()
              .cls("env-fetch-errors")
              .attr("style",
                    "padding:8px 14px;background:color-mix(in srgb, var(--red) 12%, transparent);border-bottom:1px "
                    "solid var(--border);font-size:11px;color:var(--text2)")(
        ui::el("strong").attr("style", "color:var(--red)")("⚠ Fetch errors "), std::move(shown)));
  }
  panel(ui::div().cls("env-compare-scroll")(
      ui::table().cls("env-compare-table")(ui::thead()(std::move(head)), ui::tbody()(std::move(body)))));
  // The overlay is drawn inside the panel, and closing it means clearing this signal.
  if (const Detail& detail = c.detail.get()) {
    const auto& [label, env, value] = *detail;
    panel(detail_overlay("sec-detail-overlay", label, env, value, [c] { c.detail.set(std::nullopt); }));
  }
  // The dialog follows the same pattern: Save, Cancel and the others reset editing, and the next
  // render leaves it out.
  if (const auto& editing = c.editing.get()) panel(target_dialog(c, *editing, chosen));
  return panel;
}

}  // namespace components

// The "🔐 Security" sub-tab of the environment comparison: one column per
// chosen variable group, each backed by the Azure target its variables name
// (or the user set in the "Configure Azure target" dialog), and the Cosmos DB
// and Key Vault security settings of every environment side by side.
//
// UI thread only. Every environment with a complete target is fetched once,
// on the blocking pool, all at the same time; the fetches belong to the panel
// and end with it. Overrides live as long as the panel. Only reads.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/security_compare.h"

namespace components {

struct SecurityComparePanelProps {
  // Owned by the environment compare panel; only read here.
  ui::Signal<std::vector<services::env_compare::VarGroup>> groups;
  ui::Signal<std::vector<std::string>> columns;
  bool operator==(const SecurityComparePanelProps&) const = default;
};

ui::Element SecurityComparePanel(const SecurityComparePanelProps& props);

namespace security_compare_panel {

using services::security_compare::AccessPolicy;
using services::security_compare::EnvTarget;
using services::security_compare::RoleAssignment;
using services::security_compare::SecuritySnapshot;

// One environment's fetch.
enum class FetchKind { Loading, Loaded, Error };
struct FetchState {
  FetchKind kind = FetchKind::Loading;
  std::optional<SecuritySnapshot> snapshot;  // Loaded
  std::string error;                         // Error
  bool operator==(const FetchState&) const = default;
};

// The value of a role listing that failed: it is not known, so it is not
// compared and not copied.
inline constexpr std::string_view kUnavailable = "⚠ unavailable";

// One security parameter: its label and one display value per environment.
struct Row {
  std::string label;
  std::vector<std::string> values;
  // Whether the values of the environments that have data differ ("", "…"
  // and kUnavailable left out).
  bool has_diff() const;
  bool operator==(const Row&) const = default;
};

// The 18 rows (the Cosmos DB or Key Vault nine only when some snapshot has or
// names that resource); one entry per environment, nullptr while not loaded.
std::vector<Row> build_rows(const std::vector<const SecuritySnapshot*>& snapshots);

std::string roles_str(const std::vector<RoleAssignment>& roles);
std::string policies_str(const std::vector<AccessPolicy>& policies);
// The part after the last "/", cut to 8 characters plus "…" when it has 8
// bytes or more.
std::string short_guid(std::string_view id);
std::string describe_target(const EnvTarget& target);
// At most MAX characters, "…" appended when cut.
std::string trunc(std::string_view text, size_t max);
// The class of a value's span.
std::string_view pick_class(std::string_view value);

// The (environment, text) pairs of the "⚠ Fetch errors" banner, in order.
using EnvEntry = std::pair<std::string, EnvTarget>;
std::vector<std::pair<std::string, std::string>> error_lines(const std::vector<EnvEntry>& envs,
                                                             const std::vector<const FetchState*>& states);

// The detail overlay of a copied value (key or row label, column, value):
// a click on the dimmed layer, its "×" or Escape calls CLOSE; it takes the
// focus when it opens.
ui::Element detail_overlay(std::string_view id, const std::string& key, const std::string& column,
                           const std::string& value, std::function<void()> close);

}  // namespace security_compare_panel

}  // namespace components

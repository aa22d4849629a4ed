// The trigger classification the workflow list filters and marks rows by,
// and the icons and labels of the categories and of the connector kinds.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/workflow_scan.h"

namespace components {

// Declaration order is the order of the filter chips.
enum class TriggerCategory { Recurrence, Http, ServiceBus, Blob, EventGrid, Cosmos, Sql, Sftp, ApiConnection, Unknown };

inline constexpr TriggerCategory kAllTriggerCategories[] = {
    TriggerCategory::Recurrence, TriggerCategory::Http,   TriggerCategory::ServiceBus,
    TriggerCategory::Blob,       TriggerCategory::EventGrid, TriggerCategory::Cosmos,
    TriggerCategory::Sql,        TriggerCategory::Sftp,   TriggerCategory::ApiConnection,
    TriggerCategory::Unknown,
};

namespace trigger_category {

// The category of a trigger from its type as written and its service
// provider id; both are compared Unicode lower-cased.
TriggerCategory from(std::string_view trigger_type, const std::optional<std::string>& service_provider_id);

std::string_view icon(TriggerCategory category);
std::string_view label(TriggerCategory category);

}  // namespace trigger_category

namespace connector_kind {

std::string_view icon(services::workflows::ConnectorKind kind);
std::string_view label(services::workflows::ConnectorKind kind);

}  // namespace connector_kind

}  // namespace components

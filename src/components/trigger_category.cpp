/*
 * Sorts a workflow's trigger into one category and maps categories and connector kinds to fixed
 * icons and labels. The trigger type is compared as a whole word and decides alone, except for
 * service providers, whose id is then searched for known fragments. What matches nothing becomes
 * Unknown, so callers have no error case. The returned views point at string literals and stay
 * valid for good.
 */
#include "components/trigger_category.h"

#include "platform/text/unicode.h"

#include "platform/text/strings.h"

namespace components {

namespace trigger_category {

namespace {

using text::contains;

// Expects an id already in lower case. Fragments are tested in order and the first hit wins, so an
// id holding both "cosmos" and "/sql" is Cosmos.
TriggerCategory from_provider(std::string_view id) {
  if (contains(id, "servicebus")) return TriggerCategory::ServiceBus;
  if (contains(id, "azureblob") || contains(id, "/blob")) return TriggerCategory::Blob;
  if (contains(id, "eventgrid")) return TriggerCategory::EventGrid;
  if (contains(id, "documentdb") || contains(id, "cosmos")) return TriggerCategory::Cosmos;
  // The slash ties the match to the start of a path segment: "/serviceproviders/sql" matches,
  // "/serviceproviders/mysql" does not and ends as Unknown.
  if (contains(id, "/sql")) return TriggerCategory::Sql;
  if (contains(id, "sftp")) return TriggerCategory::Sftp;
  return TriggerCategory::Unknown;
}

}  // namespace

// Type "ServiceProvider" with id "/serviceProviders/AzureBlob" is lower-cased on both sides,
// reaches from_provider and gives Blob.
TriggerCategory from(std::string_view trigger_type, const std::optional<std::string>& service_provider_id) {
  const std::string type = text::to_lower(trigger_type);
  if (type == "recurrence" || type == "schedule") return TriggerCategory::Recurrence;
  if (type == "http" || type == "request") return TriggerCategory::Http;
  if (type == "servicebustrigger") return TriggerCategory::ServiceBus;
  if (type == "blob") return TriggerCategory::Blob;
  // The provider id is not consulted here, so these triggers share one category whatever service
  // they reach.
  if (type == "apiconnection") return TriggerCategory::ApiConnection;
  // A missing id matches no fragment and gives Unknown.
  if (type == "serviceprovider") return from_provider(text::to_lower(service_provider_id.value_or("")));
  return TriggerCategory::Unknown;
}

std::string_view icon(TriggerCategory category) {
  switch (category) {
    case TriggerCategory::Recurrence: return "⏱";
    case TriggerCategory::Http: return "🌐";
    case TriggerCategory::ServiceBus: return "📨";
    case TriggerCategory::Blob: return "📦";
    case TriggerCategory::EventGrid: return "⚡";
    case TriggerCategory::Cosmos: return "🌌";
    case TriggerCategory::Sql: return "🗄";
    case TriggerCategory::Sftp: return "📂";
    case TriggerCategory::ApiConnection: return "🔌";
    case TriggerCategory::Unknown: return "❓";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new category lacks an icon.
  return "❓";
}

std::string_view label(TriggerCategory category) {
  switch (category) {
    case TriggerCategory::Recurrence: return "Recurrence";
    case TriggerCategory::Http: return "HTTP / Request";
    case TriggerCategory::ServiceBus: return "Service Bus";
    case TriggerCategory::Blob: return "Blob Storage";
    case TriggerCategory::EventGrid: return "Event Grid";
    case TriggerCategory::Cosmos: return "Cosmos DB";
    case TriggerCategory::Sql: return "SQL";
    case TriggerCategory::Sftp: return "SFTP";
    case TriggerCategory::ApiConnection: return "API Connection";
    case TriggerCategory::Unknown: return "Unknown trigger";
  }
  return "Unknown trigger";
}

}  // namespace trigger_category

namespace connector_kind {

using services::workflows::ConnectorKind;

// Services that are also trigger categories use the same icon there; only Http differs, marking
// outbound calls apart from HTTP triggers.
std::string_view icon(ConnectorKind kind) {
  switch (kind) {
    case ConnectorKind::ServiceBus: return "📨";
    case ConnectorKind::Blob: return "📦";
    case ConnectorKind::Cosmos: return "🌌";
    case ConnectorKind::Sql: return "🗄";
    case ConnectorKind::Sftp: return "📂";
    case ConnectorKind::EventGrid: return "⚡";
    case ConnectorKind::Http: return "🔗";
  }
  return "🔗";
}

std::string_view label(ConnectorKind kind) {
  switch (kind) {
    case ConnectorKind::ServiceBus: return "Service Bus";
    case ConnectorKind::Blob: return "Blob Storage";
    case ConnectorKind::Cosmos: return "Cosmos DB";
    case ConnectorKind::Sql: return "SQL";
    case ConnectorKind::Sftp: return "SFTP";
    case ConnectorKind::EventGrid: return "Event Grid";
    case ConnectorKind::Http: return "HTTP (outbound)";
  }
  // A value outside the cases reads as outbound HTTP, in step with the icon's fallback.
  return "HTTP (outbound)";
}

}  // namespace connector_kind

}  // namespace components

// The Event Grid inventory around a project: the custom topics of its Azure
// subscription and the system topics of its resource group, each with its
// event subscriptions, read through `az`. It only reads and keeps no state.
//
// Threading: every function that runs `az` blocks until it has finished;
// call them on the blocking pool. The parsers are pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "services/azure_cli.h"

namespace services::eventgrid_check {

using azure_cli::AzError;
using azure_cli::AzResult;

// One custom topic.
struct EgTopic {
  std::string name;
  std::string resource_group;  // from the "id", empty without "/resourceGroups/"
  std::string endpoint;
  std::string location;
  std::string input_schema = "EventGridSchema";
  bool operator==(const EgTopic&) const = default;
};

// One system topic.
struct EgSystemTopic {
  std::string name;
  std::string source;
  std::string topic_type;
  bool operator==(const EgSystemTopic&) const = default;
};

// One line of an event subscription's filter, as shown.
struct EgFilter {
  std::string label;  // "Subject begins with", "Subject ends with" or "{key} {operator}"
  std::string value;
  bool operator==(const EgFilter&) const = default;
};

// One event subscription.
struct EgSubscription {
  std::string name;
  std::string topic;
  std::string topic_type;
  std::string endpoint_type;
  std::string endpoint;  // the endpoint URL, or the destination's resource id
  std::vector<std::string> included_event_types;
  std::vector<EgFilter> filters;
  std::string provisioning_state;
  bool operator==(const EgSubscription&) const = default;
};

// A topic with its event subscriptions; `error` holds why they could not be
// listed (the list is then empty).
struct EgTopicEntry {
  EgTopic topic;
  std::vector<EgSubscription> subscriptions;
  std::optional<AzError> error;
  bool operator==(const EgTopicEntry&) const = default;
};

struct EgSystemTopicEntry {
  EgSystemTopic topic;
  std::vector<EgSubscription> subscriptions;
  std::optional<AzError> error;
  bool operator==(const EgSystemTopicEntry&) const = default;
};

// The whole inventory.
struct EgData {
  std::vector<EgTopicEntry> topics;  // in the order az printed them
  std::vector<EgSystemTopicEntry> system_topics;
  std::optional<AzError> system_topics_error;  // the system-topic listing failed
  bool operator==(const EgData&) const = default;
};

// The custom topics of the subscription (any resource group).
AzResult<std::vector<EgTopic>> list_topics(const std::string& subscription_id);
// The system topics of one resource group.
AzResult<std::vector<EgSystemTopic>> list_system_topics(const std::string& subscription_id,
                                                        const std::string& resource_group);
// The event subscriptions of a system topic.
AzResult<std::vector<EgSubscription>> list_topic_subscriptions(const std::string& subscription_id,
                                                               const std::string& resource_group,
                                                               const std::string& system_topic_name);
// The event subscriptions of a custom topic.
AzResult<std::vector<EgSubscription>> list_custom_topic_subscriptions(const std::string& subscription_id,
                                                                      const std::string& resource_group,
                                                                      const std::string& topic_name);

// One event subscription from one element of a listing; TOPIC_NAME, when not
// empty, names its topic. Never fails: missing members give empty texts.
EgSubscription parse_subscription(const Json& element, const std::string& topic_name);

// The error of a failed listing from its two outputs: NotLoggedIn when the
// trimmed outputs joined by a blank mention a sign-in, else Other with the
// trimmed standard error, or the trimmed standard output when that is blank.
// It is the rule of the shared runner, which the listings use.
AzError classify_error(std::string_view out, std::string_view err);

// The inventory, one `az` run after the other (2 + topics + system topics
// runs). A failed topic listing fails the whole fetch and runs nothing more;
// a later failure keeps what was read and is recorded in the inventory.
AzResult<EgData> fetch_all(const std::string& subscription_id, const std::string& resource_group);

namespace detail {
EgTopic parse_topic(const Json& element);
EgSystemTopic parse_system_topic(const Json& element);
// The resource group named in an ARM id (exact "/resourceGroups/").
std::string resource_group_of(std::string_view id);
}  // namespace detail

}  // namespace services::eventgrid_check

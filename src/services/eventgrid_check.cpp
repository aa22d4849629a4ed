/*
 * Runs `az eventgrid` listings and turns their JSON into plain structs. The listings go through
 * run_listing, which yields either a JSON array or an error, and their elements are then read by
 * parsers that turn missing or mistyped members into empty texts or defaults. fetch_all strings
 * the listings together: topics first, then the subscriptions of each, then the same for system
 * topics. Errors below the first listing are stored beside the data instead of ending the fetch.
 */
#include "services/eventgrid_check.h"

namespace services::eventgrid_check {

namespace {

using azure_cli::AzRunOptions;
using azure_cli::ErrorText;
using azure_cli::SignInText;

// Allocated once and not freed, so references handed out by at() stay valid even while static
// objects are destroyed at exit.
const Json& null_json() {
  static const Json* null = new Json();
  return *null;
}

// The member KEY of an object; null for anything else, so look-ups chain.
const Json& at(const Json& value, const char* key) {
  // The result refers into VALUE or to the shared null, so VALUE must outlive it. For an element
  // without "filter", at(at(element, "filter"), "subjectEndsWith") passes through null twice
  // instead of throwing.
  if (!value.is_object()) return null_json();
  auto it = value.find(key);
  return it == value.end() ? null_json() : *it;
}

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Runs one listing and parses its output as a JSON array; WHAT names the
// listing in the parse message ("topics", "subscriptions").
AzResult<Json> run_listing(const std::vector<std::string>& args, const char* what) {
  // These options select the rule that classify_error spells out; the two have to agree, or the
  // same failure would be reported differently.
  const AzRunOptions options{SignInText::Joined, ErrorText::ErrorElseOutput, true};
  auto out = azure_cli::run_with(args, options);
  if (!out.ok()) return out.error();
  auto parsed = jsonio::parse(*out);
  if (!parsed.ok()) return AzError::other(std::string("parse ") + what + ": " + parsed.error());
  // The callers loop over the result without a check of their own. A range loop over a JSON object
  // would visit its member values, and over null nothing at all, which would pass for an empty
  // listing.
  if (!parsed->is_array()) return AzError::other(std::string("parse ") + what + ": the output is not a JSON array");
  // Moved out, since returning the value by copy would duplicate the whole document.
  return std::move(parsed.value());
}

AzResult<std::vector<EgSubscription>> list_subscriptions(const std::vector<std::string>& args,
                                                         const std::string& topic_name) {
  auto listed = run_listing(args, "subscriptions");
  if (!listed.ok()) return listed.error();
  std::vector<EgSubscription> subscriptions;
  // Each element gives one subscription, even a malformed one, whose texts are then empty.
  for (const Json& element : *listed) subscriptions.push_back(parse_subscription(element, topic_name));
  return subscriptions;
}

std::vector<EgFilter> parse_filters(const Json& filter) {
  std::vector<EgFilter> filters;
  const Json& begins = at(filter, "subjectBeginsWith");
  // An empty prefix restricts nothing, so it gets no line; the same goes for the suffix below.
  if (begins.is_string() && !begins.get<std::string>().empty()) {
    filters.push_back({"Subject begins with", begins.get<std::string>()});
  }
  const Json& ends = at(filter, "subjectEndsWith");
  if (ends.is_string() && !ends.get<std::string>().empty()) {
    filters.push_back({"Subject ends with", ends.get<std::string>()});
  }
  const Json& advanced = at(filter, "advancedFilters");
  if (!advanced.is_array()) return filters;
  // {"key": "data.api", "operatorType": "StringIn", "values": ["PutBlob", "CopyBlob"]} becomes the
  // label "data.api StringIn" with the value "PutBlob, CopyBlob".
  for (const Json& element : advanced) {
    const Json& key = at(element, "key");
    const Json& op = at(element, "operatorType");
    std::vector<std::string> values;
    const Json& many = at(element, "values");
    const Json& one = at(element, "value");
    // Operators that take a list carry "values", the others a single "value"; when "values" is an
    // array, "value" is not looked at.
    if (many.is_array()) {
      for (const Json& v : many) {
        if (v.is_string()) values.push_back(v.get<std::string>());
      }
    } else if (one.is_string()) {
      values.push_back(one.get<std::string>());
    }
    // The "?" keeps a filter visible when its key or operator is missing, so that the subscription
    // does not look less restricted than it is.
    filters.push_back({(key.is_string() ? key.get<std::string>() : "?") + " " +
                           (op.is_string() ? op.get<std::string>() : "?"),
                       joined(values, ", ")});
  }
  return filters;
}

}  // namespace

namespace detail {

std::string resource_group_of(std::string_view id) {
  constexpr std::string_view kSegment = "/resourceGroups/";
  const size_t at = id.find(kSegment);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = id.substr(at + kSegment.size());
  // Without a further "/", find gives npos and substr takes everything to the end.
  // "/subscriptions/s1/resourceGroups/rg-a/providers/p" gives "rg-a".
  return std::string(rest.substr(0, rest.find('/')));
}

EgTopic parse_topic(const Json& element) {
  EgTopic topic;
  topic.name = text_of(at(element, "name"));
  // The temporary text lives until the end of this statement and the result is a string of its
  // own, so the view taken of it does not dangle.
  topic.resource_group = resource_group_of(text_of(at(element, "id")));
  topic.endpoint = text_of(at(element, "endpoint"));
  topic.location = text_of(at(element, "location"));
  const Json& schema = at(element, "inputSchema");
  // Assigned only when present, so that the default set in EgTopic survives a missing member.
  if (schema.is_string()) topic.input_schema = schema.get<std::string>();
  return topic;
}

EgSystemTopic parse_system_topic(const Json& element) {
  // Filled by position: the three members are all strings, so a changed order here or in the
  // struct would compile and swap them silently.
  return EgSystemTopic{text_of(at(element, "name")), text_of(at(element, "source")),
                       text_of(at(element, "topicType"))};
}

}  // namespace detail

EgSubscription parse_subscription(const Json& element, const std::string& topic_name) {
  EgSubscription sub;
  sub.name = text_of(at(element, "name"));
  // A name from the caller wins. Otherwise the last segment of the "topic" id is used:
  // "/x/topics/orders" gives "orders", and an id without "/" is taken whole.
  if (!topic_name.empty()) {
    sub.topic = topic_name;
  } else {
    const std::string topic = text_of(at(element, "topic"));
    sub.topic = topic.substr(topic.rfind('/') == std::string::npos ? 0 : topic.rfind('/') + 1);
  }
  sub.topic_type = text_of(at(element, "topicType"));
  const Json& destination = at(element, "destination");
  sub.endpoint_type = text_of(at(destination, "endpointType"));
  // The REST shape nests the endpoint under "properties"; the CLI prints the
  // destination flattened, with the secret-free base URL beside a null URL.
  [&] {
    // The first string found wins, the nested holder before the flat one. With {"endpointUrl":
    // null, "endpointBaseUrl": "U"} the null is passed over and "U" is taken.
    for (const Json* holder : {&at(destination, "properties"), &destination}) {
      for (const char* key : {"endpointUrl", "endpointBaseUrl", "resourceId"}) {
        const Json& value = at(*holder, key);
        if (!value.is_string()) continue;
        sub.endpoint = value.get<std::string>();
        // Leaves both loops at once, which is why they sit in a lambda that is called on the spot;
        // a break would end just the inner one.
        return;
      }
    }
  }();
  const Json& filter = at(element, "filter");
  const Json& types = at(filter, "includedEventTypes");
  if (types.is_array()) {
    for (const Json& t : types) {
      if (t.is_string()) sub.included_event_types.push_back(t.get<std::string>());
    }
  }
  sub.filters = parse_filters(filter);
  sub.provisioning_state = text_of(at(element, "provisioningState"));
  return sub;
}

AzError classify_error(std::string_view out, std::string_view err) {
  const std::string_view trimmed_out = azure_cli::detail::trim(out);
  const std::string_view trimmed_err = azure_cli::detail::trim(err);
  // The blank between the outputs keeps the last word of one from running into the first word of
  // the other.
  if (azure_cli::detail::mentions_sign_in(std::string(trimmed_out) + " " + std::string(trimmed_err))) {
    return AzError::not_logged_in();
  }
  return AzError::other(std::string(trimmed_err.empty() ? trimmed_out : trimmed_err));
}

AzResult<std::vector<EgTopic>> list_topics(const std::string& subscription_id) {
  auto listed = run_listing({"eventgrid", "topic", "list", "--subscription", subscription_id, "-o", "json"}, "topics");
  if (!listed.ok()) return listed.error();
  std::vector<EgTopic> topics;
  for (const Json& element : *listed) topics.push_back(detail::parse_topic(element));
  return topics;
}

AzResult<std::vector<EgSystemTopic>> list_system_topics(const std::string& subscription_id,
                                                        const std::string& resource_group) {
  auto listed = run_listing({"eventgrid", "system-topic", "list", "--subscription", subscription_id,
                             "--resource-group", resource_group, "-o", "json"},
                            "topics");
  if (!listed.ok()) return listed.error();
  std::vector<EgSystemTopic> topics;
  for (const Json& element : *listed) topics.push_back(detail::parse_system_topic(element));
  return topics;
}

AzResult<std::vector<EgSubscription>> list_topic_subscriptions(const std::string& subscription_id,
                                                               const std::string& resource_group,
                                                               const std::string& system_topic_name) {
  // The name is passed twice: once for `az`, and once so that the results carry it instead of a
  // name cut from their "topic" member.
  return list_subscriptions({"eventgrid", "system-topic", "event-subscription", "list", "--subscription",
                             subscription_id, "--resource-group", resource_group, "--system-topic-name",
                             system_topic_name, "-o", "json"},
                            system_topic_name);
}

AzResult<std::vector<EgSubscription>> list_custom_topic_subscriptions(const std::string& subscription_id,
                                                                      const std::string& resource_group,
                                                                      const std::string& topic_name) {
  return list_subscriptions({"eventgrid", "topic", "event-subscription", "list", "--subscription", subscription_id,
                             "--resource-group", resource_group, "--topic-name", topic_name, "-o", "json"},
                            topic_name);
}

AzResult<EgData> fetch_all(const std::string& subscription_id, const std::string& resource_group) {
  // Nothing has been collected yet at this point, so a failure here, including a missing sign-in,
  // is returned as the error of the whole fetch.
  auto topics = list_topics(subscription_id);
  if (!topics.ok()) return topics.error();
  EgData data;
  for (EgTopic& topic : *topics) {
    // The topics come from the whole subscription, so each is queried in its own group; the
    // project's group serves when the id named none. GROUP may refer into TOPIC and must not be
    // used after the move below.
    const std::string& group = topic.resource_group.empty() ? resource_group : topic.resource_group;
    auto subs = list_custom_topic_subscriptions(subscription_id, group, topic.name);
    EgTopicEntry entry{std::move(topic), {}, std::nullopt};
    if (subs.ok()) {
      entry.subscriptions = std::move(subs.value());
    } else {
      // The failure stays with this topic and the loop goes on to the next.
      entry.error = subs.error();
    }
    data.topics.push_back(std::move(entry));
  }
  auto system_topics = list_system_topics(subscription_id, resource_group);
  if (!system_topics.ok()) {
    // The custom topics read so far are still returned, as a success with this error recorded in
    // it.
    data.system_topics_error = system_topics.error();
    return data;
  }
  for (EgSystemTopic& topic : *system_topics) {
    // The listing above was limited to this group, so it holds for these topics without a look at
    // their ids.
    auto subs = list_topic_subscriptions(subscription_id, resource_group, topic.name);
    EgSystemTopicEntry entry{std::move(topic), {}, std::nullopt};
    if (subs.ok()) {
      entry.subscriptions = std::move(subs.value());
    } else {
      entry.error = subs.error();
    }
    data.system_topics.push_back(std::move(entry));
  }
  return data;
}

}  // namespace services::eventgrid_check

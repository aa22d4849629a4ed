// The mock contract: every outbound HTTP call the project's workflows make,
// with the app settings those calls depend on. One workflow scan builds it
// (scanner.h); the router, the server and the settings rewrite work from it,
// and writer.h stores it as ".vek-cache/mock-contract.json" for the user.
// Plain values, copied freely; nothing changes a contract after its scan.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json/json.h"

namespace services::mock {

// How the mock treats a setting. Declaration order is the classification's.
enum class SettingKind { Url, ConnectionString, Other, Secret };

// "url", "connectionString", "other", "secret".
std::string_view to_string(SettingKind kind);

struct AppSetting {
  std::string raw_value;                      // the value when a JSON string, else ""
  std::optional<std::string> resolved_value;  // what URL templates substitute
  std::vector<std::string> references;        // workflows naming it, first met first
  SettingKind kind = SettingKind::Other;
  bool operator==(const AppSetting&) const = default;
};

struct AuthNone {
  bool operator==(const AuthNone&) const = default;
};
struct AuthActiveDirectoryOAuth {
  std::string audience;
  std::string tenant;
  bool operator==(const AuthActiveDirectoryOAuth&) const = default;
};
struct AuthBearerToken {
  bool operator==(const AuthBearerToken&) const = default;
};
struct AuthApiKeyHeader {
  std::string header_name;
  bool operator==(const AuthApiKeyHeader&) const = default;
};
struct AuthBasic {
  bool operator==(const AuthBasic&) const = default;
};
struct AuthUnknown {
  std::string type;  // as the workflow wrote it
  bool operator==(const AuthUnknown&) const = default;
};
using AuthKind =
    std::variant<AuthNone, AuthActiveDirectoryOAuth, AuthBearerToken, AuthApiKeyHeader, AuthBasic, AuthUnknown>;

struct DiscoveryRef {
  std::string workflow;  // the workflow's folder name
  std::string action;    // the action's key in its actions object
  bool operator==(const DiscoveryRef&) const = default;
};

struct RequestSpec {
  std::optional<Json> body_schema;
  std::map<std::string, std::string> headers;  // non-strings as compact JSON
  bool operator==(const RequestSpec&) const = default;
};

struct ResponseBranch {
  std::string name;
  std::string condition;
  Json example;
  bool operator==(const ResponseBranch&) const = default;
};

struct ResponseSpec {
  std::optional<Json> schema;
  Json example = Json::object();
  std::uint16_t status_code = 200;
  std::vector<ResponseBranch> branches;
  bool operator==(const ResponseSpec&) const = default;
};

struct SendServiceBus {
  std::string queue;
  Json body;
  bool operator==(const SendServiceBus&) const = default;
};
struct HttpCallback {
  std::string url;
  std::string method;
  Json body;
  bool operator==(const HttpCallback&) const = default;
};
using SideEffectKind = std::variant<SendServiceBus, HttpCallback>;

// Carried in the contract and its file; nothing executes them.
struct SideEffect {
  SideEffectKind kind;
  std::uint32_t delay_seconds = 0;
  bool operator==(const SideEffect&) const = default;
};

struct Endpoint {
  std::string id;  // 16 lower-case hex digits of SHA-256(METHOD + " " + template)
  std::string method;
  std::string url_template;
  std::optional<std::string> url_resolved;
  AuthKind auth = AuthNone{};
  std::vector<DiscoveryRef> discovered_in;
  RequestSpec request;
  ResponseSpec response;
  std::vector<SideEffect> side_effects;
  bool operator==(const Endpoint&) const = default;
};

enum class WarningLevel { Info, Warn, Error };

// "info", "warn", "error": the file's spelling.
std::string_view to_string(WarningLevel level);
// "Info", "Warn", "Error": how a warning's level is printed in brackets.
std::string_view display_name(WarningLevel level);

struct Warning {
  WarningLevel level = WarningLevel::Info;
  std::optional<std::string> workflow;
  std::optional<std::string> action;
  std::string message;
  bool operator==(const Warning&) const = default;
};

struct MockContract {
  std::string version = "1.0.0";
  std::string generated_at;  // RFC 3339 UTC, "+00:00"
  std::string workspace;
  std::map<std::string, AppSetting> app_settings;  // bytewise name order
  std::vector<Endpoint> endpoints;                 // by url_template, ties by id
  std::vector<Warning> warnings;                   // in the order raised
  bool operator==(const MockContract&) const = default;
};

}  // namespace services::mock

namespace services::mock {

// URL with the values of its "sig=" and "code=" query parameters (names in
// any ASCII case) replaced by MASK, so a signed address can be shown.
std::string mask_signed_query(std::string_view url, std::string_view mask);

}  // namespace services::mock

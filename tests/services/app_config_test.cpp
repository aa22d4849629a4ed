/*
 * Checks how App Configuration stores are found in a project's settings and how their key-values
 * are read through az. detect_stores turns settings into references, and fetch_kv takes an
 * endpoint and label of that form and runs one az command. The fetch tests replace az with a fake
 * that answers by exact arguments and records its calls, so they show both what was sent and that
 * nothing was sent for a refused address.
 */
#include "services/app_config.h"

#include <gtest/gtest.h>

#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"

namespace services::app_config {
namespace {

using az_test::FakeAz;
using azure_cli::AzError;
using Strings = std::vector<std::string>;
using Json = nlohmann::ordered_json;

// Has no trailing slash, because detection strips it and fetch_kv refuses an address that still
// carries one.
const std::string kStore = "https://orders-dev.azconfig.io";

// The full command in its exact order. The fake answers by it and the recorded calls are compared
// with it, so moving one argument breaks both.
Strings kv_argv(const std::string& endpoint, const std::string& label) {
  return {"appconfig", "kv",  "list", "--endpoint", endpoint, "--auth-mode", "login", "--fields", "key",
          "value",     "label", "-o", "json",       "--all",  "--label",     label};
}

// One row of the detection table: settings in, references expected out. The order of the settings
// matters, since the first of several duplicates gives its name to the reference.
struct DetectCase {
  const char* name;
  KeyValues values;
  std::vector<AppConfigRef> refs;
};

TEST(AppConfigStores, FindsReferencesAndEndpointSettings) {
  const std::optional<std::string> none;
  // A reference is recognised by its value, a plain endpoint by the setting's name together with a
  // value that starts with https. Duplicates are judged by endpoint, key and label: Second repeats
  // First and is dropped, Third has no label and stays, and AppConfigEndpoint then repeats Third.
  // An empty Key or Label is a present empty string, which differs from a missing one.
  const DetectCase cases[] = {
      {"reference with trailing slash, key and label, spaced parts",
       {{"Cfg", "@Microsoft.AppConfiguration(Endpoint = https://orders-dev.azconfig.io/ ; Key= app:color ;Label =dev)"}},
       {{kStore, "orders-dev", "Cfg", "app:color", "dev"}}},
      {"wrapped in @{ } without key and label",
       {{"Cfg", "  @{@Microsoft.AppConfiguration(Endpoint=https://orders-dev.azconfig.io)}"}},
       {{kStore, "orders-dev", "Cfg", none, none}}},
      {"no Endpoint part falls to the plain rule",
       {{"AppConfigEndpoint", "https://x.azconfig.io/@Microsoft.AppConfiguration(Key=a)"},
        {"Other", "@Microsoft.AppConfiguration(Key=a; Label=b)"}},
       {{"https://x.azconfig.io/@Microsoft.AppConfiguration(Key=a)", "x", "AppConfigEndpoint", none, none}}},
      {"empty Endpoint, empty Key and Label are present",
       {{"Cfg", "@Microsoft.AppConfiguration(Endpoint=;Key=;Label=)"}},
       {{"", "", "Cfg", "", ""}}},
      {"a later duplicate part wins",
       {{"Cfg", "@Microsoft.AppConfiguration(Endpoint=https://a.azconfig.io;Label=dev;Label=prod)"}},
       {{"https://a.azconfig.io", "a", "Cfg", none, "prod"}}},
      {"case-sensitive prefix and part names",
       {{"Cfg", "@microsoft.appconfiguration(Endpoint=https://a.azconfig.io)"},
        {"Cfg2", "@Microsoft.AppConfiguration(endpoint=https://a.azconfig.io)"}},
       {}},
      {"plain endpoint setting, leading space and http:// not plain",
       {{"AzureAppConfigurationEndpoint", "https://orders-dev.azconfig.io/"},
        {"APP_CONFIGURATION_ENDPOINT", " https://other.azconfig.io"},
        {"appconfig_endpoint", "http://third.azconfig.io"},
        {"AppConfigEndpointUrl", "https://fourth.azconfig.io"},
        {"StorageEndpoint", "https://fifth.azconfig.io"}},
       {{kStore, "orders-dev", "AzureAppConfigurationEndpoint", none, none}}},
      {"a duplicate keeps the first setting's name",
       {{"First", "@Microsoft.AppConfiguration(Endpoint=https://orders-dev.azconfig.io/;Label=dev)"},
        {"Second", "@{Microsoft.AppConfiguration(Endpoint=https://orders-dev.azconfig.io; Label=dev)}"},
        {"Third", "@Microsoft.AppConfiguration(Endpoint=https://orders-dev.azconfig.io)"},
        {"AppConfigEndpoint", "https://orders-dev.azconfig.io"}},
       {{kStore, "orders-dev", "First", none, "dev"}, {kStore, "orders-dev", "Third", none, none}}},
      {"a port, another host: the name is the endpoint",
       {{"A", "@Microsoft.AppConfiguration(Endpoint=https://a.azconfig.io:443)"},
        {"B", "@Microsoft.AppConfiguration(Endpoint=https://evil.example.com/x.azconfig.io)"}},
       {{"https://a.azconfig.io:443", "https://a.azconfig.io:443", "A", none, none},
        {"https://evil.example.com/x.azconfig.io", "https://evil.example.com/x.azconfig.io", "B", none, none}}},
      {"too short to be a reference", {{"A", "@Microsoft.AppConfiguration()"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_stores(c.values), c.refs) << c.name;

  // The scheme may be http here and a path after the host is ignored, though the scheme must be in
  // lower case. A host that does not end in the store domain, as with a port, gives no name, and
  // detection then uses the endpoint text itself. An empty name is still a name.
  EXPECT_EQ(extract_store_name("http://orders-dev.azconfig.io/kv?x=1"), "orders-dev");
  EXPECT_EQ(extract_store_name("https://orders-dev.azconfig.io"), "orders-dev");
  EXPECT_EQ(extract_store_name("https://.azconfig.io"), "");
  EXPECT_EQ(extract_store_name("https://a.azconfig.io:443"), std::nullopt);
  EXPECT_EQ(extract_store_name("HTTPS://a.azconfig.io"), std::nullopt);
  EXPECT_EQ(extract_store_name("https://a.example.com"), std::nullopt);
}

TEST(AppConfigFetch, SendsTheExactArgvAndReadsStringPairsInOrder) {
  // Rows count when both key and value are strings, so the null, the numbers, the missing key and
  // the bare "x" are skipped. The second b overwrites the value but keeps the first one's place,
  // which leaves b as 2 and then c as x.
  FakeAz az(Json::array(
      {{{"args", kv_argv(kStore, "dev")},
        {"stdout", R"([{"key":"b","value":"1","label":"dev"},{"key":"a","value":null},{"key":"c","value":"x"},
                      {"key":"b","value":"2"},{"value":"v"},{"key":3,"value":"n"},{"key":"d","value":5},"x"])"}},
       {{"args", kv_argv(kStore, "\\0")}, {"stdout", "[]"}},
       {{"args", kv_argv(kStore, "qa")}, {"stdout", R"({"key":"a","value":"b"})"}},
       {{"args", kv_argv(kStore, "bad")}, {"stdout", "not json"}}}));
  auto dev = fetch_kv(kStore, "dev");
  ASSERT_TRUE(dev.ok()) << to_string(dev.error());
  EXPECT_EQ(Json(*dev).dump(), R"({"b":"2","c":"x"})");
  // No label is sent as a backslash followed by a zero, two characters, and not by leaving the
  // argument out.
  auto none = fetch_kv(kStore, std::nullopt);
  ASSERT_TRUE(none.ok()) << to_string(none.error());
  EXPECT_TRUE(none->empty());
  // An object in place of the list, or text that is not JSON, gives an empty result and no error,
  // provided az itself succeeded.
  for (const char* label : {"qa", "bad"}) {
    auto out = fetch_kv(kStore, std::string(label));
    ASSERT_TRUE(out.ok()) << label;
    EXPECT_TRUE(out->empty()) << label;
  }
  EXPECT_EQ(az.calls().at(0), kv_argv(kStore, "dev"));
  EXPECT_EQ(az.calls().at(1), kv_argv(kStore, "\\0"));
}

// The qa answer carries the sign-in hint on stdout, where it must not count, so the error stays
// the plain text from stderr.
TEST(AppConfigFetch, SignInWordsCountOnlyOnTheErrorStream) {
  FakeAz az(Json::array({{{"args", kv_argv(kStore, "dev")},
                          {"stderr", "ERROR: AADSTS70043: The refresh token has expired"},
                          {"exit", 1}},
                         {{"args", kv_argv(kStore, "qa")},
                          {"stdout", "Please run 'az login' to setup account."},
                          {"stderr", "ERROR: Forbidden"},
                          {"exit", 1}}}));
  auto dev = fetch_kv(kStore, "dev");
  ASSERT_FALSE(dev.ok());
  EXPECT_EQ(dev.error(), AzError::not_logged_in());
  auto qa = fetch_kv(kStore, "qa");
  ASSERT_FALSE(qa.ok());
  EXPECT_EQ(qa.error(), AzError::other("ERROR: Forbidden"));
}

TEST(AppConfigFetch, WithoutAzTheErrorNamesIt) {
  test_env::TempDir empty;
  // The search path is one empty folder, so az cannot be found even on a machine that has it.
  az_test::ScopedPath path(empty.path().string());
  auto out = fetch_kv(kStore, "dev");
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.error().text.starts_with("az not found: ")) << out.error().text;
}

// The whole address must be https, one store name and the domain: no user part, port, path, query,
// extra label or trailing slash.
TEST(AppConfigFetch, RefusesEveryAddressButAStoreBeforeRunningAz) {
  FakeAz az;
  // The fake would answer any call with success, so a refusal can come just from the check made
  // before az runs.
  az.reply("[]");
  for (const std::string endpoint :
       {"http://orders.azconfig.io", "https://orders.example.com", "https://orders.azconfig.io:8443",
        "https://user@orders.azconfig.io", "https://evil.com@orders.azconfig.io", "https://orders.azconfig.io/path",
        "https://orders.azconfig.io?x=1", "https://a.b.azconfig.io", "https://.azconfig.io", "",
        "https://orders.azconfig.io.evil.com", "https://orders.azconfig.io/"}) {
    auto out = fetch_kv(endpoint, "dev");
    ASSERT_FALSE(out.ok()) << endpoint;
    EXPECT_EQ(out.error(), AzError::other("Not an App Configuration store address: " + endpoint +
                                          " — expected https://<name>.azconfig.io"));
  }
  EXPECT_TRUE(az.calls().empty());
  // Capitals, digits and a hyphen are allowed in the name. This is the one call the fake sees.
  EXPECT_TRUE(fetch_kv("https://Orders-1.azconfig.io", "dev").ok());
  EXPECT_EQ(az.calls().size(), 1u);
}

}  // namespace
}  // namespace services::app_config

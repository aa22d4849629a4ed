/*
 * Pins how settings are sorted into kinds and how expressions in workflow URLs are turned into
 * real text. Loading reads local.settings.json and parameters.json from one root, and a parameter
 * reaches its value in two steps, from parameter name to setting name to setting value. Resolving
 * gives no result as soon as a braced reference cannot be filled in, whereas recording a reference
 * changes the loaded settings in place.
 */
#include "services/mock/resolver.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace services::mock {
namespace {

TEST(MockResolver, ClassifiesSettingsByTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    const char* value;
    SettingKind kind;
  } cases[] = {
      {"ApiKey", "x", SettingKind::Secret},
      {"StorageAccountKey", "", SettingKind::Secret},
      {"ClientSecret", "https://api.example.com", SettingKind::Secret},
      {"DbPassword", "", SettingKind::Secret},
      {"ApiKeyUrl", "https://api.example.com", SettingKind::Url},
      {"KeyVaultUri", "https://vault.example.com", SettingKind::Url},
      {"Orders_CONNECTIONURL", "https://api.example.com", SettingKind::Other},
      {"A", "http://localhost:7071/api", SettingKind::Other},
      {"A", "HTTP://LOCALHOST", SettingKind::Other},
      {"A", "https://127.0.0.1", SettingKind::Other},
      {"A", "http://0.0.0.0:80/x", SettingKind::Other},
      {"A", "http://[::1]:8080/x", SettingKind::Other},
      {"A", "http://api.localhost/x", SettingKind::Other},
      {"A", "http://api.localhost.example.com/x", SettingKind::Url},
      {"A", "HTTPS://api.example.com", SettingKind::Other},
      {"A", "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=x;SharedAccessKey=y",
       SettingKind::ConnectionString},
      {"A", "DefaultEndpointsProtocol=https;AccountName=a;AccountKey=b", SettingKind::ConnectionString},
      {"A", "UseDevelopmentStorage=true", SettingKind::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_setting(c.name, c.value), c.kind) << c.name << " = " << c.value;
  }
}

TEST(MockResolver, LoadsSettingsAndParametersAndResolvesBracedReferencesOnly) {
  test_env::TempDir root;
  root.write("local.settings.json",
             R"({"Values":{"Orders_Url":"https://orders.example.com/v1","n":5,"Host":"h.example.com"}})");
  root.write("parameters.json",
             R"J({"ordersUrl":{"type":"String","value":"@appsetting('Orders_Url')"},"lit":{"value":"https://x"}})J");
  auto r = Resolver::load(root.path());
  ASSERT_TRUE(r.ok());
  // The parameter "lit" holds a literal and not a setting reference, so it gets no entry in the
  // map.
  EXPECT_EQ(r->param_settings, (std::map<std::string, std::string>{{"ordersUrl", "Orders_Url"}}));
  // The number 5 is kept as a setting, but with an empty raw value, since it is not a string.
  EXPECT_EQ(r->settings.at("n").raw_value, "");
  EXPECT_EQ(r->settings.at("n").kind, SettingKind::Other);

  EXPECT_EQ(r->resolve("@{parameters('ordersUrl')}/orders"), "https://orders.example.com/v1/orders");
  EXPECT_EQ(r->resolve("https://@{appsetting('Host')}/a/@{appsetting('Host')}"), "https://h.example.com/a/h.example.com");
  // Without braces the text comes back unchanged, even though Host is defined.
  EXPECT_EQ(r->resolve("@appsetting('Host')/x"), "@appsetting('Host')/x");
  // One braced reference that cannot be resolved voids the whole result; no half-filled URL is
  // returned.
  EXPECT_EQ(r->resolve("@{variables('u')}/x"), std::nullopt);
  EXPECT_EQ(r->resolve("@{parameters('missing')}/x"), std::nullopt);
  EXPECT_EQ(r->resolve("@{appsetting('Nope')}/x"), std::nullopt);

  // Recording the same pair twice leaves one entry, and an undefined name must not create a
  // setting.
  r->record_reference("Host", "wf1");
  r->record_reference("Host", "wf1");
  r->record_reference("Unknown", "wf1");
  EXPECT_EQ(r->settings.at("Host").references, std::vector<std::string>{"wf1"});
  EXPECT_FALSE(r->settings.count("Unknown"));

  // The parameter still points at Orders_Url, but that setting is now gone, so the second step of
  // the lookup fails.
  root.write("local.settings.json", R"({"Values":{}})");
  auto without = Resolver::load(root.path());
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(without->resolve("@{parameters('ordersUrl')}/orders"), std::nullopt);
}

TEST(MockResolver, MissingOrBrokenSettingsFileIsSettingsMissing) {
  test_env::TempDir root;
  EXPECT_EQ(Resolver::load(root.path()).error(), ScanError::settings_missing());
  // A file that does not parse gives the same error as an absent one.
  root.write("local.settings.json", "{");
  EXPECT_EQ(Resolver::load(root.path()).error(), ScanError::settings_missing());
}

}  // namespace
}  // namespace services::mock

/*
 * Checks how a workspace link is derived from the Values object in a project's
 * local.settings.json. The table test writes one settings text, or no file, into a fresh temporary
 * project per row and compares the whole optional link with the expected one. A link needs the
 * subscription id and the resource group as non-empty strings, while the site name and the Service
 * Bus namespace are optional extras.
 */
#include <gtest/gtest.h>

#include "services/settings_file.h"
#include "tests/support/test_env.h"

namespace {

using services::config::WorkspaceLink;
using services::settings_file::try_bootstrap_link;

// The two ids match the `req` fragment in the test below, so a table row has to state just the
// optional fields.
WorkspaceLink settings_bootstrap_link(std::optional<std::string> site, std::optional<std::string> ns) {
  WorkspaceLink l;
  l.subscription_id = "sub";
  l.resource_group = "rg";
  l.logic_app_name = std::move(site);
  l.sb_namespace = std::move(ns);
  return l;
}

TEST(SettingsBootstrapTest, DerivesALinkFromDeployedSettings) {
  // Holds bare members without braces, so that a row can splice further settings in behind them.
  const std::string req = R"("WORKFLOWS_SUBSCRIPTION_ID": "sub", "WORKFLOWS_RESOURCE_GROUP_NAME": "rg")";
  struct Case {
    std::optional<std::string> file;  // nullopt: no file
    std::optional<WorkspaceLink> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"{broken", std::nullopt},
      {R"({"Values": []})", std::nullopt},
      {R"({"Values": {"WORKFLOWS_SUBSCRIPTION_ID": "", "WORKFLOWS_RESOURCE_GROUP_NAME": "rg",
                      "WEBSITE_SITE_NAME": "site"}})", std::nullopt},
      {R"({"Values": {"WORKFLOWS_SUBSCRIPTION_ID": 5, "WORKFLOWS_RESOURCE_GROUP_NAME": "rg"}})", std::nullopt},
      {"{\"Values\": {" + req + "}}", settings_bootstrap_link(std::nullopt, std::nullopt)},
      {"{\"Values\": {" + req + R"(, "WEBSITE_SITE_NAME": "la-prod"}})", settings_bootstrap_link("la-prod", std::nullopt)},
      {"{\"Values\": {" + req + R"(, "WEBSITE_SITE_NAME": ""}})", settings_bootstrap_link(std::nullopt, std::nullopt)},
      {"{\"Values\": {" + req + R"(, "serviceBus_fullyQualifiedNamespace": "", "serviceBus_namespace": "ns"}})",
       settings_bootstrap_link(std::nullopt, std::nullopt)},
      {"{\"Values\": {" + req + R"(, "serviceBus_namespace": " my-ns "}})",
       settings_bootstrap_link(std::nullopt, "my-ns.servicebus.windows.net")},
      {"{\"Values\": {" + req + R"(, "serviceBus_fullyQualifiedNamespace": " a.b.c ", "serviceBus_namespace": "x"}})",
       settings_bootstrap_link(std::nullopt, "a.b.c")},
      {"{\"Values\": {" + req + R"(, "serviceBus_namespace": "localhost"}})", settings_bootstrap_link(std::nullopt, "localhost")},
      {"{\"Values\": {" + req + R"(, "serviceBus_fullyQualifiedNamespace": 3, "serviceBus_namespace": "127.0.0.1"}})",
       settings_bootstrap_link(std::nullopt, "127.0.0.1")},
  };
  for (const auto& c : cases) {
    test_env::TempDir project;
    if (c.file) project.write("local.settings.json", *c.file);
    EXPECT_EQ(try_bootstrap_link(project.path()), c.expected) << c.file.value_or("(no file)");
  }
}

TEST(SettingsBootstrapTest, BlankIdsAreTakenAsTheyAre) {
  test_env::TempDir project;
  project.write("local.settings.json",
                R"({"Values": {"WORKFLOWS_SUBSCRIPTION_ID": " ", "WORKFLOWS_RESOURCE_GROUP_NAME": "rg"}})");
  auto l = try_bootstrap_link(project.path());
  // Stops the test here on an empty optional, which the lines below would otherwise dereference.
  ASSERT_TRUE(l);
  EXPECT_EQ(l->subscription_id, " ");
  EXPECT_FALSE(l->tenant_id || l->devops_org || l->devops_project);
}

}  // namespace

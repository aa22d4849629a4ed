/*
 * Checks how Azure DevOps URLs, variable groups and web app settings are read, with a fake az in
 * place of the command line. The URL and parser tests call pure functions on fixed text. The
 * listing tests follow the whole path: a typed URL becomes an AdoProject, then a request URL, then
 * an az rest command line, and its output becomes groups or an error text. Each FakeAz both serves
 * the scripted answers and records the calls, so an answer must be set before the call that needs
 * it.
 */
#include "services/env_compare.h"

#include <gtest/gtest.h>

#include "tests/services/az_test_support.h"

namespace services::env_compare {
namespace {

using az_test::FakeAz;
using azure_cli::AzErrorKind;
using J = nlohmann::json;
using Strings = std::vector<std::string>;

const std::string kBase = "https://dev.azure.com/";

// Only %20, %21, %40 and %26 are decoded; %2B, %25 and %2F stay as they are in either letter case.
// In "%%2040" the %20 in the middle becomes a space, giving "% 40", and that space keeps the
// leftover % and 40 from forming a new escape.
TEST(EnvCompareUrls, UrlDecodeUndoesOnlyItsFourEscapesInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"My%20Project%2BX", "My Project%2BX"},
      {"%2b%25%2F%2f", "%2b%25%2F%2f"},
      {"a%21b%40c%26d", "a!b@c&d"},
      // "%2520" becomes "%20" only through the "%25" escape, which is not decoded.
      {"%2520", "%2520"},
      // Replacements run one after the other: "%26" made by none of them.
      {"%%2040", "% 40"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(url_decode(in), want) << in;
}

// The result is always built on the plain https base: a user name before the host is dropped and
// the repository part is cut off. The project comes out decoded, so "My%20Project" is returned as
// "My Project". The case with a trailing newline matters because git ends its output with one. A
// remote on another host, or one without a project, gives nullopt and no error.
TEST(EnvCompareUrls, RemotesOfBothFormsNameTheProject) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"git@ssh.dev.azure.com:v3/org/project/repo", kBase + "org/project"},
      {"git@ssh.dev.azure.com:v3/org/My%20Project/repo\n", kBase + "org/My Project"},
      {"https://org@dev.azure.com/org/My%20Project/_git/repo", kBase + "org/My Project"},
      {"https://dev.azure.com/org/project/_git/repo", kBase + "org/project"},
      {"https://dev.azure.com/org/project/", kBase + "org/project"},
      {"dev.azure.com/org/project", kBase + "org/project"},
      {"https://github.com/org/repo.git", std::nullopt},
      {"git@github.com:org/repo.git", std::nullopt},
      {"https://dev.azure.com/org", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [remote, want] : cases) EXPECT_EQ(ado_url_from_remote(remote), want) << remote;
}

// The checks apply to the decoded name, so %2F, %5C and %0A are refused, and %2e%2e is refused
// just like "..". Only the exact names "." and ".." are barred: "..." and ".hidden" pass. The
// organisation is held to a tighter rule, as "o.rg" fails on its dot. After the project, a tail
// starting with _git or _apis is dropped, but another extra segment, as in "org/a/b", makes the
// URL invalid.
TEST(EnvCompareUrls, TypedUrlsAreCheckedBeforeTheyBecomeARequestPath) {
  const std::pair<std::string, std::optional<AdoProject>> cases[] = {
      {kBase + "org/project", AdoProject{"org", "project"}},
      {"  " + kBase + "org/project/ \n", AdoProject{"org", "project"}},
      {kBase + "org/project/_git/repo", AdoProject{"org", "project"}},
      {kBase + "org/project/_apis/x/y", AdoProject{"org", "project"}},
      {kBase + "my-org/My%20Project", AdoProject{"my-org", "My Project"}},
      {kBase + "org/My Project&Co+1", AdoProject{"org", "My Project&Co+1"}},
      {kBase + "org", std::nullopt},
      {kBase + "org/", std::nullopt},
      {kBase, std::nullopt},
      {kBase + "/project", std::nullopt},
      {kBase + "org/a?b", std::nullopt},
      {kBase + "org/a#b", std::nullopt},
      {kBase + "org/a%2Fb", std::nullopt},
      {kBase + "org/a%5Cb", std::nullopt},
      {kBase + "org/a%0Ab", std::nullopt},
      {kBase + "org/a/b", std::nullopt},
      {kBase + "org/a%zz", std::nullopt},
      {kBase + "org/.", std::nullopt},
      {kBase + "org/..", std::nullopt},
      {kBase + "org/%2e%2e", std::nullopt},
      {kBase + "org/%2E", std::nullopt},
      {kBase + "org/.%2e/_apis", std::nullopt},
      {kBase + "org/...", AdoProject{"org", "..."}},
      {kBase + "org/.hidden", AdoProject{"org", ".hidden"}},
      {kBase + "o.rg/project", std::nullopt},
      {kBase + "org?x/project", std::nullopt},
      {"https://example.com/org/project", std::nullopt},
      {"http://dev.azure.com/org/project", std::nullopt},
  };
  for (const auto& [url, want] : cases) {
    auto parsed = parse_ado_url(url);
    // Each refused URL gives the same message, so the caller learns the expected form but not
    // which check failed.
    if (want) {
      ASSERT_TRUE(parsed.ok()) << url << ": " << parsed.error();
      EXPECT_EQ(*parsed, *want) << url;
    } else {
      ASSERT_FALSE(parsed.ok()) << url;
      EXPECT_EQ(parsed.error(), "Invalid URL — expected https://dev.azure.com/org/project") << url;
    }
  }
  // The decoded name is encoded again for the request: the space becomes %20, & becomes %26 and +
  // becomes %2B. Without this, a project name could change the meaning of the URL.
  EXPECT_EQ(variable_groups_url(AdoProject{"org", "My Project&Co+1"}),
            kBase + "org/My%20Project%26Co%2B1/_apis/distributedtask/variablegroups?api-version=7.1-preview.2");
}

// Of the six entries three survive: those with an empty, a missing or a numeric name are dropped.
// The "count" of 5 matches neither number, so the result must come from the array alone.
TEST(EnvCompareGroups, GroupsAndVariablesComeInByteOrderWithSecretsEmpty) {
  const J response = J::parse(R"({"count": 5, "value": [
      {"name": "beta", "variables": {"b": {"value": "2"}, "A": {"value": "1"}, "a": {"value": "x"}}},
      {"name": "Alpha", "variables": {"pw": {"value": "hunter2", "isSecret": true}, "n": {"value": null},
                                      "k": {"isSecret": false, "value": "v"}, "o": {"value": 5}}},
      {"name": "alpha", "variables": []},
      {"name": ""},
      {"variables": {"x": {"value": "1"}}},
      {"name": 7}]})");
  const auto groups = parse_variable_groups(response);
  ASSERT_EQ(groups.size(), 3u);
  // Byte order puts capitals before small letters, hence "Alpha", "alpha", "beta"; a sort that
  // ignored case could not tell the first two apart.
  EXPECT_EQ(groups[0].name, "Alpha");
  EXPECT_EQ(groups[1].name, "alpha");
  EXPECT_EQ(groups[2].name, "beta");
  // The secret's value is replaced by an empty string even though the response carries one. A null
  // and a number also become empty, but their keys stay, so a comparison still sees that the
  // variable exists.
  EXPECT_EQ(groups[0].variables, (std::map<std::string, std::string>{{"k", "v"}, {"n", ""}, {"o", ""}, {"pw", ""}}));
  EXPECT_TRUE(groups[1].variables.empty());
  Strings keys;
  for (const auto& [k, v] : groups[2].variables) keys.push_back(k);
  EXPECT_EQ(keys, (Strings{"A", "a", "b"}));
  // A "value" that is not an array, or a response that is not an object, counts as no groups and
  // is not an error.
  EXPECT_TRUE(parse_variable_groups(J::parse(R"({"value": {}})")).empty());
  EXPECT_TRUE(parse_variable_groups(J::parse("[]")).empty());
}

// The typed URL has blanks around it, a repository tail and an encoded space. All of that must be
// gone or encoded afresh in the one recorded call, which is compared argument by argument.
TEST(EnvCompareGroups, TheListingRunsAzRestAndMapsItsFailures) {
  const Strings rest = {"rest", "--method", "GET", "--url",
                        kBase + "org/My%20Project/_apis/distributedtask/variablegroups?api-version=7.1-preview.2",
                        "--resource", "499b84ac-1321-427f-aa17-267ca6975798"};
  FakeAz az;
  az.answer(J::array({{{"args", rest}, {"stdout", R"({"value": [{"name": "dev", "variables": {}}]})"}}}));
  auto listed = list_ado_variable_groups(" " + kBase + "org/My%20Project/_git/repo/ ");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_EQ(az.calls(), (std::vector<Strings>{rest}));

  // A failed run reports the trimmed error stream, which may be empty, as with exit code 2. Exit
  // code 0 with output that is not JSON is a parse error instead; its expected text comes from the
  // same parser, so the parser's wording is not fixed here.
  const struct {
    std::string out, err;
    int exit;
    std::string want;
  } failures[] = {
      {"", "ERROR: Please run 'az login' to setup account.", 1, "Session expired — click 🔐 Re-login"},
      {"", "AADSTS700082: expired", 1, "Session expired — click 🔐 Re-login"},
      // The sign-in words count only in the error stream.
      {"run az login", "  ERROR: forbidden\n", 1, "ERROR: forbidden"},
      {"", "", 2, ""},
      {"WARNING: not json", "", 0, "parse error: " + jsonio::parse("WARNING: not json").error()},
  };
  for (const auto& f : failures) {
    az.reply(f.out, f.err, f.exit);
    auto r = list_ado_variable_groups(kBase + "org/My%20Project");
    ASSERT_FALSE(r.ok()) << f.err;
    EXPECT_EQ(r.error(), f.want);
  }
  az.reply(R"({"count": 0})");
  EXPECT_TRUE(list_ado_variable_groups(kBase + "org/My%20Project").value().empty());
}

// The URL is checked before a process is started, so the fake must have recorded no call at all
// after four invalid URLs.
TEST(EnvCompareGroups, AnInvalidUrlRunsNoAz) {
  FakeAz az;
  for (const std::string url : {kBase + "org", kBase + "org/a?b", kBase + "org/a%2Fb", std::string("org/project")}) {
    EXPECT_FALSE(list_ado_variable_groups(url).ok()) << url;
  }
  EXPECT_TRUE(az.calls().empty());
}

// Settings keep the order of the response and are not sorted: Z stays before A. The second A
// overwrites the value "1" with "2" in the first one's place. Entries with a null or missing
// value, without a name, or that are not objects are left out, whereas a variable group keeps a
// null as an empty string.
TEST(EnvCompareAppSettings, ARepeatedNameKeepsItsPlaceWithTheLaterValue) {
  auto settings = parse_app_settings(R"([{"name": "Z", "value": "0"}, {"name": "A", "value": "1"},
      {"name": "A", "value": "2"}, {"name": "B", "value": null}, {"name": "C"}, {"value": "x"}, 4])");
  ASSERT_TRUE(settings.ok());
  Strings shown;
  for (const auto& [k, v] : *settings) shown.push_back(k + "=" + v);
  EXPECT_EQ(shown, (Strings{"Z=0", "A=2"}));

  // Only an array is accepted. An empty object, null or empty output must not pass for an app
  // without settings.
  for (const char* bad : {"WARNING: something", "{}", "null", ""}) {
    auto r = parse_app_settings(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind, AzErrorKind::Other);
    EXPECT_TRUE(r.error().text.starts_with("parse error: ")) << r.error().text;
  }
}

// "sub 1" and "my app" contain spaces and must each arrive as one argument, without quoting or
// splitting.
TEST(EnvCompareAppSettings, TheFetchRunsItsExactCommandLine) {
  const Strings args = {"webapp", "config", "appsettings", "list", "--subscription", "sub 1", "--name", "my app",
                        "--resource-group", "rg", "--query", "[].{name:name,value:value}", "-o", "json"};
  FakeAz az(J::array({{{"args", args}, {"stdout", R"([{"name": "K", "value": "V"}])"}}}));
  auto settings = fetch_azure_app_settings("sub 1", "rg", "my app");
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->at("K"), "V");
  EXPECT_EQ(az.calls(), (std::vector<Strings>{args}));

  az.reply("", "ERROR: Please run 'az login' to setup account.", 1);
  EXPECT_EQ(fetch_azure_app_settings("s", "rg", "a").error().kind, AzErrorKind::NotLoggedIn);
  // The sign-in words are on standard output here, so they must not turn the failure into
  // NotLoggedIn; the trimmed error stream decides.
  az.reply("please az login", "ERROR: (ResourceNotFound) gone\n", 3);
  EXPECT_EQ(fetch_azure_app_settings("s", "rg", "a").error(), azure_cli::AzError::other("ERROR: (ResourceNotFound) gone"));
}

}  // namespace
}  // namespace services::env_compare

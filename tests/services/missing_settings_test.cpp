/*
 * Checks how app-setting names are pulled out of raw text by pattern and then compared with the
 * keys under Values in local.settings.json. The first test hands text straight to the key
 * extractor, while the other two build a temporary project and let the scan read it from disk.
 * Results are compared as whole vectors, so their order and any repeated entries are part of what
 * is pinned.
 */
#include "services/missing_settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_env.h"

namespace {

using services::missing_settings::MissingSetting;
using services::missing_settings::extract_appsetting_keys;
using services::missing_settings::scan;

TEST(MissingSettings, ExtractsBothQuoteFormsInPatternOrder) {
  std::string text = R"x("a": "@{appsetting("Dbl")}", "b": "@appsetting('One')", "c": "@appsetting('')",
      "d": "@{appsetting('Two')}", "e": "@appsetting('One')", "f": "appsetting('NoAt')")x";
  // The single-quoted names come first in text order, repeats included, and the double-quoted Dbl
  // comes last although it opens the text. The empty name and the reference without an @ are
  // dropped.
  EXPECT_EQ(extract_appsetting_keys(text), (std::vector<std::string>{"One", "Two", "One", "Dbl"}));
}

TEST(MissingSettings, ScanListsUndefinedKeysWithTheirSources) {
  test_env::TempDir project;
  project.write("logic_apps/local.settings.json", R"({"Values": {"Defined": "x", "lower": "y"}})");
  project.write("logic_apps/b/workflow.json",
                "@appsetting('Shared') @appsetting('Shared') @appsetting('Shared') @appsetting('Defined')");
  // LOWER counts as missing although "lower" is defined, because names are compared with their
  // case.
  project.write("logic_apps/A/workflow.json", R"x({"x": "@{appsetting("Shared")}", "y": "@appsetting('LOWER')"})x");
  project.write("logic_apps/connections.json", "not json but @appsetting('Shared') counts");
  project.write("logic_apps/host.json", "@appsetting('HostOnly')");
  // A directory that bears the name workflow.json must not be read as a workflow or break the
  // scan.
  std::filesystem::create_directories(project.path() / "logic_apps/dir/workflow.json");
  project.write("logic_apps/dir/other.json", "@appsetting('NotScanned')");

  // Keys come out sorted and so do their sources: a workflow is named by its folder, other files
  // by file name. The three uses of Shared in b give one source.
  EXPECT_EQ(scan(project.path()), (std::vector<MissingSetting>{
                                      {"HostOnly", {"host.json"}},
                                      {"LOWER", {"A"}},
                                      {"Shared", {"A", "b", "connections.json"}},
                                  }));
}

TEST(MissingSettings, WithoutLocalSettingsEveryReferenceIsMissing) {
  // The empty string means that no settings file is written; the other two are broken JSON and a
  // Values that is not an object.
  for (const char* settings : {"", "{", R"({"Values": []})"}) {
    test_env::TempDir project;
    if (*settings) project.write("local.settings.json", settings);
    project.write("wf/workflow.json", "@appsetting('K')");
    project.write("parameters.json", "@appsetting('P')");
    EXPECT_EQ(scan(project.path()),
              (std::vector<MissingSetting>{{"K", {"wf"}}, {"P", {"parameters.json"}}}))
        << settings;
  }
}

}  // namespace

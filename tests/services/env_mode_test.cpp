/*
 * Checks how a project's mode follows from the blob endpoints in its local.settings.json. Each
 * case writes the settings into a fresh temporary folder and goes through the real file reading,
 * so cases share no state.
 */
#include "services/env_mode.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using services::env_mode::EnvMode;
namespace env_mode = services::env_mode;

// Only string values under keys ending in exactly _blobStorageEndpoint count; without one the mode
// is Unknown, as it is for a missing or unreadable file. The development storage text matches in
// any letter case, but the host does not, so LOCALHOST counts as Azure. An empty endpoint is
// neither local nor Azure: beside a local one the result is Local, while two empty ones give
// Mixed.
TEST(EnvModeTest, DetectsTheModeFromBlobEndpoints) {
  struct Case {
    const char* settings;  // nullptr: no file
    EnvMode expected;
  } cases[] = {
      {nullptr, EnvMode::Unknown},
      {"{not json", EnvMode::Unknown},
      {R"({"Values": []})", EnvMode::Unknown},
      {R"({"Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true"}})", EnvMode::Unknown},
      {R"({"Values": {"a_blobStorageEndpoint": "http://127.0.0.1:10000/devstoreaccount1"}})", EnvMode::Local},
      {R"({"Values": {"a_blobStorageEndpoint": "http://LOCALHOST:10000/devstoreaccount1"}})", EnvMode::Azure},
      {R"({"Values": {"_blobStorageEndpoint": "usedevelopmentSTORAGE=true"}})", EnvMode::Local},
      {R"({"Values": {"a_blobStorageEndpoint": "http://localhost:10000/x",
                      "b_blobStorageEndpoint": "https://acct.blob.core.windows.net"}})", EnvMode::Mixed},
      {R"({"Values": {"a_blobStorageEndpoint": "", "b_blobStorageEndpoint": ""}})", EnvMode::Mixed},
      {R"({"Values": {"a_blobStorageEndpoint": "", "b_blobStorageEndpoint": "http://127.0.0.1:10000/"}})",
       EnvMode::Local},
      {R"({"Values": {"a_blobStorageEndpoint": 10000}})", EnvMode::Unknown},
      {R"({"Values": {"a_BlobStorageEndpoint": "http://127.0.0.1:10000/"}})", EnvMode::Unknown},
  };
  for (const auto& c : cases) {
    test_env::TempDir dir;
    if (c.settings) dir.write("local.settings.json", c.settings);
    EXPECT_EQ(env_mode::detect_mode(dir.path()), c.expected) << (c.settings ? c.settings : "(no file)");
  }
}

// The file lies in the logic_apps subfolder, yet the project folder is passed. The number under
// "n" is dropped, which leaves two values, and the keys come back sorted although the file lists z
// first.
TEST(EnvModeTest, ReadsSettingsFromTheLogicAppsFolder) {
  test_env::TempDir dir;
  dir.write("logic_apps/local.settings.json",
            R"({"Values": {"z_blobStorageEndpoint": "https://x", "a_blobStorageEndpoint": "https://y", "n": 1}})");
  auto values = env_mode::read_values(dir.path());
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(env_mode::blob_keys(values), (std::vector<std::string>{"a_blobStorageEndpoint", "z_blobStorageEndpoint"}));
  EXPECT_EQ(env_mode::detect_mode(dir.path()), EnvMode::Azure);
  EXPECT_EQ(env_mode::badge_class(EnvMode::Azure), "env-badge azure");
}

}  // namespace

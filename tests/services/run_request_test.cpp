#include "services/run_request.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using services::run_request::blob_container_for;

std::string one_trigger(const std::string& trigger) {
  return R"({"definition": {"triggers": {"t": )" + trigger + R"(}, "actions": {}}})";
}

TEST(BlobContainerFor, OnlyServiceProviderTriggersWithAContainer) {
  test_env::TempDir project;
  project.write("logic_apps/b/workflow.json",
                one_trigger(R"({"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration": {"containerName": "inbox"}}})"));
  project.write("logic_apps/r/workflow.json", one_trigger(R"({"type": "Request"})"));
  EXPECT_EQ(blob_container_for(project.path(), "b", "serviceProvider"), "inbox");
  EXPECT_EQ(blob_container_for(project.path(), "b", "Request"), std::nullopt);
  EXPECT_EQ(blob_container_for(project.path(), "r", "ServiceProvider"), std::nullopt);
  EXPECT_EQ(blob_container_for(project.path(), "missing", "ServiceProvider"), std::nullopt);
  EXPECT_EQ(blob_container_for(project.path(), "..", "ServiceProvider"), std::nullopt);
}

}  // namespace

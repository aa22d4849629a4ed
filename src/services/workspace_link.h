// The Azure resources one project folder is linked to, as the user
// configuration stores them per folder.
#pragma once

#include <optional>
#include <string>

namespace services::config {

struct WorkspaceLink {
  std::string subscription_id;  // may be empty
  std::string resource_group;
  std::optional<std::string> tenant_id;       // left out of the file when absent
  std::optional<std::string> logic_app_name;  // written as null when absent
  std::optional<std::string> sb_namespace;    // written as null when absent
  std::optional<std::string> devops_org;
  std::optional<std::string> devops_project;

  bool operator==(const WorkspaceLink&) const = default;
};

}  // namespace services::config

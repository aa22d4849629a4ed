// The workflow scan: every outbound HTTP action of the project's workflows
// becomes an Endpoint of a MockContract, with the app settings they use and
// warnings about addresses written into a workflow. Blocking file I/O on the
// caller's thread (the mock start and the log panel's scan run it on the
// blocking pool); it touches only files under the workspace.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "services/mock/contract.h"
#include "services/mock/resolver.h"
#include "services/mock/scan_error.h"

namespace services::mock {

struct ScanOutput {
  MockContract contract;
  std::filesystem::path contract_file;  // the written mock-contract.json
};

// Loads the resolver, scans WORKSPACE (the folder resolve_logic_apps_dir
// gives) and writes the contract file. Nothing is written unless the scan
// succeeded. Errors: SettingsMissing, NoWorkflows, Io.
ScanResult<ScanOutput> scan_workspace(const std::filesystem::path& workspace);

// The endpoint id: the first 8 bytes of SHA-256 over "METHOD template", in hex.
std::string endpoint_id(std::string_view method, std::string_view url_template);

class Scanner {
 public:
  Scanner(std::filesystem::path root, Resolver resolver) : root_(std::move(root)), resolver_(std::move(resolver)) {}

  // The contract of every workflow under the root, endpoints merged by id
  // and ordered by template. Consumes the resolver's settings.
  ScanResult<MockContract> scan();

  // Appends the endpoints of ACTIONS (one actions object) and everything
  // nested in it, depth first: own actions, else, cases, default.
  void walk_actions(const std::string& workflow, const Json& actions, std::vector<Endpoint>& out);

  // One HTTP action; nothing when its uri is not a string.
  std::optional<Endpoint> extract_http(const std::string& workflow, const std::string& action_name,
                                       const Json& action, const Json& siblings);

  const std::vector<Warning>& warnings() const { return warnings_; }

 private:
  std::filesystem::path root_;
  Resolver resolver_;
  std::vector<Warning> warnings_;
};

}  // namespace services::mock

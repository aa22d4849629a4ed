// Azure DevOps through the `az` DevOps extension (command groups "pipelines"
// and "repos"): build pipelines, their runs and branches, classic release
// definitions with their stages, queuing a build and creating a release.
//
// Every operation but run_cmd takes the organisation (normally its URL, passed
// unchanged as "--org") and the project name ("--project") first, runs one or
// more `az` commands, reads the JSON they print and returns records or an
// AzError. Nothing is kept or cached between calls.
//
// Threading: every function blocks until its `az` processes have exited; call
// them on the blocking pool (rt::blocking), never on the UI thread. They share
// no state, so any number may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "services/azure_cli.h"

namespace services::devops_cli {

using azure_cli::AzError;
using azure_cli::AzResult;

// One build pipeline, an element of "pipelines list".
struct Pipeline {
  std::uint64_t id = 0;
  std::string name;
  std::string folder;  // as the service gives it, e.g. "\\Apps"; empty when missing
  bool operator==(const Pipeline&) const = default;
};

// One run (build) of a pipeline, an element of "pipelines runs list". The
// field names are the JSON keys.
struct PipelineRun {
  std::uint64_t id = 0;  // the build id
  std::string buildNumber;
  std::string state;
  std::optional<std::string> result;
  std::string queueTime;
  std::optional<std::string> finishTime;
  std::string sourceBranch;   // the full ref name
  std::string sourceVersion;  // the commit id
  bool operator==(const PipelineRun&) const = default;
};

// A classic release definition of the project.
struct ReleaseDefinition {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> last_release_created_on;
  bool operator==(const ReleaseDefinition&) const = default;
};

// One stage of a release definition.
struct EnvInfo {
  std::string name;
  std::uint64_t current_release_id = 0;  // 0: no release on the stage
  bool operator==(const EnvInfo&) const = default;
};

// One stage of one release.
struct ReleaseEnvStatus {
  std::string name;
  std::string status;  // "notDeployed" when the service gives none
  bool operator==(const ReleaseEnvStatus&) const = default;
};

// What one release carries: its Build artifact and its stages.
struct ReleaseArtifact {
  std::uint64_t release_id = 0;
  std::string release_name;
  std::string created_on;
  std::string build_number;  // "—" when the release names no build
  std::string build_id;
  std::string alias;
  std::string branch;  // without "refs/heads/"
  std::string commit;  // at most the first 8 bytes of the commit id
  std::vector<ReleaseEnvStatus> stages;
  bool operator==(const ReleaseArtifact&) const = default;
};

// Runs `az` with ARGS: the shared runner with the sign-in words searched in
// stdout and stderr joined, and a failure's text taken from stderr, or from
// stdout when stderr is empty. Returns the trimmed stdout.
AzResult<std::string> run_cmd(const std::vector<std::string>& args);

// The project's build pipelines in the order printed.
AzResult<std::vector<Pipeline>> list_pipelines(const std::string& org, const std::string& project);

// The last (at most 20) runs of PIPELINE_ID in the order printed.
AzResult<std::vector<PipelineRun>> list_runs(const std::string& org, const std::string& project,
                                            std::uint64_t pipeline_id);

// Queues a build of PIPELINE_ID on BRANCH; its build number, or "queued" when
// the answer names none.
AzResult<std::string> trigger_build(const std::string& org, const std::string& project, std::uint64_t pipeline_id,
                                    const std::string& branch);

// The branch names of the pipeline's repository without "refs/heads/",
// sorted by bytes. Two commands: the pipeline, then the repository's heads.
AzResult<std::vector<std::string>> list_pipeline_branches(const std::string& org, const std::string& project,
                                                          std::uint64_t pipeline_id);

// The classic release definitions, newest last release first, those that
// never released last.
AzResult<std::vector<ReleaseDefinition>> list_release_definitions(const std::string& org, const std::string& project);

// The release definitions whose Build artifact comes from PIPELINE_ID, in the
// order of list_release_definitions. Runs one "show" per definition, one
// after another; a definition whose show fails is skipped silently.
AzResult<std::vector<ReleaseDefinition>> find_release_defs_for_pipeline(const std::string& org,
                                                                        const std::string& project,
                                                                        std::uint64_t pipeline_id);

// The definition's stages in rank order (a stage without a rank last).
AzResult<std::vector<EnvInfo>> get_release_definition_envs(const std::string& org, const std::string& project,
                                                           std::uint64_t definition_id);

// The alias of the definition's first Build artifact.
AzResult<std::string> get_release_def_artifact_alias(const std::string& org, const std::string& project,
                                                     std::uint64_t definition_id);

// Creates a release of DEFINITION_ID carrying build BUILD_ID as artifact
// ALIAS; the new release's name, or "Release created" when none is printed.
AzResult<std::string> create_release(const std::string& org, const std::string& project,
                                     std::uint64_t definition_id, const std::string& alias,
                                     const std::string& build_id);

// The Build artifact and stages of release RELEASE_ID.
AzResult<ReleaseArtifact> get_release_artifact(const std::string& org, const std::string& project,
                                               std::uint64_t release_id);

// TEXT without every leading repetition of "refs/heads/".
std::string strip_heads(std::string_view text);

// The first 8 bytes of TEXT when it is longer and byte 8 begins a character;
// otherwise TEXT whole.
std::string short_commit(std::string_view text);

namespace detail {
// Strict readers of the two record lists: every element an object, required
// members present, text fields JSON strings (null only for the optional
// ones), ids non-negative 64-bit integers. The message names the first fault.
Result<std::vector<Pipeline>> read_pipelines(const Json& value);
Result<std::vector<PipelineRun>> read_runs(const Json& value);
}  // namespace detail

}  // namespace services::devops_cli

// The fake `az` answers of one small Azure DevOps project, shared by the
// DevOps panel's headless and window tests.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devops_fixture {

using J = nlohmann::json;
using Strings = std::vector<std::string>;

inline const std::string kOrg = "https://dev.azure.com/contoso";
inline const std::string kProject = "Shop";
// Forty hex digits, the length of a full commit id. The table shows the first eight, 01234567.
inline const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

// The arguments of a DevOps command for the fixture's organisation and project.
inline Strings scoped(Strings head, Strings tail = {}) {
  // The order is head, organisation and project, tail, output format. A call is compared with this
  // list as a whole, so it must follow the order the panel uses: pipelines_list() gives pipelines
  // list --org … --project Shop -o json.
  head.insert(head.end(), {"--org", kOrg, "--project", kProject});
  head.insert(head.end(), tail.begin(), tail.end());
  head.insert(head.end(), {"-o", "json"});
  return head;
}
// The limit of 20 is part of the arguments, so a panel asking for another number of runs would
// miss this rule.
inline Strings runs_of(int id) {
  return scoped({"pipelines", "runs", "list"}, {"--pipeline-ids", std::to_string(id), "--top", "20"});
}
inline Strings shown(int id) { return scoped({"pipelines", "show"}, {"--id", std::to_string(id)}); }
// Describes the stages and the build artifacts feeding them. What is deployed on a stage comes
// from release(), called with the id in the stage's currentRelease.
inline Strings definition(int id) {
  return scoped({"pipelines", "release", "definition", "show"}, {"--id", std::to_string(id)});
}
inline Strings release(int id) { return scoped({"pipelines", "release", "show"}, {"--id", std::to_string(id)}); }
inline Strings pipelines_list() { return scoped({"pipelines", "list"}); }
inline Strings definitions_list() { return scoped({"pipelines", "release", "definition", "list"}); }

// The fake prints text, so the JSON is stored dumped as a string; output_of parses it back when a
// test wants to hold or extend the same answer.
inline J answer(const Strings& args, const J& out) { return {{"args", args}, {"stdout", out.dump()}}; }
// Imitates a failing command: the message goes to stderr, the exit code is 1 and there is no
// stdout.
inline J fail(const Strings& args, const std::string& err) { return {{"args", args}, {"stderr", err}, {"exit", 1}}; }

// The result is a J rather than a string so that an unfinished run can pass nullptr and yield a
// JSON null. Time and commit are the same for each run, which keeps the expected table cells
// equal.
inline J run(int id, const std::string& number, const std::string& state, const J& result, const std::string& branch) {
  return {{"id", id},
          {"buildNumber", number},
          {"state", state},
          {"result", result},
          {"queueTime", "2024-05-17T09:41:27.123Z"},
          {"sourceBranch", branch},
          {"sourceVersion", kCommit}};
}

// The deployed build is named under definitionReference.version.name, and comparing it with a
// run's buildNumber tells which run is on a stage. The alias matches the artifact in definition 7.
inline J release_of(const std::string& name, const std::string& build) {
  return {{"name", name},
          {"artifacts",
           J::array({{{"type", "Build"},
                      {"alias", "_api-ci"},
                      {"definitionReference", {{"version", {{"name", build}, {"id", "1"}}}}}}})},
          {"environments", J::array()}};
}

// Four pipelines. Pipeline 1 (api-ci) has three runs and the release
// definition 7 whose Dev stage holds its build 20240517.3 and QA 20240516.1,
// with Prod empty; pipeline 2 (web-ci) has one run and no linked definition;
// pipeline 3 (billing) has no runs. Rule 0 lists the pipelines, rule 1 the
// runs of api-ci.
inline J project_rules() {
  // Pipelines and stages are deliberately out of display order, with the stages ranked 3, 1, 2, so
  // a panel that did not sort them would fail. The specific repos rule for shop stands before the
  // wildcard one, which answers the other repositories with no branches. Each call builds a new
  // array, so tests may change their copy.
  return J::array({
      answer(pipelines_list(), J::array({{{"id", 1}, {"name", "api-ci"}, {"folder", "\\"}},
                                         {{"id", 3}, {"name", "billing"}, {"folder", "\\Apps"}},
                                         {{"id", 2}, {"name", "web-ci"}, {"folder", ""}},
                                         {{"id", 4}, {"name", "audit"}, {"folder", "Apps\\"}}})),
      answer(runs_of(1), J::array({run(101, "20240517.3", "completed", "succeeded", "refs/heads/main"),
                                   run(102, "20240517.2", "inProgress", nullptr, "refs/heads/feature/x"),
                                   run(103, "20240516.1", "completed", "failed", "refs/heads/main")})),
      answer(runs_of(2), J::array({run(201, "9.1", "completed", "partiallySucceeded", "refs/heads/main")})),
      answer(runs_of(3), J::array()),
      answer(shown(1), {{"repository", {{"name", "shop"}}}}),
      answer(shown(2), {{"repository", {{"name", "web"}}}}),
      answer(shown(3), {{"repository", {{"name", "billing"}}}}),
      answer(scoped({"repos", "ref", "list"}, {"--repository", "shop", "--filter", "heads"}),
             J::array({{{"name", "refs/heads/main"}}, {{"name", "refs/heads/develop"}}})),
      answer({"repos", "**"}, J::array()),
      answer(definitions_list(), J::array({{{"id", 7}, {"name", "Shop Release"}}})),
      answer(definition(7),
             {{"artifacts", J::array({{{"type", "Build"},
                                       {"alias", "_api-ci"},
                                       {"definitionReference", {{"definition", {{"id", "1"}}}}}}})},
              {"environments", J::array({{{"name", "Prod"}, {"rank", 3}},
                                         {{"name", "Dev"}, {"rank", 1}, {"currentRelease", {{"id", 70}}}},
                                         {{"name", "QA"}, {"rank", 2}, {"currentRelease", {{"id", 71}}}}})}}),
      answer(release(70), release_of("Release-5", "20240517.3")),
      answer(release(71), release_of("Release-4", "20240516.1")),
  });
}

// What rule I of the project prints.
inline J output_of(size_t i) { return J::parse(project_rules()[i]["stdout"].get<std::string>()); }

// RULES with RULE first.
inline J with_first(J rule, const J& rules) {
  // Earlier rules take precedence, so the new one overrides a project rule with the same
  // arguments. If it is limited to a number of uses, later calls fall through to the project's own
  // answer.
  J out = J::array({std::move(rule)});
  for (const auto& r : rules) out.push_back(r);
  return out;
}

}  // namespace devops_fixture

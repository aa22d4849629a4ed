/*
 * Checks the Azure DevOps operations against a fake az command, both by the command lines they run
 * and by how they read its JSON output. A test gives FakeAz either rules that pair arguments with
 * an output or a single reply, calls an operation with the shared organisation and project, and
 * compares the value or the error; where the order of commands matters it also reads the recorded
 * calls. The record tests at the end feed parsed JSON straight to the readers.
 */
#include "services/devops_cli.h"

#include <gtest/gtest.h>

#include "tests/services/az_test_support.h"

namespace services::devops_cli {
namespace {

using az_test::FakeAz;
using azure_cli::AzErrorKind;
using Strings = std::vector<std::string>;
using J = nlohmann::json;

const std::string kOrg = "https://dev.azure.com/contoso";
// The blank inside shows that the name is passed as one argument and not split.
const std::string kProject = "Web Shop";

// The arguments of an operation, after the organisation and project.
Strings scoped(Strings head, Strings tail = {}) {
  // The command words come first, then the organisation and project, the operation's own options,
  // and "-o json" last. The recorded calls are compared as whole lists, so this order counts.
  head.insert(head.end(), {"--org", kOrg, "--project", kProject});
  head.insert(head.end(), tail.begin(), tail.end());
  head.insert(head.end(), {"-o", "json"});
  return head;
}

// Pairs one argument list with what the fake prints and its exit code; by default it succeeds with
// an empty stderr.
J rule(const Strings& args, const std::string& out, const std::string& err = "", int exit = 0) {
  return {{"args", args}, {"stdout", out}, {"stderr", err}, {"exit", exit}};
}

Strings definition_show(const std::string& id) {
  return scoped({"pipelines", "release", "definition", "show"}, {"--id", id});
}

// Takes the message from the same reader the operations use, so the tests do not pin its wording.
// The text must be invalid JSON, as the error is read without a check.
std::string reader_message(const std::string& text) { return jsonio::parse(text).error(); }

TEST(DevOpsCli, EveryOperationRunsItsExactCommandLine) {
  FakeAz az(J::array({
      rule(scoped({"pipelines", "list"}), "[]"),
      rule(scoped({"pipelines", "runs", "list"}, {"--pipeline-ids", "18446744073709551615", "--top", "20"}), "[]"),
      rule(scoped({"pipelines", "run"}, {"--id", "12", "--branch", "feature/a b"}), R"({"buildNumber": "20240517.3"})"),
      rule(scoped({"pipelines", "show"}, {"--id", "12"}), R"({"repository": {"name": "shop repo", "id": "r-1"}})"),
      rule(scoped({"repos", "ref", "list"}, {"--repository", "shop repo", "--filter", "heads"}), "[]"),
      rule(scoped({"pipelines", "release", "definition", "list"}), R"([{"id": 4, "name": "Deploy"}])"),
      rule(definition_show("4"), R"({"artifacts": [{"type": "Build", "alias": "_shop"}], "environments": []})"),
      rule(scoped({"pipelines", "release", "create"}, {"--definition-id", "4", "--artifact-metadata-list", "_shop=981"}),
           R"({"name": "Release-7"})"),
      rule(scoped({"pipelines", "release", "show"}, {"--id", "70"}), R"({"name": "Release-7"})"),
  }));

  EXPECT_TRUE(list_pipelines(kOrg, kProject).ok());
  // The largest unsigned 64-bit value, 2^64 - 1, must reach the command line undamaged; a signed
  // or floating-point step on the way would change it.
  EXPECT_TRUE(list_runs(kOrg, kProject, 18446744073709551615ull).ok());
  EXPECT_EQ(trigger_build(kOrg, kProject, 12, "feature/a b").value(), "20240517.3");
  // Takes two commands: the pipeline is shown to learn its repository, then the refs of that
  // repository are listed. The repository's name is preferred to its id.
  EXPECT_TRUE(list_pipeline_branches(kOrg, kProject, 12).ok());
  EXPECT_TRUE(list_release_definitions(kOrg, kProject).ok());
  // Lists the definitions and shows each one. The only one here has a Build artifact that refers
  // to no pipeline, so nothing is linked.
  EXPECT_EQ(find_release_defs_for_pipeline(kOrg, kProject, 12).value().size(), 0u);
  EXPECT_TRUE(get_release_definition_envs(kOrg, kProject, 4).ok());
  EXPECT_EQ(get_release_def_artifact_alias(kOrg, kProject, 4).value(), "_shop");
  EXPECT_EQ(create_release(kOrg, kProject, 4, "_shop", "981").value(), "Release-7");
  EXPECT_EQ(get_release_artifact(kOrg, kProject, 70).value().release_name, "Release-7");

  // Ten calls make twelve commands, since the branch listing and the search for linked definitions
  // run two each. That is why the definition list appears twice and definition 4 is shown three
  // times.
  const std::vector<Strings> expected = {
      scoped({"pipelines", "list"}),
      scoped({"pipelines", "runs", "list"}, {"--pipeline-ids", "18446744073709551615", "--top", "20"}),
      scoped({"pipelines", "run"}, {"--id", "12", "--branch", "feature/a b"}),
      scoped({"pipelines", "show"}, {"--id", "12"}),
      scoped({"repos", "ref", "list"}, {"--repository", "shop repo", "--filter", "heads"}),
      scoped({"pipelines", "release", "definition", "list"}),
      scoped({"pipelines", "release", "definition", "list"}),
      definition_show("4"),
      definition_show("4"),
      definition_show("4"),
      scoped({"pipelines", "release", "create"}, {"--definition-id", "4", "--artifact-metadata-list", "_shop=981"}),
      scoped({"pipelines", "release", "show"}, {"--id", "70"}),
  };
  EXPECT_EQ(az.calls(), expected);
}

TEST(DevOpsCli, FailuresKeepTheRunnersErrorWithTheOutputWhenStderrIsEmpty) {
  FakeAz az;
  // The three parts of a reply are stdout, stderr and the exit code. The output becomes the error
  // text only if stderr is empty; the next reply has both, and stderr wins.
  az.reply("TF400813: not authorized", "", 1);
  EXPECT_EQ(list_pipelines(kOrg, kProject).error(), AzError::other("TF400813: not authorized"));
  az.reply("ignored output", "ERROR: project not found", 1);
  EXPECT_EQ(list_runs(kOrg, kProject, 1).error(), AzError::other("ERROR: project not found"));
  // A missing login is recognised by its text and becomes an error of its own, whether the text is
  // on stderr, as here, or on stdout, as in the reply after it.
  az.reply("", "Please run 'az login' to setup account.", 1);
  EXPECT_EQ(trigger_build(kOrg, kProject, 1, "main").error(), AzError::not_logged_in());
  az.reply("AADSTS700082: the refresh token has expired", "", 1);
  EXPECT_EQ(get_release_artifact(kOrg, kProject, 1).error(), AzError::not_logged_in());
}

TEST(DevOpsCli, OutputThatIsNoJsonNamesTheOperationAndTheReadersMessage) {
  FakeAz az;
  az.reply("WARNING: not json");
  const std::string why = reader_message("WARNING: not json");
  struct Case {
    const char* prefix;
    // The operations return different result types; wrapping each one down to its error lets them
    // share one table.
    std::function<AzError()> call;
  };
  const std::vector<Case> cases = {
      {"parse pipelines: ", [] { return list_pipelines(kOrg, kProject).error(); }},
      {"parse runs: ", [] { return list_runs(kOrg, kProject, 1).error(); }},
      {"parse run response: ", [] { return trigger_build(kOrg, kProject, 1, "main").error(); }},
      {"parse release create: ", [] { return create_release(kOrg, kProject, 1, "a", "2").error(); }},
      {"parse release show: ", [] { return get_release_artifact(kOrg, kProject, 1).error(); }},
      {"parse pipeline show: ", [] { return list_pipeline_branches(kOrg, kProject, 1).error(); }},
      {"parse release defs: ", [] { return list_release_definitions(kOrg, kProject).error(); }},
      {"parse definition: ", [] { return get_release_definition_envs(kOrg, kProject, 1).error(); }},
      {"parse definition: ", [] { return get_release_def_artifact_alias(kOrg, kProject, 1).error(); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), AzError::other(c.prefix + why)) << c.prefix;
  }
  // The second command of the branch listing has its own prefix.
  az.answer(J::array({rule(scoped({"pipelines", "show"}, {"--id", "1"}), R"({"repository": {"id": "r"}})"),
                      rule({"**"}, "")}));
  // The show command succeeds here and the catch-all rule answers the ref listing with nothing, so
  // the failure must carry the prefix of the second command.
  EXPECT_EQ(list_pipeline_branches(kOrg, kProject, 1).error(), AzError::other("parse refs: " + reader_message("")));
  // Empty output of a listing is no list either.
  EXPECT_EQ(list_pipelines(kOrg, kProject).error(), AzError::other("parse pipelines: " + reader_message("")));
}

TEST(DevOpsCli, ShapeFaultsHaveTheirOwnTextsAndMissingMembersFallBack) {
  FakeAz az;
  // Neither the name (a number) nor the id (null) is text, which counts the same as having no
  // repository.
  az.reply(R"({"repository": {"name": 3, "id": null}})");
  EXPECT_EQ(list_pipeline_branches(kOrg, kProject, 5).error(), AzError::other("pipeline has no repository field"));
  EXPECT_EQ(az.calls().size(), 1u) << "no ref listing without a repository";

  // Valid JSON, but neither an array nor an object with a value array, the two forms a listing may
  // have.
  az.reply(R"({"count": 0})");
  EXPECT_EQ(list_release_definitions(kOrg, kProject).error(), AzError::other("unexpected release definitions shape"));

  // Only the first Build artifact is looked at.
  az.reply(R"({"artifacts": [{"type": "Git", "alias": "src"}, {"type": "Build", "alias": 1},
                             {"type": "Build", "alias": "_later"}]})");
  // The search ends at the first Build artifact: its alias 1 is no text, and "_later" is not tried
  // in its place.
  EXPECT_EQ(get_release_def_artifact_alias(kOrg, kProject, 5).error(),
            AzError::other("No Build artifact found in release definition"));
  // A single object where a list is expected counts as having no artifacts.
  az.reply(R"({"artifacts": {"type": "Build", "alias": "x"}})");
  EXPECT_EQ(get_release_def_artifact_alias(kOrg, kProject, 5).error(),
            AzError::other("No Build artifact found in release definition"));

  // The run was accepted, so an unreadable or missing build number is not an error; the fixed word
  // "queued" is returned. A release without a name is treated alike below.
  az.reply(R"({"buildNumber": 20240517})");
  EXPECT_EQ(trigger_build(kOrg, kProject, 5, "main").value(), "queued");
  az.reply(R"({"id": 3})");
  EXPECT_EQ(trigger_build(kOrg, kProject, 5, "main").value(), "queued");
  az.reply(R"({"name": null})");
  EXPECT_EQ(create_release(kOrg, kProject, 5, "_a", "1").value(), "Release created");
}

TEST(DevOpsCli, BranchesLoseEveryHeadsPrefixAndSortByBytes) {
  FakeAz az(J::array({
      rule(scoped({"pipelines", "show"}, {"--id", "9"}), R"({"repository": {"name": {"x": 1}, "id": "repo-id"}})"),
      rule(scoped({"repos", "ref", "list"}, {"--repository", "repo-id", "--filter", "heads"}), R"([
        {"name": "refs/heads/main"}, {"name": "x"}, {"name": "refs/heads/refs/heads/feature"},
        {"name": "refs/heads/"}, {"name": 7}, {"objectId": "abc"}, {"name": "Main"}, {"name": "refs/tags/v1"}
      ])"),
  }));
  // The doubled prefix of "feature" is removed entirely. "refs/heads/" would leave an empty name
  // and is dropped, as are entries without a text name, while a tag keeps its full path. In byte
  // order capitals sort before small letters, so "Main" comes first.
  EXPECT_EQ(list_pipeline_branches(kOrg, kProject, 9).value(), (Strings{"Main", "feature", "main", "refs/tags/v1", "x"}));

  // A listing wrapped in an object with a value member is accepted too, and without branches the
  // result is empty and not an error.
  az.answer(J::array({rule(scoped({"pipelines", "show"}, {"--id", "9"}), R"({"repository": {"name": "r"}})"),
                      rule({"repos", "**"}, R"({"value": []})")}));
  EXPECT_EQ(list_pipeline_branches(kOrg, kProject, 9).value(), Strings{});
}

TEST(DevOpsCli, ReleaseDefinitionsNewestReleaseFirstThoseWithoutLast) {
  FakeAz az;
  az.reply(R"({"value": [
    {"id": 1, "name": "none"},
    {"id": 2, "name": "january", "lastRelease": {"createdOn": "2024-01-02T10:00:00Z"}},
    {"id": "3", "name": "string id"},
    {"id": 4, "name": "march", "lastRelease": {"createdOn": "2024-03-01T08:00:00Z"}},
    {"id": -5, "name": "negative"},
    {"id": 6, "name": "also none", "lastRelease": {"createdOn": null}},
    {"id": 7}
  ]})");
  auto defs = list_release_definitions(kOrg, kProject);
  ASSERT_TRUE(defs.ok()) << to_string(defs.error());
  // Ids 3 (text) and -5 (negative) and the entry without a name are left out silently. A createdOn
  // of null counts as no release, and the entries without one keep the order they came in, 1
  // before 6.
  EXPECT_EQ(*defs, (std::vector<ReleaseDefinition>{{4, "march", "2024-03-01T08:00:00Z"},
                                                   {2, "january", "2024-01-02T10:00:00Z"},
                                                   {1, "none", std::nullopt},
                                                   {6, "also none", std::nullopt}}));
}

TEST(DevOpsCli, LinkedDefinitionsMatchAStringPipelineIdOneShowAfterAnother) {
  // id is JSON source text, so a caller chooses between the string "7" and the number 7. The Git
  // artifact refers to pipeline 7 every time, to show that only Build artifacts are matched.
  auto build_from = [](const std::string& id) {
    return J{{"artifacts", J::array({{{"type", "Git"}, {"definitionReference", {{"definition", {{"id", "7"}}}}}},
                                     {{"type", "Build"}, {"definitionReference", {{"definition", {{"id", J::parse(id)}}}}}}})}}
        .dump();
  };
  FakeAz az(J::array({
      rule(scoped({"pipelines", "release", "definition", "list"}), R"([
        {"id": 10, "name": "plus", "lastRelease": {"createdOn": "2024-02-01"}},
        {"id": 11, "name": "number"},
        {"id": 12, "name": "broken", "lastRelease": {"createdOn": "2024-05-01"}},
        {"id": 13, "name": "fails"},
        {"id": 14, "name": "digits"},
        {"id": 15, "name": "other pipeline"},
        {"id": 16, "name": "overflow"}
      ])"),
      rule(definition_show("10"), build_from(R"("+7")")),
      rule(definition_show("11"), build_from("7")),
      rule(definition_show("12"), "not json"),
      rule(definition_show("13"), "", "ERROR: boom", 1),
      rule(definition_show("14"), build_from(R"("007")")),
      rule(definition_show("15"), build_from(R"("8")")),
      rule(definition_show("16"), build_from(R"("18446744073709551623")")),
  }));
  auto linked = find_release_defs_for_pipeline(kOrg, kProject, 7);
  ASSERT_TRUE(linked.ok()) << to_string(linked.error());
  std::vector<std::string> names;
  for (const auto& d : *linked) names.push_back(d.name);
  // Texts are compared by their numeric value, so "+7" and "007" match 7, but the JSON number 7
  // does not. 18446744073709551623 is 2^64 + 7 and would wrap round to 7 if overflow went
  // unnoticed. The definitions with bad output or a failed show are skipped without failing the
  // search.
  EXPECT_EQ(names, (Strings{"plus", "digits"}));
  const auto calls = az.calls();
  // One listing and one show for each of the seven definitions; the failures at 12 and 13 do not
  // stop the rest.
  ASSERT_EQ(calls.size(), 8u);
  // The shows follow the sorted list: newest release first.
  EXPECT_EQ(calls[1], definition_show("12"));
  EXPECT_EQ(calls[2], definition_show("10"));
  EXPECT_EQ(calls[3], definition_show("11"));

  // The rule matches every command, so the listing itself fails, and unlike a failed show that
  // ends the whole search.
  az.answer(J::array({rule({"**"}, "", "Please run 'az login'", 1)}));
  EXPECT_EQ(find_release_defs_for_pipeline(kOrg, kProject, 7).error(), AzError::not_logged_in());
}

TEST(DevOpsCli, StagesComeInRankOrderWithoutRankLast) {
  FakeAz az;
  az.reply(R"({"environments": [
    {"name": "Prod", "rank": 3, "currentRelease": {"id": 41}},
    {"name": "Unranked", "currentRelease": {"id": 0}},
    {"id": 9},
    {"name": "Dev", "rank": 1},
    {"name": "QA", "rank": 1, "currentRelease": {"id": "12"}}
  ]})");
  // Dev and QA share rank 1 and stay in the order they came; the entry without a name is dropped.
  // A release id of 0 stands for none, and is also given when currentRelease is missing or its id
  // is text, as with QA.
  EXPECT_EQ(get_release_definition_envs(kOrg, kProject, 3).value(),
            (std::vector<EnvInfo>{{"Dev", 0}, {"QA", 0}, {"Prod", 41}, {"Unranked", 0}}));
  // environments is an object and not a list, which reads as no stages and not as an error.
  az.reply(R"({"environments": {}})");
  EXPECT_EQ(get_release_definition_envs(kOrg, kProject, 3).value(), std::vector<EnvInfo>{});
}

TEST(DevOpsCli, ReleaseArtifactReadsTheFirstBuildArtifactAndEveryStage) {
  FakeAz az;
  az.reply(R"({"name": "Release-12", "createdOn": "2024-05-17T09:41:27Z",
    "artifacts": [
      {"type": "Git", "alias": "src"},
      {"type": "Build", "alias": "_shop", "definitionReference": {
        "version": {"name": "20240517.3", "id": "981"},
        "branch": {"name": "refs/heads/refs/heads/release/1"},
        "sourceVersion": {"id": "0123456789abcdef0123456789abcdef01234567", "name": "ignored"}}},
      {"type": "Build", "alias": "_second"}],
    "environments": [{"name": "Dev", "status": "succeeded"}, {"name": "Prod"}, {"status": "x"},
                     {"name": "QA", "status": 3}]})");
  // The reply has no id, so 12 comes from the argument. The version gives the build number by its
  // name and the build id by its id, the branch loses both heads prefixes, and the commit is cut
  // to 8 characters. A stage whose status is missing or no text counts as notDeployed, and one
  // without a name is left out.
  ReleaseArtifact expected{12, "Release-12", "2024-05-17T09:41:27Z", "20240517.3", "981", "_shop", "release/1",
                           "01234567", {{"Dev", "succeeded"}, {"Prod", "notDeployed"}, {"QA", "notDeployed"}}};
  EXPECT_EQ(get_release_artifact(kOrg, kProject, 12).value(), expected);

  // The type is compared with its case, so "build" is no Build artifact. The artifact's members
  // then keep their defaults, apart from the dash shown as build number, while the stages are
  // still read.
  az.reply(R"({"artifacts": [{"type": "build"}], "environments": [{"name": "Dev"}]})");
  ReleaseArtifact bare;
  bare.release_id = 5;
  bare.build_number = "—";
  bare.stages = {{"Dev", "notDeployed"}};
  EXPECT_EQ(get_release_artifact(kOrg, kProject, 5).value(), bare);

  // The commit falls back to the version's name; a short one stays whole.
  az.reply(R"({"artifacts": [{"type": "Build", "definitionReference": {"sourceVersion": {"id": 1, "name": "abc1234"}}}]})");
  EXPECT_EQ(get_release_artifact(kOrg, kProject, 5).value().commit, "abc1234");
}

TEST(DevOpsCli, ShortCommitCutsOnlyAtACharacterBoundary) {
  EXPECT_EQ(short_commit("0123456789abcdef0123456789abcdef01234567"), "01234567");
  EXPECT_EQ(short_commit("01234567"), "01234567");
  EXPECT_EQ(short_commit("0123456"), "0123456");
  // é takes two bytes in UTF-8. Here they are bytes 7 and 8, so a cut after 8 bytes would split it
  // and the text stays whole; in the next case é begins at byte 8 and the cut falls just before
  // it.
  EXPECT_EQ(short_commit("0123456é9"), "0123456é9") << "byte 8 is inside é";
  EXPECT_EQ(short_commit("01234567é"), "01234567");
  EXPECT_EQ(strip_heads("refs/heads/refs/heads/x"), "x");
  EXPECT_EQ(strip_heads("refs/tags/stable"), "refs/tags/stable");
  // A name made of nothing but prefixes becomes empty, which is why the branch listing has to drop
  // empty names.
  EXPECT_EQ(strip_heads("refs/heads/refs/heads/"), "");
}

TEST(DevOpsRecords, PipelinesAndRunsReadStrictly) {
  struct Case {
    const char* json;
    bool ok;
  };
  // Id and name are required, and folder may be absent but not null. Unknown members are ignored.
  // An id must be a whole number from 0 to 2^64 - 1, so 18446744073709551616 is one too many. One
  // bad element spoils the list, and the object form with value is refused.
  const std::vector<Case> pipelines = {
      {R"([{"id": 1, "name": "a"}])", true},
      {R"([{"id": 1, "name": "a", "folder": "\\Apps", "extra": {"x": [1]}}])", true},
      {R"([{"id": 1}])", false},
      {R"([{"id": 1, "name": null}])", false},
      {R"([{"id": 1, "name": "a", "folder": null}])", false},
      {R"([{"id": "1", "name": "a"}])", false},
      {R"([{"id": -1, "name": "a"}])", false},
      {R"([{"id": 1.5, "name": "a"}])", false},
      {R"([{"id": 18446744073709551616, "name": "a"}])", false},
      {R"([{"id": 1, "name": "a"}, 3])", false},
      {R"({"value": []})", false},
  };
  for (const auto& c : pipelines) {
    auto read = detail::read_pipelines(Json::parse(c.json));
    EXPECT_EQ(read.ok(), c.ok) << c.json;
  }
  EXPECT_EQ(detail::read_pipelines(Json::parse(R"([{"id": 2, "name": "b"}])")).value(),
            (std::vector<Pipeline>{{2, "b", ""}}));
  // The message gives the position, counted from 0, and the member, so the faulty entry can be
  // found in a long listing.
  EXPECT_EQ(detail::read_pipelines(Json::parse(R"([{"id": 1}])")).error(), "element 0: missing field `name`");

  // Only the id is required. result and finishTime may be null, as a run that has not ended has
  // neither, but buildNumber and sourceBranch may be absent and not null.
  const std::vector<Case> runs = {
      {R"([{"id": 1}])", true},
      {R"([{"id": 1, "result": null, "finishTime": null, "_links": {}, "requestedBy": {"id": "u"}}])", true},
      {R"([{"id": 1, "buildNumber": null}])", false},
      {R"([{"id": 1, "state": 3}])", false},
      {R"([{"id": 1, "result": 1}])", false},
      {R"([{"id": 1, "sourceBranch": null}])", false},
      {R"([{"buildNumber": "1"}])", false},
  };
  for (const auto& c : runs) {
    auto read = detail::read_runs(Json::parse(c.json));
    EXPECT_EQ(read.ok(), c.ok) << c.json;
  }
  // The nullopt is finishTime, null in the JSON below; the times are kept as the text that came.
  const PipelineRun full{981, "20240517.3", "completed", "succeeded", "2024-05-17T09:41:27Z", std::nullopt,
                         "refs/heads/main", "abc"};
  EXPECT_EQ(detail::read_runs(Json::parse(R"([{"id": 981, "buildNumber": "20240517.3", "state": "completed",
      "result": "succeeded", "queueTime": "2024-05-17T09:41:27Z", "finishTime": null,
      "sourceBranch": "refs/heads/main", "sourceVersion": "abc"}])"))
                .value(),
            std::vector<PipelineRun>{full});

  // Through the service: one bad run fails the whole list.
  FakeAz az;
  az.reply(R"([{"id": 1, "buildNumber": "1"}, {"id": 2, "buildNumber": null}])");
  auto listed = list_runs(kOrg, kProject, 3);
  ASSERT_FALSE(listed.ok());
  // The operation's prefix comes before the reader's own message, and element 1 is the second run,
  // the one whose buildNumber is null.
  EXPECT_EQ(listed.error().text.rfind("parse runs: element 1: ", 0), 0u) << listed.error().text;
  // An empty array is a valid answer with no pipelines, unlike the empty output tested earlier,
  // which is an error.
  az.reply("[]");
  EXPECT_EQ(list_pipelines(kOrg, kProject).value(), std::vector<Pipeline>{});
}

}  // namespace
}  // namespace services::devops_cli

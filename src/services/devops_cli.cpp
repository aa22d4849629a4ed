/*
 * Turns Azure DevOps operations into `az` command lines and their JSON output into records. An
 * operation builds its arguments with with_scope, runs them through run_cmd, parses the text and
 * picks out fields; a failure at one of these steps normally ends the operation with an AzError.
 * Pipelines and runs go through strict readers, where one bad element rejects the whole list. The
 * other answers are read leniently through text_at and id_at, which give nothing for a missing or
 * mistyped member, so the caller chooses a default, a skip or an error. No state is kept, so an
 * alias or id needed by a later operation must be passed in by the caller.
 */
#include "services/devops_cli.h"

#include <algorithm>
#include <initializer_list>
#include <charconv>
#include <utility>

namespace services::devops_cli {

namespace {

constexpr std::string_view kHeads = "refs/heads/";

// The output read as one JSON document, or the reader's message behind PREFIX.
AzResult<Json> parse_output(const std::string& out, std::string_view prefix) {
  // PREFIX names the step that failed, so the same reader message can be told apart between
  // operations. On success the document is moved out, not copied.
  auto parsed = jsonio::parse(out);
  if (!parsed) return AzError::other(std::string(prefix) + parsed.error());
  return std::move(*parsed);
}

// Member NAME of an object, or nullptr (not an object, or no such member).
const Json* member(const Json& value, std::string_view name) {
  // The result points into VALUE, so it must not outlive the document or be used after the
  // document changes.
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

// The member at PATH when it is a JSON string.
std::optional<std::string> text_at(const Json& value, std::initializer_list<std::string_view> path) {
  // Walks one object level per name and stops at the first that is missing or sits under a
  // non-object. With {"repository", "name"} on {"repository": null} the second step finds no
  // object and gives nothing.
  const Json* at = &value;
  for (auto name : path) {
    at = member(*at, name);
    if (!at) return std::nullopt;
  }
  // Numbers are not converted: a member holding 42 gives nothing, while "42" gives the text.
  if (!at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

// The member at PATH when it is a non-negative integer (nlohmann keeps those
// as unsigned; a value past 64 bits reads as floating point and is no id).
std::optional<std::uint64_t> id_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* at = &value;
  for (auto name : path) {
    at = member(*at, name);
    if (!at) return std::nullopt;
  }
  // A negative, fractional or quoted number gives nothing, so callers can tell it from a real 0.
  if (!at->is_number_unsigned()) return std::nullopt;
  return at->get<std::uint64_t>();
}

// An optional "+" and decimal digits that fit in 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  // std::from_chars does not accept a leading "+", so one is removed here. "+17" gives 17, while
  // "++17" fails the digit check below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone do not ensure a fit: 18446744073709551616 is one past the 64-bit maximum and is
  // refused here instead of wrapping.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Places the scope between the command words and the command's own options: {"pipelines", "list"}
// with an empty tail becomes pipelines list --org ORG --project PROJECT -o json. The final option
// makes `az` print JSON, which the parsing in the callers depends on. Values stay separate
// elements, so nothing is quoted here.
std::vector<std::string> with_scope(std::vector<std::string> head, const std::string& org, const std::string& project,
                                    std::vector<std::string> tail) {
  head.insert(head.end(), {"--org", org, "--project", project});
  head.insert(head.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
  head.insert(head.end(), {"-o", "json"});
  return head;
}

// Shared by the three operations that read a definition in full: matching it to a pipeline,
// listing its stages and finding its artifact alias.
std::vector<std::string> definition_show_args(const std::string& org, const std::string& project,
                                              std::uint64_t definition_id) {
  return with_scope({"pipelines", "release", "definition", "show"}, org, project,
                    {"--id", std::to_string(definition_id)});
}

// The first element of the array "artifacts" whose "type" is exactly "Build".
const Json* first_build_artifact(const Json& value) {
  const Json* artifacts = member(value, "artifacts");
  if (!artifacts || !artifacts->is_array()) return nullptr;
  for (const auto& artifact : *artifacts) {
    // A missing or non-string "type" compares unequal, so such an element is passed over. The
    // returned pointer aims into VALUE and lives only as long as it does.
    if (text_at(artifact, {"type"}) == "Build") return &artifact;
  }
  return nullptr;
}

// Looks at each Build artifact, not just the first, because a definition may draw on several
// pipelines.
bool built_from(const Json& definition, std::uint64_t pipeline_id) {
  const Json* artifacts = member(definition, "artifacts");
  if (!artifacts || !artifacts->is_array()) return false;
  for (const auto& artifact : *artifacts) {
    if (text_at(artifact, {"type"}) != "Build") continue;
    const auto id = text_at(artifact, {"definitionReference", "definition", "id"});
    // The id inside an artifact is text, so it is parsed before comparing: "17" matches pipeline
    // 17. Text that is no number yields an empty optional, which equals no id.
    if (id && parse_unsigned(*id) == pipeline_id) return true;
  }
  return false;
}

// Reading of the strict records.

struct RecordError {
  std::string message;
};

// A member that is present but null passes here; the type check in the caller then refuses it. The
// reference points into OBJECT.
const Json& required(const Json& object, const char* key) {
  const Json* found = member(object, key);
  if (!found) throw RecordError{std::string("missing field `") + key + "`"};
  return *found;
}

std::uint64_t read_id(const Json& object, const char* key) {
  const Json& value = required(object, key);
  if (!value.is_number_unsigned()) {
    throw RecordError{std::string("invalid type for `") + key + "`: expected a non-negative 64-bit integer, found " +
                      value.type_name()};
  }
  return value.get<std::uint64_t>();
}

std::string read_text_value(const Json& value, const char* key) {
  if (!value.is_string()) {
    throw RecordError{std::string("invalid type for `") + key + "`: expected a string, found " + value.type_name()};
  }
  return value.get<std::string>();
}

std::string read_text(const Json& object, const char* key) { return read_text_value(required(object, key), key); }

// A text field with a default: missing gives the empty text; null is wrong.
std::string read_text_or_empty(const Json& object, const char* key) {
  const Json* found = member(object, key);
  return found ? read_text_value(*found, key) : std::string();
}

// An optional text field: missing and null read as absent.
std::optional<std::string> read_optional_text(const Json& object, const char* key) {
  const Json* found = member(object, key);
  if (!found || found->is_null()) return std::nullopt;
  return read_text_value(*found, key);
}

// Converts a whole array or nothing: the first faulty element ends the read, and its zero-based
// index leads the message. A third element without an id gives "element 2: missing field `id`", to
// which the calling operation adds its own prefix.
template <class T, class Read>
Result<std::vector<T>> read_list(const Json& value, Read read) {
  if (!value.is_array()) return Err(std::string("expected an array, found ") + value.type_name());
  std::vector<T> out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const Json& element = value[i];
    // Checked before READ runs, since member() treats a non-object like a missing field and the
    // message would then blame the wrong thing.
    if (!element.is_object()) {
      return Err("element " + std::to_string(i) + ": expected an object, found " + element.type_name());
    }
    try {
      out.push_back(read(element));
    } catch (const RecordError& e) {
      return Err("element " + std::to_string(i) + ": " + e.message);
    }
  }
  return out;
}

}  // namespace

// "refs/heads/main" gives "main", "refs/tags/v1" stays as it is, and "refs/heads/" alone gives the
// empty text, which callers must expect.
std::string strip_heads(std::string_view text) {
  while (text.starts_with(kHeads)) text.remove_prefix(kHeads.size());
  return std::string(text);
}

std::string short_commit(std::string_view text) {
  constexpr size_t kShort = 8;
  // In UTF-8 a byte of the form 10xxxxxx continues a character, so a cut before it would split
  // that character. The length test comes first because it guards the read of byte 8. A 40-digit
  // hex commit id is cut to its first 8 digits.
  const bool boundary = text.size() > kShort && (static_cast<unsigned char>(text[kShort]) & 0xC0) != 0x80;
  return std::string(boundary ? text.substr(0, kShort) : text);
}

namespace detail {

// Needs "id" and "name"; "folder" may be missing, but a null folder rejects the list.
Result<std::vector<Pipeline>> read_pipelines(const Json& value) {
  return read_list<Pipeline>(value, [](const Json& o) {
    Pipeline p;
    p.id = read_id(o, "id");
    p.name = read_text(o, "name");
    p.folder = read_text_or_empty(o, "folder");
    return p;
  });
}

// Only "id" is required. "result" and "finishTime" may also be null, so a run that has neither yet
// still reads; null in another text field rejects the list.
Result<std::vector<PipelineRun>> read_runs(const Json& value) {
  return read_list<PipelineRun>(value, [](const Json& o) {
    PipelineRun r;
    r.id = read_id(o, "id");
    r.buildNumber = read_text_or_empty(o, "buildNumber");
    r.state = read_text_or_empty(o, "state");
    r.result = read_optional_text(o, "result");
    r.queueTime = read_text_or_empty(o, "queueTime");
    r.finishTime = read_optional_text(o, "finishTime");
    r.sourceBranch = read_text_or_empty(o, "sourceBranch");
    r.sourceVersion = read_text_or_empty(o, "sourceVersion");
    return r;
  });
}

}  // namespace detail

// The operations below all run `az` through this call, so the choice of sign-in detection and
// failure text applies to them alike.
AzResult<std::string> run_cmd(const std::vector<std::string>& args) {
  return azure_cli::run_with(args, azure_cli::AzRunOptions{azure_cli::SignInText::Joined,
                                                           azure_cli::ErrorText::ErrorElseOutput, true});
}

// A command failure is passed on unchanged, while bad JSON and bad records both get the "parse
// pipelines: " prefix.
AzResult<std::vector<Pipeline>> list_pipelines(const std::string& org, const std::string& project) {
  auto out = run_cmd(with_scope({"pipelines", "list"}, org, project, {}));
  if (!out) return out.failure();
  auto json = parse_output(*out, "parse pipelines: ");
  if (!json) return json.failure();
  auto list = detail::read_pipelines(*json);
  if (!list) return AzError::other("parse pipelines: " + list.error());
  return std::move(*list);
}

AzResult<std::vector<PipelineRun>> list_runs(const std::string& org, const std::string& project,
                                            std::uint64_t pipeline_id) {
  // The limit of 20 is applied by `az`; the code does not trim the answer itself.
  auto out = run_cmd(
      with_scope({"pipelines", "runs", "list"}, org, project, {"--pipeline-ids", std::to_string(pipeline_id), "--top", "20"}));
  if (!out) return out.failure();
  auto json = parse_output(*out, "parse runs: ");
  if (!json) return json.failure();
  auto list = detail::read_runs(*json);
  if (!list) return AzError::other("parse runs: " + list.error());
  return std::move(*list);
}

AzResult<std::string> trigger_build(const std::string& org, const std::string& project, std::uint64_t pipeline_id,
                                    const std::string& branch) {
  auto out = run_cmd(
      with_scope({"pipelines", "run"}, org, project, {"--id", std::to_string(pipeline_id), "--branch", branch}));
  if (!out) return out.failure();
  auto json = parse_output(*out, "parse run response: ");
  if (!json) return json.failure();
  // The command has already succeeded here, so a missing build number is no failure. Likewise, an
  // error starting with "parse run response: " does not show that no build was queued.
  return text_at(*json, {"buildNumber"}).value_or("queued");
}

AzResult<std::vector<std::string>> list_pipeline_branches(const std::string& org, const std::string& project,
                                                          std::uint64_t pipeline_id) {
  auto shown = run_cmd(with_scope({"pipelines", "show"}, org, project, {"--id", std::to_string(pipeline_id)}));
  if (!shown) return shown.failure();
  auto pipeline = parse_output(*shown, "parse pipeline show: ");
  if (!pipeline) return pipeline.failure();
  auto repo = text_at(*pipeline, {"repository", "name"});
  // The repository's id stands in when the pipeline carries no name for it; either is passed to
  // "--repository" below.
  if (!repo) repo = text_at(*pipeline, {"repository", "id"});
  if (!repo) return AzError::other("pipeline has no repository field");

  auto refs_out =
      run_cmd(with_scope({"repos", "ref", "list"}, org, project, {"--repository", *repo, "--filter", "heads"}));
  if (!refs_out) return refs_out.failure();
  auto refs = parse_output(*refs_out, "parse refs: ");
  if (!refs) return refs.failure();
  std::vector<std::string> branches;
  // An answer that is not an array gives an empty branch list, not an error.
  if (refs->is_array()) {
    for (const auto& ref : *refs) {
      auto name = text_at(ref, {"name"});
      if (!name) continue;
      std::string branch = strip_heads(*name);
      if (!branch.empty()) branches.push_back(std::move(branch));
    }
  }
  // Byte order puts upper case before lower case, so "Zeta" comes ahead of "alpha".
  std::stable_sort(branches.begin(), branches.end());
  return branches;
}

AzResult<std::vector<ReleaseDefinition>> list_release_definitions(const std::string& org, const std::string& project) {
  auto out = run_cmd(with_scope({"pipelines", "release", "definition", "list"}, org, project, {}));
  if (!out) return out.failure();
  auto json = parse_output(*out, "parse release defs: ");
  if (!json) return json.failure();
  // Accepts both a bare array and an object that wraps the array in "value".
  const Json* list = json->is_array() ? &*json : member(*json, "value");
  if (!list || !list->is_array()) return AzError::other("unexpected release definitions shape");

  std::vector<ReleaseDefinition> defs;
  for (const auto& element : *list) {
    const auto id = id_at(element, {"id"});
    auto name = text_at(element, {"name"});
    // An entry without a usable id or name is dropped and the rest are kept, unlike in the strict
    // readers.
    if (!id || !name) continue;
    defs.push_back(ReleaseDefinition{*id, std::move(*name), text_at(element, {"lastRelease", "createdOn"})});
  }
  std::stable_sort(defs.begin(), defs.end(), [](const ReleaseDefinition& a, const ReleaseDefinition& b) {
    // When either date is missing, only a dated entry goes before an undated one. Two undated
    // entries compare as equal, which keeps the ordering valid for the sort and leaves them in
    // printed order.
    if (!a.last_release_created_on || !b.last_release_created_on) {
      return a.last_release_created_on.has_value() && !b.last_release_created_on.has_value();
    }
    // Compares the dates as text, which follows time as long as the timestamps share one ISO 8601
    // form and offset.
    return *a.last_release_created_on > *b.last_release_created_on;
  });
  return defs;
}

AzResult<std::vector<ReleaseDefinition>> find_release_defs_for_pipeline(const std::string& org,
                                                                        const std::string& project,
                                                                        std::uint64_t pipeline_id) {
  auto defs = list_release_definitions(org, project);
  if (!defs) return defs.failure();
  std::vector<ReleaseDefinition> linked;
  for (auto& def : *defs) {
    auto out = run_cmd(definition_show_args(org, project, def.id));
    // Only a failure of the initial list is reported. An empty result can therefore also mean that
    // the definitions could not be shown.
    if (!out) continue;
    auto json = jsonio::parse(*out);
    if (!json) continue;
    if (built_from(*json, pipeline_id)) linked.push_back(std::move(def));
  }
  return linked;
}

AzResult<std::vector<EnvInfo>> get_release_definition_envs(const std::string& org, const std::string& project,
                                                           std::uint64_t definition_id) {
  auto out = run_cmd(definition_show_args(org, project, definition_id));
  if (!out) return out.failure();
  auto json = parse_output(*out, "parse definition: ");
  if (!json) return json.failure();
  // Keeps the rank beside the stage just for sorting, as EnvInfo has no field for it.
  struct Ranked {
    std::uint64_t rank;
    EnvInfo env;
  };
  std::vector<Ranked> ranked;
  const Json* envs = member(*json, "environments");
  if (envs && envs->is_array()) {
    for (const auto& env : *envs) {
      auto name = text_at(env, {"name"});
      if (!name) continue;
      // A stage without a rank counts as 999, so ranks 2, none, 1 come out as 1, 2, none. Equal
      // ranks keep their printed order because the sort is stable.
      ranked.push_back(Ranked{id_at(env, {"rank"}).value_or(999),
                              EnvInfo{std::move(*name), id_at(env, {"currentRelease", "id"}).value_or(0)}});
    }
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
  std::vector<EnvInfo> result;
  result.reserve(ranked.size());
  for (auto& r : ranked) result.push_back(std::move(r.env));
  return result;
}

AzResult<std::string> get_release_def_artifact_alias(const std::string& org, const std::string& project,
                                                     std::uint64_t definition_id) {
  auto out = run_cmd(definition_show_args(org, project, definition_id));
  if (!out) return out.failure();
  auto json = parse_output(*out, "parse definition: ");
  if (!json) return json.failure();
  const Json* build = first_build_artifact(*json);
  // A missing Build artifact and one without a text alias both end in the error below. The alias
  // is copied out because BUILD points into the local document.
  auto alias = build ? text_at(*build, {"alias"}) : std::nullopt;
  if (!alias) return AzError::other("No Build artifact found in release definition");
  return std::move(*alias);
}

AzResult<std::string> create_release(const std::string& org, const std::string& project,
                                     std::uint64_t definition_id, const std::string& alias,
                                     const std::string& build_id) {
  // Alias and build id are joined into one argument: alias "_App" and build "812" give "_App=812".
  // The alias should be the one the definition uses, as get_release_def_artifact_alias returns it.
  auto out = run_cmd(with_scope({"pipelines", "release", "create"}, org, project,
                                {"--definition-id", std::to_string(definition_id), "--artifact-metadata-list",
                                 alias + "=" + build_id}));
  if (!out) return out.failure();
  auto json = parse_output(*out, "parse release create: ");
  if (!json) return json.failure();
  return text_at(*json, {"name"}).value_or("Release created");
}

AzResult<ReleaseArtifact> get_release_artifact(const std::string& org, const std::string& project,
                                               std::uint64_t release_id) {
  auto out =
      run_cmd(with_scope({"pipelines", "release", "show"}, org, project, {"--id", std::to_string(release_id)}));
  if (!out) return out.failure();
  auto json = parse_output(*out, "parse release show: ");
  if (!json) return json.failure();

  ReleaseArtifact release;
  // Set before the search so that a release without a Build artifact still shows the dash; the
  // other artifact fields then stay empty.
  release.build_number = "—";
  if (const Json* build = first_build_artifact(*json)) {
    const Json& ref = *build;
    release.build_number = text_at(ref, {"definitionReference", "version", "name"}).value_or("—");
    release.build_id = text_at(ref, {"definitionReference", "version", "id"}).value_or("");
    release.alias = text_at(ref, {"alias"}).value_or("");
    release.branch = strip_heads(text_at(ref, {"definitionReference", "branch", "name"}).value_or(""));
    auto commit = text_at(ref, {"definitionReference", "sourceVersion", "id"});
    // The commit id is preferred, with the source version's name as the fallback; short_commit
    // then shortens whichever was found.
    if (!commit) commit = text_at(ref, {"definitionReference", "sourceVersion", "name"});
    release.commit = short_commit(commit.value_or(""));
  }
  release.release_name = text_at(*json, {"name"}).value_or("");
  release.created_on = text_at(*json, {"createdOn"}).value_or("");
  // Taken from the argument, so it is set even when the answer carries no id.
  release.release_id = release_id;
  const Json* envs = member(*json, "environments");
  if (envs && envs->is_array()) {
    for (const auto& env : *envs) {
      auto name = text_at(env, {"name"});
      if (!name) continue;
      // Stages keep the order printed; no rank is applied here, unlike in
      // get_release_definition_envs.
      release.stages.push_back(ReleaseEnvStatus{std::move(*name), text_at(env, {"status"}).value_or("notDeployed")});
    }
  }
  return release;
}

}  // namespace services::devops_cli

// Map testing for the Maps tab: the project's Liquid and XSLT map files with
// the workflows that use them, test runs of Liquid maps (DotLiquid through
// `dotnet script` when it is installed, else the built-in engine with three
// DotLiquid-like filters), and sample input shaped like what a map reads.
//
// Every function is synchronous. The scans and the runs touch the disk or
// start processes: call them on the blocking pool, never the UI thread.
// The sample-input functions are pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/json.h"
#include "platform/liquid/liquid.h"

namespace services::maps_check {

enum class MapKind { Liquid, Xslt };

struct MapFile {
  std::string name;       // the file name without its last extension
  std::string rel_path;   // relative to the scanned root, "/"-joined
  std::string full_path;  // root joined with the names met on the way down
  MapKind kind = MapKind::Liquid;
  bool operator==(const MapFile&) const = default;
};

// Map files under ROOT down to six folders deep (hidden entries and
// node_modules skipped, links followed), stably sorted by name bytewise.
// An unreadable root gives an empty list.
std::vector<MapFile> scan_maps(const std::filesystem::path& root);

// The recursive step of scan_maps: appends what FOLDER holds at DEPTH.
void walk(const std::filesystem::path& root, const std::filesystem::path& folder, unsigned depth,
          std::vector<MapFile>& out);

// Map name → workflows (direct sub-folders of FOLDER) whose Liquid or XSLT actions use it.
std::unordered_map<std::string, std::vector<std::string>> scan_workflow_map_usages(const std::filesystem::path& folder);

enum class LiquidEngine { DotnetScript, BuiltIn };

// How long the `dotnet` children may run before their group is killed.
struct DotnetBounds {
  std::chrono::milliseconds run{std::chrono::seconds(120)};
  std::chrono::milliseconds probe{std::chrono::seconds(20)};
};

// Renders TEMPLATE on the JSON INPUT: with DotLiquid when `dotnet` answers
// and its run succeeds, else with the built-in engine. Errors: "Invalid JSON
// input: {}" (checked first), "Parser build: {}", "Template parse: {}",
// "Render: {}". A failed DotLiquid run is not reported; it falls back.
// Filter names match ignoring case; the built-in engine passes a value
// through a filter it does not have, and names such filters in
// UNKNOWN_FILTERS when given; WARNINGS gets the lines of what else its
// render passed over (a date format it cannot read).
[[nodiscard]] Result<std::pair<std::string, LiquidEngine>> eval_liquid(
    std::string_view template_text, std::string_view input, const DotnetBounds& bounds = {},
    std::vector<std::string>* unknown_filters = nullptr, std::vector<std::string>* warnings = nullptr);

// The DotLiquid step alone: the script's standard output, or a failure text.
// Runs in a private temporary folder that is removed afterwards.
[[nodiscard]] Result<std::string> eval_liquid_dotnet(std::string_view template_text, std::string_view input,
                                                     const DotnetBounds& bounds = {});

// The text of run.csx for the two file paths (`"` and `\` escaped).
std::string run_script(const std::string& template_path, const std::string& input_path);

bool dotnet_available(const DotnetBounds& bounds = {});
bool dotnet_script_available(const DotnetBounds& bounds = {});
// `dotnet tool install -g dotnet-script`. Errors: "Failed to run dotnet: {}"
// or its trimmed standard error.
[[nodiscard]] Result<void> install_dotnet_script(std::chrono::milliseconds bound = std::chrono::minutes(5));

liquid::Value json_val_to_liquid(const Json& value);
Json liquid_val_to_json(const liquid::Value& value);

// The built-in engine's DotLiquid-like filters; arguments are ignored.
class JsonFilterParser final : public liquid::FilterParser {
 public:
  liquid::FilterReflection reflection() const override;
  Result<std::unique_ptr<liquid::FilterEval>> parse(liquid::FilterArguments arguments) const override;
};
class Base64EncodeParser final : public liquid::FilterParser {
 public:
  liquid::FilterReflection reflection() const override;
  Result<std::unique_ptr<liquid::FilterEval>> parse(liquid::FilterArguments arguments) const override;
};
class Base64DecodeParser final : public liquid::FilterParser {
 public:
  liquid::FilterReflection reflection() const override;
  Result<std::unique_ptr<liquid::FilterEval>> parse(liquid::FilterArguments arguments) const override;
};

// Sample input for a map: the paths of its output tags nested into objects,
// leaves from fake_value; pretty JSON, or "{}" when it reads nothing.
std::string suggest_liquid_input(std::string_view template_text);

// Adds PATH (non-empty) to OBJECT; an existing leaf or object wins.
void insert_path(Json& object, const std::vector<std::string>& path);

// A plausible sample for a field called NAME.
Json fake_value(std::string_view name);

// TEXT with its first character upper-cased by the Unicode rules.
std::string capitalise(std::string_view text);

}  // namespace services::maps_check

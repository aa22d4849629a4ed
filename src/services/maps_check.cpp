/*
 * Finds a project's Liquid and XSLT map files, lists the workflows that use each map, test-runs
 * Liquid templates and drafts sample input for them. A test run tries DotLiquid through a dotnet
 * script first and falls back to the built-in engine when that fails. The built-in path turns the
 * JSON input into liquid values and adds three filters, one of which converts values back to JSON.
 * Sample input is guessed from the names in a template's output tags. Scans and test runs block on
 * files and child processes.
 */
#include "services/maps_check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "platform/proc/capture.h"
#include "platform/text/crypto.h"
#include "platform/text/regex.h"
#include "platform/text/strings.h"
#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"
#include "services/workflow_analysis.h"
#include "services/workflow_definitions.h"
#include "platform/text/ascii.h"

namespace services::maps_check {
namespace fs = std::filesystem;
namespace {

// The root has depth 0 and a folder at depth 7 is not opened, so a map is found at most six
// folders below the root.
constexpr unsigned kMaxDepth = 7;

std::string lossy(const fs::path& p) { return text::lossy_utf8(p.string()); }

// The extension is compared in lower case, so "Order.XSLT" counts as a map. No value means the
// file is not a map and the walk skips it.
std::optional<MapKind> kind_of(const fs::path& file) {
  const std::string ext = text::ascii_lower(file.extension().string());
  if (ext == ".liquid") return MapKind::Liquid;
  if (ext == ".xsl" || ext == ".xslt") return MapKind::Xslt;
  return std::nullopt;
}

// A private folder for one DotLiquid run, removed with the object.
class RunFolder {
 public:
  RunFolder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "vek-runner-liquid-XXXXXX").string();
    // mkdtemp creates the folder and writes its final name over the X's in the string's own
    // buffer. On failure path_ stays empty, which a user of the object must test for and which the
    // destructor takes as nothing to remove.
    if (char* made = ::mkdtemp(pattern.data())) path_ = made;  // mode 0700
  }
  ~RunFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing on a failed removal; what cannot
    // be removed stays on disk.
    fs::remove_all(path_, ec);
  }
  // A copy would be a second owner, and the first one destroyed would remove the folder under the
  // other.
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Makes a path fit between the quotes of a regular C# string literal: a quote or backslash gets a
// backslash in front, so a\b becomes a\\b.
std::string csharp_escaped(const std::string& path) {
  std::string out;
  for (char c : text::lossy_utf8(path)) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

proc::Command dotnet(std::vector<std::string> args) {
  proc::Command cmd;
  cmd.argv.push_back("dotnet");
  for (auto& a : args) cmd.argv.push_back(std::move(a));
  return cmd;
}

// False covers three cases alike: the program could not be run, it ran past BOUND, or it exited
// with a code other than 0.
bool probe_ok(std::vector<std::string> args, std::chrono::milliseconds bound) {
  auto run = proc::run_capture(dotnet(std::move(args)), bound);
  return run && !run->timed_out && run->exit_code == 0;
}

// The three filters share this shape: arguments dropped, a text out.
template <class Fn>
class TextFilterEval final : public liquid::FilterEval {
 public:
  TextFilterEval(std::string name, std::string type, Fn fn) : name_(std::move(name)), type_(std::move(type)), fn_(fn) {}
  Result<liquid::Value> evaluate(const liquid::Value& input, liquid::Runtime&) const override {
    return liquid::Value(fn_(input));
  }
  std::string display() const override { return name_; }
  std::string debug() const override { return type_; }

 private:
  std::string name_;
  std::string type_;
  Fn fn_;
};

// Deduces Fn from the argument, so the filter parsers below can pass a plain function without
// spelling out its type.
template <class Fn>
std::unique_ptr<liquid::FilterEval> text_filter(std::string name, std::string type, Fn fn) {
  return std::make_unique<TextFilterEval<Fn>>(std::move(name), std::move(type), fn);
}

// Goes through liquid_val_to_json, which reads numeric text as a number: the text 42 comes out as
// 42, without quotes.
std::string json_text(const liquid::Value& v) { return jsonio::compact(liquid_val_to_json(v)); }
std::string base64_text(const liquid::Value& v) { return text::base64_encode(v.to_text()); }
// Input that is not base64, or whose bytes are not UTF-8, gives an empty text instead of failing
// the render.
std::string unbase64_text(const liquid::Value& v) {
  auto bytes = text::base64_decode(v.to_text());
  if (!bytes || !text::is_valid_utf8(*bytes)) return {};
  return *bytes;
}

using text::contains;

}  // namespace

// ---------------------------------------------------------------- map files

namespace {

// Folders by device and inode: a link back up the tree, or two links to one
// folder, are walked once.
using Visited = std::set<std::pair<dev_t, ino_t>>;

// stat follows links, so a link and its target give the same pair and the second one met is
// refused. A folder that cannot be examined also counts as not to be walked.
bool first_visit(const fs::path& folder, Visited& visited) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  return visited.emplace(st.st_dev, st.st_ino).second;
}

void walk_once(const fs::path& root, const fs::path& folder, unsigned depth, std::vector<MapFile>& out,
               Visited& visited) {
  if (depth == kMaxDepth || !first_visit(folder, visited)) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path entry = folder / it->path().filename();
    const std::string name = lossy(entry.filename());
    // Applies to files as well as folders: a map whose name starts with a dot is not listed.
    if (name.empty() || name[0] == '.' || name == "node_modules") continue;
    std::error_code type_ec;
    const auto status = fs::status(entry, type_ec);  // follows links
    if (type_ec) continue;
    if (fs::is_directory(status)) {
      walk_once(root, entry, depth + 1, out, visited);
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    auto kind = kind_of(entry);
    if (!kind) continue;
    MapFile file;
    file.name = lossy(entry.stem());
    std::error_code rel_ec;
    // Works on the path text alone and resolves no links, so a map reached through a linked folder
    // is listed under the link's place in the tree.
    fs::path rel = entry.lexically_relative(root);
    file.rel_path = rel.empty() || rel_ec ? name : text::lossy_utf8(rel.generic_string());
    file.full_path = lossy(entry);
    file.kind = *kind;
    out.push_back(std::move(file));
  }
}

}  // namespace

void walk(const fs::path& root, const fs::path& folder, unsigned depth, std::vector<MapFile>& out) {
  // The set lives for one call, so a folder is walked once per call, not once per process.
  Visited visited;
  walk_once(root, folder, depth, out, visited);
}

std::vector<MapFile> scan_maps(const fs::path& root) {
  std::vector<MapFile> out;
  walk(root, root, 0, out);
  // The name has no extension, so Order.liquid and Order.xslt compare equal; the stable sort
  // leaves such pairs in the order the walk met them.
  std::stable_sort(out.begin(), out.end(), [](const MapFile& a, const MapFile& b) { return a.name < b.name; });
  return out;
}

std::unordered_map<std::string, std::vector<std::string>> scan_workflow_map_usages(const fs::path& folder) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!fs::is_directory(it->path(), type_ec)) continue;
    const std::string workflow = lossy(it->path().filename());
    // Maps are named by actions only.
    for (const auto& map : services::workflows::load_summary(it->path() / "workflow.json", workflow)->maps) {
      // One workflow's maps are handled in a row, so if it is already listed for this map it is
      // the last entry. Comparing with back() is therefore enough to keep each workflow once per
      // map.
      auto& users = out[map];
      if (users.empty() || users.back() != workflow) users.push_back(workflow);
    }
  }
  return out;
}

// ---------------------------------------------------------------- test runs

std::string run_script(const std::string& template_path, const std::string& input_path) {
  // The script reads both texts from files, so only the two paths need escaping, not the template
  // or the input. Write, unlike WriteLine, adds no line end to the rendered text.
  return "\n"
         "#r \"nuget: DotLiquid, 2.1.0\"\n"
         "using DotLiquid;\n"
         "using System.IO;\n"
         "\n"
         "var template = Template.Parse(File.ReadAllText(\"" +
         csharp_escaped(template_path) +
         "\"));\n"
         "var input    = File.ReadAllText(\"" +
         csharp_escaped(input_path) +
         "\");\n"
         "var hash     = Hash.FromJson(input);\n"
         "Console.Write(template.Render(hash));\n";
}

// Tells only that dotnet itself runs. eval_liquid asks no more than this: if the dotnet-script
// tool is absent, the script run fails and the built-in engine takes over.
bool dotnet_available(const DotnetBounds& bounds) { return probe_ok({"--version"}, bounds.probe); }

bool dotnet_script_available(const DotnetBounds& bounds) { return probe_ok({"script", "--version"}, bounds.probe); }

Result<void> install_dotnet_script(std::chrono::milliseconds bound) {
  auto run = proc::run_capture(dotnet({"tool", "install", "-g", "dotnet-script"}), bound);
  if (!run) return Err("Failed to run dotnet: " + run.error());
  // A run cut off by BOUND is an error whatever its exit code.
  if (run->exit_code == 0 && !run->timed_out) return Ok();
  return Err(std::string(text::trim(run->err)));
}

Result<std::string> eval_liquid_dotnet(std::string_view template_text, std::string_view input, const DotnetBounds& bounds) {
  // Declared first so that the folder outlives the child process; each return below then removes
  // the three files with it.
  RunFolder folder;
  if (folder.path().empty()) return Err("Could not create a private temporary folder");
  const fs::path template_file = folder.path() / "template.liquid";
  const fs::path input_file = folder.path() / "input.json";
  const fs::path script_file = folder.path() / "run.csx";
  for (const auto& [file, bytes] : {std::pair<fs::path, std::string>{template_file, std::string(template_text)},
                                    {input_file, std::string(input)},
                                    {script_file, run_script(template_file.string(), input_file.string())}}) {
    if (auto written = services::detail::write_atomic(file, bytes); !written) return Err(written.error());
  }
  const std::string script_arg = text::is_valid_utf8(script_file.string()) ? script_file.string() : std::string();
  auto run = proc::run_capture(dotnet({"script", script_arg}), bounds.run);
  if (!run) return Err(run.error());
  // Tested before the exit code, so output from a run that was cut short is not returned as a
  // result.
  if (run->timed_out) return Err("dotnet script did not finish in time");
  if (run->exit_code == 0) return run->out;
  return Err(run->err);
}

Result<std::pair<std::string, LiquidEngine>> eval_liquid(std::string_view template_text, std::string_view input,
                                                         const DotnetBounds& bounds,
                                                         std::vector<std::string>* unknown_filters,
                                                         std::vector<std::string>* warnings) {
  // Cleared up front because only the built-in engine fills them: after a DotLiquid run, or an
  // early error, they are empty and hold nothing from an earlier call.
  if (unknown_filters) unknown_filters->clear();
  if (warnings) warnings->clear();
  // Parsed before an engine is chosen, so invalid JSON gives the same error with or without
  // dotnet.
  auto doc = services::detail::parse_bounded(input);
  if (!doc) return Err("Invalid JSON input: " + doc.error());
  if (dotnet_available(bounds)) {
    // A failure here, be it a timeout, a template error or a missing tool, is dropped, and the
    // template is tried again below. The engine in the result tells the caller which one rendered
    // the text.
    if (auto out = eval_liquid_dotnet(template_text, input, bounds)) {
      return std::pair{std::move(*out), LiquidEngine::DotnetScript};
    }
  }

  // Matches output tags with nothing in them, with or without trim dashes: "a{{ }}b" becomes "ab".
  // Only the built-in engine gets the cleaned text; DotLiquid was given the template as written.
  static const text::Regex empty_tag(R"(\{\{-?\s*-?\}\})");
  const std::string cleaned = empty_tag.replace_all(template_text, "");
  auto parser = liquid::Parser::standard();
  if (!parser) return Err("Parser build: " + parser.error());
  for (std::shared_ptr<const liquid::FilterParser> f :
       {std::shared_ptr<const liquid::FilterParser>(std::make_shared<JsonFilterParser>()),
        std::shared_ptr<const liquid::FilterParser>(std::make_shared<Base64EncodeParser>()),
        std::shared_ptr<const liquid::FilterParser>(std::make_shared<Base64DecodeParser>())}) {
    if (auto added = parser->add_filter(std::move(f)); !added) return Err("Parser build: " + added.error());
  }
  auto tpl = parser->parse(cleaned);
  if (!tpl) return Err("Template parse: " + tpl.error());
  // Taken before rendering, so the caller has the list even when the render fails.
  if (unknown_filters) *unknown_filters = tpl->unknown_filters();

  liquid::Object globals;
  // Members of an object become top-level variables. Other input has no names to offer, so an
  // array such as [1,2] is reached as "content".
  if (doc->is_object()) {
    for (const auto& [name, value] : doc->items()) globals.set(name, json_val_to_liquid(value));
  } else {
    globals.set("content", json_val_to_liquid(*doc));
  }
  auto rendered = tpl->render(globals, warnings);
  if (!rendered) return Err("Render: " + rendered.error());
  return std::pair{std::move(*rendered), LiquidEngine::BuiltIn};
}

liquid::Value json_val_to_liquid(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return {};
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    // The JSON parser stores non-negative integers as unsigned, so a plain 5 comes through here.
    // Up to INT64_MAX the value stays an integer; 18446744073709551615 becomes a double and loses
    // its last digits.
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
      return static_cast<double>(u);
    }
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::array: {
      liquid::Array out;
      out.reserve(value.size());
      for (const auto& v : value) out.push_back(json_val_to_liquid(v));
      return out;
    }
    case Json::value_t::object: {
      liquid::Object out;
      for (const auto& [k, v] : value.items()) out.set(k, json_val_to_liquid(v));
      return out;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: return {};
  }
  return {};
}

Json liquid_val_to_json(const liquid::Value& value) {
  using Kind = liquid::Value::Kind;
  switch (value.kind()) {
    case Kind::Bool: return value.as_bool();
    case Kind::Int: return value.as_int();
    case Kind::Float: {
      const double d = value.as_float();
      // JSON has no NaN or infinity, so such a value becomes null.
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case Kind::String: {
      const std::string& s = value.as_string();
      std::int64_t i = 0;
      const char* begin = s.data();
      const char* end = s.data() + s.size();
      // from_chars accepts no leading plus, so one is stepped over: "+5" gives 5. The last test
      // below refuses "+-5", which would otherwise pass as -5. The whole text must be digits, and
      // leading zeros are lost: "007" gives 7.
      const char* digits = begin != end && *begin == '+' ? begin + 1 : begin;
      if (auto [p, ec] = std::from_chars(digits, end, i); ec == std::errc() && p == end && digits != end &&
                                                          !(digits != begin && *digits == '-')) {
        return i;
      }
      // Reached by decimals and by integers too large for 64 bits. It starts at the sign again, so
      // "+1.5" fails and stays text. "1e3" becomes 1000, while "nan" and "inf" also parse and
      // become null.
      double d = 0;
      if (auto [p, ec] = std::from_chars(begin, end, d); ec == std::errc() && p == end && begin != end) {
        return std::isfinite(d) ? Json(d) : Json(nullptr);
      }
      return s;
    }
    case Kind::Array: {
      Json out = Json::array();
      for (const auto& v : value.as_array()) out.push_back(liquid_val_to_json(v));
      return out;
    }
    case Kind::Object: {
      Json out = Json::object();
      for (const auto& [k, v] : value.as_object().items()) out[k] = liquid_val_to_json(v);
      return out;
    }
    case Kind::Nil:
    case Kind::Range: return nullptr;
  }
  return nullptr;
}

liquid::FilterReflection JsonFilterParser::reflection() const {
  return {"json", "Serialize as JSON string (DotLiquid compat)", {}, {}};
}
// Ignores its arguments and cannot fail; the evaluator it returns belongs to the caller.
Result<std::unique_ptr<liquid::FilterEval>> JsonFilterParser::parse(liquid::FilterArguments) const {
  return text_filter("json", "JsonFilterEval", json_text);
}

liquid::FilterReflection Base64EncodeParser::reflection() const {
  return {"Base64Encode", "Base64-encode a string (DotLiquid compat)", {}, {}};
}
Result<std::unique_ptr<liquid::FilterEval>> Base64EncodeParser::parse(liquid::FilterArguments) const {
  return text_filter("Base64Encode", "Base64EncodeEval", base64_text);
}

liquid::FilterReflection Base64DecodeParser::reflection() const {
  return {"Base64Decode", "Base64-decode a string (DotLiquid compat)", {}, {}};
}
Result<std::unique_ptr<liquid::FilterEval>> Base64DecodeParser::parse(liquid::FilterArguments) const {
  return text_filter("Base64Decode", "Base64DecodeEval", unbase64_text);
}

// ---------------------------------------------------------------- sample input

std::string capitalise(std::string_view s) {
  if (s.empty()) return {};
  // Length in bytes of the first character, read from its lead byte: "é" starts with C3, so 2. The
  // min below keeps a character cut off at the end of the text from reaching past it.
  size_t first = 1;
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead >= 0xF0) {
    first = 4;
  } else if (lead >= 0xE0) {
    first = 3;
  } else if (lead >= 0xC0) {
    first = 2;
  }
  first = std::min(first, s.size());
  return text::to_upper(s.substr(0, first)) + std::string(s.substr(first));
}

Json fake_value(std::string_view name) {
  const std::string n = text::to_lower(name);
  auto is_any = [&](std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), n) != words.end();
  };
  auto has_any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return contains(n, w); });
  };
  using services::detail::ends_with;
  using services::detail::starts_with;
  // The first matching rule wins, so the order of these tests matters. "correlationId" has to be
  // caught here, before the general "id" ending takes it, and "valid" is exempted from that ending
  // so that it reaches the true/false rule.
  if (contains(n, "id") && has_any({"correlation", "trace", "request"})) return "3fa85f64-5717-4562-b3fc-2c963f66afa6";
  if (ends_with(n, "id") && n != "valid") return "00000000-0000-0000-0000-000000000001";
  // Stands before the "is" prefix test, so "issueDate" gets a date and not true.
  if (has_any({"date", "time", "createdon", "modifiedon"})) return "2026-01-15T10:00:00Z";
  if (starts_with(n, "is") || starts_with(n, "has") || starts_with(n, "can") ||
      is_any({"valid", "active", "enabled", "success"})) {
    return true;
  }
  // Whole names only: "total" gives 0, but "invoiceTotal" does not match here.
  if (is_any({"size", "rank", "count", "total", "amount", "version", "revision"})) return 0;
  if (has_any({"url", "endpoint", "uri", "href"})) return "https://api.example.com/api";
  if (has_any({"email", "mail"})) return "user@example.com";
  if (is_any({"env", "environment"})) return "DEV";
  if (n == "type") return "Event";
  if (n == "source") return "LogicApp";
  if (n == "status") return "active";
  if (n == "module") return "Companies";
  if (n == "method") return "POST";
  if (n == "protocol") return "https";
  if (has_any({"name", "title", "label"})) return "Sample " + capitalise(name);
  if (has_any({"description", "message", "text", "content"})) return "Sample " + std::string(name) + " value";
  return "";
}

void insert_path(Json& object, const std::vector<std::string>& path) {
  Json* cur = &object;
  for (size_t i = 0; i < path.size(); ++i) {
    const std::string& key = path[i];
    if (i + 1 == path.size()) {
      // A value already there is kept: after order.id, a plain "order" leaves the object as it is.
      if (!cur->contains(key)) (*cur)[key] = fake_value(key);
      return;
    }
    if (!cur->contains(key)) (*cur)[key] = Json::object();
    Json& next = (*cur)[key];
    // An earlier, shorter path has put a plain value here. After "order", the path order.id is
    // dropped rather than replacing that value, so the result depends on the order of the paths.
    if (!next.is_object()) return;
    cur = &next;
  }
}

namespace {

// A suggestion is a starting point: past these it would only grow with the
// square of a long path (every line indented by its depth), so there is none.
constexpr size_t kMaxSuggestionDepth = 32;
// Counts each usable output tag, repeated paths included.
constexpr size_t kMaxSuggestionPaths = 2000;
constexpr size_t kMaxSuggestionBytes = 256 * 1024;

}  // namespace

std::string suggest_liquid_input(std::string_view template_text) {
  static const text::Regex output_tag(R"(\{\{-?\s*(.*?)\s*-?\}\})");
  Json object = Json::object();
  size_t paths = 0;
  for (const auto& m : output_tag.find_all(template_text)) {
    std::string inner = m.group(1).value_or("");
    // Cuts the filters off: "order.name | upcase" leaves "order.name". The view points into inner,
    // which must stay alive while expr is used. Expressions with a quote or parenthesis are
    // skipped below, as they are not plain variable paths.
    std::string_view expr = text::trim(std::string_view(inner).substr(0, inner.find('|')));
    if (expr.empty() || expr.find_first_of("('\"") != std::string_view::npos) continue;
    if (services::detail::starts_with(expr, "@") || services::detail::starts_with(expr, "for ") ||
        services::detail::starts_with(expr, "if ")) {
      continue;
    }
    std::vector<std::string> parts;
    size_t pos = 0;
    // The last part sets dot to the end of the text, so pos moves one past it and the loop stops.
    // Empty parts are dropped: "a..b" gives a and b.
    while (pos <= expr.size()) {
      size_t dot = expr.find('.', pos);
      if (dot == std::string_view::npos) dot = expr.size();
      std::string_view part = text::trim(expr.substr(pos, dot - pos));
      if (!part.empty()) parts.emplace_back(part);
      pos = dot + 1;
    }
    if (parts.empty()) continue;
    // Past a limit the whole suggestion is given up, not cut short, so the caller gets either a
    // full sample or an empty object.
    if (parts.size() > kMaxSuggestionDepth || ++paths > kMaxSuggestionPaths) return "{}";
    insert_path(object, parts);
  }
  if (object.empty()) return "{}";
  // For "{{ order.id }} {{ order.name | upcase }}" this prints one "order" object holding a sample
  // id and "Sample Name".
  std::string text = jsonio::pretty(object);
  return text.size() > kMaxSuggestionBytes ? "{}" : text;
}

}  // namespace services::maps_check
